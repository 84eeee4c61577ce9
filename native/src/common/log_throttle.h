// Keeps a log line that someone else can provoke at will (a page's refused call, a local
// process's connection) from flooding the capped log: at most one line per interval, each
// telling how many occurrences were left out before it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace dravelin {

class LogThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit LogThrottle(std::chrono::milliseconds interval = std::chrono::seconds(1),
                       Clock clock = {});

  // Notes one occurrence. When it may be written, returns how many occurrences were left out
  // since the last written one; nullopt when it is to be left out.
  // Thread: one at a time (each owner calls it from its one thread).
  std::optional<std::uint64_t> admit();

  // How many occurrences were left out since the last written one, and forgets them: for a
  // closing line that reports the rest. Thread: as admit().
  std::uint64_t take_left_out();

 private:
  std::chrono::milliseconds interval_;
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> last_written_;
  std::uint64_t left_out_ = 0;
};

}  // namespace dravelin
