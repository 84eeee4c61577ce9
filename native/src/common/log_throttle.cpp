// The log throttle for lines that others can provoke.
#include "common/log_throttle.h"

#include <utility>

namespace dravelin {

LogThrottle::LogThrottle(std::chrono::milliseconds interval, Clock clock)
    : interval_(interval), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::optional<std::uint64_t> LogThrottle::admit() {
  const auto now = clock_();
  // Nothing written yet admits at once; with a 1000 ms interval, 999 ms is left out and 1000 ms
  // admitted.
  if (last_written_ && now - *last_written_ < interval_) {
    ++left_out_;
    return std::nullopt;
  }
  // Left-out calls never move this time, so a steady flood still gets its line each interval.
  last_written_ = now;
  return std::exchange(left_out_, 0);
}

std::uint64_t LogThrottle::take_left_out() {
  return std::exchange(left_out_, 0);
}

}  // namespace dravelin
