// Test support: the lines logged under one log target, collected while a capture lives.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging.h"

namespace dravelin::testing {

// Collects the message text (no time, target or level) of every line logged under `target`
// (one of the log:: target names) from construction to destruction. Lines may come from any thread.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines so far, oldest first.
  std::vector<std::string> lines() const;
  // Whether some line so far is exactly `line`.
  bool contains(std::string_view line) const;

 private:
  struct Sink;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace dravelin::testing
