// The GTK/WebKit shell under a private Xvfb, with stand-in pages, commands and allow-list:
// the bridge's replies and refusals, the services, event delivery, the origin check and the
// hidden window's page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <set>
#include <thread>

#include "shell/shell.h"
#include "shell/testing/harness.h"
#include "shell/testing/processes.h"

namespace dravelin::shell {
namespace {

using testing::eval;
using testing::pump;
using testing::pump_until;
using testing::settle;

// The page's inline script uses window.__DRAVELIN__ straight away, which works because the bridge
// is injected at document start. Each heard event is stored as a [name, payload] pair in arrival
// order, and __ticks grows by one every 50 ms so a test can tell whether timers are being
// throttled.
constexpr char kPage[] = R"(<!doctype html><html><head><title>stand-in</title></head><body>
<div id="marker">stand-in page</div>
<script>
  window.__events = [];
  window.__ticks = 0;
  setInterval(() => { window.__ticks++; }, 50);
  window.__DRAVELIN__.listen("early", (p) => window.__events.push(["early", p]));
</script></body></html>)";

// One X display and one home folder serve the whole suite, while the grants, the recorded calls
// and the engine are fresh for each test. The engine's callbacks capture this fixture, so each
// test keeps its engine in a local variable that dies before the fixture does.
class ShellTest : public ::testing::Test {
 protected:
  // The display and the folder have to exist before use_private_desktop is handed their names.
  static void SetUpTestSuite() {
    xvfb_ = new testing::Xvfb();
    home_ = new testing::TempDir();
    testing::use_private_desktop(xvfb_->display(), home_->path());
  }
  // Runs in the reverse order of creation: the folder goes first, the display last.
  static void TearDownTestSuite() {
    delete home_;
    delete xvfb_;
  }

  std::unique_ptr<Engine> make_engine() {
    ShellOptions options;
    options.program_name = "dravelin-shell-test";
    options.app_name = "Shell test";
    options.window.title = "shell test";
    options.window.width = 420;
    options.window.height = 640;
    // Tests rely on this start state: the first is_visible must answer false, and the timer test
    // needs a page that was never shown.
    options.window.visible = false;
    // The path is ignored, so every address of the scheme yields the same page. Its policy needs
    // 'unsafe-inline' for the page's own script and frame-src data: for the frame that one test
    // adds.
    options.serve_asset = [](std::string_view) -> std::optional<Asset> {
      return Asset{"text/html", kPage,
                   "default-src 'self'; script-src 'self' 'unsafe-inline'; frame-src data:"};
    };
    // The label is recorded before the decision, so refused operations leave their label too.
    options.check_acl = [this](std::string_view op,
                               std::string_view label) -> std::expected<void, std::string> {
      acl_labels_.insert(std::string(label));
      if (granted_.contains(std::string(op))) return {};
      return std::unexpected("Command " + std::string(op) + " not allowed by ACL");
    };
    options.check_open = [](std::string_view url) -> std::expected<void, std::string> {
      if (url.starts_with("https://")) return {};
      return std::unexpected(std::string("refused by pattern"));
    };
    opened_file_ = home_->path() / "opened";
    // The shell appends the address to this command. After sh -c and the script, the extra "sh"
    // becomes $0 and the address $1. Without that extra word the address would land in $0 and the
    // file would stay empty. printf '%s' adds no newline, so the file can be compared exactly.
    options.open_command = {"sh", "-c", "printf '%s' \"$1\" > " + opened_file_.string(), "sh"};
    // The return value says whether the name is known. False leaves the answer to the engine,
    // which rejects the call with "Command Echo not found" for the name Echo.
    options.on_command = [this](std::string_view name, std::string_view args, const Reply& reply) {
      commands_.push_back(std::string(name));
      if (name == "echo") {
        reply(true, Json::parse(args));
      } else if (name == "fail") {
        reply(false, "it failed");
      } else if (name == "slow") {
        // Answered later from another thread, after quicker calls were answered.
        std::thread([reply] {
          // The thread holds its own copy of reply, because the parameter is only a reference and
          // the handler has long returned by the time the wait is over.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          reply(true, "slow done");
        }).detach();
      } else {
        return false;
      }
      return true;
    };
    auto engine = create_engine(std::move(options));
    EXPECT_TRUE(engine.has_value()) << engine.error();
    (*engine)->register_service("shell", Json::object());
    (*engine)->register_service("process", Json::object());
    return std::move(*engine);
  }

  static testing::Xvfb* xvfb_;
  static testing::TempDir* home_;
  // title and notify are granted although the shell does not offer them, so that they pass the
  // allow-list and meet the later "not available" refusal. set_size is left out to be stopped by
  // the list itself.
  std::set<std::string> granted_ = {
      "plugin:event|listen", "plugin:event|unlisten",    "plugin:window|show",
      "plugin:window|hide",  "plugin:window|is_visible", "plugin:window|title",
      "plugin:shell|open",   "plugin:process|exit",      "plugin:notification|notify"};
  std::set<std::string> acl_labels_;
  // Names in the order they reached on_command, known or not; an empty list shows that no call got
  // that far.
  std::vector<std::string> commands_;
  std::filesystem::path opened_file_;
};

testing::Xvfb* ShellTest::xvfb_ = nullptr;
testing::TempDir* ShellTest::home_ = nullptr;

TEST_F(ShellTest, CallsResolveOrRejectAndMayCompleteOutOfOrder) {
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    // A failed ASSERT returns from this lambda only; the test body goes on after run_with.
    ASSERT_TRUE(testing::wait_for_page(*engine));
    // slow is sent first but answers after 300 ms, so done must list the echo result ahead of it.
    // The é checks that text outside ASCII survives both directions.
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
    // The first call leaves out its arguments and must reach the handler as an empty object. Echo
    // differs from echo only in case, so matching is case-sensitive.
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
    // The rows run in order on one engine and build on each other: is_visible gives false, then
    // true after show, then false again after hide. Reordering them changes the expected values.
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
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.op) + " " + c.args);
      EXPECT_EQ(settle(*engine,
                       std::string("window.__DRAVELIN__.invoke(\"") + c.op + "\", " + c.args + ")"),
                c.expected);
    }
    // The set collapses repeats, so this says that every check, granted or refused, was made for
    // the label main.
    EXPECT_EQ(acl_labels_, std::set<std::string>{"main"});
    // The address reaches the handler as one argument, untouched.
    EXPECT_TRUE(
        pump_until([&] { return testing::read_file(opened_file_) == "https://example.test/a b"; }));
  });
}

TEST_F(ShellTest, ProcessExitEndsTheLoopWithTheRequestedCode) {
  auto engine = make_engine();
  const int code = testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    // The trailing 0 makes the script's value a plain number instead of the call's promise.
    eval(*engine, R"(window.__DRAVELIN__.invoke("plugin:process|exit", {code: 7}); 0)");
    pump_until([&] { return engine->exit_code().has_value(); });
  });
  EXPECT_EQ(code, 7);
}

TEST_F(ShellTest, EventsReachListenersIncludingThoseQueuedBeforeThePageWasReady) {
  auto engine = make_engine();
  testing::run_with(
      *engine,
      [&] {
        ASSERT_TRUE(testing::wait_for_page(*engine));
        eval(*engine,
             R"(window.__DRAVELIN__.listen("navigate", (p) => window.__events.push(["navigate", p]))
            .then((off) => { window.__off = off; }); 0)");
        // __off is set only once listen has resolved, so the events emitted below cannot overtake
        // the registration.
        ASSERT_TRUE(pump_until([&] { return eval(*engine, "typeof window.__off") == "function"; }));
        engine->emit("navigate", "/settings");
        // Nobody listens for this name. The exact comparison below fails if it leaves an entry or
        // disturbs its neighbours.
        engine->emit("unheard", 1);
        engine->emit("navigate", nullptr);
        ASSERT_TRUE(pump_until([&] {
          return eval(*engine, "JSON.stringify(window.__events)") ==
                 R"([["early","before load ✓"],["navigate","/settings"],["navigate",null]])";
        })) << eval(*engine, "JSON.stringify(window.__events)");

        settle(*engine, "window.__off()");
        engine->emit("navigate", "/after-unlisten");
        // Sent after the unheard navigate event, it acts as a marker: once it shows up as the only
        // entry past the first three, the earlier event was dropped and not merely late.
        engine->emit("early", "still heard");
        ASSERT_TRUE(pump_until([&] {
          return eval(*engine, "JSON.stringify(window.__events.slice(3))") ==
                 R"([["early","still heard"]])";
        })) << eval(*engine, "JSON.stringify(window.__events)");
      },
      [](Application& app) { app.emit("early", "before load ✓"); });
}

TEST_F(ShellTest, PagesOfAnotherOriginGetNothing) {
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    // A frame of another origin has no bridge script; posting to the handler directly, it
    // cannot know the token.
    const auto framed = settle(*engine, R"(new Promise((resolve) => {
        window.addEventListener("message", (e) => resolve(e.data), {once: true});
        const frame = document.createElement("iframe");
        frame.src = "data:text/html,<script>" + encodeURIComponent(
          "window.webkit.messageHandlers.dravelin.postMessage(JSON.stringify(" +
          "{token: '', cmd: 'echo', args: {}})).then((r) => parent.postMessage(r, '*')," +
          " (e) => parent.postMessage('rejected: ' + e, '*'));") + "</script>";
        document.body.appendChild(frame);
      }))");
    EXPECT_EQ(
        framed,
        R"({"ok":"{\"ok\":false,\"error\":\"The native bridge is not available to this page\"}"})");

    engine->navigate("data:text/html,<p>elsewhere</p>");
    ASSERT_TRUE(pump_until([&] { return eval(*engine, "location.protocol") == "data:"; }));
    ASSERT_TRUE(pump_until([&] { return eval(*engine, "document.readyState") == "complete"; }));
    for (const char* call : {R"(window.__DRAVELIN__.invoke("echo", {}))",
                             R"(window.__DRAVELIN__.invoke("plugin:window|show", {}))"}) {
      SCOPED_TRACE(call);
      EXPECT_EQ(settle(*engine, call),
                R"({"err":"The native bridge is not available to this page"})");
    }
    EXPECT_EQ(commands_, std::vector<std::string>{});
    EXPECT_FALSE(*engine->get_window("main")->is_visible());
  });
}

TEST_F(ShellTest, HiddenPageKeepsItsTimersRunning) {
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    ASSERT_FALSE(*engine->get_window("main")->is_visible());
    const int before = std::stoi(eval(*engine, "String(window.__ticks)"));
    // At 50 ms a tick, 1500 ms gives about 30 ticks, against one or two when throttled. The limit
    // of 10 lies well between the two, leaving room for a slow machine.
    pump(std::chrono::milliseconds(1500));
    const int after = std::stoi(eval(*engine, "String(window.__ticks)"));
    // A 50 ms timer throttled for a hidden page fires about once a second.
    EXPECT_GE(after - before, 10);
  });
}

TEST_F(ShellTest, CloseRequestCanBePreventedOrEndsTheProgram) {
  auto engine = make_engine();
  int requests = 0;
  bool prevent = true;
  const int code = testing::run_with(
      *engine,
      [&] {
        ASSERT_TRUE(testing::wait_for_page(*engine));
        auto* window = engine->get_window("main");
        // GTK ignores a close request for a window that was never realized, so it has to be shown
        // first.
        ASSERT_TRUE(window->show());
        ASSERT_TRUE(window->close());
        // gtk_window_close only queues the delete event; the loop must turn before the handler can
        // count it.
        pump(std::chrono::milliseconds(100));
        EXPECT_EQ(requests, 1);
        ASSERT_NE(engine->get_window("main"), nullptr);
        prevent = false;
        ASSERT_TRUE(engine->get_window("main")->close());
        // get_window gives null once the widget is destroyed, and the same destroy handler asks
        // for exit code 0.
        ASSERT_TRUE(pump_until([&] { return engine->get_window("main") == nullptr; }));
        EXPECT_EQ(engine->exit_code(), 0);
      },
      [&](Application& app) {
        app.get_window("main")->on_window_event([&](WindowEvent& event) {
          // The same handlers also receive kDestroyed. Without this filter the second close would
          // count twice and requests would end at 3.
          if (event.kind() != WindowEvent::Kind::kCloseRequested) return;
          ++requests;
          if (prevent) event.prevent_close();
        });
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(requests, 2);
}

// Runs when the drop target asks for the data. The list of addresses must end with a null pointer.
void offer_file(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {const_cast<gchar*>("file:///etc/hostname"), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

// ended points at a local flag of the test, so the source widget must be destroyed before that
// flag goes out of scope.
void note_drag_end(GtkWidget*, GdkDragContext*, gpointer ended) {
  *static_cast<bool*>(ended) = true;
}

TEST_F(ShellTest, DroppedFileDoesNotReplaceThePage) {
  auto engine = make_engine();
  testing::run_with(*engine, [&] {
    ASSERT_TRUE(testing::wait_for_page(*engine));
    ASSERT_TRUE(engine->get_window("main")->show());

    // A drag source beside the window, offering a file as a file manager does.
    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // In the top left corner, the 100 by 100 box lies under the point 50,50 where the button is
    // pressed.
    gtk_window_move(GTK_WINDOW(source), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_size_request(box, 100, 100);
    gtk_container_add(GTK_CONTAINER(source), box);
    // text/uri-list is one of the two target names for which the shell's drop handler refuses a
    // drop.
    GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_file), nullptr);
    bool drag_ended = false;
    g_signal_connect(box, "drag-end", G_CALLBACK(note_drag_end), &drag_ended);
    gtk_widget_show_all(source);
    pump(std::chrono::milliseconds(300));

    // Drag from the source onto the middle of the centred window and drop there.
    testing::run({"xdotool", "mousemove", "50", "50", "mousedown", "1"});
    // Twenty small moves, from 70,85 to 640,370. GTK starts a drag only after the pointer has
    // travelled some distance with the button down, and pumping between moves lets it handle each
    // motion.
    for (int x = 70; x <= 640; x += 30) {
      pump(std::chrono::milliseconds(30));
      testing::run({"xdotool", "mousemove", std::to_string(x), std::to_string(50 + x / 2)});
    }
    pump(std::chrono::milliseconds(300));
    testing::run({"xdotool", "mouseup", "1"});
    // Shows that a drag really took place; without it the page checks below would pass even if
    // nothing had been dropped.
    EXPECT_TRUE(pump_until([&] { return drag_ended; }));
    // Gives a wrongly accepted drop time to load its address before the page is checked.
    pump(std::chrono::milliseconds(500));
    EXPECT_EQ(eval(*engine, "location.href"), std::string(kOrigin) + "/");
    EXPECT_EQ(eval(*engine, "document.getElementById('marker').textContent"), "stand-in page");
    gtk_widget_destroy(source);
  });
}

}  // namespace
}  // namespace dravelin::shell
