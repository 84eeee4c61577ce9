// `run`: claims the session (or hands over to the copy that runs), registers the shell services,
// builds the compiled context on its own thread, creates the shell with the command handler and
// the start-up hook, and runs the event loop.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/environment.h"
#include "app/exit_signals.h"
#include "app/single_instance.h"
#include "app/stack_thread.h"
#include "auth_server/port_keeper.h"
#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "common/log_throttle.h"
#include "common/logging.h"
#include "config/acl.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "shell/display_connection.h"
#include "shell/forwarding_page.h"

namespace dravelin::app {
namespace {

constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;

// Builds the compiled context on a thread with an 8 MiB stack and waits for it.
config::AppContext build_context_on_thread() {
  std::optional<config::AppContext> context;
  const auto ran = run_on_thread_with_stack(kContextThreadStack, "build-context", [&] {
    context = config::build_app_context(config::embedded_assets());
  });
  if (!ran) fatal_stop("unable to create thread with 8MiB stack", ran.error());
  if (!context) {
    std::fputs("failed to build the generated context\n", stderr);
    std::fflush(stderr);
    std::_Exit(kFatalExitCode);
  }
  return std::move(*context);
}

shell::WindowOptions window_options(const config::AppConfig& config) {
  shell::WindowOptions options;
  const auto* window = config.window(config::kMainWindowLabel);
  if (!window) return options;
  options.label = window->label;
  options.title = window->title;
  options.url = window->url.starts_with('/') ? window->url : "/" + window->url;
  options.width = window->inner_size.width;
  options.height = window->inner_size.height;
  options.min_width = window->min_inner_size.width;
  options.min_height = window->min_inner_size.height;
  options.center = window->center;
  options.visible = window->visible;
  options.devtools = window->devtools;
  return options;
}

// Claims the session for this copy. When another copy runs, asks it to show its window, says
// so in one line and ends this process: with 0 once the running copy took the request, with 1
// when it did not answer. Any other failure lets this copy run without the lock.
std::unique_ptr<SessionLock> claim_session_or_hand_over(const std::filesystem::path& dir,
                                                        bool automation) {
  // An automated start is driven through its own web view: handing over to a running copy
  // would leave the driver waiting for a view that never comes.
  SessionClaim claim = claim_session(dir, std::chrono::seconds(3),
                                     automation ? IfRunning::kLeave : IfRunning::kHandOver);
  using Outcome = SessionClaim::Outcome;
  switch (claim.outcome) {
    case Outcome::kRunningCopy:
      if (!claim.detail.empty()) {
        log::warn(log::kLib, "[dravelin:startup] Later starts cannot reach this copy: {}",
                  claim.detail);
      }
      return std::move(claim.lock);
    case Outcome::kHandedOver:
    case Outcome::kNoAnswer: {
      const bool handed_over = claim.outcome == Outcome::kHandedOver;
      if (handed_over) {
        log::info(log::kLib,
                  "[dravelin:startup] Dravelin is already running; asked it to show its window");
      } else {
        log::error(log::kLib,
                   "[dravelin:startup] Dravelin is already running but did not answer: {}",
                   claim.detail);
      }
      log::flush();
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(handed_over ? 0 : 1);
    }
    case Outcome::kTaken:
      log::error(log::kLib,
                 "[dravelin:startup] Dravelin is already running; an automated start needs the "
                 "only copy: quit the running one first");
      log::flush();
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(1);
    case Outcome::kFailed:
      log::warn(log::kLib, "[dravelin:startup] Could not check for a running copy: {}",
                claim.detail);
      return nullptr;
  }
  return nullptr;
}

// Says in the log what the start-up did to the program's folders.
void log_private_data_report(const PrivateDataReport& report) {
  if (report.failure) {
    log::warn(log::kLib, "[dravelin:startup] could not make the data directory: {}",
              *report.failure);
  }
  for (const auto& moved : report.moved) {
    log::info(log::kLib, "[dravelin:startup] moved the web view's storage from {}",
              log::escaped(moved, std::string::npos));
  }
  if (report.tightened > 0) {
    log::info(log::kLib, "[dravelin:startup] made {} files and folders readable by their user only",
              report.tightened);
  }
}

}  // namespace

void ShellAppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (app_) app_->emit(event, payload);
}

void ShellAppHandle::exit(int code) {
  if (app_) app_->exit(code);
}

shell::ShellOptions shell_options(const config::AppContext& context, StateRegistry& registry,
                                  const std::shared_ptr<ShellAppHandle>& handle, bool automation) {
  shell::ShellOptions options;
  options.program_name = std::string(config::kPackageName);
  options.app_name = context.config.product_name;
  options.version = context.config.version;
  options.automation = automation;
  options.window = window_options(context.config);
  const auto& icon = context.default_window_icon;
  if (!icon.rgba.empty()) {
    options.icon = shell::Icon{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
  }
  options.serve_asset = [](std::string_view path) -> std::optional<shell::Asset> {
    auto response = config::serve_asset(path);
    return shell::Asset{std::move(response.mime), std::move(response.body),
                        std::move(response.csp)};
  };
  // Pages of another origin never get this far: the shell refuses them before the check.
  options.check_acl = [](std::string_view op, std::string_view label) {
    return config::acl_check(op, label, /*local_origin=*/true);
  };
  options.check_open = [](std::string_view url) { return config::check_open_url(url); };
  options.extra_script = std::string(config::link_click_script());
  options.on_command = [&registry, handle](std::string_view name, std::string_view args,
                                           const shell::Responder& reply) {
    return dispatch_command(
        name, args, registry, *handle,
        [reply](bool ok, const nlohmann::ordered_json& value) { reply(ok, value); });
  };
  return options;
}

std::vector<std::pair<std::string, shell::Json>> shell_services(const config::AppContext& context) {
  const auto& settings = context.config.services;
  return {
      {"log", shell::Json::object()},
      {"shell", shell::Json::object()},
      {"notification", shell::Json::object()},
      {"process", shell::Json::object()},
      {"updater", settings.value("updater", shell::Json::object())},
      {"deep-link", settings.value("deep-link", shell::Json::object())},
  };
}

int run_port_keeper_process(int argc, char** argv) {
  if (const auto data_dir = resolve_app_data_dir(config::kIdentifier)) {
    log::start_shared_file_log(*data_dir / "logs");
  }
  const std::vector<std::string_view> args(argv + 2, argv + argc);
  return auth_server::run_port_keeper(args);
}

int run(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }

  // One running copy per session, settled before this copy touches its folders, the log file or
  // the store.
  const auto data_dir = resolve_app_data_dir(config::kIdentifier);
  std::unique_ptr<SessionLock> session;
  SessionDir session_dir;
  if (data_dir) {
    session_dir = session_lock_dir(*data_dir, config::kIdentifier);
    session = claim_session_or_hand_over(session_dir.path, automation);
  }

  // The program's folders are made private before anything is written to them; then the
  // logging service comes first: every later line also goes to the log file.
  const auto cache_dir = resolve_app_cache_dir(config::kIdentifier);
  if (data_dir) {
    const auto prepared = prepare_private_data(*data_dir, cache_dir ? *cache_dir : "");
    log::start_file_log(*data_dir / "logs");
    log_private_data_report(prepared);
  }
  if (!session_dir.passed_over.empty()) {
    log::warn(log::kLib, "[dravelin:startup] keeping the running-copy lock in {}: {}",
              log::escaped(session_dir.path.string(), std::string::npos),
              log::escaped(session_dir.passed_over, std::string::npos));
  }

  // A sign-in page that an earlier run could not remove at its end (a crash, SIGKILL) goes now:
  // it holds that attempt's state. Only the one running copy may: the pages are no one else's.
  if (data_dir && session) shell::remove_left_pages(*data_dir / "open");

  // Ended by a signal, the program first passes its sign-in ports to a keeper, as a quit does.
  if (auto watched = on_exit_signals(before_process_end); !watched) {
    log::warn(log::kLib,
              "[dravelin:startup] Could not watch for the signals that end the program: {}",
              watched.error());
  }

  StateRegistry registry;
  auto handle = std::make_shared<ShellAppHandle>();
  const config::AppContext context = build_context_on_thread();

  auto options = shell_options(context, registry, handle, automation);
  options.child_environment = startup_environment();
  if (data_dir) {
    const auto web = web_storage_dirs(*data_dir, cache_dir ? *cache_dir : "");
    options.web_data_dir = web.data;
    options.web_cache_dir = web.cache;
    options.forwarding_dir = *data_dir / "open";
  }
  auto engine = shell::create_engine(std::move(options));
  if (!engine) fatal_stop("error while running Dravelin application", engine.error());
  for (auto& [name, settings] : shell_services(context)) {
    (*engine)->register_service(name, settings);
  }
  handle->attach(**engine);
  shell::watch_display_connection(before_process_end);
  // Set-up runs before the loop and before any later start's request is taken: the window
  // is shown on request only once set-up has finished. A set-up that gives up ends the loop
  // before it runs; the window and its page go, and only then is the user told, so nothing of
  // a half-made program (a page call, a show request) is served meanwhile.
  std::optional<StartupStop> stopped;
  const int code = (*engine)->run([&](shell::Application& app) {
    if (auto done = setup_app(app, registry); !done) {
      stopped = std::move(done.error());
      app.exit(kFatalExitCode);
      return;
    }
    if (!session) return;
    shell::Engine* shell = engine->get();
    // Any process of the user's can ask as often as it likes: the capped log keeps its history.
    auto asked_lines = std::make_shared<LogThrottle>();
    session->on_show_request([shell, asked_lines] {
      shell->post_to_main_loop([shell, asked_lines] {
        if (const auto left_out = asked_lines->admit()) {
          log::info(log::kLib, "[dravelin:startup] Another start asked for the window{}",
                    *left_out ? " (" + std::to_string(*left_out) + " more asks not logged)" : "");
        }
        if (auto* window = main_webview_window(*shell)) {
          (void)window->show();
          (void)window->set_focus();
        }
      });
    });
  });
  if (stopped) {
    engine->reset();
    stop_failed_start(*stopped);
  }
  // Nothing of the program runs at exit (no engine fade, no store close, no thread join) but the
  // hand-over of the sign-in ports a browser may still call back and the removal of the pages
  // that hold a sign-in's state.
  before_process_end();
  log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace dravelin::app
