// A private Xvfb, a tray host and X helpers for the functional tests.
#include "shell/testing/processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dravelin::testing {

Xvfb::Xvfb() {
  // A server that ends before it reports a display (one that lost a display number to another
  // starting at the same time, say) is started again, a few times.
  const auto log = log_.path() / "xvfb.log";
  for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
    int fds[2];
    if (pipe(fds) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp",
                  "-screen", "0", "1280x1024x24"},
                 {}, "/dev/null", log, fds[1]);
    close(fds[1]);
    std::string number;
    for (char c = 0;;) {
      const ssize_t got = read(fds[0], &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1 || c == '\n') break;
      number.push_back(c);
    }
    close(fds[0]);
    if (!number.empty()) {
      display_ = ":" + number;
    } else if (pid_ > 0) {
      end_child(pid_);
      pid_ = -1;
    }
  }
  if (display_.empty()) ADD_FAILURE() << "Xvfb did not report a display: " << read_file(log);
}

// Politely, so that the server removes its socket and lock file from /tmp.
Xvfb::~Xvfb() {
  stop();
}

void Xvfb::stop() {
  if (pid_ > 0) end_child(pid_);
  pid_ = -1;
}

std::vector<LiveChild> live_children_of(pid_t parent) {
  std::vector<LiveChild> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string stat = read_file(entry.path() / "stat");
    // "pid (name) state ppid ...": the name may hold blanks, so split after its last ')'.
    const auto open = stat.find('(');
    const auto close = stat.rfind(") ");
    if (open == std::string::npos || close == std::string::npos) continue;
    const char state = stat[close + 2];
    const pid_t ppid = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
    if (ppid == parent && state != 'Z') {
      found.push_back(
          {static_cast<pid_t>(std::atoi(stat.c_str())), stat.substr(open + 1, close - open - 1)});
    }
  }
  return found;
}

std::vector<pid_t> web_processes_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const LiveChild& child : live_children_of(parent)) {
    if (child.name.starts_with("WebKitWebProces")) found.push_back(child.pid);
  }
  return found;
}

}  // namespace dravelin::testing

#include <xcb/xcb.h>

#include <cctype>

namespace dravelin::testing {

namespace {

// The X connection for one query; closed when the query is done.
struct Connection {
  Connection() : conn(xcb_connect(nullptr, nullptr)) {}
  ~Connection() { xcb_disconnect(conn); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool ok() const { return xcb_connection_has_error(conn) == 0; }
  xcb_connection_t* conn;
};

// The instance part of a window's WM_CLASS, or empty text (also for a window already gone).
std::string instance_name(xcb_connection_t* conn, xcb_window_t window) {
  auto* reply = xcb_get_property_reply(
      conn, xcb_get_property(conn, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
  std::string name;
  if (reply) {
    const auto* text = static_cast<const char*>(xcb_get_property_value(reply));
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
    name.assign(text, strnlen(text, length));
    free(reply);
  }
  return name;
}

bool contains_ignoring_case(std::string text, std::string part) {
  for (auto* s : {&text, &part}) {
    for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text.find(part) != std::string::npos;
}

}  // namespace

// Walks the whole window tree itself rather than asking xdotool: windows come and go while a
// program starts or hides, and xdotool's Xlib error handler ends its search at the first window
// that vanished under it, which read as "no window at all". Here each request carries its own
// error, so a window that is gone is simply left out.
std::vector<XWindow> visible_windows(const std::string& classname) {
  std::vector<XWindow> out;
  Connection x;
  if (!x.ok()) return out;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x.conn)).data->root;
  std::vector<xcb_window_t> pending{root};
  while (!pending.empty()) {
    const xcb_window_t parent = pending.back();
    pending.pop_back();
    auto* tree = xcb_query_tree_reply(x.conn, xcb_query_tree(x.conn, parent), nullptr);
    if (!tree) continue;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    pending.insert(pending.end(), children, children + xcb_query_tree_children_length(tree));
    free(tree);
    if (parent == root) continue;

    auto* attributes =
        xcb_get_window_attributes_reply(x.conn, xcb_get_window_attributes(x.conn, parent), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    if (!viewable || !contains_ignoring_case(instance_name(x.conn, parent), classname)) continue;

    auto* geometry = xcb_get_geometry_reply(x.conn, xcb_get_geometry(x.conn, parent), nullptr);
    auto* position = xcb_translate_coordinates_reply(
        x.conn, xcb_translate_coordinates(x.conn, parent, root, 0, 0), nullptr);
    if (geometry && position) {
      out.push_back({std::to_string(parent), position->dst_x, position->dst_y, geometry->width,
                     geometry->height});
    }
    free(geometry);
    free(position);
  }
  return out;
}

bool send_close_request(const std::string& window_id) {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return false;
  }
  auto atom = [&](const char* name) {
    auto* reply = xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return value;
  };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(std::stoul(window_id));
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // Checked, so that the server has handled the request before this connection closes: a
  // request only flushed before the close was now and then never delivered under load.
  const xcb_void_cookie_t sent = xcb_send_event_checked(
      conn, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_generic_error_t* error = xcb_request_check(conn, sent);
  free(error);
  xcb_disconnect(conn);
  return error == nullptr;
}

void click(const XWindow& window, int button) {
  run({"xdotool", "mousemove", std::to_string(window.x + window.width / 2),
       std::to_string(window.y + window.height / 2), "click", std::to_string(button)});
}

void key(const std::string& name) {
  run({"xdotool", "key", name});
}

}  // namespace dravelin::testing

namespace dravelin::testing {

Child start_tray_host() {
  Child trayer({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                "64", "--heighttype", "pixel", "--height", "32", "--SetDockType", "false"},
               {}, "/dev/null", "/dev/null");
  const bool up = wait_until(
      [] {
        return !run({"xdotool", "search", "--classname", "trayer"}).out.empty();
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(up) << "trayer did not start";
  return trayer;
}

std::optional<XWindow> wait_for_tray_icon(const std::string& classname,
                                          const std::function<void()>& between) {
  std::optional<XWindow> icon;
  wait_until(
      [&] {
        for (const auto& window : visible_windows(classname)) {
          if (window.width > 0 && window.width <= 64 && window.height <= 64) icon = window;
        }
        return icon.has_value();
      },
      std::chrono::seconds(30), between);
  return icon;
}

}  // namespace dravelin::testing
