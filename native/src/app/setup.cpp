// The start-up hook and the main window's close handling.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/startup_failure.h"
#include "audio/audio_state.h"
#include "audio/diag_log.h"
#include "audio/output.h"
#include "auth_server/loopback_server.h"
#include "auth_server/port_keeper.h"
#include "commands/autostart.h"
#include "commands/desktop_auth_state.h"
#include "commands/handlers.h"
#include "commands/safety_state.h"
#include "common/float_format.h"
#include "common/logging.h"
#include "config/app_config.h"
#include "context/detector.h"
#include "shell/failure_window.h"
#include "shell/forwarding_page.h"
#include "storage/database.h"
#include "storage/prefs.h"
#include "tray/tray.h"

namespace dravelin::app {
namespace {

// Logs the default audio host, its default output device and that device's configuration.
// Never fails and keeps nothing.
void probe_audio_output() {
  log::info(log::kLib, "[dravelin:startup] audio host: {}", audio::host_name());
  // A missing device or an unreadable configuration ends the probe early with an error line.
  // Nothing is returned, so setup_app carries on without sound.
  const auto device = audio::default_output_device();
  if (!device) {
    log::error(log::kLib, "[dravelin:startup] NO OUTPUT DEVICE FOUND — audio will not work!");
    return;
  }
  const auto& name = device->name();
  log::info(log::kLib, "[dravelin:startup] default output device: {}",
            name ? "Ok(\"" + log::escaped(*name) + "\")" : "Err(" + name.error() + ")");
  const auto& config = device->default_config();
  if (!config) {
    log::error(log::kLib, "[dravelin:startup] failed to get default config: {}", config.error());
    return;
  }
  log::info(log::kLib, "[dravelin:startup] config: {} Hz, {} channels, {}", config->sample_rate,
            config->channels, audio::sample_format_name(config->sample_format));
}

}  // namespace

// Reports a failed start in order: the log first, then the failure window, then fatal_stop, which
// ends the process, so this call does not return. The ports are handed over and the pages removed
// only after show_failure_window returns, because fatal_stop does that work.
void stop_failed_start(const StartupStop& stop) {
  log::error(log::kLib, "[dravelin:startup] {}: {}", stop.message, stop.error);
  // Flushed before the window goes up, so the lines above are not left in a buffer while the
  // window is on screen.
  log::flush();
  std::optional<std::filesystem::path> log_file;
  if (stop.data_dir) {
    std::error_code ignored;
    const auto path = *stop.data_dir / "logs" / std::string(log::kLogFileName);
    // The log is named to the user only if it exists as a regular file. The error_code overload
    // turns a failed lookup into false instead of an exception, and log_file then stays empty.
    if (std::filesystem::is_regular_file(path, ignored)) log_file = path;
  }
  const StartupFailure failure =
      describe_startup_failure(stop.message, stop.error, stop.data_dir, log_file);
  shell::show_failure_window(failure.title, failure.text);
  fatal_stop(stop.message, stop.error);
}

// The hand-over runs first and its result is kept, but it is logged last, after the pages are
// removed.
void before_process_end() {
  const auto hand_over = auth_server::hand_over_held_ports();
  shell::remove_pages_at_exit();
  auth_server::log_hand_over(hand_over);
}

void fatal_stop(std::string_view message, std::string_view error) {
  before_process_end();
  log::flush();
  // A string_view need not end in a null byte, so each text is printed with an explicit length;
  // %.*s takes that length as an int.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(error.size()), error.data());
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no destructors or atexit handlers and need not flush stdio, which is why the
  // clean-up and every flush come before it.
  std::_Exit(kFatalExitCode);
}

std::expected<std::filesystem::path, std::string> resolve_app_data_dir(
    std::string_view identifier) {
  std::filesystem::path base;
  // An unset, empty or relative value is skipped and the next variable is tried. With
  // XDG_DATA_HOME=data and HOME=/home/u, the result is /home/u/.local/share/<identifier>. The
  // folder is not created here.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME names a directory"));
  }
  return base / std::string(identifier);
}

// Copies the stored volume and carrier frequency into the live audio state and returns the stored
// auto_start. An empty result means a state was not registered or the preferences could not be
// read; the audio values are then left untouched, and the caller must not take it for false.
std::optional<bool> startup_sync(StateRegistry& registry) {
  auto storage = registry.try_state<StorageState>();
  auto audio = registry.try_state<AudioState>();
  if (!storage || !audio) return std::nullopt;
  // The connection stays locked until this function returns.
  auto conn = storage->conn.lock();
  auto prefs = load_prefs(*conn);
  if (!prefs) {
    log::warn(log::kLib, "[dravelin:audio] Startup sync failed: {}", prefs.error());
    return std::nullopt;
  }
  const float volume = stored_volume(prefs->volume);
  const float carrier = stored_carrier_frequency(prefs->carrier_frequency);
  audio->volume.set(volume);
  audio->carrier_frequency.set(carrier);
  log::info(log::kLib, "[dravelin:audio] Startup sync: volume={} carrier={} Hz",
            format_fixed(volume, 3), format_fixed(carrier, 0));
  return prefs->auto_start;
}

shell::Window* main_webview_window(shell::Application& app) {
  return app.get_window(config::kMainWindowLabel);
}

void on_main_window_event(shell::Application& app, StateRegistry& registry,
                          shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEvent::Kind::kCloseRequested) return;
  // Minimizing is the default: it holds when no storage is registered or the preferences cannot be
  // read. The preference is read again on each close request, so a saved change applies without a
  // restart.
  bool minimize = true;
  if (auto storage = registry.try_state<StorageState>()) {
    auto conn = storage->conn.lock();
    if (auto prefs = load_prefs(*conn)) minimize = prefs->minimize_to_tray;
  }
  // With no tray to bring it back, a hidden window would leave an invisible program.
  if (auto host = registry.try_state<tray::TrayHostState>(); host && host->missing) return;
  if (!minimize) return;
  // Reached only when the window should stay alive; the earlier returns leave the event alone, so
  // the close goes ahead.
  event.prevent_close();
  if (auto* window = main_webview_window(app)) {
    log::info(log::kLib, "[dravelin:audio] Minimized to tray");
    (void)window->hide();
  }
}

// Runs the start-up steps in dependency order. The first failing step that matters returns a
// StartupStop; data_dir is left empty in it only when the folder itself could not be resolved.
std::expected<void, StartupStop> setup_app(shell::Application& app, StateRegistry& registry) {
  probe_audio_output();

  auto data_dir = resolve_app_data_dir(config::kIdentifier);
  if (!data_dir) {
    return std::unexpected(StartupStop{"Failed to get app data dir", data_dir.error(), {}});
  }
  std::error_code ignored;
  // The result is not checked: the start stops here only if open_database then fails.
  std::filesystem::create_directories(*data_dir, ignored);

  auto connection = storage::open_database(*data_dir / "dravelin.db");
  if (!connection) {
    return std::unexpected(
        StartupStop{"Failed to initialize storage", connection.error(), *data_dir});
  }

  // Only after the store opened: a failed start leaves the previous run's log in place.
  recreate_diag_log(*data_dir);

  // These states must be registered before startup_sync below, which looks up storage and audio in
  // the registry and gives up without them.
  registry.manage(std::make_shared<StorageState>(std::move(*connection)));
  registry.manage(std::make_shared<AudioState>());
  registry.manage(ContextState::create());
  registry.manage(std::make_shared<SafetyState>());
  registry.manage(std::make_shared<DesktopAuthState>());
  registry.manage(std::make_shared<AuthServerState>());

  // Start-up only ever removes the login entry (auto_start off). It is written when the user
  // accepts the agreement or saves the preference; an entry the desktop switched off stays
  // switched off, and unreadable preferences leave the entry as it is.
  if (const auto auto_start = startup_sync(registry); auto_start && !*auto_start) {
    remove_autostart();
  }

  if (auto* window = main_webview_window(app)) {
    // The handler holds references, so app and registry must outlive the window's use of it.
    window->on_window_event([&app, &registry](shell::WindowEvent& event) {
      on_main_window_event(app, registry, event);
    });
  }

  // The tray's stop is made here on the main thread, so it silences the sound whatever state
  // the page is in. It is no refusal of the agreement: the login entry stays.
  tray::TrayActions tray_actions;
  // The states are looked up when the action runs, not now, and nothing happens unless all three
  // are found. The registry must outlive the tray.
  tray_actions.discomfort_stop = [&registry] {
    auto audio = registry.try_state<AudioState>();
    auto safety = registry.try_state<SafetyState>();
    auto storage = registry.try_state<StorageState>();
    if (audio && safety && storage) commands::stop_for_discomfort(*audio, *safety, *storage);
  };
  // The registry and the tray share this one object, and on_main_window_event reads its missing
  // flag to decide whether hiding the window is acceptable.
  auto tray_host = std::make_shared<tray::TrayHostState>();
  registry.manage(tray_host);
  if (auto tray = tray::create_tray(app, std::move(tray_actions), tray_host); !tray) {
    return std::unexpected(StartupStop{"Failed to create tray", tray.error(), *data_dir});
  }

  log::info(log::kLib, "Dravelin v{} started successfully — auth: loopback server",
            config::kVersion);
  return {};
}

}  // namespace dravelin::app
