// The engine base against a recording backend, without a display: the start-up order,
// message checks, routing, answer-once and the hop of answers onto the main loop, the event
// queue, exit, the spacing of refusal warnings, and bringing the interface back after a crash,
// a failed load, a foreign document or a page that stopped calling in.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/logging.h"
#include "common/testing/checks.h"
#include "common/testing/temp_dir.h"
#include "shell/forwarding_page.h"
#include "shell/shell.h"

namespace dravelin::shell {
namespace {

// The one window of the recording backend; showing it is a step of the start-up order.
class RecordingWindow final : public Window {
 public:
  explicit RecordingWindow(std::vector<std::string>* calls) : calls_(calls) {}
  const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override {
    calls_->push_back("show");
    return {};
  }
  std::expected<void, std::string> hide() override { return {}; }
  std::expected<void, std::string> set_focus() override { return {}; }
  std::expected<void, std::string> close() override { return {}; }
  std::expected<bool, std::string> is_visible() override { return false; }
  void on_window_event(WindowEventHandler) override {}

 private:
  std::string label_ = "main";
  std::vector<std::string>* calls_;
};

// A backend that records what the engine base asks of it. Its loop runs the work posted to
// it until quit or until nothing is left.
class RecordingEngine final : public Engine {
 public:
  using Engine::Engine;

  // Runs the work posted so far, in order, on the calling thread.
  void run_posted() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(posted_mutex);
        if (posted.empty()) return;
        fn = std::move(posted.front());
        posted.pop_front();
      }
      fn();
    }
  }

  std::vector<std::string> calls;  // start-up steps and loop hooks, in order
  std::vector<std::string> scripts;
  std::vector<std::string> opened;
  std::vector<std::string> navigations;
  bool window_exists = false;
  std::mutex posted_mutex;
  std::deque<std::function<void()>> posted;
  // Scheduled work with its pause, run by the test when it chooses.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
  ReloadBackoff::Clock::time_point now{};
  int terminated = 0;  // web processes ended on the engine's request

 private:
  void create_window_impl() override {
    calls.push_back("create window");
    window_exists = true;
  }
  Window* window_impl(std::string_view label) override {
    return window_exists && label == window_.label() ? &window_ : nullptr;
  }
  void navigate_impl(std::string url) override {
    calls.push_back("load " + url);
    navigations.push_back(std::move(url));
  }
  void run_loop_impl() override {
    calls.push_back("loop");
    quit_ = false;
    while (!quit_) {
      std::function<void()> fn;
      {
        std::lock_guard lock(posted_mutex);
        if (posted.empty()) break;
        fn = std::move(posted.front());
        posted.pop_front();
      }
      fn();
    }
  }
  void quit_impl() override {
    calls.push_back("quit");
    quit_ = true;
  }
  void dispatch_impl(std::function<void()> fn) override {
    std::lock_guard lock(posted_mutex);
    posted.push_back(std::move(fn));
  }
  void eval_impl(const std::string& script) override { scripts.push_back(script); }
  void evaluate_impl(std::string,
                     std::function<void(std::expected<std::string, std::string>)>) override {}
  std::expected<void, std::string> open_impl(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  void schedule_impl(std::chrono::milliseconds delay, std::function<void()> fn) override {
    scheduled.emplace_back(delay, std::move(fn));
  }
  void terminate_web_process_impl() override { ++terminated; }
  ReloadBackoff::Clock::time_point now_impl() const override { return now; }

  RecordingWindow window_{&calls};
  bool quit_ = false;
};

const MessageSender kOwnPage{"dravelin-app://localhost", true};

struct Answer {
  int count = 0;
  bool ok = false;
  Json value;
};

Answer send_text(Engine& engine, std::string_view text, const MessageSender& sender = kOwnPage) {
  Answer answer;
  engine.handle_message(text, sender, "main", [&](bool ok, const Json& value) {
    ++answer.count;
    answer.ok = ok;
    answer.value = value;
  });
  return answer;
}

Answer send(Engine& engine, const Json& message, const MessageSender& sender = kOwnPage) {
  return send_text(engine, message.dump(), sender);
}

ShellOptions options_with(std::vector<std::string>* commands) {
  ShellOptions options;
  options.check_acl = [](std::string_view op,
                         std::string_view) -> std::expected<void, std::string> {
    if (op.starts_with("plugin:event") || op == "plugin:shell|open") return {};
    return std::unexpected("Command " + std::string(op) + " not allowed by ACL");
  };
  options.on_command = [commands](std::string_view name, std::string_view args,
                                  const Responder& reply) {
    commands->push_back(std::string(name) + " " + std::string(args));
    if (name != "twice") return false;
    reply(true, 1);
    reply(false, "second answer");
    return true;
  };
  return options;
}

TEST(ShellOrigin, OnlyTheProgramsOwnSchemeAndHostCount) {
  const std::pair<const char*, bool> cases[] = {
      {"dravelin-app://localhost", true},
      {"dravelin-app://localhost/", true},
      {"dravelin-app://localhost/settings?x=1", true},
      {"dravelin-app://localhost#top", true},
      {"dravelin-app://localhost.evil.test/", false},
      {"dravelin-app://localhostx/", false},
      {"dravelin-app://other/", false},
      {"dravelin://localhost/", false},
      {"http://localhost/", false},
      {"data:text/html,dravelin-app://localhost/", false},
      {"", false},
  };
  for (const auto& [uri, own] : cases) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(is_own_origin(uri), own);
  }
}

TEST(ShellBridge, RefusesOtherDocumentsFramesAndMalformedMessages) {
  std::vector<std::string> commands;
  RecordingEngine engine(options_with(&commands));
  const std::string call = R"({"cmd":"twice"})";
  const std::pair<std::string, MessageSender> cases[] = {
      {call, {"http://127.0.0.1:8080", true}},
      {call, {"null", true}},
      {call, {"dravelin-app://localhost", false}},  // a frame of our own origin
      {call, {"null", false}},                      // a sandboxed frame
      {call, {"dravelin-app://localhost.evil.test", true}},
      {call, {"", true}},
      {R"({"cmd":5})", kOwnPage},
      {"not json", kOwnPage},
      {R"(["twice"])", kOwnPage},
  };
  for (const auto& [text, sender] : cases) {
    SCOPED_TRACE(text + " from " + sender.origin + (sender.top_frame ? " (top)" : " (frame)"));
    const auto answer = send_text(engine, text, sender);
    EXPECT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "The native bridge is not available to this page");
  }
  EXPECT_TRUE(commands.empty());
}

// The JSON library copies and writes values by recursion; a call nested far enough would
// overflow the main thread's stack when its arguments are copied for the handler.
TEST(ShellBridge, RefusesCallsNestedDeeperThanTheLimitBeforeReadingThem) {
  std::vector<std::string> commands;
  RecordingEngine engine(options_with(&commands));
  // Arguments `depth` levels deep: their object, then depth - 1 levels inside it.
  const auto call_with = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string text = R"({"cmd":"echo","args":{"a":)";
    for (std::size_t i = 1; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 1; i < depth; ++i) text += close;
    return text + "}}";
  };
  struct Case {
    const char* what;
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {"arguments 100000 deep", call_with(100000, "[", "]"), true},
      {"objects 100000 deep", call_with(100000, R"({"b":)", "}"), true},
      {"unclosed 100000 deep", call_with(100000, "[", ""), true},
      {"arguments 129 deep", call_with(129, "[", "]"), true},
      {"arguments 128 deep", call_with(128, "[", "]"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    commands.clear();
    const auto answer = send_text(engine, c.text);
    EXPECT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.ok);
    if (c.refused) {
      EXPECT_EQ(answer.value, "invalid call: nested deeper than 128 levels");
      EXPECT_TRUE(commands.empty());
    } else {
      EXPECT_EQ(answer.value, "Command echo not found");
      ASSERT_EQ(commands.size(), 1u);
    }
  }
}

// A page that sends refused calls in a loop must not rotate the capped log away.
TEST(ShellBridge, ARefusalBurstWritesAFewLinesThatCountTheRest) {
  auto now = std::chrono::steady_clock::time_point{};
  std::vector<std::string> commands;
  auto options = options_with(&commands);
  options.clock = [&] { return now; };
  RecordingEngine engine(std::move(options));

  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  auto logger = log::get(log::kLib);
  logger->sinks().push_back(sink);
  const MessageSender foreign{"http://127.0.0.1:8080", true};
  for (int i = 0; i < 10000; ++i) {
    now += std::chrono::microseconds(150);  // 10,000 calls in 1.5 s
    send_text(engine, R"({"cmd":"twice"})", foreign);
  }
  now += std::chrono::seconds(2);
  send_text(engine, R"({"cmd":"twice"})", foreign);
  logger->flush();
  logger->sinks().pop_back();

  std::vector<std::string> lines;
  std::istringstream text(captured.str());
  for (std::string line; std::getline(text, line);) {
    if (line.find("refused a bridge call") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 3u) << captured.str();
  EXPECT_NE(lines[0].find("(top frame; 0 more refused since the last line)"), std::string::npos);
  EXPECT_NE(lines[1].find("; 6666 more refused"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("; 3332 more refused"), std::string::npos) << lines[2];
  EXPECT_TRUE(commands.empty());
}

TEST(ShellBridge, EveryCallIsAnsweredExactlyOnce) {
  std::vector<std::string> commands;
  RecordingEngine engine(options_with(&commands));
  struct Case {
    const char* cmd;
    Json args;
    bool ok;
    Json value;
  };
  const Case cases[] = {
      {"twice", Json::object(), true, 1},
      {"unknown", {{"a", 1}}, false, "Command unknown not found"},
      {"plugin:window|set_title", Json::object(), false,
       "Command plugin:window|set_title not allowed by ACL"},
      // Granted, but the shell service was never registered.
      {"plugin:shell|open",
       {{"path", "https://example.test"}},
       false,
       "Command plugin:shell|open is not available in this shell"},
      {"plugin:event|listen",
       {{"event", 3}},
       false,
       "invalid args `event` for command `listen`: missing or not of the expected type"},
      {"plugin:event", Json::object(), false,
       "Command plugin:event is not available in this shell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    const auto answer = send(engine, {{"cmd", c.cmd}, {"args", c.args}});
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.value);
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"twice {}", R"(unknown {"a":1})"}));
  EXPECT_TRUE(engine.opened.empty());
}

// A web address never reaches the opener's argument list, where every local user could read
// it: the opener gets a page of the user's alone that forwards the browser to it, removed once
// its life is over. Other addresses, and every address without a folder for the pages, go as
// they are.
TEST(ShellOpen, WebAddressesGoThroughAPrivateForwardingPage) {
  testing::TempDir tmp;
  const std::filesystem::path dir = tmp.path() / "data" / "open";
  std::vector<std::string> commands;
  ShellOptions options = options_with(&commands);
  options.forwarding_dir = dir;
  RecordingEngine engine(std::move(options));
  engine.register_service("shell", Json::object());
  const auto open = [&](const std::string& url) {
    return send(engine, {{"cmd", "plugin:shell|open"}, {"args", {{"path", url}}}});
  };

  const std::string secret =
      "https://example.test/auth/desktop?state=00112233445566778899aabbccddeeff&port=4242"
      "&q=a b\"<i>'`\\";
  const Answer answer = open(secret);
  EXPECT_TRUE(answer.ok) << answer.value;
  ASSERT_EQ(engine.opened.size(), 1u);
  const std::string& opened = engine.opened[0];
  EXPECT_EQ(opened.find("state="), std::string::npos) << opened;
  EXPECT_EQ(opened.find("4242"), std::string::npos) << opened;
  ASSERT_TRUE(opened.starts_with("file://" + dir.string() + "/open-")) << opened;
  const std::filesystem::path page = opened.substr(std::string_view("file://").size());
  EXPECT_EQ(testing::mode_of(page), 0600u);
  EXPECT_EQ(testing::mode_of(dir), 0700u);
  std::ifstream in(page);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string address =
      "https://example.test/auth/desktop?state=00112233445566778899aabbccddeeff&amp;port=4242"
      "&amp;q=a%20b%22%3Ci%3E%27%60%5C";
  EXPECT_NE(html.find(R"(<meta http-equiv="refresh" content="0; url=)" + address + "\">"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<a href=\"" + address + "\""), std::string::npos) << html;

  // The page goes once its life is over.
  ASSERT_EQ(engine.scheduled.size(), 1u);
  EXPECT_EQ(engine.scheduled[0].first, kForwardingPageLife);
  engine.scheduled[0].second();
  EXPECT_FALSE(std::filesystem::exists(page));

  for (const std::string url : {"mailto:someone@example.test", "tel:123"}) {
    EXPECT_TRUE(open(url).ok);
    EXPECT_EQ(engine.opened.back(), url);
  }
  RecordingEngine plain(options_with(&commands));
  plain.register_service("shell", Json::object());
  send(plain, {{"cmd", "plugin:shell|open"}, {"args", {{"path", secret}}}});
  EXPECT_EQ(plain.opened, std::vector<std::string>{secret});
}

TEST(ShellEvents, QueuedUntilReadyThenDeliveredOnlyToListenedEvents) {
  std::vector<std::string> commands;
  RecordingEngine engine(options_with(&commands));
  engine.emit("navigate", "/settings");
  engine.emit("nobody", nullptr);
  const auto listen =
      send(engine, {{"cmd", "plugin:event|listen"}, {"args", {{"event", "navigate"}}}});
  ASSERT_TRUE(listen.ok);
  EXPECT_TRUE(engine.scripts.empty());

  EXPECT_TRUE(send(engine, {{"cmd", "__ready__"}}).ok);
  ASSERT_EQ(engine.scripts.size(), 1u);
  EXPECT_NE(engine.scripts[0].find(R"js(("navigate","/settings"))js"), std::string::npos)
      << engine.scripts[0];

  // Non-ASCII text reaches the script escaped, so it cannot end the script's string early.
  engine.emit("navigate", "\xE2\x80\xA8 </script>");
  ASSERT_EQ(engine.scripts.size(), 2u);
  EXPECT_NE(engine.scripts[1].find(R"("\u2028 </script>")"), std::string::npos)
      << engine.scripts[1];

  EXPECT_TRUE(send(engine, {{"cmd", "plugin:event|unlisten"},
                            {"args", {{"event", "navigate"}, {"eventId", listen.value}}}})
                  .ok);
  engine.emit("navigate", "/after");
  EXPECT_EQ(engine.scripts.size(), 2u);

  // A new document starts without listeners and queues again until it is ready.
  send(engine, {{"cmd", "plugin:event|listen"}, {"args", {{"event", "x"}}}});
  engine.page_load_started();
  engine.emit("x", 1);
  EXPECT_EQ(engine.scripts.size(), 2u);
}

TEST(ReloadBackoff, SoonAfterARareCrashGrowingWhileItKeepsDyingCappedAt30s) {
  using namespace std::chrono_literals;
  struct Step {
    std::chrono::milliseconds crash_after_reload;  // how long the reloaded page lived
    std::chrono::milliseconds delay;
  };
  const Step steps[] = {
      {0ms, 500ms},     // first crash (time since start is irrelevant)
      {100ms, 1000ms},  // dies again at once: the pause grows
      {2s, 2000ms},     // lived 2 s: still right away
      {0ms, 4000ms},    // doubling
      {10s, 8000ms},    // lived 10 s
      {0ms, 16000ms},   // doubling
      {0ms, 30000ms},   // capped
      {59s, 30000ms},   // still counts as right away
      {60s, 500ms},     // a page that lived a minute is healthy again
      {1s, 1000ms},     // and grows again from the start
  };
  ReloadBackoff backoff;
  ReloadBackoff::Clock::time_point reload_at{std::chrono::hours(1)};
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.crash_after_reload.count() << " ms after reload");
    const auto delay = backoff.next_delay(reload_at + step.crash_after_reload);
    EXPECT_EQ(delay, step.delay);
    reload_at += step.crash_after_reload + delay;
  }
}

TEST(ShellReload, ADeadPageIsReloadedOnceAndGetsTheEventsSentMeanwhile) {
  std::vector<std::string> commands;
  RecordingEngine engine(options_with(&commands));
  send(engine, {{"cmd", "plugin:event|listen"}, {"args", {{"event", "x"}}}});
  send(engine, {{"cmd", "__ready__"}});

  engine.web_process_ended("crashed");
  engine.web_process_ended("crashed");  // a second report before the reload adds nothing
  ASSERT_EQ(engine.scheduled.size(), 1u);
  EXPECT_EQ(engine.scheduled[0].first, ReloadBackoff::kFirstDelay);
  EXPECT_TRUE(engine.navigations.empty());

  // The dead page's listeners are gone: an event waits for the new page instead of being
  // sent into nothing.
  engine.emit("x", 1);
  EXPECT_TRUE(engine.scripts.empty());
  engine.scheduled[0].second();
  EXPECT_EQ(engine.navigations, std::vector<std::string>{"dravelin-app://localhost/"});
  send(engine, {{"cmd", "plugin:event|listen"}, {"args", {{"event", "x"}}}});
  send(engine, {{"cmd", "__ready__"}});
  ASSERT_EQ(engine.scripts.size(), 1u);
  EXPECT_NE(engine.scripts[0].find(R"js(("x",1))js"), std::string::npos) << engine.scripts[0];

  // Dying again at once waits longer; once the program is exiting, nothing is reloaded.
  engine.web_process_ended("crashed");
  ASSERT_EQ(engine.scheduled.size(), 2u);
  EXPECT_EQ(engine.scheduled[1].first, 2 * ReloadBackoff::kFirstDelay);
  engine.exit(0);
  engine.scheduled[1].second();
  EXPECT_EQ(engine.navigations.size(), 1u);
  engine.web_process_ended("crashed");
  EXPECT_EQ(engine.scheduled.size(), 2u);
}

// Runs the engine's start-up (its loop ends at once: nothing is posted) and returns a function
// that runs the watchdog it armed. The watchdog re-arms itself each time; it is kept apart, so
// that `scheduled` holds the reloads alone.
std::function<void()> start_with_watchdog(RecordingEngine& engine) {
  engine.run({});
  const auto take_watchdog = [&engine] {
    EXPECT_FALSE(engine.scheduled.empty());
    EXPECT_EQ(engine.scheduled.back().first, Engine::kWatchdogPeriod);
    auto job = std::move(engine.scheduled.back().second);
    engine.scheduled.pop_back();
    return job;
  };
  auto armed = std::make_shared<std::function<void()>>(take_watchdog());
  return [&engine, armed, take_watchdog] {
    const auto before = engine.scheduled.size();
    (*armed)();
    if (engine.scheduled.size() > before &&
        engine.scheduled.back().first == Engine::kWatchdogPeriod && !engine.exit_code()) {
      *armed = take_watchdog();
    } else {
      *armed = [] {};
    }
  };
}

// A page that stops calling in (hung, or its web process stopped) while the process is alive
// is ended and reloaded, with the same backoff as after a crash.
TEST(ShellWatchdog, APageThatStopsCallingInIsEndedAndReloadedWithTheCrashBackoff) {
  using namespace std::chrono_literals;
  std::vector<std::string> commands;
  RecordingEngine engine(options_with(&commands));
  const auto watchdog = start_with_watchdog(engine);
  // The loop runs freely: the watchdog looks every period.
  const auto after = [&](std::chrono::seconds pause) {
    for (auto passed = 0s; passed < pause; passed += Engine::kWatchdogPeriod) {
      engine.now += Engine::kWatchdogPeriod;
      watchdog();
    }
  };
  ASSERT_EQ(engine.navigations.size(), 1u);

  after(14s);  // the first load gets its 15 s too
  EXPECT_EQ(engine.terminated, 0);
  send(engine, {{"cmd", "get_status"}});
  after(14s);
  send(engine, {{"cmd", "__alive__"}});
  after(14s);
  // Neither a frame nor another origin keeps the page counted as alive.
  send(engine, {{"cmd", "get_status"}}, {"dravelin-app://localhost", false});
  send(engine, {{"cmd", "get_status"}}, {"https://elsewhere.test", true});
  EXPECT_EQ(engine.terminated, 0);
  EXPECT_TRUE(engine.scheduled.empty());
  after(1s);  // 15 s since the keep-alive
  EXPECT_EQ(engine.terminated, 1);
  ASSERT_EQ(engine.scheduled.size(), 1u);
  EXPECT_EQ(engine.scheduled[0].first, ReloadBackoff::kFirstDelay);

  // Nothing more while the reload waits, however long the old page stays silent.
  after(20s);
  EXPECT_EQ(engine.terminated, 1);
  ASSERT_EQ(engine.scheduled.size(), 1u);
  auto reload = std::move(engine.scheduled[0].second);
  engine.scheduled.clear();
  reload();
  ASSERT_EQ(engine.navigations.size(), 2u);
  EXPECT_EQ(engine.navigations.back(), "dravelin-app://localhost/");

  // The new page gets its own 15 s; stopping again at once waits twice as long, as a second
  // crash would.
  after(14s);
  EXPECT_EQ(engine.terminated, 1);
  after(1s);
  EXPECT_EQ(engine.terminated, 2);
  ASSERT_EQ(engine.scheduled.size(), 1u);
  EXPECT_EQ(engine.scheduled[0].first, 2 * ReloadBackoff::kFirstDelay);

  // Once the program exits the watchdog stops looking and the reload is dropped.
  engine.exit(0);
  after(60s);
  after(60s);
  EXPECT_EQ(engine.terminated, 2);
  engine.scheduled[0].second();
  EXPECT_EQ(engine.navigations.size(), 2u);
  ASSERT_EQ(commands.size(), 1u);  // the own page's status poll alone reached the commands
  EXPECT_TRUE(commands[0].starts_with("get_status")) << commands[0];
}

// A loop held up (a busy main thread) could not take the page's calls: that time is not the
// page's silence, however long it was. Silence while the loop runs still ends the page.
TEST(ShellWatchdog, TimeTheLoopWasHeldUpIsNotThePagesSilence) {
  using namespace std::chrono_literals;
  RecordingEngine engine(options_with(nullptr));
  const auto watchdog = start_with_watchdog(engine);
  const auto look_after = [&](std::chrono::seconds pause) {
    engine.now += pause;
    watchdog();
  };
  for (int i = 0; i < 10; ++i) look_after(1s);
  look_after(30s);  // the loop was held up for 29 s
  EXPECT_EQ(engine.terminated, 0);
  for (int i = 0; i < 3; ++i) look_after(1s);
  EXPECT_EQ(engine.terminated, 0);  // 14 s of silence while the loop ran
  look_after(1s);
  EXPECT_EQ(engine.terminated, 1);
}

TEST(ShellWatchdog, TheKeepAliveIsAnsweredAndReachesNoCommand) {
  std::vector<std::string> commands;
  RecordingEngine engine(options_with(&commands));
  const auto answer = send(engine, {{"cmd", "__alive__"}});
  EXPECT_EQ(answer.count, 1);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_TRUE(commands.empty());
  // From anywhere else it is refused like any other call.
  EXPECT_FALSE(send(engine, {{"cmd", "__alive__"}}, {"null", true}).ok);
}

// What the main view ends up showing decides: the interface stays, anything else is replaced
// by it after the backoff's pause. The committed document is judged by its own address.
TEST(ShellDocument, AFailedLoadOrAForeignDocumentBringsTheInterfaceBack) {
  struct Failure {
    const char* reason;
    bool refused;
  };
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::optional<std::string> committed;  // the document's own address
    std::optional<Failure> failure;        // then a failed top-frame load
    bool allow_foreign;
    std::optional<milliseconds> reload;  // the pause before the interface is loaded again
  };
  const Case cases[] = {
      {"the interface", "dravelin-app://localhost/", std::nullopt, false, std::nullopt},
      {"the interface at another path", "dravelin-app://localhost/index.html", std::nullopt, false,
       std::nullopt},
      {"the web engine's error page under our address", "about:blank", std::nullopt, false,
       milliseconds(0)},
      {"an empty document after a failed load", "", std::nullopt, false, milliseconds(0)},
      {"a foreign page", "http://127.0.0.1:8000/", std::nullopt, false, milliseconds(0)},
      {"a look-alike origin", "dravelin-app://localhost.evil.test/", std::nullopt, false,
       milliseconds(0)},
      {"a foreign page the options allow", "http://127.0.0.1:8000/", std::nullopt, true,
       std::nullopt},
      {"a refused load while the interface is shown", "dravelin-app://localhost/",
       Failure{"Load request cancelled", true}, false, std::nullopt},
      {"a failed redirect into our scheme", "dravelin-app://localhost/",
       Failure{"Redirection to URL with a scheme that is not HTTP(S)", false}, false,
       ReloadBackoff::kFirstDelay},
      {"a refused load before the interface was ever shown", std::nullopt,
       Failure{"Load request cancelled", true}, false, ReloadBackoff::kFirstDelay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShellOptions options;
    options.allow_foreign_navigation = c.allow_foreign;
    RecordingEngine engine(std::move(options));
    if (c.committed) engine.page_committed(*c.committed);
    if (c.failure) {
      engine.top_load_failed("http://127.0.0.1:8000/", c.failure->reason, c.failure->refused);
    }
    EXPECT_EQ(engine.terminated, 0);
    if (!c.reload) {
      EXPECT_TRUE(engine.scheduled.empty());
      continue;
    }
    ASSERT_EQ(engine.scheduled.size(), 1u);
    EXPECT_EQ(engine.scheduled[0].first, *c.reload);
    // Another failure while the reload waits adds nothing.
    engine.top_load_failed("http://127.0.0.1:8000/", "failed", false);
    EXPECT_EQ(engine.scheduled.size(), 1u);
    engine.scheduled[0].second();
    EXPECT_EQ(engine.navigations, std::vector<std::string>{"dravelin-app://localhost/"});
    // The reloaded interface stays.
    engine.page_committed("dravelin-app://localhost/");
    EXPECT_EQ(engine.scheduled.size(), 1u);
  }
}

// A document that keeps taking the interface's place is replaced at once the first time, then
// after the growing pauses of the crash backoff, so that it cannot become a reload loop.
TEST(ShellDocument, ARepeatedlyFailingInterfaceFallsBackOnTheBackoff) {
  RecordingEngine engine{ShellOptions{}};
  std::vector<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 4; ++i) {
    engine.page_committed("about:blank");
    ASSERT_EQ(engine.scheduled.size(), static_cast<std::size_t>(i + 1));
    pauses.push_back(engine.scheduled.back().first);
    engine.scheduled.back().second();
  }
  using std::chrono::milliseconds;
  EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(0), milliseconds(1000),
                                               milliseconds(2000), milliseconds(4000)}));
}

TEST(ShellStartup, LoadsWhileSetupRunsThenShowsAndLoopsUnlessToldOtherwise) {
  struct Case {
    const char* what;
    bool visible;
    std::function<void(RecordingEngine&)> setup;
    int code;
    std::vector<std::string> calls;
  };
  const std::string load = "load dravelin-app://localhost/";
  const Case cases[] = {
      {"visible window",
       true,
       [](RecordingEngine& e) { e.post_to_main_loop([&e] { e.exit(7); }); },
       7,
       {"create window", load, "setup", "show", "loop", "quit"}},
      {"hidden window",
       false,
       [](RecordingEngine& e) { e.post_to_main_loop([&e] { e.exit(0); }); },
       0,
       {"create window", load, "setup", "loop", "quit"}},
      // Asked to stop before the loop: nothing is shown and there is no loop to quit.
      {"exit during setup",
       true,
       [](RecordingEngine& e) { e.exit(3); },
       3,
       {"create window", load, "setup"}},
      {"window gone during setup",
       true,
       [](RecordingEngine& e) { e.window_exists = false; },
       0,
       {"create window", load, "setup"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShellOptions options;
    options.window.visible = c.visible;
    RecordingEngine engine(std::move(options));
    const int code = engine.run([&](Application& app) {
      EXPECT_EQ(&app, &engine);
      engine.calls.push_back("setup");
      c.setup(engine);
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(engine.calls, c.calls);
  }
}

TEST(ShellExit, TheFirstCodeWinsAndQuitsTheLoopOnce) {
  RecordingEngine engine{ShellOptions{}};
  const int code = engine.run([&](Application&) {
    engine.post_to_main_loop([&] {
      engine.exit(4);
      engine.exit(0);
    });
  });
  EXPECT_EQ(code, 4);
  EXPECT_EQ(engine.exit_code(), 4);
  EXPECT_EQ(std::ranges::count(engine.calls, "quit"), 1);
}

// A command may answer from a worker thread; the page's reply object is only usable on the
// main loop, and a second answer must still be dropped there.
TEST(ShellBridge, AnswersFromAnotherThreadArriveOnTheMainLoopOnce) {
  std::thread worker;
  ShellOptions options;
  options.on_command = [&](std::string_view, std::string_view, const Responder& respond) {
    worker = std::thread([respond] {
      respond(true, "from the worker");
      respond(false, "again");
    });
    return true;
  };
  RecordingEngine threaded(std::move(options));
  int count = 0;
  Json value;
  std::thread::id answered_on;
  threaded.handle_message(R"({"cmd":"work"})", kOwnPage, "main", [&](bool, const Json& v) {
    ++count;
    value = v;
    answered_on = std::this_thread::get_id();
  });
  worker.join();
  EXPECT_EQ(count, 0);
  {
    std::lock_guard lock(threaded.posted_mutex);
    EXPECT_EQ(threaded.posted.size(), 2u);
  }
  threaded.run_posted();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(value, "from the worker");
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace dravelin::shell
