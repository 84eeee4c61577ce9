// The application log: one spdlog logger per log target, every line to standard output and,
// once a log directory is set, to a size-capped file in it. Lines logged before that are held
// (the newest 40000 bytes' worth) and written to the file first, in order, with their times.
//
// Line form: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", UTC, level in capitals
// (ERROR, WARN, INFO, DEBUG, TRACE). Every level is admitted.
//
// One call writes one line: text from outside the program (window titles, program names,
// addresses, arguments) goes in through escaped() (log_escape.h), and any control character that
// still reaches a message is escaped when the line is formatted, so nothing can forge a line or
// send escape sequences to a terminal.
#pragma once

#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "common/log_escape.h"

namespace dravelin::log {

// Log targets: the module path of the code that logs.
inline constexpr std::string_view kLib = "dravelin_lib";
inline constexpr std::string_view kCommands = "dravelin_lib::commands";
inline constexpr std::string_view kAudio = "dravelin_lib::audio";
inline constexpr std::string_view kBinaural = "dravelin_lib::audio::binaural";
inline constexpr std::string_view kAuthServer = "dravelin_lib::auth_server";

// Name of the log file inside the log directory, and its size cap in bytes.
inline constexpr std::string_view kLogFileName = "dravelin.log";
inline constexpr std::size_t kMaxLogFileBytes = 40000;
// The one older file that rotation keeps beside it.
inline constexpr std::string_view kRotatedLogFileName = "dravelin.1.log";

// `line` (ending in a line feed) cut to at most `max_bytes`, at a character, with the cut mark
// and the line feed at its end; a line that fits comes back unchanged. Thread: any.
std::string fit_line(std::string_view line, std::size_t max_bytes);

// The logger for a target, created on first use. Thread: any.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Starts writing every logger's lines to <dir>/dravelin.log as well, creating the directory
// (0700) when missing, beginning with the lines held since the start (or since stop_file_log()).
// The file (0600) is opened without following a link: anything but a plain file of ours at that
// name is replaced by a new file, with a warning in the log. The file never passes 40000 bytes:
// when a line would pass the cap the file rotates, keeping one older file (dravelin.1.log)
// beside it, and a single line longer than the cap is cut to fit. A directory that cannot be
// used leaves standard output only, and the lines are held still. Returns false in that case.
// Thread: any; meant to be called once at start-up.
bool start_file_log(const std::filesystem::path& dir);

// Starts writing every logger's lines to <dir>/dravelin.log as a second writer beside the
// program that owns the file (a helper process of the program's): the file is opened afresh for
// each line, as it is then, and a line that would take it past its cap is left out, since only
// the owner rotates the file. Lines held from before are written first, the same way. Returns
// false when the directory is missing.
// Thread: any; meant to be called once at start-up.
bool start_shared_file_log(const std::filesystem::path& dir);

// Stops writing to the file; later lines are held for the next one (tests). Thread: any.
void stop_file_log();

// Flushes every output. Thread: any.
void flush();

template <class... Args>
void info(std::string_view target, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  get(target)->info(fmt, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  get(target)->warn(fmt, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  get(target)->error(fmt, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  get(target)->debug(fmt, std::forward<Args>(args)...);
}

}  // namespace dravelin::log
