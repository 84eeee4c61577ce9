// The application: `run` (shell set-up and the event loop), the start-up hook `setup_app`, and
// the main window's close handling.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "commands/state_registry.h"
#include "config/app_config.h"
#include "shell/shell.h"

namespace dravelin::app {

// Exit code of every fatal stop.
inline constexpr int kFatalExitCode = 101;

// The environment variable set by main for the web view, and its value.
inline constexpr std::string_view kBrowserArgsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr std::string_view kBrowserArgsValue = "--autoplay-policy=no-user-gesture-required";

// What every end of the process that the program sees does first: passes the sign-in ports
// still held to a keeper and removes the forwarding pages this process wrote, both before
// anything that may block (a log line, a flush), then logs the hand-over. Thread: any; only on
// the way out (a second call, from another thread, waits for the end).
void before_process_end();

// Passes the held sign-in ports on and removes the forwarding pages (before_process_end), writes
// "<message>: <error>" to standard error, flushes the logs and ends the process with exit code
// 101 without any other clean-up. Thread: any.
[[noreturn]] void fatal_stop(std::string_view message, std::string_view error);

// The per-user application data directory: $XDG_DATA_HOME (when set to an absolute path),
// else $HOME/.local/share, joined with `identifier`. Fails when neither gives a directory.
// Thread: any.
std::expected<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view identifier);

// The per-user cache directory: $XDG_CACHE_HOME (when set to an absolute path), else
// $HOME/.cache, joined with `identifier`. Fails when neither gives a directory. Thread: any.
std::expected<std::filesystem::path, std::string> resolve_app_cache_dir(
    std::string_view identifier);

// Where the web view keeps its storage and its caches: a folder "webkit" in the data and in the
// cache directory.
struct WebStorageDirs {
  std::filesystem::path data;
  std::filesystem::path cache;
};
WebStorageDirs web_storage_dirs(const std::filesystem::path& data_dir,
                                const std::filesystem::path& cache_dir);

// What prepare_private_data did, for the log.
struct PrivateDataReport {
  std::size_t tightened = 0;           // entries that lost the group's and others' access
  std::vector<std::string> moved;      // "<from> to <to>" for each web folder moved into ours
  std::optional<std::string> failure;  // the data directory could not be made
};

// Start-up, before the log file opens: makes the data directory, the web view's folders and
// every missing folder above them 0700; moves the web view's storage and cache from the web
// engine's default folders (named after the program, beside ours) into ours when ours do not
// exist yet, so a sign-in survives; and takes the group's and others' access from everything
// in the data directory, the web view's cache and the login entry, which an older version
// left readable. An empty `cache_dir` leaves the cache where the engine puts it.
// Thread: main, once.
PrivateDataReport prepare_private_data(const std::filesystem::path& data_dir,
                                       const std::filesystem::path& cache_dir);

// The application handle that commands receive: events and exit go to the shell once it is
// attached; before that they go nowhere.
class ShellAppHandle final : public AppHandle {
 public:
  void attach(shell::Application& app) { app_ = &app; }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void exit(int code) override;

 private:
  shell::Application* app_ = nullptr;
};

// The shell's options for the compiled context: window, icon, asset scheme, allow-list,
// address check, link script, and application commands dispatched with `registry` and
// `handle`. Thread: any.
shell::ShellOptions shell_options(const config::AppContext& context, StateRegistry& registry,
                                  const std::shared_ptr<ShellAppHandle>& handle, bool automation);

// The six shell services in registration order (log, shell, notification, process, updater,
// deep-link), the last two with their compiled settings. Thread: any.
std::vector<std::pair<std::string, shell::Json>> shell_services(const config::AppContext& context);

// Builds and runs the application; returns the process's exit code once the event loop ends.
// When another copy already runs in this session, asks it to show its window and ends the
// process instead (exit code 0; 1 when it did not answer). `--automation` in `argv` prepares
// the web view for WebDriver; such a start leaves a running copy alone, says so and ends at
// once with exit code 1. Thread: main, once.
int run(int argc, char** argv);

// The executable started as the keeper of an ended copy's sign-in ports (port_keeper.h):
// `argv[1]` is the keeper's argument, the rest its ports. Its lines go to the log file only.
// Returns the exit code. Thread: main, once.
int run_port_keeper_process(int argc, char** argv);

// Why start-up gave up: the fatal stop's fixed text, its error, and the application data
// directory when it was resolved.
struct StartupStop {
  std::string message;
  std::string error;
  std::optional<std::filesystem::path> data_dir;
};

// The start-up hook: audio probe, data directory, store, diagnostic log, the six shared
// states, the startup sync (which also removes the login autostart entry when auto_start is
// off), the close handler and the tray, each with its log lines. On a fatal failure it gives
// up at once and returns why, having shown and stopped nothing: the caller ends the program
// with stop_failed_start once nothing else runs. Thread: main, once, before any command.
std::expected<void, StartupStop> setup_app(shell::Application& app, StateRegistry& registry);

// Ends a start that gave up: the reason goes to the log (the file included, when it can be
// written) and into the shell's message window, and once the user has closed it the program
// stops as fatal_stop does. Nothing is deleted or moved. Call it when nothing else of the
// program runs any more (no shell loop, no page). Thread: main.
[[noreturn]] void stop_failed_start(const StartupStop& stop);

// Copies the stored volume and carrier into the audio state, holding the store's lock
// throughout: a value that is not a finite number reads as its default, any other is held to
// the listening limits, and the line "Startup sync: ..." shows the values in use. Returns the
// stored auto_start, or nothing when the preferences could not be read (a warning is logged).
// Thread: main, during start-up.
std::optional<bool> startup_sync(StateRegistry& registry);

// The web-view window labelled "main", looked up afresh; null when it is gone. Thread: main.
shell::Window* main_webview_window(shell::Application& app);

// The window-event handler of "main": on a close request, reads `minimize_to_tray` from the
// store (true when it cannot be read); when true, keeps the window, logs "[dravelin:audio]
// Minimized to tray" and hides it; when false, lets the close go on. Without a tray host
// (tray::TrayHostState says it is missing) the close always goes on. Thread: main.
void on_main_window_event(shell::Application& app, StateRegistry& registry,
                          shell::WindowEvent& event);

}  // namespace dravelin::app
