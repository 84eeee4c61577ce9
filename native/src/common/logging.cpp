// The application log: loggers per target sharing one set of outputs.
#include "common/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/log_escape.h"
#include "common/private_files.h"
#include "common/utf8.h"

namespace dravelin::log {
namespace {

// Writes the message with its control characters escaped: whatever a caller passed, one call
// stays one line.
class MessageFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    const std::string clean = without_controls(payload);
    dest.append(clean.data(), clean.data() + clean.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<MessageFlag>();
  }
};

// The capped log file: rotates to one older file before a line would pass the cap, and cuts a
// line that alone is longer than the cap, so the file never passes it. The size is read from
// the file before every line, which keeps the cap whatever the file held when it was opened.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  CappedFileSink(std::filesystem::path path, PrivateFile file, std::size_t cap)
      : path_(std::move(path)), file_(std::move(file)), cap_(cap) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const std::string line = fit_line(std::string_view(formatted.data(), formatted.size()), cap_);
    if (file_ && file_->size() + line.size() > cap_) rotate();
    if (file_) (void)file_->write(line);
  }
  void flush_() override {}  // every line is written straight to the file

 private:
  // Moves the full file aside (replacing the older one) and starts an empty one; when it cannot
  // be moved, the file is emptied instead.
  void rotate() {
    file_.reset();
    std::error_code ec;
    const std::filesystem::path older = path_.parent_path() / kRotatedLogFileName;
    // Removed first: renaming over an existing file makes some file systems (ext4) write the
    // renamed file out at once, which would hold up the logging thread for milliseconds.
    std::filesystem::remove(older, ec);
    std::filesystem::rename(path_, older, ec);
    auto fresh =
        PrivateFile::open(path_, ec ? PrivateFile::Mode::kTruncate : PrivateFile::Mode::kAppend);
    if (fresh) file_.emplace(std::move(*fresh));
  }

  std::filesystem::path path_;
  std::optional<PrivateFile> file_;
  std::size_t cap_;
};

// The log file as a second writer sees it: opened for each line, never rotated, a line that
// would pass the cap left out. The owner's sink reads the size before every line, so it keeps
// the cap with these lines in the file too.
class SharedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  SharedFileSink(std::filesystem::path path, std::size_t cap) : path_(std::move(path)), cap_(cap) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const std::string line = fit_line(std::string_view(formatted.data(), formatted.size()), cap_);
    auto file = PrivateFile::open(path_, PrivateFile::Mode::kAppend);
    if (!file) return;
    file->lock();  // two writers of a line each: one after the other
    if (file->size() + line.size() <= cap_) (void)file->write(line);
  }
  void flush_() override {}

 private:
  std::filesystem::path path_;
  std::size_t cap_;
};

// Writes the level in capitals: spdlog's own names are lower case and say "warning".
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARN";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      case spdlog::level::critical:
        name = "ERROR";
        break;
      default:
        name = "OFF";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<UpperLevelFlag>('*').add_flag<MessageFlag>('&').set_pattern(
      "[%Y-%m-%d][%H:%M:%S][%n][%*] %&");
  return formatter;
}

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs;
  std::shared_ptr<spdlog::sinks::sink> file;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  Registry() : outputs(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_formatter(make_formatter());
    outputs->add_sink(out);
  }
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: threads may log during exit
  return *r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.outputs);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

std::string fit_line(std::string_view line, std::size_t max_bytes) {
  if (line.size() <= max_bytes) return std::string(line);
  const std::string mark = std::string(kCutMark) + std::to_string(line.size()) + " bytes]\n";
  if (mark.size() > max_bytes) return std::string(utf8::prefix(mark, max_bytes));
  std::string out(utf8::prefix(line, max_bytes - mark.size()));
  return out.append(mark);
}

bool start_file_log(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kLogFileName;
  bool replaced = false;
  {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    if (!make_private_dir(dir)) return false;
    auto opened = PrivateFile::open(path, PrivateFile::Mode::kAppend);
    if (!opened) return false;
    replaced = opened->replaced_other();
    auto file = std::make_shared<CappedFileSink>(path, std::move(*opened), kMaxLogFileBytes);
    file->set_formatter(make_formatter());
    if (r.file) r.outputs->remove_sink(r.file);
    r.file = file;
    r.outputs->add_sink(file);
  }
  if (replaced) {
    warn(kLib,
         "[dravelin:startup] {} was a link or not a plain file of ours: replaced by a new file",
         escaped(path.string()));
  }
  return true;
}

bool start_shared_file_log(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return false;
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  auto file = std::make_shared<SharedFileSink>(dir / kLogFileName, kMaxLogFileBytes);
  file->set_formatter(make_formatter());
  r.outputs->set_sinks({file});
  r.file = file;
  return true;
}

void stop_file_log() {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  if (r.file) r.outputs->remove_sink(r.file);
  r.file.reset();
}

void flush() {
  registry().outputs->flush();
}

}  // namespace dravelin::log
