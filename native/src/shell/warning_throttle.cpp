// The log throttle for warnings a page can provoke.
#include "shell/warning_throttle.h"

#include <utility>

namespace dravelin::shell {

WarningThrottle::WarningThrottle(std::chrono::milliseconds interval, Clock clock)
    : interval_(interval), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::optional<std::uint64_t> WarningThrottle::admit() {
  const auto now = clock_();
  // The comparison is strict: with a 1 s interval, a call 999 ms after the last written one is
  // counted, one at 1000 ms is admitted.
  if (last_written_ && now - *last_written_ < interval_) {
    ++left_out_;
    return std::nullopt;
  }
  // Left-out calls don't move this time, so a steady flood still gets through.
  last_written_ = now;
  return std::exchange(left_out_, 0);
}

}  // namespace dravelin::shell
