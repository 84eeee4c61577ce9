// Child processes, a private Xvfb and temporary directories for the functional tests.
#include "shell/testing/processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace dravelin::testing {
namespace {

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : extra) all[key] = value;
  std::vector<std::string> out;
  for (const auto& [key, value] : all) out.push_back(key + "=" + value);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& out, const std::filesystem::path& err, int keep_fd,
            const std::filesystem::path& cwd = {}) {
  auto environment = merged_environment(env);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Die with the test, whatever way it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    auto redirect = [](const std::filesystem::path& path, int fd) {
      if (path.empty()) return;
      const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (file >= 0) {
        dup2(file, fd);
        close(file);
      }
    };
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    redirect(out, STDOUT_FILENO);
    redirect(err, STDERR_FILENO);
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keep_fd) close(fd);
    }
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

Child::Child(std::vector<std::string> argv, std::map<std::string, std::string> env,
             std::filesystem::path out, std::filesystem::path err, std::filesystem::path cwd) {
  pid_ = spawn(argv, env, out, err, -1, cwd);
  EXPECT_GT(pid_, 0) << "cannot start " << argv.front();
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) {
  other.pid_ = -1;
}

Child::~Child() {
  kill();
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Child::kill() {
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = 128 + SIGKILL;
}

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  TempDir dir;
  const auto out = dir.path() / "out";
  Child child(argv, {}, out, {});
  RunResult result;
  result.code = child.wait(timeout).value_or(-1);
  result.out = read_file(out);
  while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  return result;
}

Xvfb::Xvfb() {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  const pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten",
                           "tcp", "-screen", "0", "1280x1024x24"},
                          {}, "/dev/null", "/dev/null", fds[1]);
  close(fds[1]);
  pid_ = pid;
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) ADD_FAILURE() << "Xvfb did not report a display";
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                const std::function<void()>& between) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (between) between();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<pid_t> web_processes_of(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string stat = read_file(entry.path() / "stat");
    // "pid (name) state ppid ...": the name may hold blanks, so split after its last ')'.
    const auto open = stat.find('(');
    const auto close = stat.rfind(") ");
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = stat.substr(open + 1, close - open - 1);
    const char state = stat[close + 2];
    const pid_t ppid = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
    if (ppid == parent && name.starts_with("WebKitWebProces") && state != 'Z') {
      found.push_back(static_cast<pid_t>(std::atoi(stat.c_str())));
    }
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
