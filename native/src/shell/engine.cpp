// The toolkit-neutral part of the shell: the start-up order, answers handed back to the main
// loop, routing of bridge messages (sender and depth check, allow-list, application commands,
// shell services), the event queue, the page scripts, and bringing the interface back after
// its web process was lost, a load failed, something else was committed in its place, or the
// page stopped calling in.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include <spdlog/fmt/fmt.h>

#include "common/json_strict.h"
#include "common/logging.h"
#include "shell/bridge_script.h"
#include "shell/forwarding_page.h"
#include "shell/shell.h"

namespace dravelin::shell {
namespace {

constexpr std::string_view kReadyMessage = "__ready__";
// Sent by the bridge's page half while the page makes no call of its own.
constexpr std::string_view kAliveMessage = "__alive__";
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kRefusal = "The native bridge is not available to this page";

// JSON text safe to place inside a script: every non-ASCII character escaped.
std::string js_literal(const Json& value) {
  return value.dump(-1, ' ', true);
}

std::string not_available(std::string_view op) {
  return "Command " + std::string(op) + " is not available in this shell";
}

}  // namespace

bool is_own_origin(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  const auto rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string reply_envelope(bool ok, const Json& value) {
  Json envelope;
  envelope["ok"] = ok;
  envelope[ok ? "value" : "error"] = value;
  return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Engine::Engine(ShellOptions options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      refused_calls_(std::chrono::seconds(1), options_.clock),
      refused_pages_(std::chrono::seconds(1), options_.clock) {}

Engine::~Engine() = default;

void Engine::register_service(std::string name, Json settings) {
  log::debug(log::kLib, "shell service registered: {}", name);
  services_.emplace_back(std::move(name), std::move(settings));
}

int Engine::run(const std::function<void(Application&)>& setup) {
  create_window_impl();
  // The web process starts loading while the hook runs; nothing the page sends (asset
  // requests, calls) is handled before the loop runs, so every call finds the hook's work done.
  last_call_in_ = now_impl();
  navigate_impl(start_address());
  if (setup) setup(*this);
  if (exit_code_) return *exit_code_;
  Window* window = window_impl(options_.window.label);
  if (!window) return 0;
  if (options_.window.visible) (void)window->show();
  arm_watchdog();
  running_ = true;
  run_loop_impl();
  running_ = false;
  return exit_code_.value_or(0);
}

bool Engine::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

std::string Engine::start_address() const {
  return std::string(kOrigin) + options_.window.url;
}

std::string_view Engine::channel_script() {
  return kBridgeChannelScript;
}

bool Engine::allows_top_level(std::string_view uri) {
  if (options_.allow_foreign_navigation || is_own_origin(uri)) return true;
  if (const auto left_out = refused_pages_.admit()) {
    log::warn(log::kLib,
              "refused to leave the interface for {} ({} more refused since the last line)",
              log::escaped(uri), *left_out);
  }
  return false;
}

std::string Engine::page_script() const {
  std::string script(kBridgeScript);
  if (!options_.extra_script.empty()) {
    script += "\n";
    script += options_.extra_script;
  }
  return script;
}

void Engine::emit(std::string_view event, const Json& payload) {
  if (!ready_) {
    pending_.emplace_back(std::string(event), payload);
    return;
  }
  deliver(std::string(event), payload);
}

void Engine::deliver(const std::string& event, const Json& payload) {
  const bool listened =
      std::ranges::any_of(listeners_, [&](const auto& entry) { return entry.second == event; });
  if (!listened) return;
  eval_impl("window.__DRAVELIN_EMIT__&&window.__DRAVELIN_EMIT__(" + js_literal(event) + "," +
            js_literal(payload) + ")");
}

void Engine::page_ready() {
  ready_ = true;
  auto queued = std::exchange(pending_, {});
  for (const auto& [event, payload] : queued) deliver(event, payload);
}

void Engine::page_load_started() {
  ready_ = false;
  listeners_.clear();
}

std::chrono::milliseconds ReloadBackoff::next_delay(Clock::time_point now) {
  const bool right_after_reload = last_reload_ && now - *last_reload_ < kStableAfter;
  last_delay_ = right_after_reload ? std::min(last_delay_ * 2, kMaxDelay) : kFirstDelay;
  last_reload_ = now + last_delay_;
  return last_delay_;
}

void Engine::reload_interface(std::string_view why, bool end_process, bool at_once) {
  page_load_started();
  if (reload_pending_ || exit_code_) return;
  auto delay = reload_backoff_.next_delay(now_impl());
  if (at_once && delay == ReloadBackoff::kFirstDelay) delay = std::chrono::milliseconds(0);
  log::warn(log::kLib, "{}; reloading the interface in {} ms", why, delay.count());
  reload_pending_ = true;
  own_document_ = false;
  if (end_process) terminate_web_process_impl();
  schedule_impl(delay, [this] {
    reload_pending_ = false;
    if (exit_code_) return;
    log::info(log::kLib, "reloading the interface");
    last_call_in_ = now_impl();
    navigate_impl(start_address());
  });
}

void Engine::web_process_ended(std::string_view reason) {
  reload_interface(fmt::format("the web process ended unexpectedly ({})", reason), false);
}

void Engine::page_committed(std::string_view document) {
  page_load_started();
  last_call_in_ = now_impl();
  own_document_ = is_own_origin(document);
  if (own_document_ || options_.allow_foreign_navigation) return;
  // Another document must not stay a moment longer than it has to; only while the interface
  // keeps failing does the backoff's pause apply.
  reload_interface(fmt::format("the main view committed {} in place of the interface",
                               document.empty() ? "an empty document" : log::escaped(document)),
                   false, true);
}

void Engine::top_load_failed(std::string_view uri, std::string_view reason, bool refused) {
  if (refused && own_document_) return;
  reload_interface(fmt::format("the main view's load of {} failed ({})", log::escaped(uri),
                               log::escaped(reason)),
                   false);
}

void Engine::arm_watchdog() {
  last_watchdog_look_ = now_impl();
  schedule_impl(kWatchdogPeriod, [this] {
    if (exit_code_) return;
    check_page_alive();
    arm_watchdog();
  });
}

void Engine::check_page_alive() {
  // A look that comes more than a period late found the loop held up (a busy main thread, a
  // starved process): the page's calls waited in the queue meanwhile, so that time is not its
  // silence.
  const auto late = now_impl() - last_watchdog_look_ - kWatchdogPeriod;
  if (late > kWatchdogPeriod) last_call_in_ += late;
  if (reload_pending_ || exit_code_) return;
  const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now_impl() - last_call_in_);
  if (silent < kCallInLimit) return;
  reload_interface(fmt::format("the page has not called in for {} s", silent.count()), true);
}

void Engine::exit(int code) {
  if (exit_code_) return;
  exit_code_ = code;
  if (running_) quit_impl();
}

void Engine::handle_message(std::string_view text, const MessageSender& sender,
                            std::string_view label, Responder respond) {
  // A page call must be answered exactly once, whatever the handlers do, and on the main loop:
  // a handler may answer from its own thread. The flag is only read there, so it needs no lock.
  auto answered = std::make_shared<bool>(false);
  auto answer = [answered, respond = std::move(respond)](bool ok, const Json& value) {
    if (std::exchange(*answered, true)) return;
    respond(ok, value);
  };
  Responder once = [this, answer = std::move(answer)](bool ok, const Json& value) {
    if (on_main_thread()) {
      answer(ok, value);
      return;
    }
    post_to_main_loop([answer, ok, value] { answer(ok, value); });
  };

  const auto refuse = [&] {
    // A page can send these as fast as it likes; the capped log must not fill with them.
    if (const auto left_out = refused_calls_.admit()) {
      log::warn(log::kLib,
                "refused a bridge call from {} ({}; {} more refused since the last line)",
                log::escaped(sender.origin), sender.top_frame ? "top frame" : "frame", *left_out);
    }
    once(false, std::string(kRefusal));
  };
  if (!sender.top_frame || sender.origin != kOrigin) return refuse();
  // Whatever the interface sends shows that its page is alive.
  last_call_in_ = now_impl();
  // The call's own object adds one level above its arguments.
  if (json_nesting_exceeds(text, kMaxJsonNesting + 1)) {
    once(false, "invalid call: " + std::string(kTooDeepMessage));
    return;
  }
  const auto message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
      !message["cmd"].is_string()) {
    return refuse();
  }

  const auto& cmd = message["cmd"].get_ref<const std::string&>();
  const Json args = message.contains("args") ? message["args"] : Json::object();

  if (cmd == kReadyMessage) {
    once(true, nullptr);
    page_ready();
    return;
  }
  if (cmd == kAliveMessage) {
    once(true, nullptr);
    return;
  }

  if (cmd.starts_with(kPluginPrefix)) {
    if (!options_.check_acl) {
      once(false, "Command " + cmd + " not allowed by ACL");
      return;
    }
    if (auto allowed = options_.check_acl(cmd, label); !allowed) {
      once(false, allowed.error());
      return;
    }
    run_service(cmd, args, label, once);
    return;
  }

  const bool known = options_.on_command && options_.on_command(cmd, args.dump(), once);
  if (!known) once(false, "Command " + cmd + " not found");
}

std::expected<void, std::string> Engine::open_address(const std::string& url) {
  if (options_.forwarding_dir.empty() || !opens_through_forwarding_page(url)) {
    return open_impl(url);
  }
  auto page = write_forwarding_page(options_.forwarding_dir, url);
  if (!page) return std::unexpected("Failed to open the address: " + page.error());
  if (auto opened = open_impl(file_address(*page)); !opened) {
    remove_forwarding_page(*page);
    return opened;
  }
  schedule_impl(std::chrono::duration_cast<std::chrono::milliseconds>(kForwardingPageLife),
                [path = *page] { remove_forwarding_page(path); });
  return {};
}

void Engine::run_service(std::string_view op, const Json& args, std::string_view label,
                         const Responder& reply) {
  const auto bar = op.find('|');
  if (bar == std::string_view::npos) {
    reply(false, not_available(op));
    return;
  }
  const auto service = op.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
  const auto name = op.substr(bar + 1);
  const auto registered = [&](std::string_view wanted) {
    return std::ranges::any_of(services_, [&](const auto& s) { return s.first == wanted; });
  };
  const auto text_arg = [&](const char* key) -> const std::string* {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return nullptr;
    return &args[key].get_ref<const std::string&>();
  };
  const auto missing = [&](std::string_view key) {
    reply(false, "invalid args `" + std::string(key) + "` for command `" + std::string(name) +
                     "`: missing or not of the expected type");
  };

  if (service == "event") {
    if (name == "listen") {
      const auto* event = text_arg("event");
      if (!event) return missing("event");
      const auto id = next_listener_++;
      listeners_.emplace(id, *event);
      reply(true, id);
      return;
    }
    if (name == "unlisten") {
      if (!args.is_object() || !args.contains("eventId") || !args["eventId"].is_number_integer())
        return missing("eventId");
      listeners_.erase(args["eventId"].get<std::int64_t>());
      reply(true, nullptr);
      return;
    }
    if (name == "emit") {
      const auto* event = text_arg("event");
      if (!event) return missing("event");
      emit(*event, args.contains("payload") ? args["payload"] : Json());
      reply(true, nullptr);
      return;
    }
  }

  if (service == "window") {
    const auto* target = text_arg("label");
    Window* window = get_window(target ? std::string_view(*target) : label);
    if (!window) {
      reply(false, "window not found");
      return;
    }
    std::expected<void, std::string> done;
    if (name == "is_visible") {
      auto visible = window->is_visible();
      if (visible)
        reply(true, *visible);
      else
        reply(false, visible.error());
      return;
    }
    if (name == "show")
      done = window->show();
    else if (name == "hide")
      done = window->hide();
    else if (name == "set_focus")
      done = window->set_focus();
    else if (name == "close")
      done = window->close();
    else {
      reply(false, not_available(op));
      return;
    }
    if (done)
      reply(true, nullptr);
    else
      reply(false, done.error());
    return;
  }

  if (service == "shell" && name == "open" && registered("shell")) {
    const auto* url = text_arg("path");
    if (!url) return missing("path");
    if (options_.check_open) {
      if (auto allowed = options_.check_open(*url); !allowed) {
        reply(false, allowed.error());
        return;
      }
    }
    if (auto opened = open_address(*url); !opened) {
      reply(false, opened.error());
      return;
    }
    reply(true, nullptr);
    return;
  }

  if (service == "process" && name == "exit" && registered("process")) {
    int code = 0;
    if (args.is_object() && args.contains("code")) {
      if (!args["code"].is_number_integer()) return missing("code");
      code = args["code"].get<int>();
    }
    reply(true, nullptr);
    exit(code);
    return;
  }

  reply(false, not_available(op));
}

}  // namespace dravelin::shell
