// The X11 window reader against a private Xvfb with no window manager: the test makes its own
// windows, owned (through _NET_WM_PID) by helper processes with chosen executable names, and
// sets _NET_ACTIVE_WINDOW on the root itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/testing/temp_dir.h"
#include "context/platform/active_window.h"

namespace dravelin::platform {
namespace {

namespace fs = std::filesystem;

// Starts `argv` as a child that dies with the test; returns once exec has happened (the
// close-on-exec pipe reads end-of-file), or -1.
pid_t spawn(const std::vector<std::string>& argv, int keep_fd = -1) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(ready[1]);
  char byte;
  while (read(ready[0], &byte, 1) > 0) {
  }
  close(ready[0]);
  return pid;
}

// The error text of a reading, or a marker that it succeeded.
std::string error_of(const std::expected<ActiveWindow, std::string>& result) {
  if (result) return "<read " + result->app_name + " / " + result->window_title + ">";
  return result.error();
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Starts a private Xvfb, on display `number` when given, else on a free one; returns its
// process and its display number once it accepts clients (empty number when it did not start).
std::pair<pid_t, std::string> start_xvfb(const std::string& number = "") {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  std::vector<std::string> argv = {"Xvfb"};
  if (!number.empty()) argv.push_back(":" + number);
  for (const char* arg : {"-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24"}) {
    argv.emplace_back(arg);
  }
  argv.insert(argv.end(), {"-displayfd", std::to_string(fds[1])});
  const pid_t pid = spawn(argv, fds[1]);
  close(fds[1]);
  std::string reported;
  pollfd wait_for{fds[0], POLLIN, 0};
  char c;
  while (poll(&wait_for, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') reported += c;
  close(fds[0]);
  return {pid, reported};
}

// Starts a private Xvfb on a display number that stays ours across a restart: servers started
// with -displayfd (every other test's) take the lowest free number, so a number far above those,
// checked free first, is not taken by another test while ours is down. Returns the process and
// the number, or an empty number when no server started.
std::pair<pid_t, std::string> start_xvfb_on_a_high_number() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int number = 7000 + static_cast<int>((getpid() * 31 + attempt * 97) % 2000);
    const std::string n = std::to_string(number);
    if (fs::exists("/tmp/.X11-unix/X" + n) || fs::exists("/tmp/.X" + n + "-lock")) continue;
    auto started = start_xvfb(n);
    if (!started.second.empty()) return started;
    stop(started.first);
  }
  return {-1, ""};
}

class X11WindowReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string number;
    std::tie(xvfb_, number) = start_xvfb();
    ASSERT_FALSE(number.empty()) << "Xvfb did not report a display";
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);

    connection_ = xcb_connect(display_.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection_), 0);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;

    // Helper processes whose executables carry the names under test.
    temp_.emplace("dravelin-x11-reader");
    dir_ = temp_->path();
    for (const char* name : {"Spotify.exe", "Tool.EXE", "x.exe.exe", "naïve-app"}) {
      const fs::path copy = dir_ / name;
      fs::copy_file("/bin/sleep", copy);
      helpers_[name] = spawn({copy.string(), "120"});
    }
    // A process id that no longer exists.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    gone_pid_ = gone;
  }

  static void TearDownTestSuite() {
    for (auto& [name, pid] : helpers_) stop(pid);
    helpers_.clear();
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
    stop(xvfb_);
    temp_.reset();
  }

  void SetUp() override { ASSERT_NE(connection_, nullptr) << "no private X server"; }

  static xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
    const xcb_atom_t result = reply->atom;
    free(reply);
    return result;
  }

  static void set_property(xcb_window_t window, const char* name, xcb_atom_t type, uint8_t format,
                           const void* data, uint32_t count) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(name), type, format, count,
                        data);
  }

  // Round trip so the server has applied every request before the reader looks.
  static void sync() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  struct WindowSpec {
    std::optional<std::string> net_wm_name;  // UTF-8
    std::optional<std::string> wm_name;      // Latin-1 (STRING)
    std::optional<uint32_t> pid;
  };

  static xcb_window_t make_window(const WindowSpec& spec) {
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (spec.net_wm_name) {
      set_property(window, "_NET_WM_NAME", atom("UTF8_STRING"), 8, spec.net_wm_name->data(),
                   static_cast<uint32_t>(spec.net_wm_name->size()));
    }
    if (spec.wm_name) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                          XCB_ATOM_STRING, 8, static_cast<uint32_t>(spec.wm_name->size()),
                          spec.wm_name->data());
    }
    if (spec.pid) set_property(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, &*spec.pid, 1);
    xcb_map_window(connection_, window);
    return window;
  }

  static void set_active(xcb_window_t window) {
    set_property(root_, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, &window, 1);
    sync();
  }

  static uint32_t helper(const char* name) { return static_cast<uint32_t>(helpers_.at(name)); }

  static inline pid_t xvfb_ = -1;
  static inline std::string display_;
  static inline xcb_connection_t* connection_ = nullptr;
  static inline xcb_window_t root_ = 0;
  static inline std::optional<dravelin::testing::TempDir> temp_;
  static inline fs::path dir_;
  static inline std::map<std::string, pid_t> helpers_;
  static inline pid_t gone_pid_ = 0;
};

TEST_F(X11WindowReader, ReadsNameAndTitleOfTheActiveWindow) {
  struct Case {
    const char* label;
    WindowSpec spec;
    std::string app;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"non-ASCII title",
       {"Ünïcode — 日本語 notes", {}, helper("Spotify.exe")},
       "Spotify",
       "Ünïcode — 日本語 notes"},
      {"Unicode blanks trimmed",
       {"\u00a0\u3000 padded title\t\u2003", {}, helper("Spotify.exe")},
       "Spotify",
       "padded title"},
      {"only blanks", {"   ", {}, helper("Tool.EXE")}, "Tool.EXE", ""},
      {"no title", {{}, {}, helper("x.exe.exe")}, "x", "Unknown"},
      {"legacy Latin-1 title", {{}, "caf\xe9 menu", helper("naïve-app")}, "naïve-app", "café menu"},
      {"UTF-8 name wins over legacy", {"new", "old", helper("naïve-app")}, "naïve-app", "new"},
      {"ill-formed UTF-8",
       {"ab\xff"
        "cd",
        {},
        helper("Spotify.exe")},
       "Spotify",
       "ab\uFFFDcd"},
      {"no process id", {"Terminal", {}, {}}, "Unknown", "Terminal"},
      {"process gone",
       {"Left behind", {}, static_cast<uint32_t>(gone_pid_)},
       "PID:" + std::to_string(gone_pid_),
       "Left behind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const xcb_window_t window = make_window(c.spec);
    set_active(window);
    const auto result = get_active_window();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->app_name, c.app);
    EXPECT_EQ(result->window_title, c.title);
    xcb_destroy_window(connection_, window);
  }
}

TEST_F(X11WindowReader, MissingOrStaleActiveWindowIsNoWindow) {
  // No _NET_ACTIVE_WINDOW at all.
  xcb_delete_property(connection_, root_, atom("_NET_ACTIVE_WINDOW"));
  sync();
  EXPECT_EQ(error_of(get_active_window()), "No foreground window");

  set_active(XCB_WINDOW_NONE);
  EXPECT_EQ(error_of(get_active_window()), "No foreground window");

  const xcb_window_t window = make_window({"Closing", {}, helper("Spotify.exe")});
  set_active(window);
  ASSERT_TRUE(get_active_window().has_value());
  xcb_destroy_window(connection_, window);
  sync();
  EXPECT_EQ(error_of(get_active_window()), "No foreground window");
}

TEST_F(X11WindowReader, OwnWindowIsRefused) {
  const std::string own = fs::read_symlink("/proc/self/exe").filename().string();
  std::string shouted = own;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* label;
    WindowSpec spec;
  };
  const std::vector<Case> cases = {
      {"title equals own name in another case", {shouted, {}, helper("Spotify.exe")}},
      {"title padded with blanks", {"  " + own + " ", {}, helper("Spotify.exe")}},
      {"window of this process", {"Anything", {}, static_cast<uint32_t>(getpid())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const xcb_window_t window = make_window(c.spec);
    set_active(window);
    EXPECT_EQ(error_of(get_active_window()), "Own window is foreground");
    xcb_destroy_window(connection_, window);
  }
}

TEST_F(X11WindowReader, NoDisplayIsNoWindow) {
  setenv("DISPLAY", ":65000", 1);
  EXPECT_EQ(error_of(get_active_window()), "No foreground window");
  unsetenv("DISPLAY");
  EXPECT_EQ(error_of(get_active_window()), "No foreground window");
  setenv("DISPLAY", display_.c_str(), 1);
}

// The reader keeps its connection between readings; when the server behind it goes away and
// another takes the same display, the next reading must come from the new server.
TEST(X11WindowReaderServer, ReadsTheNewServerAfterARestart) {
  const char* before = std::getenv("DISPLAY");
  const std::string saved = before ? before : "";
  auto [first, number] = start_xvfb_on_a_high_number();
  ASSERT_FALSE(number.empty()) << "Xvfb did not report a display";
  setenv("DISPLAY", (":" + number).c_str(), 1);

  // Makes the active window on the server now running, titled `title`, owned by no process.
  const auto show = [&number](const std::string& title) {
    xcb_connection_t* c = xcb_connect((":" + number).c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto intern = [c](const char* name) {
      auto* reply = xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
      const xcb_atom_t atom = reply->atom;
      free(reply);
      return atom;
    };
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern("_NET_WM_NAME"),
                        intern("UTF8_STRING"), 8, static_cast<uint32_t>(title.size()),
                        title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, intern("_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &window);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return c;  // the window lives as long as this connection
  };

  xcb_connection_t* owner = show("First server");
  EXPECT_EQ(error_of(get_active_window()), "<read Unknown / First server>");

  xcb_disconnect(owner);
  stop(first);
  auto [second, again] = start_xvfb(number);
  ASSERT_EQ(again, number) << "Xvfb did not come back on the same display";
  owner = show("Second server");
  EXPECT_EQ(error_of(get_active_window()), "<read Unknown / Second server>");

  xcb_disconnect(owner);
  stop(second);
  EXPECT_EQ(error_of(get_active_window()), "No foreground window");
  if (before)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
}  // namespace dravelin::platform
