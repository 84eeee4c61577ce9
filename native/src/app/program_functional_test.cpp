// The built program as a child process on a private Xvfb with trayer: start hidden, the tray's
// clicks and quit, the close button with and without minimize_to_tray, the start-up
// failures with their log line, message window and exit code, one running copy per session,
// and a hostile start: closed standard streams, no tray host, a display server that goes away.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "shell/testing/processes.h"
#include "storage/database.h"
#include "storage/prefs.h"

namespace dravelin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kMinimizedLine[] = "[dravelin:audio] Minimized to tray";
constexpr char kStartedLine[] =
    "Dravelin v0.2.13 started successfully \xE2\x80\x94 auth: loopback server";

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir_ = home_.path() / "data" / "com.kestrowen.dravelin";
    // A session's runtime folder is the user's alone; one that is not would be passed over.
    fs::create_directories(home_.path() / "runtime");
    fs::permissions(home_.path() / "runtime", fs::perms::owner_all);
    env_ = {
        {"DISPLAY", xvfb_.display()},
        {"HOME", home_.path().string()},
        {"XDG_DATA_HOME", (home_.path() / "data").string()},
        {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
        {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
        {"XDG_RUNTIME_DIR", (home_.path() / "runtime").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
        {"NO_AT_BRIDGE", "1"},
        // No sound server: the program must start without an output device.
        {"SDL_AUDIODRIVER", "pulseaudio"},
        {"PULSE_SERVER", "unix:/nonexistent"},
    };
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
  }

  testing::Child launch() {
    return testing::Child({DRAVELIN_BINARY}, env_, home_.path() / "stdout",
                          home_.path() / "stderr");
  }
  std::string out() const { return testing::read_file(home_.path() / "stdout"); }
  std::string err() const { return testing::read_file(home_.path() / "stderr"); }
  bool wait_started() {
    return testing::wait_until([&] { return out().find(kStartedLine) != std::string::npos; }, 60s);
  }
  // The program's main window when it is mapped.
  static std::optional<testing::XWindow> main_window() {
    for (const auto& w : testing::visible_windows("dravelin")) {
      if (w.width >= 300 && w.height >= 300) return w;
    }
    return std::nullopt;
  }
  fs::path autostart_entry() const {
    return home_.path() / "config" / "autostart" / "dravelin.desktop";
  }
  void store_pref(const char* key, const char* value) {
    fs::create_directories(data_dir_);
    auto conn = storage::open_database(data_dir_ / "dravelin.db");
    ASSERT_TRUE(conn.has_value()) << conn.error();
    ASSERT_TRUE(storage::save_pref(*conn, key, value).has_value());
  }

  testing::Xvfb xvfb_;
  testing::TempDir home_;
  fs::path data_dir_;
  std::map<std::string, std::string> env_;
};

TEST_F(ProgramTest, StartsHiddenTrayTogglesTheWindowAndQuitEndsWithZero) {
  auto trayer = testing::start_tray_host();
  auto program = launch();
  ASSERT_TRUE(wait_started()) << out() << err();
  const auto icon = testing::wait_for_tray_icon("dravelin");
  ASSERT_TRUE(icon.has_value());
  EXPECT_FALSE(main_window().has_value());
  // auto_start is on by default, but nobody has accepted the agreement yet.
  EXPECT_FALSE(fs::exists(autostart_entry()));

  testing::click(*icon, 1);
  ASSERT_TRUE(testing::wait_until([] { return main_window().has_value(); }, 30s));
  // The window may be mapped a moment before it has its final size and place.
  std::optional<testing::XWindow> shown;
  testing::wait_until(
      [&] {
        shown = main_window();
        return shown && shown->width == 420 && shown->x == (1280 - 420) / 2;
      },
      10s);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->width, 420);
  EXPECT_EQ(shown->height, 640);
  EXPECT_EQ(shown->x, (1280 - 420) / 2);
  EXPECT_EQ(shown->y, (1024 - 640) / 2);

  testing::click(*icon, 1);
  EXPECT_TRUE(testing::wait_until([] { return !main_window().has_value(); }, 30s));

  // The right click opens the menu and leaves the window as it was; quit is its last item.
  testing::click(*icon, 3);
  ASSERT_TRUE(
      testing::wait_until([&] { return testing::visible_windows("dravelin").size() > 1; }, 30s));
  EXPECT_FALSE(main_window().has_value());
  testing::key("Up");
  testing::key("Return");
  EXPECT_EQ(program.wait(30s), 0) << err();

  // Every line went to standard output and to the log file as well.
  const auto log_file = testing::read_file(data_dir_ / "logs" / "dravelin.log");
  EXPECT_NE(log_file.find(std::string("[dravelin_lib][INFO] ") + kStartedLine), std::string::npos)
      << log_file;
}

TEST_F(ProgramTest, CloseButtonHidesToTrayUnlessMinimizeToTrayIsFalse) {
  struct Case {
    const char* stored;  // minimize_to_tray as stored; null: never stored
    bool hides;
  };
  const Case cases[] = {{nullptr, true}, {"false", false}, {"0", true}, {"true", true}};
  auto trayer = testing::start_tray_host();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    fs::remove_all(home_.path() / "data");
    fs::remove(home_.path() / "stdout");
    if (c.stored) store_pref("minimize_to_tray", c.stored);
    auto program = launch();
    ASSERT_TRUE(wait_started()) << out() << err();
    const auto icon = testing::wait_for_tray_icon("dravelin");
    ASSERT_TRUE(icon.has_value());
    testing::click(*icon, 1);
    ASSERT_TRUE(testing::wait_until([] { return main_window().has_value(); }, 30s));

    // The close button either hides the window, which the program logs, or ends the program.
    ASSERT_TRUE(testing::send_close_request(main_window()->id));
    const auto reacted = [&] {
      return out().find(kMinimizedLine) != std::string::npos || program.wait(0ms).has_value();
    };
    ASSERT_TRUE(testing::wait_until(reacted, 30s)) << out() << err();
    if (c.hides) {
      EXPECT_NE(out().find(kMinimizedLine), std::string::npos) << out() << err();
      EXPECT_TRUE(testing::wait_until([] { return !main_window().has_value(); }, 20s));
      EXPECT_FALSE(program.wait(300ms).has_value()) << "the program ended";
      // The tray brings the window back.
      testing::click(*icon, 1);
      EXPECT_TRUE(testing::wait_until([] { return main_window().has_value(); }, 20s));
    } else {
      EXPECT_EQ(program.wait(30s), 0) << err();
      EXPECT_EQ(out().find(kMinimizedLine), std::string::npos);
    }
  }
}

// The program's child processes whose name starts with `prefix`.
std::size_t children_named(pid_t parent, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto stat = testing::read_file(entry.path() / "stat");
    const auto open = stat.find(" (");
    const auto close = stat.rfind(") ");
    if (open == std::string::npos || close == std::string::npos) continue;
    if (std::atoi(stat.c_str() + close + 4) != parent) continue;
    if (std::string_view(stat).substr(open + 2, close - open - 2).starts_with(prefix)) ++n;
  }
  return n;
}

// A start that fails stops with 101 after telling the user: the reason in the log file (when
// it can be written) and a message window naming the file or folder and what to do, shown
// once set-up has given up and the page is gone (no web process serves it meanwhile). The
// user's database is left exactly as it was, and so is the previous run's diagnostic log.
TEST_F(ProgramTest, AFailedStartIsLoggedAndShownAndLeavesTheFilesAlone) {
  struct Case {
    const char* name;
    const char* setup;  // "garbage" or "locked" database, "blocked" folder, "unresolved" folder
    const char* stop;   // the fatal stop's fixed text
    const char* cause;  // words of the error after it
    bool logged;        // the reason reaches logs/dravelin.log
  };
  const Case cases[] = {
      {"garbage database", "garbage", "Failed to initialize storage", "file is not a database",
       true},
      {"database locked by another program", "locked", "Failed to initialize storage",
       "database is locked", true},
      {"unwritable folder", "blocked", "Failed to initialize storage",
       "unable to open database file", false},
      {"unresolved folder", "unresolved", "Failed to get app data dir",
       "neither XDG_DATA_HOME nor HOME names a directory", false},
  };
  const std::string garbage(4096, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.path() / "data");
    fs::remove(home_.path() / "stdout");
    fs::remove(home_.path() / "stderr");
    auto env = env_;
    const std::string setup = c.setup;
    fs::path folder = data_dir_;
    fs::path cwd;
    // The other program: this test, holding the store in an exclusive transaction.
    std::optional<storage::Connection> holder;
    if (setup == "locked") {
      fs::create_directories(data_dir_);
      auto conn = storage::open_database(data_dir_ / "dravelin.db");
      ASSERT_TRUE(conn.has_value()) << conn.error();
      holder.emplace(std::move(*conn));
      ASSERT_EQ(sqlite3_exec(holder->get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
                SQLITE_OK);
    } else if (setup == "garbage") {
      fs::create_directories(data_dir_);
      std::ofstream(data_dir_ / "dravelin.db") << garbage;
      std::ofstream(data_dir_ / "dravelin-diag.log") << "previous run\n";
    } else if (setup == "blocked") {
      // A file where a folder should be: nothing can be created below it, not even by root.
      fs::create_directories(home_.path() / "data");
      std::ofstream(home_.path() / "data" / "blocked") << "x";
      env["XDG_DATA_HOME"] = (home_.path() / "data" / "blocked").string();
      folder = home_.path() / "data" / "blocked" / "com.kestrowen.dravelin";
    } else {
      // Relative paths name no directory; the toolkit's own files land under the scratch folder.
      env["XDG_DATA_HOME"] = "relative/data";
      env["HOME"] = "relative/home";
      cwd = home_.path();
    }
    testing::Child program({DRAVELIN_BINARY}, env, home_.path() / "stdout", home_.path() / "stderr",
                           cwd);

    std::optional<testing::XWindow> shown;
    ASSERT_TRUE(testing::wait_until(
        [&] {
          for (const auto& w : testing::visible_windows("dravelin")) shown = w;
          return shown.has_value();
        },
        30s))
        << "no message window; " << err();
    EXPECT_EQ(testing::run({"xdotool", "getwindowname", shown->id}).out,
              "Dravelin could not start");
    // The window stays until the user closes it, and nothing else of the program runs.
    EXPECT_FALSE(program.wait(300ms).has_value());
    EXPECT_TRUE(
        testing::wait_until([&] { return children_named(program.pid(), "WebKit") == 0; }, 30s))
        << "the page still runs beside the message window";
    const fs::path shots = DRAVELIN_SCREENSHOT_DIR;
    fs::create_directories(shots);
    const std::string shot = (shots / ("failed-start-" + setup + ".png")).string();
    // The words themselves are checked by the unit test of the message.
    EXPECT_EQ(testing::run({"import", "-window", shown->id, shot}).code, 0);

    ASSERT_TRUE(testing::send_close_request(shown->id));
    EXPECT_EQ(program.wait(30s), 101);
    std::string stop_line;
    std::istringstream err_lines(err());
    for (std::string line; std::getline(err_lines, line);) {
      if (line.starts_with(std::string(c.stop) + ": ")) stop_line = line;
    }
    ASSERT_FALSE(stop_line.empty()) << err();
    EXPECT_NE(stop_line.find(c.cause), std::string::npos) << err();
    EXPECT_EQ(out().find(kStartedLine), std::string::npos);
    const auto log_file = testing::read_file(folder / "logs" / "dravelin.log");
    if (c.logged) {
      EXPECT_NE(log_file.find("[dravelin_lib][ERROR] [dravelin:startup] " + stop_line + "\n"),
                std::string::npos)
          << log_file;
    } else {
      EXPECT_EQ(log_file, "");
    }
    if (setup == "garbage") {
      EXPECT_EQ(testing::read_file(data_dir_ / "dravelin.db"), garbage);
      EXPECT_EQ(testing::read_file(data_dir_ / "dravelin-diag.log"), "previous run\n");
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(data_dir_)) {
        names.push_back(entry.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      // Nothing moved aside or added beside the store but the log and the web view's folder.
      EXPECT_EQ(names,
                (std::vector<std::string>{"dravelin-diag.log", "dravelin.db", "logs", "webkit"}));
    }
  }
}

TEST_F(ProgramTest, StartsWithoutAnAudioDeviceAndRecreatesTheDiagnosticLog) {
  fs::create_directories(data_dir_);
  std::ofstream(data_dir_ / "dravelin-diag.log") << "previous run\n";
  store_pref("volume", "0.5");
  store_pref("carrier_frequency", "332.6");
  store_pref("auto_start", "false");
  fs::create_directories(autostart_entry().parent_path());
  std::ofstream(autostart_entry()) << "[Desktop Entry]\n";
  env_["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"] = "--inherited";
  auto program = launch();
  ASSERT_TRUE(wait_started()) << out() << err();
  const auto text = out();
  const auto no_device = text.find(
      "[dravelin_lib][ERROR] [dravelin:startup] NO OUTPUT DEVICE FOUND \xE2\x80\x94 audio will "
      "not work!");
  const auto sync = text.find(
      "[dravelin_lib][INFO] [dravelin:audio] Startup sync: volume=0.250 "
      "carrier=333 Hz");
  EXPECT_NE(no_device, std::string::npos) << text;
  EXPECT_NE(sync, std::string::npos) << text;
  EXPECT_LT(no_device, sync);
  EXPECT_EQ(text.find("[dravelin:startup] config: "), std::string::npos);
  EXPECT_TRUE(testing::read_file(data_dir_ / "dravelin-diag.log")
                  .starts_with("=== Dravelin v0.2.13 started at "));
  EXPECT_FALSE(program.wait(200ms).has_value());
  EXPECT_FALSE(fs::exists(autostart_entry()));

  // The web processes inherit the program's environment: the variable was replaced.
  EXPECT_TRUE(testing::wait_until(
      [&] {
        for (const auto& entry : fs::directory_iterator("/proc")) {
          const auto stat = testing::read_file(entry.path() / "stat");
          const auto close = stat.rfind(") ");
          if (close == std::string::npos) continue;
          if (std::atoi(stat.c_str() + close + 4) != program.pid()) continue;
          auto environ = testing::read_file(entry.path() / "environ");
          std::replace(environ.begin(), environ.end(), '\0', '\n');
          if (environ.find("\nWEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--autoplay-policy=no-user-"
                           "gesture-required\n") != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      10s));
}

// Started with stdin, stdout and stderr closed, the program must write its log neither into
// the display connection (which would hang its next round trip) nor into the log file twice.
TEST_F(ProgramTest, RunsWithItsStandardStreamsClosed) {
  auto trayer = testing::start_tray_host();
  testing::Child program({"/bin/sh", "-c", "exec \"$0\" <&- >&- 2>&-", DRAVELIN_BINARY}, env_);
  const fs::path log_path = data_dir_ / "logs" / "dravelin.log";
  const auto log_text = [&] { return testing::read_file(log_path); };
  ASSERT_TRUE(
      testing::wait_until([&] { return log_text().find(kStartedLine) != std::string::npos; }, 60s))
      << log_text();
  const auto icon = testing::wait_for_tray_icon("dravelin");
  ASSERT_TRUE(icon.has_value());
  // The display connection still answers: the icon's click shows the window.
  testing::click(*icon, 1);
  ASSERT_TRUE(testing::wait_until([] { return main_window().has_value(); }, 30s)) << log_text();

  testing::click(*icon, 3);
  ASSERT_TRUE(
      testing::wait_until([&] { return testing::visible_windows("dravelin").size() > 1; }, 30s));
  testing::key("Up");
  testing::key("Return");
  EXPECT_EQ(program.wait(30s), 0);

  const std::string text = log_text();
  const auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(kStartedLine), 1u) << text;
  EXPECT_EQ(count("[dravelin:audio] Startup sync: "), 1u) << text;
  std::istringstream lines(text);
  std::string line, previous;
  while (std::getline(lines, line)) {
    EXPECT_NE(line, previous) << "a line written twice";
    previous = line;
  }
}

// On a desktop without a system tray the window is the only way in: it is shown, and its
// close button quits.
TEST_F(ProgramTest, WithoutATrayHostShowsTheWindowAndCloseQuits) {
  auto program = launch();
  ASSERT_TRUE(wait_started()) << out() << err();
  ASSERT_TRUE(testing::wait_until([] { return main_window().has_value(); }, 30s)) << out();
  EXPECT_NE(out().find("[dravelin_lib][WARN] [dravelin:tray] No system tray took the icon"),
            std::string::npos)
      << out();
  ASSERT_TRUE(testing::send_close_request(main_window()->id));
  EXPECT_EQ(program.wait(30s), 0) << err();
  EXPECT_EQ(out().find(kMinimizedLine), std::string::npos);
}

// The display server going away ends the program with a reason in its log.
TEST_F(ProgramTest, LosingTheDisplayIsLoggedBeforeTheExit) {
  auto display = std::make_unique<testing::Xvfb>();
  env_["DISPLAY"] = display->display();
  auto program = launch();
  ASSERT_TRUE(wait_started()) << out() << err();
  display.reset();
  EXPECT_EQ(program.wait(30s), 1) << err();
  const auto log_file = testing::read_file(data_dir_ / "logs" / "dravelin.log");
  EXPECT_NE(log_file.find("[dravelin_lib][ERROR] [dravelin:shell] lost the connection to the "
                          "display"),
            std::string::npos)
      << log_file;
}

// One running copy per session: a second start (autostart plus a click in the menu) asks the
// first to show its window and ends with 0, and never opens the store, the log or a tray icon.
TEST_F(ProgramTest, ASecondStartShowsTheRunningCopysWindowAndEndsWithZero) {
  constexpr char kHandOverLine[] =
      "[dravelin_lib][INFO] [dravelin:startup] Dravelin is already running; asked it to show its "
      "window";
  constexpr char kAutomatedLine[] =
      "[dravelin_lib][ERROR] [dravelin:startup] Dravelin is already running; an automated start "
      "needs the only copy: quit the running one first";
  auto trayer = testing::start_tray_host();
  auto first = launch();
  ASSERT_TRUE(wait_started()) << out() << err();
  ASSERT_TRUE(testing::wait_for_tray_icon("dravelin").has_value());
  EXPECT_FALSE(main_window().has_value());

  // An automated start is driven through its own window: it leaves the running copy alone and
  // ends at once, saying why in one line.
  const auto automated_out = home_.path() / "stdout-automated";
  testing::Child automated({DRAVELIN_BINARY, "--automation"}, env_, automated_out,
                           home_.path() / "stderr-automated");
  EXPECT_EQ(automated.wait(30s), 1) << testing::read_file(home_.path() / "stderr-automated");
  const std::string refused = testing::read_file(automated_out);
  EXPECT_EQ(std::ranges::count(refused, '\n'), 1) << refused;
  EXPECT_NE(refused.find(kAutomatedLine), std::string::npos) << refused;

  const auto second_out = home_.path() / "stdout-second";
  const auto start = std::chrono::steady_clock::now();
  testing::Child second({DRAVELIN_BINARY}, env_, second_out, home_.path() / "stderr-second");
  EXPECT_EQ(second.wait(30s), 0) << testing::read_file(home_.path() / "stderr-second");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("the second start ended %lld ms after it began\n",
              static_cast<long long>(took.count()));
  const std::string said = testing::read_file(second_out);
  EXPECT_EQ(std::ranges::count(said, '\n'), 1) << said;
  EXPECT_NE(said.find(kHandOverLine), std::string::npos) << said;

  EXPECT_TRUE(testing::wait_until([] { return main_window().has_value(); }, 20s)) << out();
  // Asked once: by the second start, never by the automated one.
  const std::string first_said = out();
  const std::string_view asked = "[dravelin:startup] Another start asked for the window";
  const auto at = first_said.find(asked);
  EXPECT_NE(at, std::string::npos) << first_said;
  EXPECT_EQ(first_said.find(asked, at + 1), std::string::npos) << first_said;
  EXPECT_FALSE(first.wait(0ms).has_value()) << "the running copy ended";
  EXPECT_EQ(std::ranges::count(testing::visible_windows("dravelin"), true,
                               [](const testing::XWindow& w) { return w.width <= 64; }),
            1)
      << "one tray icon";
  // The log file is the running copy's alone.
  EXPECT_EQ(testing::read_file(data_dir_ / "logs" / "dravelin.log").find("already running"),
            std::string::npos);
}

// A copy killed outright leaves its lock file and socket behind; the next start runs anyway.
TEST_F(ProgramTest, AStartAfterAKilledCopyRuns) {
  auto first = launch();
  ASSERT_TRUE(wait_started()) << out() << err();
  ::kill(first.pid(), SIGKILL);
  EXPECT_EQ(first.wait(20s), 128 + SIGKILL);
  fs::remove(home_.path() / "stdout");
  auto next = launch();
  ASSERT_TRUE(wait_started()) << out() << err();
  EXPECT_EQ(out().find("already running"), std::string::npos) << out();
  EXPECT_FALSE(next.wait(300ms).has_value()) << "the new start ended";
}

// A runtime folder that another user could use (here one open to all) is passed over: the copy
// keeps its lock in the data folder, says why in one warning, starts, and a second start still
// finds it there.
TEST_F(ProgramTest, ARuntimeFolderThatIsNotOursIsPassedOverWithOneWarning) {
  const fs::path shared = home_.path() / "shared-runtime";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  env_["XDG_RUNTIME_DIR"] = shared.string();
  auto first = launch();
  ASSERT_TRUE(wait_started()) << out() << err();
  const std::string warning =
      "[dravelin_lib][WARN] [dravelin:startup] keeping the running-copy "
      "lock in " +
      data_dir_.string() + ": the session's runtime folder " + shared.string() +
      " is open to other users (mode 0777)";
  const std::string log = testing::read_file(data_dir_ / "logs" / "dravelin.log");
  std::size_t warnings = 0;
  for (auto at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << log;
  EXPECT_TRUE(fs::exists(data_dir_ / "instance.lock"));
  EXPECT_FALSE(fs::exists(shared / "com.kestrowen.dravelin"));

  testing::Child second({DRAVELIN_BINARY}, env_, home_.path() / "stdout-second",
                        home_.path() / "stderr-second");
  EXPECT_EQ(second.wait(30s), 0) << testing::read_file(home_.path() / "stderr-second");
  EXPECT_FALSE(first.wait(0ms).has_value()) << "the running copy ended";
}

// Any process of the user's may ask the running copy to show its window as often as it likes:
// the log gets about one line a second for it, so its earlier lines stay.
TEST_F(ProgramTest, AFloodOfShowRequestsWritesAboutOneLineASecond) {
  auto first = launch();
  ASSERT_TRUE(wait_started()) << out() << err();
  const std::string socket_path =
      (home_.path() / "runtime" / "com.kestrowen.dravelin" / "instance.sock").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const auto ask = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, "show\n", 5, MSG_NOSIGNAL) == 5) {
      char reply[8] = {};
      answered = ::recv(fd, reply, sizeof reply, 0) == 3;
    }
    ::close(fd);
    return answered;
  };
  constexpr int kRequests = 300;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(ask()) << i;
  // One more after a pause: its line counts the asks left out before it.
  std::this_thread::sleep_for(1100ms);
  ASSERT_TRUE(ask());
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  // The asks are handed to the main loop: wait until every one of them has been counted.
  std::size_t lines = 0;
  std::uint64_t counted = 0;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        lines = 0;
        counted = 0;
        const std::string text = out();
        const std::string line = "[dravelin:startup] Another start asked for the window";
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
          ++lines;
          ++counted;
          const auto end = text.find('\n', at);
          const std::string rest = text.substr(at + line.size(), end - at - line.size());
          if (rest.starts_with(" (")) counted += std::stoull(rest.substr(2));
        }
        return counted >= kRequests + 1;
      },
      30s))
      << counted;
  EXPECT_LE(lines, static_cast<std::size_t>(seconds) + 2) << "the flood took " << seconds << " s";
  EXPECT_FALSE(first.wait(0ms).has_value()) << "the running copy ended";
}
}  // namespace
}  // namespace dravelin::app
