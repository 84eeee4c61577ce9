// The desktop web-view shell: one window showing the program's own pages from a custom URI
// scheme, the bridge that carries the page's calls to native code and native events back,
// and the shell's own services (events, opening links, process exit, window control).
//
// This header is toolkit-neutral. The engine base (engine.cpp) holds everything that is the
// same on every platform; one backend file per toolkit fills its hooks (backend_gtk.cpp).
// All methods run on the main thread unless a "Thread:" line says otherwise.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/warning_throttle.h"

namespace dravelin::shell {

using Json = nlohmann::ordered_json;

// The scheme and host of the program's own origin. The deep-link scheme "dravelin" is a
// different scheme and is never registered.
inline constexpr std::string_view kScheme = "dravelin-app";
inline constexpr std::string_view kOrigin = "dravelin-app://localhost";

// The script world of the bridge's private channel. The message handler lives in it alone.
inline constexpr std::string_view kBridgeWorld = "dravelin";

// The document a bridge message came from, as the bridge's private channel saw it there.
struct MessageSender {
  std::string origin;      // the document's own origin ("null" for an opaque one)
  bool top_frame = false;  // whether the document is the view's top frame
};

// One answer of the asset source.
struct Asset {
  std::string mime;
  std::string body;
  std::optional<std::string> csp;  // Content-Security-Policy header, pages only
};

// A raw RGBA image, rows from the top.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct WindowOptions {
  std::string label = "main";
  std::string title;
  std::string url = "/";  // path inside the program's own origin
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = true;
  bool visible = true;
  bool devtools = false;
};

// Answers one page call exactly once: ok=true resolves the page's promise with `value`,
// ok=false rejects it with `value` (the error message as a JSON string).
// Thread: any; an answer from another thread is handed to the main loop.
using Reply = std::function<void(bool ok, const Json& value)>;

// The program's handler of application commands (names without "plugin:"). Returns false,
// without answering, when the name is no command; the shell then rejects the call.
using CommandHandler =
    std::function<bool(std::string_view name, std::string_view args_json, const Reply& reply)>;

// Checks one "plugin:<service>|<op>" call from a window against the allow-list. The error
// is the refusal text the page receives.
using AclCheck =
    std::function<std::expected<void, std::string>(std::string_view op, std::string_view label)>;

// Checks an address before the shell service opens it. The error is the refusal text.
using OpenCheck = std::function<std::expected<void, std::string>(std::string_view url)>;

struct ShellOptions {
  std::string program_name;  // process name; becomes the window class
  std::string app_name;      // human-readable application name
  std::string version;
  WindowOptions window;
  std::optional<Icon> icon;  // the default window icon
  std::function<std::optional<Asset>(std::string_view path)> serve_asset;
  AclCheck check_acl;
  OpenCheck check_open;
  CommandHandler on_command;
  std::string extra_script;  // page script added after the bridge (e.g. link handling)
  std::vector<std::string> open_command = {"xdg-open"};  // argv prefix that opens an address
  bool automation = false;                               // started under WebDriver
  // Lets the main view leave the program's own origin. For tests that need a foreign page in
  // the top frame; the program never sets it.
  bool allow_foreign_navigation = false;
  // The clock that spaces out repeated warnings (tests pass a fake one).
  WarningThrottle::Clock clock;
};

// A close request or another event of a window.
class WindowEvent {
 public:
  enum class Kind { kCloseRequested, kDestroyed, kShown, kHidden, kFocused };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // Keeps the window open after a close request; meaningless for other kinds.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  Kind kind_;
  bool prevented_ = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

// One top-level window holding a web view.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  // Raises the window and gives it the keyboard focus.
  virtual std::expected<void, std::string> set_focus() = 0;
  // Asks to close the window, exactly as the window manager's close button does.
  virtual std::expected<void, std::string> close() = 0;
  virtual std::expected<bool, std::string> is_visible() = 0;
  // Adds a handler for every later event of this window, called in order of registration.
  virtual void on_window_event(WindowEventHandler handler) = 0;
};

// What the program's handlers may ask of the running shell.
class Application {
 public:
  virtual ~Application() = default;
  // The live window with that label, or null once it is gone.
  virtual Window* get_window(std::string_view label) = 0;
  // Sends an event to every listener of the page; queued until the page is ready.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Ends the event loop; run() then returns `code`.
  virtual void exit(int code) = 0;
  virtual const std::optional<Icon>& default_window_icon() const = 0;
};

// When to bring the page back after its web process ended unexpectedly: soon after a crash
// that follows a while of normal running, and, while it keeps dying right after each reload,
// after a pause that doubles each time up to 30 s, so a page that cannot live does not turn
// into a reload loop.
class ReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstDelay{500};
  static constexpr std::chrono::milliseconds kMaxDelay{30'000};
  // A page that lived this long after its reload counts as healthy again.
  static constexpr std::chrono::milliseconds kStableAfter{60'000};

  // The pause before reloading for a crash at `now`; records the reload as made after it.
  // Thread: main.
  std::chrono::milliseconds next_delay(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_reload_;
  std::chrono::milliseconds last_delay_{0};
};

// The engine base: bridge routing, the shell services and the event queue. A backend
// derives from it and supplies the toolkit hooks.
class Engine : public Application {
 public:
  explicit Engine(ShellOptions options);
  ~Engine() override;

  // Records a shell service by name with its settings, in registration order. Only
  // registered services answer their operations.
  void register_service(std::string name, Json settings);
  const std::vector<std::pair<std::string, Json>>& services() const { return services_; }

  // Runs `setup` once the main window exists, then the event loop until exit(). Returns the
  // exit code. Thread: main, once.
  virtual int run(const std::function<void(Application&)>& setup) = 0;

  // Runs `fn` on the main loop. Thread: any.
  virtual void post_to_main_loop(std::function<void()> fn) = 0;

  // Evaluates `script` in the main window's page; `done` receives the result's string form
  // or the JavaScript error text.
  virtual void evaluate(std::string script,
                        std::function<void(std::expected<std::string, std::string>)> done) = 0;

  // Loads another address into the main window (tests and automation).
  virtual void navigate(std::string url) = 0;

  void emit(std::string_view event, const Json& payload) override;
  void exit(int code) override;
  const std::optional<Icon>& default_window_icon() const override { return options_.icon; }

  // Routes one bridge message: `text` is the call the page sent, `sender` the document that
  // sent it, `label` its window. Only the top document of the program's own origin is served;
  // a call nested deeper than kMaxJsonNesting is refused before it is read. Every message is
  // answered exactly once. Thread: main.
  void handle_message(std::string_view text, const MessageSender& sender, std::string_view label,
                      Reply reply);

  // A new document replaced the page: its listeners and readiness are gone.
  void page_load_started();

  // The page's web process ended unexpectedly (`reason` in words): logs a warning, forgets
  // the page's listeners (later events wait for the new page) and has the interface loaded
  // again after the backoff's pause. A crash while a reload is pending changes nothing.
  void web_process_ended(std::string_view reason);

  // Whether the main view may show `uri` in its top frame: the program's own origin only,
  // unless the options let it leave. Refusals are logged, spaced out. Thread: main.
  bool allows_top_level(std::string_view uri);

  // The page-world script: the bridge's page half followed by the extra script.
  std::string page_script() const;

  // The script of the bridge's private channel, for the world kBridgeWorld.
  static std::string_view channel_script();

  // The code the loop ended with; valid once exit() was called.
  std::optional<int> exit_code() const { return exit_code_; }

  const ShellOptions& options() const { return options_; }

 protected:
  // Toolkit hooks.
  virtual void backend_eval(const std::string& script) = 0;
  virtual void backend_quit() = 0;
  // Hands `url` to the desktop's default handler, without waiting for it.
  virtual std::expected<void, std::string> backend_open(const std::string& url) = 0;
  // Runs `fn` on the main loop once `delay` has passed.
  virtual void backend_schedule(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Loads the interface's start address into the main window afresh (new web process).
  virtual void backend_reload() = 0;
  // The clock the reload backoff reads; tests replace it.
  virtual ReloadBackoff::Clock::time_point backend_now() const {
    return ReloadBackoff::Clock::now();
  }

 private:
  void deliver(const std::string& event, const Json& payload);
  void page_ready();
  void run_service(std::string_view op, const Json& args, std::string_view label,
                   const Reply& reply);

  ShellOptions options_;
  WarningThrottle refused_calls_;
  WarningThrottle refused_pages_;
  std::vector<std::pair<std::string, Json>> services_;
  bool ready_ = false;
  std::vector<std::pair<std::string, Json>> pending_;
  std::map<std::int64_t, std::string> listeners_;  // listener id -> event name
  std::int64_t next_listener_ = 1;
  std::optional<int> exit_code_;
  ReloadBackoff reload_backoff_;
  bool reload_pending_ = false;
};

// True when `uri` lies in the program's own origin (scheme and host, any path).
bool is_own_origin(std::string_view uri);

// The text a page call is answered with: {"ok":true,"value":v} or {"ok":false,"error":e}.
std::string reply_envelope(bool ok, const Json& value);

// Creates the engine of this platform's toolkit. Initialises the toolkit first; fails when
// there is no display. Thread: main.
std::expected<std::unique_ptr<Engine>, std::string> create_engine(ShellOptions options);

}  // namespace dravelin::shell
