// The application log: loggers per target sharing one set of outputs.
#include "common/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdint>
#include <deque>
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
//
// Until a file is opened the lines are held, formatted (with the time they were logged), and
// written to the file first when it opens: what the program says before it knows where its log
// goes (the running-copy check comes first) still reaches the file, in order. At most the cap's
// worth of the newest lines is held, the oldest dropped first, so a process that never opens the
// file holds no more than that.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FileSink(std::size_t cap) : cap_(cap) {}

  // Writes to `file` at `path` from now on, the held lines first. Thread: any.
  void open(std::filesystem::path path, PrivateFile file) {
    std::lock_guard guard(mutex_);
    path_ = std::move(path);
    file_.emplace(std::move(file));
    for (const std::string& line : held_) write(line);
    held_.clear();
    held_bytes_ = 0;
  }

  // Writes to the file at `path` from now on, the held lines first, as a second writer beside
  // the program that owns the file: the file is opened afresh for each line, as it is then, and
  // a line that would take it past the cap is left out, since only the owner rotates it (and
  // reads the size before each of its lines, so it keeps the cap with these lines in the file
  // too). Thread: any.
  void open_shared(std::filesystem::path path) {
    std::lock_guard guard(mutex_);
    path_ = std::move(path);
    file_.reset();
    shared_ = true;
    for (const std::string& line : held_) write(line);
    held_.clear();
    held_bytes_ = 0;
  }

  // Stops writing to the file; later lines are held again. Thread: any.
  void close() {
    std::lock_guard guard(mutex_);
    file_.reset();
    path_.clear();
    shared_ = false;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line = fit_line(std::string_view(formatted.data(), formatted.size()), cap_);
    if (!path_.empty()) {
      write(line);
      return;
    }
    held_bytes_ += line.size();
    held_.push_back(std::move(line));
    while (held_bytes_ > cap_) {
      held_bytes_ -= held_.front().size();
      held_.pop_front();
    }
  }
  void flush_() override {}  // every line is written straight to the file

 private:
  void write(const std::string& line) {
    if (shared_) {
      auto file = PrivateFile::open(path_, PrivateFile::Mode::kAppend);
      if (file && file->size() + line.size() <= cap_) (void)file->write(line);
      return;
    }
    if (file_ && file_->size() + line.size() > cap_) rotate();
    if (file_) (void)file_->write(line);
  }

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

  std::size_t cap_;
  std::filesystem::path path_;  // empty while no file is open: lines are held
  std::optional<PrivateFile> file_;
  bool shared_ = false;  // a second writer's: opened for each line, never rotated
  std::deque<std::string> held_;
  std::size_t held_bytes_ = 0;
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
  std::shared_ptr<FileSink> file;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  Registry()
      : outputs(std::make_shared<spdlog::sinks::dist_sink_mt>()),
        file(std::make_shared<FileSink>(kMaxLogFileBytes)) {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_formatter(make_formatter());
    outputs->add_sink(out);
    file->set_formatter(make_formatter());
    outputs->add_sink(file);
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
    r.file->open(path, std::move(*opened));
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
  r.file->open_shared(dir / kLogFileName);
  return true;
}

void stop_file_log() {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  r.file->close();
}

void flush() {
  registry().outputs->flush();
}

}  // namespace dravelin::log
