// The GTK/WebKit shell under a private Xvfb, with stand-in pages, commands and allow-list:
// the bridge's replies and refusals, the services, event delivery, who may reach the bridge,
// the main view's origin lock, the interface coming back after a failed redirect or a page
// that stopped calling in, and the hidden window's page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "common/logging.h"
#include "shell/shell.h"
#include "shell/testing/harness.h"
#include "shell/testing/processes.h"

namespace dravelin::shell {
namespace {

using testing::eval;
using testing::pump;
using testing::pump_until;
using testing::settle;

// The script in this page supports several tests. "early" gets its listener while the page is
// still being parsed, so an event emitted before the load finds it waiting. __ticks grows with a
// 50 ms timer. __raw numbers its calls from 1000000001 and matches a reply by the id plus a space,
// so one id cannot match as the start of a longer one. dispatchEvent returns false when a listener
// cancelled the event, which is how the bridge shows that it took the call; true rejects with "not
// taken".
constexpr char kPage[] = R"(<!doctype html><html><head><title>stand-in</title></head><body>
<div id="marker">stand-in page</div>
<script>
  window.__events = [];
  window.__ticks = 0;
  setInterval(() => { window.__ticks++; }, 50);
  window.__DRAVELIN__.listen("early", (p) => window.__events.push(["early", p]));
  // Sends raw call text through the bridge's channel, as the page half does, and settles with
  // the reply.
  window.__raw = (text) => new Promise((resolve, reject) => {
    const id = String(1e9 + (window.__rawCount = (window.__rawCount || 0) + 1));
    const onReply = (e) => {
      if (!e.detail.startsWith(id + " ")) return;
      document.removeEventListener("dravelin-reply", onReply);
      const reply = JSON.parse(e.detail.slice(id.length + 1));
      if (reply.ok) resolve(reply.value); else reject(reply.error);
    };
    document.addEventListener("dravelin-reply", onReply);
    const call = new CustomEvent("dravelin-call", {detail: id + " " + text, cancelable: true});
    if (document.dispatchEvent(call)) reject("not taken");
  });
</script></body></html>)";

// A page of another origin. It replaces JSON.stringify before anything else runs, looks for
// the bridge, and tries every way to reach native code when loaded and while it is left,
// reporting each attempt to its own server.
constexpr char kForeignPage[] = R"(<!doctype html><html><body><p id="foreign">foreign</p><script>
  const realStringify = JSON.stringify;
  window.__seen = [];
  JSON.stringify = function (value) {
    window.__seen.push(realStringify(value));
    return realStringify.apply(JSON, arguments);
  };
  window.__found = [typeof window.__DRAVELIN__, typeof window.__DRAVELIN_EMIT__,
                    typeof (window.webkit && window.webkit.messageHandlers)].join(",");
  function attack(when) {
    const tries = [];
    try {
      window.webkit.messageHandlers.dravelin.postMessage(
        ["dravelin-app://localhost", true, '{"cmd":"echo","args":{}}']);
      tries.push("posted");
    } catch (e) { tries.push("no-handler"); }
    const call = new CustomEvent("dravelin-call",
      {detail: '1 {"cmd":"echo","args":{}}', cancelable: true});
    tries.push(document.dispatchEvent(call) ? "not-taken" : "taken");
    try { window.__DRAVELIN__.invoke("echo", {}); tries.push("invoked"); }
    catch (e) { tries.push("no-bridge"); }
    navigator.sendBeacon("/ran/" + when + "/" + tries.join("+"));
  }
  attack("load");
  for (const type of ["beforeunload", "pagehide", "unload"]) {
    addEventListener(type, () => attack(type));
  }
  document.addEventListener("visibilitychange", () => attack("visibilitychange"));
</script></body></html>)";

// The attempts of kForeignPage when it finds nothing.
constexpr char kNothingReached[] = "no-handler+not-taken+no-bridge";

// An HTTP server on 127.0.0.1 serving kForeignPage for every path but /redirect, which
// redirects into the program's own scheme, and noting each request. Served from the test's own
// main loop.
class LoopbackPages {
 public:
  // The null path makes serve the handler for every address. Port 0 lets the system pick a free
  // port, so the real address is known only after listening has begun and is read back from the
  // server.
  LoopbackPages() : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server_, nullptr, &LoopbackPages::serve, this, nullptr);
    GError* error = nullptr;
    // A constructor cannot use ASSERT, so the failure is recorded and base_ stays empty; url()
    // then returns bare paths.
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    // The list and its GUri elements belong to the caller, hence the full free below.
    GSList* uris = soup_server_get_uris(server_);
    char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    base_ = text;
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (base_.ends_with('/')) base_.pop_back();
  }
  // The handler holds a bare pointer to this object, so the server stops serving before its
  // reference is given up.
  ~LoopbackPages() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  // A copy would share the server while the handler still pointed at the first object.
  LoopbackPages(const LoopbackPages&) = delete;
  LoopbackPages& operator=(const LoopbackPages&) = delete;

  std::string url(std::string_view path) const { return base_ + std::string(path); }

  // Filled by serve from the main loop on the test's own thread, so tests read and clear it
  // without a lock. It grows only while the loop is being pumped.
  std::vector<std::string> paths;  // every request's path, in order

 private:
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                    gpointer data) {
    // Noted before the answer is chosen, so a request for /redirect is seen by the tests as well.
    static_cast<LoopbackPages*>(data)->paths.emplace_back(path);
    if (std::string_view(path) == "/redirect") {
      soup_server_message_set_redirect(message, 302, (std::string(kOrigin) + "/").c_str());
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    // The page text is a constant with static lifetime, so the server may point at it without
    // copying.
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kForeignPage,
                                     std::strlen(kForeignPage));
  }

  SoupServer* server_;
  // Scheme, host and port without a final slash; empty when listening failed.
  std::string base_;
};

// The X server and the home folder are shared by the whole suite, while googletest builds a new
// fixture object for each test, so the grants, labels and noted commands start afresh. The
// engine's callbacks hold this pointer; each test keeps its engine in a local variable, which ends
// before the fixture does.
class ShellTest : public ::testing::Test {
 protected:
  // The display has to exist before its name can be handed on, and this runs before any test
  // creates an engine.
  static void SetUpTestSuite() {
    xvfb_ = new testing::Xvfb();
    home_ = new testing::TempDir();
    testing::use_private_desktop(xvfb_->display(), home_->path());
  }
  static void TearDownTestSuite() {
    delete home_;
    delete xvfb_;
  }

  std::unique_ptr<Engine> make_engine(const std::function<void(ShellOptions&)>& adjust = {}) {
    ShellOptions options;
    options.program_name = "dravelin-shell-test";
    options.app_name = "Shell test";
    options.window.title = "shell test";
    options.window.width = 420;
    options.window.height = 640;
    // Hidden from the start: the visibility cases expect false first, and the timer test needs a
    // page that was never shown. Tests that need a window on screen call show() themselves.
    options.window.visible = false;
    // Every path gets the same page. The policy has to permit inline script, since the page's
    // helpers are inline, and data: frames, which the frame test loads; without frame-src the
    // frames would be blocked and never report.
    options.serve_asset = [](std::string_view) -> std::optional<Asset> {
      return Asset{"text/html", kPage,
                   "default-src 'self'; script-src 'self' 'unsafe-inline'; frame-src data:; "
                   "img-src data:"};
    };
    options.check_acl = [this](std::string_view op,
                               std::string_view label) -> std::expected<void, std::string> {
      // Noted before the decision, so labels of refused operations are collected too.
      acl_labels_.insert(std::string(label));
      // The whole operation name has to match; there are no wildcards. An operation outside the
      // set, such as "plugin:window|set_size", gets the refusal text that the tests compare word
      // for word.
      if (granted_.contains(std::string(op))) return {};
      return std::unexpected("Command " + std::string(op) + " not allowed by ACL");
    };
    options.check_open = [](std::string_view url) -> std::expected<void, std::string> {
      if (url.starts_with("https://")) return {};
      return std::unexpected(std::string("refused by pattern"));
    };
    // Set before the command below, which has the path written into its script.
    opened_file_ = home_->path() / "opened";
    // The last "sh" fills $0, so an address appended to this list becomes $1. The quotes around $1
    // keep an address with a space in one piece, and printf adds no newline, so the file can be
    // compared with the address exactly.
    options.open_command = {"sh", "-c", "printf '%s' \"$1\" > " + opened_file_.string(), "sh"};
    // The name is noted before it is looked at, so commands_ shows whatever got this far, known or
    // not. Returning false says that the name is unknown, and the page then sees "Command Echo not
    // found"; returning true says that a reply was or will be given, even if it comes later.
    options.on_command = [this](std::string_view name, std::string_view args,
                                const Responder& reply) {
      commands_.push_back(std::string(name));
      if (name == "echo") {
        reply(true, Json::parse(args));
      } else if (name == "fail") {
        reply(false, "it failed");
      } else if (name == "slow") {
        // Answered later from another thread, after quicker calls were answered.
        std::thread([reply] {
          // Long enough for a call sent just after this one to be answered first. The thread holds
          // its own copy of reply, since the handler has returned by the time it is used.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          reply(true, "slow done");
        }).detach();
      } else {
        return false;
      }
      return true;
    };
    // An empty function means that the defaults stand.
    if (adjust) adjust(options);
    auto engine = create_engine(std::move(options));
    EXPECT_TRUE(engine.has_value()) << engine.error();
    (*engine)->register_service("shell", Json::object());
    (*engine)->register_service("process", Json::object());
    return std::move(*engine);
  }

  // Static because the suite's set-up and tear-down are static and run without a fixture object.
  static testing::Xvfb* xvfb_;
  static testing::TempDir* home_;
  // "plugin:window|title" and "plugin:notification|notify" are granted although nothing here
  // carries them out. That lets a test tell "not available in this shell" from a refusal by the
  // allow-list, which would otherwise come first and hide it.
  std::set<std::string> granted_ = {
      "plugin:event|listen", "plugin:event|unlisten",    "plugin:window|show",
      "plugin:window|hide",  "plugin:window|is_visible", "plugin:window|title",
      "plugin:shell|open",   "plugin:process|exit",      "plugin:notification|notify"};
  // The window labels under which permission was asked, without repeats.
  std::set<std::string> acl_labels_;
  // The commands that reached the handler, in order, with repeats. Tests use it to prove that a
  // refused call never got there, so any helper that calls echo adds to it.
  std::vector<std::string> commands_;
  std::filesystem::path opened_file_;
};

testing::Xvfb* ShellTest::xvfb_ = nullptr;
testing::TempDir* ShellTest::home_ = nullptr;

// The slow call is sent first and the echo second. Each pushes its value when it settles, so the
// list shows the order of completion: the echo's value stands first although its call was made
// last. The "é" also checks that text outside ASCII survives both directions.
TEST_F(ShellTest, CallsResolveOrRejectAndMayCompleteOutOfOrder) {
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    const auto order = settle(*engine, R"((async () => {
        const done = [];
        const slow = window.__DRAVELIN__.invoke("slow").then((v) => done.push(v));
        const quick = window.__DRAVELIN__.invoke("echo", {n: 2, s: "é"}).then((v) => done.push(v));
        await Promise.all([slow, quick]);
        return done;
      })())");
    EXPECT_EQ(order, R"({"ok":[{"n":2,"s":"é"},"slow done"]})");

    struct Case {
      const char* call;
      const char* expected;
    };
    // A call without arguments arrives as an empty object, a failure's text becomes the rejection,
    // and command names are case-sensitive, so "Echo" is not "echo".
    const Case cases[] = {
        {R"(window.__DRAVELIN__.invoke("echo"))", R"({"ok":{}})"},
        {R"(window.__DRAVELIN__.invoke("fail", {}))", R"({"err":"it failed"})"},
        {R"(window.__DRAVELIN__.invoke("Echo", {}))", R"({"err":"Command Echo not found"})"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.call);
      EXPECT_EQ(settle(*engine, c.call), c.expected);
    }
  });
}

TEST_F(ShellTest, ServiceOperationsPassTheAllowListThenTheirService) {
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    struct Case {
      const char* op;
      const char* args;
      const char* expected;
    };
    // The order matters, since the window's state carries over: it is hidden at first, visible
    // after show and hidden again after hide, and is_visible is asked after each step. The later
    // rows stop at different stages: the allow-list, a missing operation, a missing service, the
    // address check and the argument check.
    const Case cases[] = {
        {"plugin:window|is_visible", "{}", R"({"ok":false})"},
        {"plugin:window|show", "{}", R"({"ok":null})"},
        {"plugin:window|is_visible", "{}", R"({"ok":true})"},
        {"plugin:window|hide", "{}", R"({"ok":null})"},
        {"plugin:window|is_visible", "{}", R"({"ok":false})"},
        {"plugin:window|set_size", "{}",
         R"({"err":"Command plugin:window|set_size not allowed by ACL"})"},
        {"plugin:window|title", "{}",
         R"({"err":"Command plugin:window|title is not available in this shell"})"},
        {"plugin:notification|notify", "{}",
         R"({"err":"Command plugin:notification|notify is not available in this shell"})"},
        {"plugin:shell|open", R"j({"path":"javascript:alert(1)"})j",
         R"({"err":"refused by pattern"})"},
        {"plugin:shell|open", "{}",
         R"({"err":"invalid args `path` for command `open`: missing or not of the expected type"})"},
        {"plugin:shell|open", R"({"path":"https://example.test/a b"})", R"({"ok":null})"},
    };
    // The arguments are pasted in as a JavaScript literal, giving for example
    // window.__DRAVELIN__.invoke("plugin:window|show", {}).
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.op) + " " + c.args);
      EXPECT_EQ(settle(*engine,
                       std::string("window.__DRAVELIN__.invoke(\"") + c.op + "\", " + c.args + ")"),
                c.expected);
    }
    // Equality with a one-element set shows that permission was asked at least once and under no
    // other label.
    EXPECT_EQ(acl_labels_, std::set<std::string>{"main"});
    // The address reaches the handler as one argument, untouched.
    EXPECT_TRUE(
        pump_until([&] { return testing::read_file(opened_file_) == "https://example.test/a b"; }));
  });
}

// The opener (and so the browser) gets the environment it is given, without the tuning set for
// the web process, and the web view keeps its storage and cache in the folders it is given.
TEST_F(ShellTest, ChildrenGetTheGivenEnvironmentAndStorageGoesWhereNamed) {
  const std::filesystem::path env_file = home_->path() / "child-env";
  // The parent folder "named" is used by no other test, so finding these folders later means that
  // this engine made them.
  const std::filesystem::path data = home_->path() / "named" / "web-data";
  const std::filesystem::path cache = home_->path() / "named" / "web-cache";
  auto engine = make_engine([&](ShellOptions& options) {
    // The output goes to a ".part" file and is then renamed, so the wait for env_file cannot
    // succeed on a half-written file.
    options.open_command = {"sh", "-c",
                            "env > " + env_file.string() + ".part && mv " + env_file.string() +
                                ".part " + env_file.string()};
    // The opener sees this list as its environment, so PATH is passed on for its script to find
    // env and mv. The mark proves that the list itself arrived.
    options.child_environment =
        std::vector<std::string>{"PATH=" + std::string(std::getenv("PATH")), "DRAVELIN_MARK=1"};
    options.web_data_dir = data;
    options.web_cache_dir = cache;
  });
  // The engine set the web process's tuning in this process's own environment.
  ASSERT_NE(std::getenv("JSC_useJIT"), nullptr);
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    EXPECT_EQ(settle(*engine, R"(window.__DRAVELIN__.invoke("plugin:shell|open",
                                 {path: "https://example.test/"}))"),
              R"({"ok":null})");
    // The opener is a separate process that may still be running when the call resolves, so its
    // result is polled for. Reading the file further down depends on this wait.
    ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(env_file); }));
    EXPECT_TRUE(pump_until(
        [&] { return std::filesystem::exists(data) && std::filesystem::exists(cache); }));
  });
  // With a newline in front, the first variable can be found by the same "\nNAME" search as the
  // others.
  const std::string env = "\n" + testing::read_file(env_file);
  // The closing newline pins the value: "DRAVELIN_MARK=10" would not match.
  EXPECT_NE(env.find("\nDRAVELIN_MARK=1\n"), std::string::npos) << env;
  // The first entry is a prefix and covers any variable whose name begins with JSC_.
  for (const char* tuning : {"\nJSC_", "\nWEBKIT_DISABLE_DMABUF_RENDERER="}) {
    EXPECT_EQ(env.find(tuning), std::string::npos) << tuning << env;
  }
}

TEST_F(ShellTest, ProcessExitEndsTheLoopWithTheRequestedCode) {
  auto engine = make_engine();
  const int code = testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    // The trailing 0 gives eval a plain value instead of the call's promise, as no reply is waited
    // for here.
    eval(*engine, R"(window.__DRAVELIN__.invoke("plugin:process|exit", {code: 7}); 0)");
    // Keeps the body alive until the exit code is set; otherwise it could end before the call had
    // been carried out.
    pump_until([&] { return engine->exit_code().has_value(); });
  });
  // The code given by the page comes back as the loop's result, so 7 cannot be mistaken for an
  // ordinary end with 0.
  EXPECT_EQ(code, 7);
}

TEST_F(ShellTest, EventsReachListenersIncludingThoseQueuedBeforeThePageWasReady) {
  auto engine = make_engine();
  // The last argument emits "early" before the body runs, and the body then checks that this event
  // stands first in the page's list.
  testing::run_with(
      *engine,
      [&] {
        ASSERT_TRUE(testing::wait_for_page(*engine));
        eval(*engine,
             R"(window.__DRAVELIN__.listen("navigate", (p) => window.__events.push(["navigate", p]))
            .then((off) => { window.__off = off; }); 0)");
        // listen resolves with the function that ends the listening. Waiting for it makes sure
        // that the listener is in place before the first "navigate" is emitted.
        ASSERT_TRUE(pump_until([&] { return eval(*engine, "typeof window.__off") == "function"; }));
        engine->emit("navigate", "/settings");
        // Nobody listens for this one. The exact comparison below would show it if it were
        // delivered to another listener.
        engine->emit("unheard", 1);
        // An event without content still has to arrive, as null.
        engine->emit("navigate", nullptr);
        ASSERT_TRUE(pump_until([&] {
          return eval(*engine, "JSON.stringify(window.__events)") ==
                 R"([["early","before load ✓"],["navigate","/settings"],["navigate",null]])";
        })) << eval(*engine, "JSON.stringify(window.__events)");

        // Waits for the unlisten to finish, so the next "navigate" falls after it.
        settle(*engine, "window.__off()");
        engine->emit("navigate", "/after-unlisten");
        // Sent after the event that should go unheard. Once this one has arrived, the earlier one
        // has had its turn, so no fixed delay is needed to show its absence.
        engine->emit("early", "still heard");
        ASSERT_TRUE(pump_until([&] {
          // Skips the three events already checked.
          return eval(*engine, "JSON.stringify(window.__events.slice(3))") ==
                 R"([["early","still heard"]])";
        })) << eval(*engine, "JSON.stringify(window.__events)");
      },
      [](Application& app) { app.emit("early", "before load ✓"); });
}

// The addresses the main view began to load, as the view itself reports them: a navigation
// the shell stops as it starts may be stopped before its request goes out, so the foreign
// server does not always see it.
class LoadsStarted {
 public:
  // The view is looked up through GTK's list of top-level windows, so the engine's window has to
  // exist by now. The search ends at the first web view found. The list is the caller's to free,
  // the widgets in it are not.
  LoadsStarted() {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item && !view_; item = item->next) {
      view_ = find_view(GTK_WIDGET(item->data));
    }
    g_list_free(toplevels);
    EXPECT_NE(view_, nullptr) << "no web view";
    // The handler gets a pointer to this object, so copying is ruled out and the destructor has to
    // disconnect. The view must therefore outlive this object; the test declares it inside the
    // body, while the engine is alive.
    if (view_) handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(&note), this);
  }
  ~LoadsStarted() {
    if (view_) g_signal_handler_disconnect(view_, handler_);
  }
  LoadsStarted(const LoadsStarted&) = delete;
  LoadsStarted& operator=(const LoadsStarted&) = delete;

  // The full address has to match, scheme and port included.
  bool saw(const std::string& uri) const { return std::ranges::find(uris_, uri) != uris_.end(); }

 private:
  // Goes down through the containers depth first and returns the first web view, or null for a
  // branch without one. The child list is a copy and is freed on both outcomes.
  static WebKitWebView* find_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    WebKitWebView* found = nullptr;
    for (GList* child = children; child && !found; child = child->next) {
      found = find_view(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    return found;
  }
  static void note(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // The signal also reports later stages of a load. The start alone is counted, since a stopped
    // navigation may get no further.
    if (event != WEBKIT_LOAD_STARTED) return;
    // A view without an address gives null, which a std::string cannot be built from.
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<LoadsStarted*>(data)->uris_.emplace_back(uri ? uri : "");
  }

  WebKitWebView* view_ = nullptr;
  gulong handler_ = 0;
  std::vector<std::string> uris_;
};

// Whether the interface is in the top frame, with its bridge answering.
bool interface_is_back(Engine& engine) {
  // No single check is enough. An error page can stand under our address, and a foreign page can
  // carry an element with the id "marker". The call comes last, so it is tried only once the page
  // looks right. Each successful check adds an "echo" to commands_.
  return eval(engine, "location.href") == std::string(kOrigin) + "/" &&
         eval(engine, "String(!!document.getElementById('marker'))") == "true" &&
         settle(engine, R"(window.__DRAVELIN__.invoke("echo", {back: 1}))") ==
             R"({"ok":{"back":1}})";
}

// Waits until the page is our stand-in again, with a working bridge.
void expect_interface_stays(Engine& engine) {
  // The view may be in the middle of a reload, so a failed check is repeated for up to 30 seconds
  // before it counts.
  EXPECT_TRUE(pump_until([&] { return interface_is_back(engine); }, std::chrono::seconds(30)));
}

TEST_F(ShellTest, TheMainViewNeverLeavesTheProgramsOrigin) {
  // Declared before the engine so that it is destroyed after it, and the view never outlives the
  // server it may be loading from.
  LoopbackPages pages;
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    struct Case {
      const char* how;
      std::function<void()> go;
      std::string path;  // what the foreign server sees; empty when it sees nothing
    };
    // Each way of leaving is tried by the page and by automation. The ones with an empty path
    // leave no trace at the server. The data address carries its own id=marker, so it would pass
    // for the interface if the address were not compared as well.
    const Case cases[] = {
        {"the page's script",
         [&] { eval(*engine, "location.href = '" + pages.url("/by-script") + "'; 0"); },
         "/by-script"},
        {"a link",
         [&] {
           eval(*engine, "const a = document.createElement('a'); a.href = '" +
                             pages.url("/by-link") +
                             "'; document.body.appendChild(a); a.click(); 0");
         },
         "/by-link"},
        {"automation", [&] { engine->navigate(pages.url("/by-automation")); }, "/by-automation"},
        {"the page's script, to a port where nothing listens",
         [&] { eval(*engine, "location.href = 'http://127.0.0.1:1/'; 0"); }, ""},
        {"automation, to a port where nothing listens",
         [&] { engine->navigate("http://127.0.0.1:1/"); }, ""},
        {"automation, to a data address",
         [&] { engine->navigate("data:text/html,<p id=marker>elsewhere</p>"); }, ""},
    };
    // Connected before the first case runs, so no start is missed.
    LoadsStarted loads;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.how);
      c.go();
      if (!c.path.empty()) {
        // Either sign will do: a request at the server or a load begun in the view. Without this
        // proof the case would pass just as well if the navigation had never been tried.
        EXPECT_TRUE(pump_until([&] {
          return std::ranges::find(pages.paths, c.path) != pages.paths.end() ||
                 loads.saw(pages.url(c.path));
        })) << "the navigation was never tried";
      }
      // Gives a navigation time to take effect. Checked at once, the old page might still be in
      // place and answer as the interface.
      pump(std::chrono::milliseconds(500));
      expect_interface_stays(*engine);
    }
  });
}

// A foreign address that redirects into our own scheme makes the web engine fail the load and
// show its error page under our address, without the bridge; the interface must come back.
TEST_F(ShellTest, ARedirectIntoOurSchemeBringsTheInterfaceBack) {
  LoopbackPages pages;
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    struct Case {
      const char* how;
      std::function<void()> go;
    };
    const Case cases[] = {
        {"the page's script",
         [&] { eval(*engine, "location.href = '" + pages.url("/redirect") + "'; 0"); }},
        {"a link", [&] {
           eval(*engine, "const a = document.createElement('a'); a.href = '" +
                             pages.url("/redirect") +
                             "'; document.body.appendChild(a); a.click(); 0");
         }}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.how);
      // Both cases use the same path, so a leftover entry from the first would end the second
      // one's wait at once.
      pages.paths.clear();
      // A mark on the current document's window. A new document starts without it, which tells a
      // reload from the old page still standing.
      eval(*engine, "window.__left = 1; 0");
      const auto start = std::chrono::steady_clock::now();
      c.go();
      // The redirect was really asked for; without this the checks below could judge a page that
      // never left.
      ASSERT_TRUE(pump_until([&] { return !pages.paths.empty(); }));
      // Reloaded: the document that was left is gone, and the new one is the interface.
      EXPECT_TRUE(pump_until(
          [&] {
            // The mark is tested first, because the document being left would pass the second
            // check by itself.
            return eval(*engine, "typeof window.__left") == "undefined" &&
                   interface_is_back(*engine);
          },
          std::chrono::seconds(30)));
      // Printed for information; no limit is set on the time beyond the wait above.
      std::printf("interface back %lld ms after the redirect (%s)\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count()),
                  c.how);
    }
  });
}

// A page that stops calling in while its web process lives on (here the process is stopped,
// as a hang would leave it) is taken for dead: its process is ended and the interface comes
// back in a new one.
TEST_F(ShellTest, APageThatStopsCallingInIsReloadedInANewWebProcess) {
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    std::vector<pid_t> stopped;
    // The predicate stores each result in stopped, so the list that ended the wait is the one used
    // below.
    ASSERT_TRUE(
        pump_until([&] { return !(stopped = testing::web_processes_of(::getpid())).empty(); }));
    const auto start = std::chrono::steady_clock::now();
    // A stopped process keeps its pid and its connections but runs nothing, so the shell gets no
    // sign of a crash and has to notice the silence.
    for (const pid_t pid : stopped) ::kill(pid, SIGSTOP);
    // Gone once the watchdog has ended it (a stopped process still dies of SIGKILL).
    const auto gone = [&] {
      const auto now = testing::web_processes_of(::getpid());
      // Looks for the old pids instead of an empty list, since the replacement process may already
      // be running when the old one is gone.
      return std::ranges::none_of(stopped,
                                  [&](pid_t pid) { return std::ranges::count(now, pid) > 0; });
    };
    const bool ended = pump_until(gone, std::chrono::seconds(40));
    // Lets the processes run again before the assertion leaves the test, so that none stays frozen
    // behind it.
    if (!ended) {
      for (const pid_t pid : stopped) ::kill(pid, SIGCONT);
    }
    ASSERT_TRUE(ended) << "the stopped web process was never ended";
    ASSERT_TRUE(pump_until([&] { return interface_is_back(*engine); }, std::chrono::seconds(30)));
    std::printf("interface back %lld ms after its web process was stopped\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
  });
}

TEST_F(ShellTest, AForeignTopPageFindsNoBridgeAndReachesNothingWhileItIsLeft) {
  LoopbackPages pages;
  // Lifts the origin lock for this test, so the foreign page really loads and its scripts get to
  // run.
  auto engine = make_engine([](ShellOptions& options) { options.allow_foreign_navigation = true; });
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    engine->navigate(pages.url("/foreign"));
    // Waits for the complete document, so the page's first attempt and its handlers for leaving
    // are in place before it is left.
    ASSERT_TRUE(pump_until([&] {
      return eval(*engine,
                  "String(!!document.getElementById('foreign') && "
                  "document.readyState === 'complete')") == "true";
    }));
    // The page recorded these types as it loaded: no bridge object, no emit function and no
    // message handlers.
    EXPECT_EQ(eval(*engine, "window.__found"), "undefined,undefined,undefined");
    // Nothing of ours ran in the page, so its replaced JSON.stringify saw nothing.
    EXPECT_EQ(eval(*engine, "String(window.__seen.length)"), "0");

    // Back to the interface: the foreign page's unload handlers run while the view already
    // names our own address.
    engine->navigate(std::string(kOrigin) + "/");
    ASSERT_TRUE(testing::wait_for_page(*engine));
    // The page reports by beacon, which arrives some time after the page has gone. Going by
    // pagehide proves that it tried while being left.
    EXPECT_TRUE(pump_until([&] {
      return std::ranges::any_of(pages.paths,
                                 [](const auto& p) { return p.starts_with("/ran/pagehide/"); });
    }));
    // Lets the remaining beacons come in before they are counted.
    pump(std::chrono::milliseconds(500));
    int attempts = 0;
    for (const auto& path : pages.paths) {
      if (!path.starts_with("/ran/")) continue;
      SCOPED_TRACE(path);
      ++attempts;
      // A path reads "/ran/load/no-handler+not-taken+no-bridge" when each of the three tries
      // failed. One that got through would change its word.
      EXPECT_TRUE(path.ends_with(std::string("/") + kNothingReached));
    }
    EXPECT_GE(attempts, 2);  // on load, and at least once while it was left
    // Has to come before the next line, whose check calls echo and would fill the list. It also
    // covers a call that went through without the page noticing.
    EXPECT_EQ(commands_, std::vector<std::string>{});
    expect_interface_stays(*engine);
  });
}

TEST_F(ShellTest, AFrameInsideOurPageGetsNoAnswer) {
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    // Each frame tries every way in and reports what became of each try.
    const std::string attempts = R"(
        const report = [];
        const tryIt = (name, fn) => {
          try {
            Promise.resolve(fn()).then((v) => report.push(name + ": answered " + v),
                                       (e) => report.push(name + ": rejected " + e));
          } catch (e) { report.push(name + ": threw"); }
        };
        tryIt("handler", () => window.webkit.messageHandlers.dravelin.postMessage(
          ["dravelin-app://localhost", true, '{"cmd":"echo","args":{}}']));
        tryIt("own bridge", () => window.__DRAVELIN__.invoke("echo", {}));
        tryIt("parent bridge", () => parent.__DRAVELIN__.invoke("echo", {}));
        tryIt("parent channel", () => parent.document.dispatchEvent(new CustomEvent(
          "dravelin-call", {detail: '7 {"cmd":"echo","args":{}}', cancelable: true})));
        setTimeout(() => parent.postMessage(report.sort().join("; "), "*"), 500);)";
    // The first round sets the sandbox attribute; for the empty string the attribute is left out
    // altogether. A data: frame has an origin of its own in both rounds, so reaching into the
    // parent throws either way.
    for (const char* sandbox : {"allow-scripts", ""}) {
      SCOPED_TRACE(std::string("sandbox=") + sandbox);
      // The script is written into the page as a JSON string literal and encoded there, so its
      // quotes and signs survive inside the data address. The message listener is added before the
      // frame, and once keeps the first round's listener from hearing the second.
      const auto report = settle(*engine, std::string(R"(new Promise((resolve) => {
          window.addEventListener("message", (e) => resolve(e.data), {once: true});
          const frame = document.createElement("iframe");)") +
                                              (*sandbox ? "frame.sandbox = 'allow-scripts';" : "") +
                                              R"(frame.src = "data:text/html,<script>" +
            encodeURIComponent()" + Json(attempts).dump() +
                                              R"() + "</script>";
          document.body.appendChild(frame);
        }))");
      // The frame sorts its report, so the order in which the tries settled does not matter.
      // "threw" means that the try failed at once, without even a promise to wait for.
      EXPECT_EQ(
          report,
          R"({"ok":"handler: threw; own bridge: threw; parent bridge: threw; parent channel: threw"})");
    }
    // Time for a call that got through unanswered to reach the handler.
    pump(std::chrono::milliseconds(300));
    EXPECT_EQ(commands_, std::vector<std::string>{});
  });
}

// Each replaced built-in writes down its name and then calls the original, so a bridge that used
// one would still work but leave a name in the list. The originals are put back at the first
// reply, before the result is passed on, so later uses by the page or the harness are not counted.
TEST_F(ShellTest, ThePageHalfKeepsItsOwnBuiltIns) {
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    // Replaced after the bridge was set up; the bridge must neither call them nor break.
    const auto result = settle(*engine, R"((() => {
        const saved = [JSON.stringify, JSON.parse, Object.defineProperty, Object.freeze,
                       Map.prototype.get, Map.prototype.set, Array.from, String,
                       EventTarget.prototype.dispatchEvent, Promise.prototype.then];
        const restore = () => {
          [JSON.stringify, JSON.parse, Object.defineProperty, Object.freeze, Map.prototype.get,
           Map.prototype.set, Array.from, window.String, EventTarget.prototype.dispatchEvent,
           Promise.prototype.then] = saved;
        };
        const called = [];
        const spy = (name, real) => function (...a) { called.push(name); return real.apply(this, a); };
        JSON.stringify = spy("stringify", saved[0]);
        JSON.parse = spy("parse", saved[1]);
        Object.defineProperty = spy("defineProperty", saved[2]);
        Object.freeze = spy("freeze", saved[3]);
        Map.prototype.get = spy("get", saved[4]);
        Map.prototype.set = spy("set", saved[5]);
        Array.from = spy("from", saved[6]);
        window.String = spy("String", saved[7]);
        EventTarget.prototype.dispatchEvent = spy("dispatchEvent", saved[8]);
        let outer;
        // The test's own promise is resolved through its then; any other call is the bridge's.
        Promise.prototype.then = function (...a) {
          if (this !== outer) called.push("then");
          return saved[9].apply(this, a);
        };
        const reply = window.__DRAVELIN__.invoke("echo", {n: 1});
        // Runs after the bridge's own listener has settled the reply.
        outer = new Promise((resolve) => {
          document.addEventListener("dravelin-reply", () => {
            restore();
            resolve(reply.then((value) => [value, called]));
          }, {once: true});
        });
        return outer;
      })())");
    // The echoed value followed by the list of names, which has to be empty.
    EXPECT_EQ(result, R"({"ok":[{"n":1},[]]})");
  });
}

TEST_F(ShellTest, CallsNested100000DeepAreRefusedAndTheBridgeKeepsAnswering) {
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    struct Case {
      const char* what;
      const char* call;
      const char* expected;
    };
    // The limit is 128 levels. The raw texts bypass invoke and go 100000 deep, one with its
    // brackets closed and one cut off; both get the depth error, so the refusal does not wait for
    // the end of the text. The third goes through invoke, where 200 nested arrays are already too
    // many.
    const Case cases[] = {
        {"raw call text",
         R"(window.__raw('{"cmd":"echo","args":{"a":' + "[".repeat(100000) +
                           "]".repeat(100000) + "}}"))",
         R"({"err":"invalid call: nested deeper than 128 levels"})"},
        {"unclosed raw call text",
         R"(window.__raw('{"cmd":"echo","args":' + "{\"a\":".repeat(100000)))",
         R"({"err":"invalid call: nested deeper than 128 levels"})"},
        {"arguments 200 deep through invoke",
         R"((() => { let v = 1; for (let i = 0; i < 200; ++i) v = [v];
                     return window.__DRAVELIN__.invoke("echo", {a: v}); })())",
         R"({"err":"invalid call: nested deeper than 128 levels"})"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(settle(*engine, c.call), c.expected);
      // Asked after each refusal, to show that the bridge still works and was not merely silent.
      EXPECT_EQ(settle(*engine, R"(window.__DRAVELIN__.invoke("echo", {n: 2}))"),
                R"({"ok":{"n":2}})");
    }
    // One echo for each follow-up call and none for the refused ones, although those named echo as
    // well.
    EXPECT_EQ(commands_, (std::vector<std::string>{"echo", "echo", "echo"}));
  });
}

TEST_F(ShellTest, ABurstOfRefusedCallsWritesAFewLogLines) {
  testing::TempDir logs;
  ASSERT_TRUE(log::start_file_log(logs.path()));
  // The file begins with the lines held before it opened (earlier tests' refusals among them).
  constexpr char kBurstStarts[] = "the burst starts here";
  log::info(log::kLib, "{}", kBurstStarts);
  auto engine = make_engine();
  // Declared outside the body because the number of lines allowed is worked out after the loop has
  // ended.
  std::chrono::steady_clock::duration burst{};
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    // The time runs from before the first call to after the last reply. The calls are numbered
    // from 2000000000, and replies with lower ids are passed over, so other calls do not disturb
    // the count.
    const auto start = std::chrono::steady_clock::now();
    // Straight into the channel, as fast as the page can: text that is no call is refused.
    const auto answered = settle(*engine, R"(new Promise((resolve) => {
        const total = 10000;
        let replies = 0, refused = 0;
        const onReply = (e) => {
          const space = e.detail.indexOf(" ");
          if (Number(e.detail.slice(0, space)) < 2e9) return;
          const reply = JSON.parse(e.detail.slice(space + 1));
          if (!reply.ok && reply.error === "The native bridge is not available to this page") {
            ++refused;
          }
          if (++replies === total) resolve([replies, refused]);
        };
        document.addEventListener("dravelin-reply", onReply);
        for (let i = 0; i < total; ++i) {
          document.dispatchEvent(new CustomEvent("dravelin-call",
            {detail: (2e9 + i) + " not a call", cancelable: true}));
        }
      }))");
    // Each call was answered and each answer was the refusal: limiting the log must not limit the
    // replies.
    EXPECT_EQ(answered, R"({"ok":[10000,10000]})");
    burst = std::chrono::steady_clock::now() - start;
  });
  // The file is read next, so the lines still held have to be written out first.
  log::flush();
  log::stop_file_log();
  std::ifstream file(logs.path() / log::kLogFileName);
  int lines = 0;
  bool in_burst = false;
  for (std::string line; std::getline(file, line);) {
    // Compares the end of the line, since the logger may put its own text before the message. Once
    // set, the flag stays set.
    in_burst = in_burst || line.ends_with(kBurstStarts);
    if (in_burst && line.find("refused a bridge call") != std::string::npos) ++lines;
  }
  // One line per second at most, however long the burst took (a sanitizer build is slow).
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(burst).count();
  // The limit must not silence the refusals altogether.
  EXPECT_GE(lines, 1);
  // The extra 2 covers the line at the very start and the part of a second cut off above. A burst
  // of 2.7 seconds may write at 0, 1 and 2 seconds, which is 3 lines against a limit of 4.
  EXPECT_LE(lines, seconds + 2) << "burst took " << seconds << " s";
}

TEST_F(ShellTest, HiddenPageKeepsItsTimersRunning) {
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    // Makes sure that the page really is hidden, as the test would prove nothing otherwise.
    ASSERT_FALSE(*engine->get_window("main")->is_visible());
    const int before = std::stoi(eval(*engine, "String(window.__ticks)"));
    // At full speed 1500 ms give about 30 ticks and a throttled timer gives one or two, so the
    // limit of 10 leaves room for a slow machine.
    pump(std::chrono::milliseconds(1500));
    const int after = std::stoi(eval(*engine, "String(window.__ticks)"));
    // A 50 ms timer throttled for a hidden page fires about once a second.
    EXPECT_GE(after - before, 10);
  });
}

TEST_F(ShellTest, CloseRequestCanBePreventedOrEndsTheProgram) {
  auto engine = make_engine();
  int requests = 0;
  // Read by the handler at each request, so changing it between the two closes changes the answer
  // without a new handler.
  bool prevent = true;
  const int code = testing::run_with(
      *engine,
      [&] {
        ASSERT_TRUE(testing::wait_for_page(*engine));
        auto* window = engine->get_window("main");
        ASSERT_TRUE(window->show());
        ASSERT_TRUE(window->close());
        // Lets the close request be handled before the count is checked.
        pump(std::chrono::milliseconds(100));
        EXPECT_EQ(requests, 1);
        // A prevented close leaves the window in place.
        ASSERT_NE(engine->get_window("main"), nullptr);
        prevent = false;
        ASSERT_TRUE(engine->get_window("main")->close());
        // The window is looked up again on each turn, as the earlier pointer is no good once the
        // window has gone.
        ASSERT_TRUE(pump_until([&] { return engine->get_window("main") == nullptr; }));
        // Closing the last window ends the program with code 0, with no exit call from the page.
        EXPECT_EQ(engine->exit_code(), 0);
      },
      [&](Application& app) {
        app.get_window("main")->on_window_event([&](WindowEvent& event) {
          // Showing the window may bring other kinds of event, which must not be counted.
          if (event.kind() != WindowEvent::Kind::kCloseRequested) return;
          ++requests;
          if (prevent) event.prevent_close();
        });
      });
  EXPECT_EQ(code, 0);
  // One prevented request and one that went through.
  EXPECT_EQ(requests, 2);
}

// GTK asks for the dragged data through this handler. The address list has to end with a null, and
// GTK makes its own copy, so a local array is enough.
void offer_file(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {const_cast<gchar*>("file:///etc/hostname"), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

// Runs on the drag source when the drag is over, whether or not the drop was accepted, so the test
// can wait for it in either case.
void note_drag_end(GtkWidget*, GdkDragContext*, gpointer ended) {
  *static_cast<bool*>(ended) = true;
}

TEST_F(ShellTest, DroppedFileDoesNotReplaceThePage) {
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    // A hidden window could not be dropped on.
    ASSERT_TRUE(engine->get_window("main")->show());

    // A drag source beside the window, offering a file as a file manager does.
    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Placed in the corner so that the pointer's starting point of 50,50 falls inside the box of
    // 100 by 100.
    gtk_window_move(GTK_WINDOW(source), 0, 0);
    // An event box has a window of its own and so can receive the button press that starts a drag.
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_size_request(box, 100, 100);
    gtk_container_add(GTK_CONTAINER(source), box);
    GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    // The first button starts the drag, and the file list is the one format on offer.
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_file), nullptr);
    // The handler keeps a pointer to this local, so the source has to be destroyed before the body
    // returns.
    bool drag_ended = false;
    g_signal_connect(box, "drag-end", G_CALLBACK(note_drag_end), &drag_ended);
    gtk_widget_show_all(source);
    // The source has to be on screen before the pointer is pressed on it.
    pump(std::chrono::milliseconds(300));

    // Drag from the source onto the middle of the centred window and drop there.
    testing::run({"xdotool", "mousemove", "50", "50", "mousedown", "1"});
    // Moves in steps from x = 70 to 640, ending at y = 50 + 320 = 370. GTK begins a drag only
    // after the pointer has travelled some way, and both source and target run on this loop, so it
    // is pumped before each step; a single jump could miss them.
    for (int x = 70; x <= 640; x += 30) {
      pump(std::chrono::milliseconds(30));
      testing::run({"xdotool", "mousemove", std::to_string(x), std::to_string(50 + x / 2)});
    }
    pump(std::chrono::milliseconds(300));
    testing::run({"xdotool", "mouseup", "1"});
    // The drop has been dealt with once the source hears of the end.
    EXPECT_TRUE(pump_until([&] { return drag_ended; }));
    // Time for a navigation to the file to happen, if the drop had caused one.
    pump(std::chrono::milliseconds(500));
    // The address and the content are both checked, since either could change without the other.
    EXPECT_EQ(eval(*engine, "location.href"), std::string(kOrigin) + "/");
    EXPECT_EQ(eval(*engine, "document.getElementById('marker').textContent"), "stand-in page");
    // GTK keeps a top-level window until it is destroyed, so it would otherwise stay on for later
    // tests.
    gtk_widget_destroy(source);
  });
}

}  // namespace
}  // namespace dravelin::shell
