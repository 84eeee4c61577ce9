// The desktop web-view shell: one window showing the program's own pages from a custom URI
// scheme, the bridge that carries the page's calls to native code and native events back,
// and the shell's own services (events, opening links, process exit, window control).
//
// This header is toolkit-neutral. The engine base (engine.cpp) holds everything that is the
// same on every platform; one backend file per toolkit fills its hooks (shell_gtk.cpp).
// All methods run on the main thread unless a "Thread:" line says otherwise.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/log_throttle.h"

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
// Thread: any; an answer from another thread is handed to the main loop by the engine.
using Responder = std::function<void(bool ok, const Json& value)>;

// The program's router of application commands (names without "plugin:"). Returns false,
// without answering, when the name is no command; the shell then rejects the call.
using CommandRouter = std::function<bool(std::string_view name, std::string_view args_json,
                                         const Responder& respond)>;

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
  CommandRouter on_command;
  std::string extra_script;  // page script added after the bridge (e.g. link handling)
  // The argv prefix that opens an address; empty means the desktop's own opener.
  std::vector<std::string> open_command;
  // A folder of the user's alone for the pages through which http(s) addresses are opened
  // (forwarding_page.h), so that no address reaches an argument list. Empty: addresses are
  // handed to the opener as they are.
  std::filesystem::path forwarding_dir;
  // The environment, as "NAME=value" entries, of the programs the shell starts for the user
  // (the opener, and so the browser): the one the program was started with, without what it
  // set for its own web view. Unset: the process's current environment.
  std::optional<std::vector<std::string>> child_environment;
  // Where the web view keeps its storage (local storage, cookies) and its caches. Empty: the
  // web engine's own default folders.
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
  bool automation = false;  // started under WebDriver
  // Lets the main view leave the program's own origin. For tests that need a foreign page in
  // the top frame; the program never sets it.
  bool allow_foreign_navigation = false;
  // The clock that spaces out repeated warnings (tests pass a fake one).
  LogThrottle::Clock clock;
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

// The engine base: the start-up order, the hop of answers onto the main loop, bridge routing,
// the shell services and the event queue. Public methods are plain calls; a backend derives
// from it and fills the private `*_impl` hooks, which the base alone calls.
class Engine : public Application {
 public:
  // Thread: main; the thread that constructs the engine is its main thread.
  explicit Engine(ShellOptions options);
  ~Engine() override;

  // Records a shell service by name with its settings, in registration order. Only
  // registered services answer their operations.
  void register_service(std::string name, Json settings);
  const std::vector<std::pair<std::string, Json>>& services() const { return services_; }

  // Creates the main window, starts loading the interface, runs `setup` while the page loads
  // (nothing the page sends is handled before the loop runs), and unless `setup` asked to
  // exit or the window is gone, shows the window when it is visible by default and runs the
  // event loop until exit(). Returns the exit code. Thread: main, once.
  int run(const std::function<void(Application&)>& setup);

  // Runs `fn` on the main loop. Thread: any.
  void post_to_main_loop(std::function<void()> fn) { dispatch_impl(std::move(fn)); }

  // Evaluates `script` in the main window's page; `done` receives the result's string form
  // or the JavaScript error text. Thread: main.
  void evaluate(std::string script,
                std::function<void(std::expected<std::string, std::string>)> done) {
    evaluate_impl(std::move(script), std::move(done));
  }

  // Loads another address into the main window (tests and automation). Thread: main.
  void navigate(std::string url) { navigate_impl(std::move(url)); }

  Window* get_window(std::string_view label) final { return window_impl(label); }
  void emit(std::string_view event, const Json& payload) final;
  void exit(int code) final;
  const std::optional<Icon>& default_window_icon() const final { return options_.icon; }

  // Routes one bridge message: `text` is the call the page sent, `sender` the document that
  // sent it, `label` its window. Only the top document of the program's own origin is served;
  // a call nested deeper than kMaxJsonNesting is refused before it is read. Every message is
  // answered exactly once, on the main thread, whichever thread the handler answers from.
  // Thread: main.
  void handle_message(std::string_view text, const MessageSender& sender, std::string_view label,
                      Responder respond);

  // A new document replaced the page: its listeners and readiness are gone. Thread: main.
  void page_load_started();

  // A document was committed in the main view. `document` is the address the document itself
  // was loaded from, not the view's address: after a failed load the view may still name the
  // interface while an error page of the web engine's own stands in its place. Anything but
  // the program's own origin (unless the options let the view leave it) has the interface
  // reloaded at once, or after the backoff's pause while it keeps failing. Thread: main.
  void page_committed(std::string_view document);

  // A load of the main view's top frame failed (`uri`, `reason` in words). `refused` when the
  // shell itself stopped or refused it (a foreign address): that leaves the document in place,
  // and nothing more happens while that document is the interface. Every other failure has
  // the interface reloaded, after the backoff's pause. Thread: main.
  void top_load_failed(std::string_view uri, std::string_view reason, bool refused);

  // The page's web process ended unexpectedly (`reason` in words): logs a warning, forgets
  // the page's listeners (later events wait for the new page) and has the interface loaded
  // again after the backoff's pause. A crash while a reload is pending changes nothing.
  // Thread: main.
  void web_process_ended(std::string_view reason);

  // The watchdog's look at the page, made every kWatchdogPeriod while the loop runs: when the
  // page has not called in for kCallInLimit while its web process is alive (no reload is
  // pending), logs a warning, ends the web process (a hung page cannot take a new load) and
  // has the interface loaded again after the backoff's pause. A page calls in with any
  // message from the interface's top document: the main view's polls, or the bridge's own
  // keep-alive while another view or the agreement is shown. A load that commits starts the
  // count afresh. Time the loop itself was held up (a look more than a period late) does not
  // count: the page's calls were waiting in the queue. Thread: main.
  void check_page_alive();

  // How long the page may go without calling in, and how often the watchdog looks.
  static constexpr std::chrono::seconds kCallInLimit{15};
  static constexpr std::chrono::seconds kWatchdogPeriod{1};

  // Whether the main view may show `uri` in its top frame: the program's own origin only,
  // unless the options let it leave. Refusals are logged, spaced out. Thread: main.
  bool allows_top_level(std::string_view uri);

  // The interface's start address inside the program's own origin.
  std::string start_address() const;

  // The page-world script: the bridge's page half followed by the extra script.
  std::string page_script() const;

  // The script of the bridge's private channel, for the world kBridgeWorld.
  static std::string_view channel_script();

  // The code the loop ended with; valid once exit() was called.
  std::optional<int> exit_code() const { return exit_code_; }

  const ShellOptions& options() const { return options_; }

 private:
  // Backend hooks. All but dispatch_impl are called on the main thread only.
  //
  // Creates the hidden main window and its view.
  virtual void create_window_impl() = 0;
  // The live window with that label, or null.
  virtual Window* window_impl(std::string_view label) = 0;
  // Loads `url` into the main window's view, afresh.
  virtual void navigate_impl(std::string url) = 0;
  // Runs the event loop until quit_impl().
  virtual void run_loop_impl() = 0;
  // Makes run_loop_impl() return; only called while the loop runs.
  virtual void quit_impl() = 0;
  // Runs `fn` on the main loop. Thread: any.
  virtual void dispatch_impl(std::function<void()> fn) = 0;
  // Runs `script` in the page, ignoring its result.
  virtual void eval_impl(const std::string& script) = 0;
  virtual void evaluate_impl(std::string script,
                             std::function<void(std::expected<std::string, std::string>)> done) = 0;
  // Hands `url` to the desktop's default handler, without waiting for it.
  virtual std::expected<void, std::string> open_impl(const std::string& url) = 0;
  // Runs `fn` on the main loop once `delay` has passed. Several may be pending at once.
  virtual void schedule_impl(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Ends the main view's web process, which then counts as ended (web_process_ended may
  // follow; a reload is pending by then).
  virtual void terminate_web_process_impl() = 0;
  // The clock the reload backoff and the watchdog read; tests replace it.
  virtual ReloadBackoff::Clock::time_point now_impl() const { return ReloadBackoff::Clock::now(); }

  bool on_main_thread() const;
  // Has the interface loaded again after the backoff's pause (`at_once`: without a pause,
  // unless the backoff has grown), unless a reload is pending or the program is exiting; logs
  // `why` with the pause. Ends the web process first when `end_process`. Thread: main.
  void reload_interface(std::string_view why, bool end_process, bool at_once = false);
  // Looks at the page every kWatchdogPeriod from now on. Thread: main.
  void arm_watchdog();
  void deliver(const std::string& event, const Json& payload);
  void page_ready();
  void run_service(std::string_view op, const Json& args, std::string_view label,
                   const Responder& respond);
  // Opens `url` with the desktop's handler: an http(s) address through a forwarding page when
  // options().forwarding_dir is set, the page removed once its life is over. Thread: main.
  std::expected<void, std::string> open_address(const std::string& url);

  ShellOptions options_;
  std::thread::id main_thread_;
  LogThrottle refused_calls_;
  LogThrottle refused_pages_;
  std::vector<std::pair<std::string, Json>> services_;
  bool ready_ = false;
  std::vector<std::pair<std::string, Json>> pending_;
  std::map<std::int64_t, std::string> listeners_;  // listener id -> event name
  std::int64_t next_listener_ = 1;
  bool running_ = false;
  std::optional<int> exit_code_;
  ReloadBackoff reload_backoff_;
  bool reload_pending_ = false;
  bool own_document_ = false;  // the committed document is the interface
  ReloadBackoff::Clock::time_point last_call_in_{};
  ReloadBackoff::Clock::time_point last_watchdog_look_{};  // when the watchdog was last armed
};

// True when `uri` lies in the program's own origin (scheme and host, any path).
bool is_own_origin(std::string_view uri);

// The text a page call is answered with: {"ok":true,"value":v} or {"ok":false,"error":e}.
std::string reply_envelope(bool ok, const Json& value);

// Creates the engine of this platform's toolkit. Initialises the toolkit first; fails when
// there is no display. Thread: main.
std::expected<std::unique_ptr<Engine>, std::string> create_engine(ShellOptions options);

}  // namespace dravelin::shell
