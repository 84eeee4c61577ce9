// The application log: loggers per target sharing one set of outputs.
#include "common/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <map>
#include <mutex>
#include <string>

namespace dravelin::log {
namespace {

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
  formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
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

bool start_file_log(const std::filesystem::path& dir) {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  try {
    std::filesystem::create_directories(dir);
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (dir / kLogFileName).string(), kMaxLogFileBytes, 1);
    file->set_formatter(make_formatter());
    if (r.file) r.outputs->remove_sink(r.file);
    r.file = file;
    r.outputs->add_sink(file);
    return true;
  } catch (const std::exception&) {
    return false;
  }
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
