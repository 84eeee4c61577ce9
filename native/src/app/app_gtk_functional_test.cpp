// The program's own shell set-up in this process under a private Xvfb: the embedded page
// through the real asset scheme, the compiled allow-list and the real command dispatcher
// through the real bridge, the configured window geometry, and the login entry.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "app/app.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "shell/testing/harness.h"
#include "shell/testing/processes.h"

namespace dravelin::app {
namespace {

using testing::eval;
using testing::pump;
using testing::pump_until;
using testing::settle;

// Runs the program's shell on a private X display and checks it from inside its own event loop:
// the served page, the command bridge, the window's geometry and the login entry. The display, the
// home directory and the tray host are shared by the whole suite, so files one test leaves in the
// home are there for the next, while registry_ is new for each test. run_program builds the
// engine, registers the services and attaches the handle; setup_app runs as the start-up hook, and
// the test's body follows once the page has loaded.
class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new testing::Xvfb();
    home_ = new testing::TempDir();
    // Comes before the tray host is started, so that the host comes up on the private desktop.
    testing::use_private_desktop(xvfb_->display(), home_->path());
    // A tray host takes the icon, as on a desktop with a system tray: the window stays hidden.
    tray_host_ = new testing::Child(testing::start_tray_host());
    // No sound server: the audio probe finds no device and nothing plays.
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("PULSE_SERVER", "unix:/nonexistent", 1);
  }
  static void TearDownTestSuite() {
    // Deleted in the reverse order of creation: the tray host goes while its home and display
    // still exist.
    delete tray_host_;
    delete home_;
    delete xvfb_;
  }

  // Runs the program's shell, start-up included, with `body` inside its loop.
  int run_program(const std::function<void(shell::Engine&)>& body) {
    const auto context = config::build_app_context(config::embedded_assets());
    auto handle = std::make_shared<ShellAppHandle>();
    auto engine = shell::create_engine(shell_options(context, registry_, handle, false));
    // EXPECT rather than ASSERT, because a failed ASSERT returns without a value and this function
    // returns an int.
    EXPECT_TRUE(engine.has_value());
    for (auto& [name, settings] : shell_services(context)) {
      (*engine)->register_service(name, settings);
    }
    // Until it is attached the handle drops events and exit requests, so this must precede the
    // loop in which commands run.
    handle->attach(**engine);
    auto& e = **engine;
    return testing::run_with(
        e,
        [&] {
          // A failed ASSERT leaves only this lambda, so the body is skipped when the page does not
          // load.
          ASSERT_TRUE(testing::wait_for_page(e));
          body(e);
        },
        [&](shell::Application& app) { EXPECT_TRUE(setup_app(app, registry_)); });
  }

  static testing::Xvfb* xvfb_;
  static testing::TempDir* home_;
  static testing::Child* tray_host_;
  StateRegistry registry_;
};

testing::Xvfb* AppTest::xvfb_ = nullptr;
testing::Child* AppTest::tray_host_ = nullptr;
testing::TempDir* AppTest::home_ = nullptr;

// Calls a command through the page's own bridge and returns the settled promise as JSON text,
// {"ok":...} or {"err":...}. The command name is quoted and escaped as JSON, but `args` is pasted
// in as it stands and must be a valid JavaScript expression: "get_status" with "{}" becomes
// window.__DRAVELIN__.invoke("get_status", {}).
std::string invoke(shell::Engine& engine, const std::string& cmd, const std::string& args) {
  return settle(engine,
                "window.__DRAVELIN__.invoke(" + shell::Json(cmd).dump() + ", " + args + ")");
}

TEST_F(AppTest, EveryPathOfTheOriginGetsThePageWithItsOwnNonce) {
  run_program([&](shell::Engine& engine) {
    std::set<std::string> nonces;
    for (const char* path : {"/", "/index.html", "/settings"}) {
      SCOPED_TRACE(path);
      engine.navigate(std::string(shell::kOrigin) + path);
      // The path is awaited first, because right after navigate the previous page may still be
      // there and would satisfy wait_for_page at once.
      ASSERT_TRUE(pump_until([&] { return eval(engine, "location.pathname") == path; }));
      ASSERT_TRUE(testing::wait_for_page(engine));
      EXPECT_EQ(eval(engine, "document.title"),
                "Dravelin \xE2\x80\x94 Context-Aware Binaural Beats");
      // The interface's module script ran under the policy and rendered into #root.
      EXPECT_TRUE(pump_until([&] {
        return eval(engine, "String(document.getElementById('root').childElementCount > 0)") ==
               "true";
      }));
      // Read as a property: browsers hide the nonce attribute's content from scripts on a page
      // with a policy header, while the property keeps it.
      const auto nonce = eval(engine, "document.querySelector('style').nonce");
      EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9]+"))) << nonce;
      nonces.insert(nonce);
    }
    // The set drops duplicates, so a nonce used again on any of the three loads would leave fewer
    // than three.
    EXPECT_EQ(nonces.size(), 3u);

    // Within one response the page's nonce is the one the policy header names.
    const auto fetched = settle(engine, R"(Promise.all([1, 2].map(() => fetch("/settings").then(
        async (r) => ({csp: r.headers.get("content-security-policy"), type: r.headers.get("content-type"),
                       body: await r.text()})))))");
    // A rejected fetch settles as "err", and at("ok") then throws instead of letting the checks
    // run on nothing.
    const auto responses = shell::Json::parse(fetched).at("ok");
    ASSERT_EQ(responses.size(), 2u);
    std::set<std::string> seen;
    for (const auto& response : responses) {
      std::smatch body_nonce, header_nonce;
      const auto body = response.at("body").get<std::string>();
      const auto csp = response.at("csp").get<std::string>();
      ASSERT_TRUE(
          std::regex_search(body, body_nonce, std::regex(R"re(<style nonce="([0-9]+)")re")));
      ASSERT_TRUE(std::regex_search(csp, header_nonce, std::regex(R"('nonce-([0-9]+)')")));
      EXPECT_EQ(body_nonce[1], header_nonce[1]);
      EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
      // The policy's IPC source is the origin this shell really serves.
      EXPECT_NE(csp.find("connect-src 'self' ipc: " + std::string(shell::kOrigin) + " "),
                std::string::npos)
          << csp;
      EXPECT_EQ(response.at("type"), "text/html");
      seen.insert(body_nonce[1]);
    }
    EXPECT_EQ(seen.size(), 2u);

    const auto icon = settle(engine, R"(fetch("/assets/favicon-16.png").then(
        (r) => [r.headers.get("content-type"), r.headers.get("content-security-policy")]))");
    // The null is what a missing header reads as: the image is served without a policy, unlike the
    // pages above.
    EXPECT_EQ(icon, R"({"ok":["image/png",null]})");
  });
}

TEST_F(AppTest, CompiledAllowListAndCommandsThroughTheBridge) {
  const int code = run_program([&](shell::Engine& engine) {
    struct Case {
      const char* cmd;
      const char* args;
      const char* expected;  // a prefix of the settled JSON
    };
    // The rows run in order against one window, so the is_visible answers depend on the rows
    // before them: hidden after start-up, visible after show, hidden again after hide. The last
    // row's trailing space shows that names are matched exactly, and the error repeats that space.
    const Case cases[] = {
        {"plugin:window|is_visible", "{}", R"({"ok":false})"},
        {"plugin:window|show", "{}", R"({"ok":null})"},
        {"plugin:window|is_visible", "{}", R"({"ok":true})"},
        {"plugin:window|set_focus", "{}", R"({"ok":null})"},
        {"plugin:window|hide", "{}", R"({"ok":null})"},
        {"plugin:window|is_visible", "{}", R"({"ok":false})"},
        {"plugin:window|set_title", R"({"title":"x"})",
         R"({"err":"Command plugin:window|set_title not allowed by ACL"})"},
        {"plugin:window|set_size", "{}",
         R"({"err":"Command plugin:window|set_size not allowed by ACL"})"},
        {"plugin:process|restart", "{}",
         R"({"err":"Command plugin:process|restart not allowed by ACL"})"},
        {"plugin:updater|check", "{}",
         R"({"err":"Command plugin:updater|check not allowed by ACL"})"},
        {"plugin:updater|download_and_install", "{}",
         R"({"err":"Command plugin:updater|download_and_install not allowed by ACL"})"},
        {"plugin:log|log", R"({"level":1,"message":"x"})",
         R"({"err":"Command plugin:log|log not allowed by ACL"})"},
        {"plugin:deep-link|register", R"({"protocol":"dravelin"})",
         R"({"err":"Command plugin:deep-link|register not allowed by ACL"})"},
        {"plugin:shell|open", R"({"path":"file:///etc/passwd"})",
         R"({"err":"Scoped command argument at position 0 was found, but failed regex validation)"},
        {"plugin:app|version", "{}",
         R"({"err":"Command plugin:app|version is not available in this shell"})"},
        {"get_status", R"({"ignored":1})", R"({"ok":{)"},
        {"get_status ", "{}", R"({"err":"Command get_status  not found"})"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
      const auto got = invoke(engine, c.cmd, c.args);
      // Only the start is compared, since the rest of a get_status answer or of a long error is
      // not fixed here.
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    }

    // The main view does not leave our own origin.
    engine.navigate("data:text/html,<p>elsewhere</p>");
    // A refused navigation gives nothing to wait for, so the loop simply runs for half a second,
    // time in which a wrongly allowed one could take effect.
    testing::pump(std::chrono::milliseconds(500));
    EXPECT_EQ(eval(engine, "location.href"), std::string(shell::kOrigin) + "/index.html");

    // Calls nested far deeper than any the interface sends are refused, and the program goes
    // on answering: one straight into the bridge's channel, one through the page's bridge.
    const std::pair<const char*, std::string> deep[] = {
        {"100000 deep into the channel",
         R"(new Promise((resolve, reject) => {
              document.addEventListener("dravelin-reply", (e) => {
                const reply = JSON.parse(e.detail.slice(e.detail.indexOf(" ") + 1));
                if (reply.ok) resolve(reply.value); else reject(reply.error);
              }, {once: true});
              document.dispatchEvent(new CustomEvent("dravelin-call", {cancelable: true,
                detail: "4000000000 " + '{"cmd":"save_mapping","args":{"mapping":' +
                        "[".repeat(100000) + "]".repeat(100000) + "}}"}));
            }))"},
        {"200 deep through the bridge",
         R"((() => { let v = []; for (let i = 0; i < 200; ++i) v = [v];
                     return window.__DRAVELIN__.invoke("save_mapping", {mapping: v}); })())"},
    };
    // Both calls exceed the limit of 128: the first sends 100,000 nested arrays as raw text, past
    // the page's bridge, and picks its answer out of the reply event after the first space; the
    // second wraps an empty array 200 times, giving 201 levels.
    for (const auto& [what, call] : deep) {
      SCOPED_TRACE(what);
      EXPECT_EQ(settle(engine, call), R"({"err":"invalid call: nested deeper than 128 levels"})");
      // Asked after each refusal, to show that the deep call has not brought down or blocked the
      // dispatcher.
      EXPECT_TRUE(invoke(engine, "get_status", "{}").starts_with(R"({"ok":{)"));
    }

    // The exit is not awaited through invoke, as the program may end before a reply arrives; the
    // closing 0 makes the script's value a plain number instead of the promise.
    eval(engine, R"(window.__DRAVELIN__.invoke("plugin:process|exit", {code: 3}); 0)");
    EXPECT_TRUE(pump_until([&] { return engine.exit_code().has_value(); }));
  });
  // The code given to the page's exit call comes back as the result of the event loop.
  EXPECT_EQ(code, 3);
}

TEST_F(AppTest, WindowOpensCentredAtItsSizeAndKeepsItsMinimum) {
  run_program([&](shell::Engine& engine) {
    auto* window = engine.get_window("main");
    ASSERT_FALSE(*window->is_visible());
    ASSERT_TRUE(window->show());
    // Finds the main window among the program's visible ones by skipping any at most 64 pixels
    // wide, such as an icon. It looks afresh on each call, so the polls below see the current
    // geometry.
    const auto main_window = [] {
      std::optional<testing::XWindow> found;
      for (const auto& w : testing::visible_windows("dravelin")) {
        if (w.width > 64) found = w;
      }
      return found;
    };
    ASSERT_TRUE(pump_until([&] { return main_window().has_value(); }));
    // The window can be listed before its size and place are final, so they get a moment to
    // settle.
    pump(std::chrono::milliseconds(200));
    const auto shown = *main_window();
    EXPECT_EQ(shown.width, 420);
    EXPECT_EQ(shown.height, 640);
    // Centred on the 1280 by 1024 screen: x is 860 / 2 = 430 and y is 384 / 2 = 192.
    EXPECT_EQ(shown.x, (1280 - 420) / 2);
    EXPECT_EQ(shown.y, (1024 - 640) / 2);

    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      // An untitled window gives a null title, from which a string_view must not be built; the
      // empty string stands in for it.
      if (gtk_widget_get_visible(GTK_WIDGET(item->data)) &&
          std::string_view(gtk_window_get_title(GTK_WINDOW(item->data)) ?: "") == "Dravelin") {
        // Asks for far less than the minimum, so the window should stop at 360 by 500, which the
        // poll below waits for.
        gtk_window_resize(GTK_WINDOW(item->data), 100, 100);
      }
    }
    // Frees the list alone; the windows in it still belong to GTK.
    g_list_free(toplevels);
    EXPECT_TRUE(pump_until([&] {
      const auto w = main_window();
      return w && w->width == 360 && w->height == 500;
    })) << main_window()->width
        << "x" << main_window()->height;
  });
}

// The login entry waits for the user's consent, and a desktop's own switch-off of it stands
// across restarts.
TEST_F(AppTest, NoLoginEntryBeforeTheAgreementAndASwitchedOffOneSurvivesARestart) {
  const std::filesystem::path entry =
      std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "dravelin.desktop";
  const std::filesystem::path data =
      std::filesystem::path(std::getenv("XDG_DATA_HOME")) / config::kIdentifier;
  // The home is shared with the other tests, so an agreement or entry left by one of them would
  // spoil the first check. Neither call fails when there is nothing to remove.
  std::filesystem::remove_all(data);
  std::filesystem::remove(entry);
  constexpr char kSwitchedOff[] =
      "[Desktop Entry]\nType=Application\nExec=dravelin\nX-GNOME-Autostart-enabled=false\n";
  // Each start gets its own registry instead of the fixture's, so the second one knows only what
  // the first left on disk, as after a real restart.
  const auto start = [](const std::function<void(shell::Engine&)>& body) {
    StateRegistry registry;
    const auto context = config::build_app_context(config::embedded_assets());
    auto handle = std::make_shared<ShellAppHandle>();
    auto engine = shell::create_engine(shell_options(context, registry, handle, false));
    ASSERT_TRUE(engine.has_value());
    for (auto& [name, settings] : shell_services(context)) {
      (*engine)->register_service(name, settings);
    }
    handle->attach(**engine);
    testing::run_with(
        **engine,
        [&] {
          ASSERT_TRUE(testing::wait_for_page(**engine));
          body(**engine);
        },
        [&](shell::Application& app) { EXPECT_TRUE(setup_app(app, registry)); });
  };
  start([&](shell::Engine& engine) {
    EXPECT_FALSE(std::filesystem::exists(entry));
    // auto_start is already true here, so the missing entry is due to the agreement not yet given,
    // not to the preference being off.
    EXPECT_TRUE(invoke(engine, "get_prefs", "{}").find(R"("auto_start":true)") !=
                std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(entry));
    invoke(engine, "acknowledge_safety", R"({"readAndUnderstood":true,"noListedConditions":true})");
    EXPECT_TRUE(std::filesystem::exists(entry));
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before the second start reads it.
    std::ofstream(entry) << kSwitchedOff;
  });
  start([&](shell::Engine& engine) {
    // Repeats the very command that created the entry in the first start; together with start-up
    // it must leave the switched-off file unchanged, byte for byte.
    invoke(engine, "acknowledge_safety", R"({"readAndUnderstood":true,"noListedConditions":true})");
    EXPECT_EQ(testing::read_file(entry), kSwitchedOff);
  });
}

}  // namespace
}  // namespace dravelin::app
