// Keeps a warning that a page can provoke at will from flooding the capped log: at most one
// line per interval, each telling how many occurrences were left out before it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace dravelin::shell {

class WarningThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit WarningThrottle(std::chrono::milliseconds interval = std::chrono::seconds(1),
                           Clock clock = {});

  // Notes one occurrence. When it may be written, returns how many occurrences were left out
  // since the last written one; nullopt when it is to be left out.
  // Thread: one at a time (the shell calls it on the main thread).
  std::optional<std::uint64_t> admit();

 private:
  std::chrono::milliseconds interval_;
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> last_written_;
  std::uint64_t left_out_ = 0;
};

}  // namespace dravelin::shell
