// Collects log lines for tests through an extra sink on the target's logger.
#include "common/testing/log_capture.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>

#include "common/logging.h"

namespace dravelin::testing {

// The base class's mutex already serialises sink_it_, but LogCapture::lines reads from outside the
// sink, so the vector has a lock of its own.
struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  mutable std::mutex lines_mutex;
  std::vector<std::string> lines;

  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard guard(lines_mutex);
    // Copied because the payload is only a view, valid during this call.
    lines.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}
};

LogCapture::LogCapture(std::string_view target)
    : logger_(log::get(target)), sink_(std::make_shared<Sink>()) {
  logger_->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  // Removes this one sink by pointer, so other captures on the same logger keep theirs.
  std::erase(logger_->sinks(), sink_);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard guard(sink_->lines_mutex);
  return sink_->lines;
}

bool LogCapture::contains(std::string_view line) const {
  // Searches a snapshot, so the lock is not held during the comparison.
  const std::vector<std::string> all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace dravelin::testing
