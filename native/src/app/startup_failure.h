// A start that fails: the words that tell the user what went wrong and what to do, for the
// shell's message window (shell/failure_window.h). A tray program has no terminal, so a start
// that ends with a line on standard error alone would look like nothing at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravelin::app {

// The message window's contents.
struct StartupFailure {
  std::string title;
  std::string text;
};

// What the user is told after the fatal start-up stop `message` (the fixed text) with `error`:
// which file or folder is concerned and what to do about it, then the details, and where the
// log keeps them when `log_file` names it. `data_dir` is the application data directory when it
// was resolved. Nothing is touched on disk besides looking at the database file. Thread: any.
StartupFailure describe_startup_failure(std::string_view message, std::string_view error,
                                        const std::optional<std::filesystem::path>& data_dir,
                                        const std::optional<std::filesystem::path>& log_file);

}  // namespace dravelin::app
