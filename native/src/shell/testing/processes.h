// Test support for the functional tests of the shell, the tray and the program: child
// processes that die with the test, a private Xvfb display, a tray host, and X helpers.
// Nothing here is linked into the program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/temp_dir.h"

namespace dravelin::testing {

// A child process. It is killed (SIGKILL) when this object goes away and also when the test
// process itself dies, so no test leaves a server behind.
class Child {
 public:
  // Starts `argv` with the current environment plus `env` (K=V entries override), standard
  // output and error to the given files (empty: inherited), in `cwd` (empty: this process's).
  // Fails the test on error.
  Child(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
        std::filesystem::path out = {}, std::filesystem::path err = {},
        std::filesystem::path cwd = {});
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Waits for the exit; returns the exit code, 128+signal for a signal, or nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs `argv` to completion and returns its standard output (trailing newline dropped) and
// exit code.
struct RunResult {
  int code = -1;
  std::string out;
};
RunResult run(const std::vector<std::string>& argv,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A private X server on a free display number, started with -displayfd and -noreset.
class Xvfb {
 public:
  Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Polls `done` every 20 ms (running `between` each time, e.g. a main-loop iteration) until
// it holds or `timeout` passes. Returns whether it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                const std::function<void()>& between = {});

// Reads a whole file, or empty text when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The live (not yet reaped) WebKit web content processes whose parent is `parent`.
std::vector<pid_t> web_processes_of(pid_t parent);

}  // namespace dravelin::testing

namespace dravelin::testing {

// A mapped top-level window and its geometry on the root.
struct XWindow {
  std::string id;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The mapped windows whose class name is `classname` (on $DISPLAY), via xdotool.
std::vector<XWindow> visible_windows(const std::string& classname);

// Sends WM_DELETE_WINDOW to the window, as a window manager's close button does.
bool send_close_request(const std::string& window_id);

// Clicks `button` at the window's centre, via xdotool.
void click(const XWindow& window, int button);

// Sends one key (xdotool key name) to whatever has the keyboard.
void key(const std::string& name);

}  // namespace dravelin::testing

namespace dravelin::testing {

// Starts trayer (an XEmbed tray host) on $DISPLAY and waits until its panel is mapped.
Child start_tray_host();

// Waits until the window of class `classname` that fits in 64x64 pixels (a tray icon) is
// mapped, pumping `between` while waiting; nothing on time-out.
std::optional<XWindow> wait_for_tray_icon(const std::string& classname,
                                          const std::function<void()>& between = {});

}  // namespace dravelin::testing
