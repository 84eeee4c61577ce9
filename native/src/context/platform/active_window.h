// The foreground-window reader: which window the user works in, as an application name and a
// title. One backend per OS sits behind get_active_window(), chosen by the build.
#pragma once

#include <expected>
#include <string>

namespace dravelin::platform {

// One reading of the foreground window.
struct ActiveWindow {
  // Executable base name with every trailing ".exe" removed; "Unknown" when the window has no
  // process id; "PID:<id>" when the process or its name cannot be read.
  std::string app_name;
  // Title trimmed of Unicode white space at both ends; "Unknown" when the window has no title.
  std::string window_title;
  // The title's bytes as the window system gave them, before any repair or trimming, for the
  // log, which shows bytes that are not UTF-8 as they are; empty when the backend keeps nothing
  // beyond `window_title`.
  std::string raw_title = {};
};

inline constexpr const char* kNoForegroundWindow = "No foreground window";
inline constexpr const char* kOwnWindowIsForeground = "Own window is foreground";

// Reads the foreground window. Errors: "No foreground window" (none, a stale one, or no
// display) and "Own window is foreground" (the name or title equals this program's executable
// name). Every reading is fresh; a backend may keep its connection to the window system between
// calls. Thread: any; meant for the main thread.
std::expected<ActiveWindow, std::string> get_active_window();

}  // namespace dravelin::platform
