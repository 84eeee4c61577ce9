// The diagnostic log: a small plain-text file beside the database that records the start of
// the program and the audio engine's events, one open/append/close per line. Every failure is
// silent; every line is echoed to standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravelin {

inline constexpr std::string_view kDiagLogFileName = "dravelin-diag.log";
inline constexpr std::string_view kDiagTag = "[dravelin:audio] ";
// The file's size limit: a line that would take it past this starts it afresh (keeping its
// header line), so a program that runs for weeks keeps a few days of lines at most.
inline constexpr std::size_t kMaxDiagLogBytes = std::size_t{4} * 1024 * 1024;

// Appends "[dravelin:audio] " + message + "\n" to standard error and, once the path is set, to
// the diagnostic log file (created 0600 if missing, never written through a link). Control
// characters in the message are escaped, so one call is one line. A line that would take the
// file past kMaxDiagLogBytes empties it first and follows the header line of this start. Never
// fails, takes no lock of the program's own. Thread: any.
void write_diag_log(std::string_view message);

// Writes `line` (with its own line feed) to standard error in one piece; an unusable standard
// error (closed, or a pipe without reader) loses it silently. Thread: any.
void write_to_stderr(std::string_view line);

// Start-up: empties (or creates, 0600) <data_dir>/dravelin-diag.log without following a link
// there (a link or anything else that is no plain file of ours is replaced, with a warning in
// the application log), writes the header line and sets the diagnostic log path, the latter
// also when the file cannot be written. The path can be set once per process; later calls
// still rewrite the file but keep the first path.
// Thread: main, before any engine exists.
void recreate_diag_log(const std::filesystem::path& data_dir);

// The diagnostic log path, once set. Thread: any.
std::optional<std::string> diag_log_path();

// The header line (no line feed): "=== Dravelin v<version> started at <time> ===".
// Thread: any.
std::string diag_log_header(std::chrono::system_clock::time_point now);

// A UTC time as YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z: no fraction when the sub-second
// part is 0, else the fewest of 3, 6 or 9 digits that hold it exactly. Thread: any.
std::string format_diag_time(std::chrono::system_clock::time_point time);

// Tests only: forgets the path so another test can set it again. Thread: no writer running.
void reset_diag_log_path_for_testing();

}  // namespace dravelin
