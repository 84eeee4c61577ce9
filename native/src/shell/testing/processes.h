// Test support for the functional tests of the shell, the tray and the program: a private Xvfb
// display, a tray host, and X helpers.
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

#include "common/testing/child_process.h"
#include "common/testing/temp_dir.h"
#include "common/testing/wait.h"

namespace dravelin::testing {

// A private X server on a free display number, started with -displayfd and -noreset.
class Xvfb {
 public:
  Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();
  const std::string& display() const { return display_; }
  // Ends the server now, as the end of an X session does; the display stays named.
  void stop();

 private:
  TempDir log_{"dravelin-xvfb"};  // the server's own messages
  pid_t pid_ = -1;
  std::string display_;
};

// A live (not yet reaped) child process: its id and its name in the process list.
struct LiveChild {
  pid_t pid = -1;
  std::string name;
};

// The live children of `parent`.
std::vector<LiveChild> live_children_of(pid_t parent);

// The live WebKit web content processes whose parent is `parent`.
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
