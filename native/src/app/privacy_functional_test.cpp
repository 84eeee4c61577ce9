// The built program as another local account would try it: started through WebKitWebDriver on a
// private Xvfb and driven through its own page, it keeps every file and folder it writes (the
// store, the logs, the web view's storage and cache, the login entry) to its user; hostile
// window titles make one escaped line each in a log that keeps its cap; the browser started for
// sign-in gets the user's environment and file-mode mask, not the web process's tuning, and the
// sign-in state reaches it through no argument list nor a port anyone else could take; and
// what an older version left behind (loose modes, the web view's old folders, links planted at
// the logs' names) is tightened, moved and replaced at start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth_server/testing/loopback_client.h"
#include "common/testing/checks.h"
#include "shell/testing/processes.h"

namespace dravelin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::has_control_byte;
using testing::mode_of;

constexpr char kStartedLine[] =
    "Dravelin v0.2.13 started successfully \xE2\x80\x94 auth: loopback server";
constexpr std::size_t kLogCap = 40000;

// ---- a small HTTP/1.1 client, enough for WebKitWebDriver on the loopback ----

// The body of the reply to one request, or nothing when the server cannot be reached.
std::optional<std::string> http(std::uint16_t port, const std::string& method,
                                const std::string& path, const std::string& body = "") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string request = method + " " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                        "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
  for (std::string_view rest = request; !rest.empty();) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string reply;
  char buffer[65536];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 120'000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  std::string head = reply.substr(0, head_end);
  std::string payload = reply.substr(head_end + 4);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head.find("transfer-encoding: chunked") == std::string::npos) return payload;
  std::string joined;
  for (std::size_t at = 0;;) {
    const auto line_end = payload.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const std::size_t size = std::stoul(payload.substr(at, line_end - at), nullptr, 16);
    if (size == 0) break;
    joined += payload.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return joined;
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// ---- a window of the test's own whose title it sets, made the active one on the root ----

class TitledWindow {
 public:
  explicit TitledWindow(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    // Lets a request carry a 1 MiB title (the server's big-requests extension).
    xcb_get_maximum_request_length(connection_);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    net_wm_name_ = atom("_NET_WM_NAME");
    utf8_string_ = atom("UTF8_STRING");
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &window_);
    sync();
  }
  ~TitledWindow() { xcb_disconnect(connection_); }
  TitledWindow(const TitledWindow&) = delete;
  TitledWindow& operator=(const TitledWindow&) = delete;

  void set_title(const std::string& title) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, net_wm_name_, utf8_string_, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    sync();
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return value;
  }
  // A round trip: every request before it has been handled by the server.
  void sync() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  xcb_atom_t net_wm_name_ = 0;
  xcb_atom_t utf8_string_ = 0;
};

// ---- the files ----

// Every entry at and below `root` (links not followed) that the group or others may use.
std::vector<std::string> open_to_others(const fs::path& root) {
  std::vector<std::string> found;
  if ((mode_of(root) & 077) != 0) found.push_back(root.string());
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_symlink()) continue;
    if ((mode_of(it->path()) & 077) != 0) found.push_back(it->path().string());
  }
  return found;
}

std::size_t count_files(const fs::path& root) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file()) ++n;
  }
  return n;
}

// The lines of `text` that hold `part`.
std::string lines_with(const std::string& text, std::string_view part) {
  std::string found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(part) != std::string::npos) found += line.substr(0, 300) + "\n";
  }
  return found;
}

// The 32-bit FNV-1a digest of `bytes`.
std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t digest = 0x811c9dc5;
  for (const char byte : bytes) digest = (digest ^ static_cast<unsigned char>(byte)) * 0x01000193;
  return digest;
}

class PrivacyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mask the program is started with; the browser must get it back.
    saved_mask_ = ::umask(022);
    data_home_ = home_.path() / "data";
    data_dir_ = data_home_ / "com.kestrowen.dravelin";
    cache_dir_ = home_.path() / "cache" / "com.kestrowen.dravelin";
    config_home_ = home_.path() / "config";
    install_browser_recorder();
    env_ = {
        {"DISPLAY", xvfb_.display()},
        {"HOME", home_.path().string()},
        {"XDG_DATA_HOME", data_home_.string()},
        {"XDG_DATA_DIRS", (home_.path() / "share").string() + ":/usr/local/share:/usr/share"},
        {"XDG_CONFIG_HOME", config_home_.string()},
        {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
        {"XDG_RUNTIME_DIR", home_.path().string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
        {"NO_AT_BRIDGE", "1"},
        {"GTK_A11Y", "none"},
        {"GDK_BACKEND", "x11"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"BROWSER", recorder_.string()},
        {"DESKTOP_STARTUP_ID", "dravelin-start_TIME0"},
    };
  }
  void TearDown() override {
    stop();
    ::umask(saved_mask_);
  }

  // A stand-in browser, the desktop's handler for web addresses: keeps the environment and the
  // file-mode mask it was started with.
  void install_browser_recorder() {
    fs::create_directories(home_.path() / "bin");
    recorder_ = home_.path() / "bin" / "browser-recorder";
    const std::string out = (home_.path() / "browser").string();
    // It reads the page it is given, as a browser would, and keeps it with its mode; it stays a
    // second, as a browser would stay, for anyone to look at its argument list, and as long as
    // <out>.hold exists (at most a minute), for a test that must see it.
    std::ofstream(recorder_) << "#!/bin/sh\nsleep 1\ni=0\nwhile [ -e '" << out
                             << ".hold' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                             << "page=\"${1#file://}\"\nprintf '%s' \"$1\" > '" << out
                             << ".arg'\ncat \"$page\" > '" << out
                             << ".page'\nstat -c %a \"$page\" > '" << out
                             << ".page-mode'\numask > '" << out << ".umask'\nenv > '" << out
                             << ".part'\nmv '" << out << ".part' '" << out << ".env'\n";
    fs::permissions(recorder_, fs::perms::owner_all);
    fs::create_directories(home_.path() / "share" / "applications");
    std::ofstream(home_.path() / "share" / "applications" / "browser-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder_.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n";
    fs::create_directories(config_home_);
    std::ofstream(config_home_ / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=browser-recorder.desktop\n"
           "x-scheme-handler/https=browser-recorder.desktop\ntext/html=browser-recorder.desktop\n";
  }

  std::string out() const { return testing::read_file(home_.path() / "stdout"); }
  std::string log_text() const { return testing::read_file(data_dir_ / "logs" / "dravelin.log"); }

  // Starts the program through WebKitWebDriver and opens a session on its page.
  void launch() {
    const fs::path wrapper = home_.path() / "bin" / "dravelin-wrapper";
    std::ofstream(wrapper)
        << "#!/bin/sh\necho $$ > '" << (home_.path() / "pid").string() << "'\nexec '"
        << DRAVELIN_BINARY << "' \"$@\" >>'"
        << (stdout_target_.empty() ? home_.path() / "stdout" : stdout_target_).string() << "' 2>>'"
        << (home_.path() / "stderr").string() << "'\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    port_ = free_port();
    driver_.emplace(std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_)},
                    env_, home_.path() / "driver.log", home_.path() / "driver.log");
    ASSERT_TRUE(
        testing::wait_until([&] { return http(port_, "GET", "/status").has_value(); }, 20s));
    const Json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions",
             {{"binary", wrapper.string()}, {"args", {"--automation"}}}}}}}}};
    const auto created = http(port_, "POST", "/session", capabilities.dump());
    ASSERT_TRUE(created.has_value());
    const Json reply = Json::parse(*created, nullptr, false);
    ASSERT_TRUE(reply.contains("value") && reply["value"].contains("sessionId")) << *created;
    session_ = reply["value"]["sessionId"].get<std::string>();
    ASSERT_TRUE(testing::wait_until(
        [&] {
          return run_script(
                     "return !!(window.__DRAVELIN__ && document.readyState === 'complete');") ==
                 true;
        },
        30s));
    ASSERT_TRUE(
        testing::wait_until([&] { return out().find(kStartedLine) != std::string::npos; }, 20s))
        << out();
  }

  // Runs `script` in the page; its result, or null.
  Json run_script(const std::string& script, const Json& args = Json::array()) {
    const auto reply = http(port_, "POST", "/session/" + session_ + "/execute/sync",
                            Json{{"script", script}, {"args", args}}.dump());
    if (!reply) return nullptr;
    const Json parsed = Json::parse(*reply, nullptr, false);
    return parsed.is_object() && parsed.contains("value") ? parsed["value"] : Json();
  }

  // Runs the asynchronous `script` in the page; the value it hands to its callback, or
  // {"err": text} when the driver gives none.
  Json run_async_script(const std::string& script, const Json& args = Json::array()) {
    const auto reply = http(port_, "POST", "/session/" + session_ + "/execute/async",
                            Json{{"script", script}, {"args", args}}.dump());
    if (!reply) return {{"err", "no reply from the driver"}};
    const Json parsed = Json::parse(*reply, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("value")) return {{"err", *reply}};
    return parsed["value"];
  }

  // Calls a command through the page's bridge: {"ok": value} or {"err": text}.
  Json invoke(const std::string& command, const Json& args = Json::object()) {
    return run_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.__DRAVELIN__.invoke(arguments[0], arguments[1]).then("
        "(value) => done({ok: value === undefined ? null : value}),"
        "(error) => done({err: String(error)}));",
        {command, args});
  }

  // The foreground window's title as detection gives it, reduced in the page to its UTF-8 size
  // and FNV-1a digest ({"ok": {"bytes", "fnv"}} or {"err": text}): under load the driver now
  // and then fails to parse a result that carries a 1 MiB title.
  Json detected_title() {
    return run_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.__DRAVELIN__.invoke('detect_context', {}).then((value) => {"
        "  const bytes = new TextEncoder().encode(value.window_title);"
        "  let fnv = 0x811c9dc5;"
        "  for (const byte of bytes) fnv = Math.imul(fnv ^ byte, 0x01000193) >>> 0;"
        "  done({ok: {bytes: bytes.length, fnv}});"
        "}, (error) => done({err: String(error)}));");
  }

  // The sign-in the account view started: its state and the listener's port, as the page that
  // forwards the browser names them.
  struct SignIn {
    std::string state;
    std::uint16_t port = 0;
  };

  // Presses the enabled button whose text holds `label`, once there is one.
  bool press(const std::string& label) {
    const std::string script =
        "const b = [...document.querySelectorAll('button')].find("
        "(b) => b.textContent.includes(arguments[0]) && !b.disabled);"
        "if (!b) return false; b.click(); return true;";
    return testing::wait_until([&] { return run_script(script, {label}) == true; }, 20s);
  }

  // Goes through the agreement (its body read to the end, both boxes ticked) and past the tour
  // to the account view.
  void open_account_view() {
    ASSERT_TRUE(testing::wait_until(
        [&] {
          return run_script(
                     "const d = document.querySelector('[role=dialog]'); if (!d) return false;"
                     "d.querySelectorAll('input[type=checkbox]').forEach((b) => b.checked || "
                     "b.click());"
                     "d.querySelectorAll('*').forEach((e) => { e.scrollTop = e.scrollHeight;"
                     "e.dispatchEvent(new Event('scroll')); });"
                     "return [...d.querySelectorAll('button')].some("
                     "(b) => b.textContent.includes('I Agree') && !b.disabled);") == true;
        },
        20s));
    ASSERT_TRUE(press("I Agree"));
    ASSERT_TRUE(press("Skip tour"));
    EXPECT_EQ(run_script("location.hash = '#/account'; return true;"), true);
  }

  // The sign-in named by the page the stand-in browser was given to forward it.
  SignIn forwarded_sign_in() {
    const std::string page = testing::read_file(home_.path() / "browser.page");
    std::smatch found;
    if (!std::regex_search(page, found,
                           std::regex(R"(/auth/desktop\?state=([0-9a-f]{32})&amp;port=(\d+))"))) {
      ADD_FAILURE() << "no sign-in address in the forwarding page: " << page;
      return {};
    }
    return {found[1].str(), static_cast<std::uint16_t>(std::stoi(found[2].str()))};
  }

  // Presses the account view's sign-in button; returns once the stand-in browser has read the
  // forwarding page.
  SignIn sign_in_from_account_view() {
    open_account_view();
    EXPECT_TRUE(press("Sign in with Browser"));
    EXPECT_TRUE(testing::wait_until([&] { return fs::exists(home_.path() / "browser.env"); }, 30s))
        << out();
    return forwarded_sign_in();
  }

  // The program's process id, as its wrapper wrote it; 0 when it has not started.
  pid_t program_pid() const {
    const std::string pid = testing::read_file(home_.path() / "pid");
    return pid.empty() ? 0 : static_cast<pid_t>(std::stoi(pid));
  }

  // Ends the program (its own pid: WebKitWebDriver started it) and the driver.
  void stop() {
    if (const auto pid = testing::read_file(home_.path() / "pid"); !pid.empty()) {
      ::kill(std::stoi(pid), SIGKILL);
      fs::remove(home_.path() / "pid");
    }
    driver_.reset();
  }

  testing::Xvfb xvfb_;
  testing::TempDir home_{"dravelin-privacy"};
  fs::path data_home_, data_dir_, cache_dir_, config_home_, recorder_;
  std::map<std::string, std::string> env_;
  std::optional<testing::Child> driver_;
  fs::path stdout_target_;  // where the program's standard output goes; empty: home/stdout
  std::uint16_t port_ = 0;
  std::string session_;
  mode_t saved_mask_ = 022;
};

// After a start, the agreement (which writes the login entry), a detection, a sign-in attempt
// that reaches the browser and a token in the page's local storage, nothing the program wrote
// is open to the group or others; XDG_DATA_HOME, missing before, was made 0700; and the browser
// got the environment and the mask the program was started with.
TEST_F(PrivacyTest, EverythingWrittenStaysPrivateThroughStartDetectionAndSignIn) {
  ASSERT_FALSE(fs::exists(data_home_));
  launch();
  const Json agreed =
      invoke("acknowledge_safety", {{"readAndUnderstood", true}, {"noListedConditions", true}});
  EXPECT_TRUE(agreed.contains("ok")) << agreed.dump();
  TitledWindow window(xvfb_.display());
  window.set_title("notes.txt - Writer");
  const Json detected = invoke("detect_context");
  ASSERT_TRUE(detected.contains("ok")) << detected.dump();
  EXPECT_EQ(detected["ok"]["window_title"], "notes.txt - Writer");

  const Json port = invoke("start_auth_server", {{"state", "0123456789abcdef0123456789abcdef"}});
  ASSERT_TRUE(port.contains("ok") && port["ok"].is_number()) << port.dump();
  const std::string url =
      "https://kestrowen.com/auth/desktop?state=0123456789abcdef0123456789abcdef&port=" +
      std::to_string(port["ok"].get<int>());
  EXPECT_EQ(invoke("plugin:shell|open", {{"path", url}}), Json({{"ok", nullptr}}));
  const fs::path browser_env = home_.path() / "browser.env";
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(browser_env); }, 20s));
  EXPECT_EQ(run_script("localStorage.setItem('dravelin_desktop_token', 'secret-token');"
                       "return localStorage.getItem('dravelin_desktop_token');"),
            "secret-token");
  (void)invoke("stop_auth_server");
  // Local storage reaches its file some time after the page wrote it.
  EXPECT_TRUE(testing::wait_until(
      [&] {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(data_dir_ / "webkit", ec);
             !ec && it != fs::end(it); it.increment(ec)) {
          if (it->path().extension() == ".localstorage") return true;
        }
        return false;
      },
      20s));
  stop();

  EXPECT_EQ(mode_of(data_home_), 0700u);
  const fs::path entry = config_home_ / "autostart" / "dravelin.desktop";
  ASSERT_TRUE(fs::exists(entry));
  for (const fs::path& root :
       {data_dir_, cache_dir_, config_home_ / "autostart", fs::path(entry)}) {
    SCOPED_TRACE(root.string());
    ASSERT_TRUE(fs::exists(root));
    EXPECT_EQ(open_to_others(root), std::vector<std::string>{});
  }
  // The web view's storage and cache are in our folders, not in ones named after the program.
  EXPECT_GT(count_files(data_dir_ / "webkit"), 0u);
  EXPECT_GT(count_files(cache_dir_ / "webkit"), 0u);
  EXPECT_FALSE(fs::exists(data_home_ / "dravelin"));
  EXPECT_FALSE(fs::exists(home_.path() / "cache" / "dravelin"));

  const std::string env = "\n" + testing::read_file(browser_env);
  for (const char* tuning : {"\nJSC_", "\nWEBKIT_DISABLE_DMABUF_RENDERER=",
                             "\nWEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=", "\nDESKTOP_STARTUP_ID="}) {
    EXPECT_EQ(env.find(tuning), std::string::npos) << tuning << env;
  }
  EXPECT_NE(env.find("\nXDG_CONFIG_HOME=" + config_home_.string() + "\n"), std::string::npos);
  EXPECT_EQ(testing::read_file(home_.path() / "browser.umask"), "0022\n");
}

// Each hostile title gives one escaped line (no control byte, no forged line) in the log file and
// on standard output, the log stays within its cap, and detection still sees the whole title.
TEST_F(PrivacyTest, HostileTitlesMakeOneEscapedLineEachAndTheLogKeepsItsCap) {
  struct Case {
    const char* name;
    std::string title;
  };
  // The window reader trims white space (the line separator among it) at both ends and reads at
  // most 1 MiB of a title: each title here ends in plain text and is at most that long.
  const Case cases[] = {
      {"forged line", "row0 \n[2001-01-01][00:00:00][dravelin_lib][INFO] forged"},
      {"carriage return", "row1 \r[2001-01-01][00:00:00][dravelin_lib][INFO] forged\r\nend"},
      {"terminal escapes", "row2 \x1B[2J\x1B]0;owned\x07\x1B[31mred\x07"},
      {"C1 controls, DEL, line separator",
       "row3 \xC2\x9B"
       "31m\xC2\x85\x7F\xE2\x80\xA8"
       "end"},
      {"1 MiB", "row4 " + std::string((1 << 20) - 5, 'm')},
      {"bidi controls and marks",
       "row5 \xE2\x80\xAE"
       "gpj.exe\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C\xEF\xBB\xBF"
       "end"},
      {"invalid UTF-8", "row6 \xFF\xC3(\xE2\x82 end"},
  };
  constexpr int kRows = 7;
  launch();
  TitledWindow window(xvfb_.display());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.set_title(c.title);
    const Json detected = detected_title();
    ASSERT_TRUE(detected.contains("ok")) << detected.dump().substr(0, 300) << "\n"
                                         << lines_with(out(), "reloading the interface");
    // Detection sees bytes that are not UTF-8 as U+FFFD; the log shows them as they are.
    const std::string seen =
        c.title.starts_with("row6") ? "row6 \xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD end" : c.title;
    EXPECT_EQ(detected["ok"]["bytes"], seen.size());
    EXPECT_EQ(detected["ok"]["fnv"], fnv1a(seen));
  }
  ASSERT_TRUE(testing::wait_until(
      [&] { return log_text().find("title=row6 ") != std::string::npos; }, 10s));
  stop();

  const std::regex line_form(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[dravelin_lib[a-z_:]*\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*)");
  for (const auto& [name, text] : {std::pair{"log file", log_text()}, std::pair{"stdout", out()}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(has_control_byte(text));
    EXPECT_FALSE(testing::has_reordering_character(text));
    std::map<std::string, int> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      EXPECT_TRUE(std::regex_match(line, line_form)) << line.substr(0, 200);
      EXPECT_FALSE(line.starts_with("[2001-01-01]")) << line;
      for (int row = 0; row < kRows; ++row) {
        const std::string tag = "title=row" + std::to_string(row) + " ";
        if (line.find(tag) == std::string::npos) continue;
        ++rows[tag];
        // The forged text stays inside the window's own line, after its tag.
        EXPECT_NE(line.find("[dravelin:audio] active window: app="), std::string::npos) << line;
      }
    }
    for (int row = 0; row < kRows; ++row) {
      EXPECT_GE(rows["title=row" + std::to_string(row) + " "], 1) << row;
    }
    EXPECT_NE(text.find("title=row0 \\n[2001-01-01][00:00:00][dravelin_lib][INFO] forged"),
              std::string::npos);
    EXPECT_NE(text.find("title=row2 \\u{1b}[2J\\u{1b}]0;owned\\u{7}\\u{1b}[31mred\\u{7}"),
              std::string::npos);
    EXPECT_NE(text.find("title=row3 \\u{9b}31m\\u{85}\\u{7f}\\u{2028}end"), std::string::npos);
    EXPECT_NE(text.find("\xE2\x80\xA6[cut from 1048576 bytes]"), std::string::npos);
    EXPECT_NE(
        text.find("title=row5 \\u{202e}gpj.exe\\u{2066}x\\u{2069}\\u{200f}\\u{61c}\\u{feff}end"),
        std::string::npos);
    EXPECT_NE(text.find("title=row6 \\xff\\xc3(\\xe2\\x82 end"), std::string::npos);
  }
  EXPECT_LE(fs::file_size(data_dir_ / "logs" / "dravelin.log"), kLogCap);
  if (fs::exists(data_dir_ / "logs" / "dravelin.1.log")) {
    EXPECT_LE(fs::file_size(data_dir_ / "logs" / "dravelin.1.log"), kLogCap);
  }
}

// What an older version left (a data folder and files readable by all, the web view's storage
// in a folder named after the program, a login entry 0644) and links planted at the logs' names
// are tightened, moved and replaced at start, and what the links pointed at is left untouched.
TEST_F(PrivacyTest, LeftoversOfAnOlderVersionAreTightenedMovedAndNeverWrittenThrough) {
  fs::create_directories(data_dir_ / "logs");
  fs::create_directories(data_home_ / "dravelin" / "storage");
  std::ofstream(data_home_ / "dravelin" / "storage" / "token-store") << "token";
  fs::create_directories(config_home_ / "autostart");
  std::ofstream(config_home_ / "autostart" / "dravelin.desktop") << "[Desktop Entry]\n";
  const fs::path victim = home_.path() / "victim";
  std::ofstream(victim) << "keep me\n";
  fs::create_symlink(victim, data_dir_ / "logs" / "dravelin.log");
  fs::create_symlink(victim, data_dir_ / "dravelin-diag.log");
  for (const fs::path& loose : {data_home_, data_dir_, data_dir_ / "logs", data_home_ / "dravelin",
                                data_home_ / "dravelin" / "storage"}) {
    ::chmod(loose.c_str(), 0755);
  }
  for (const fs::path& loose : {data_home_ / "dravelin" / "storage" / "token-store",
                                config_home_ / "autostart" / "dravelin.desktop", victim}) {
    ::chmod(loose.c_str(), 0644);
  }

  testing::Child program({DRAVELIN_BINARY}, env_, home_.path() / "stdout", home_.path() / "stderr");
  ASSERT_TRUE(
      testing::wait_until([&] { return out().find(kStartedLine) != std::string::npos; }, 20s))
      << out();
  program.kill();

  EXPECT_EQ(testing::read_file(victim), "keep me\n");
  EXPECT_EQ(mode_of(victim), 0644u);
  EXPECT_FALSE(fs::is_symlink(data_dir_ / "logs" / "dravelin.log"));
  EXPECT_FALSE(fs::is_symlink(data_dir_ / "dravelin-diag.log"));
  EXPECT_TRUE(testing::read_file(data_dir_ / "dravelin-diag.log").starts_with("=== Dravelin v"));
  EXPECT_EQ(testing::read_file(data_dir_ / "webkit" / "storage" / "token-store"), "token");
  EXPECT_FALSE(fs::exists(data_home_ / "dravelin"));
  EXPECT_EQ(open_to_others(data_dir_), std::vector<std::string>{});
  EXPECT_EQ(mode_of(config_home_ / "autostart" / "dravelin.desktop"), 0600u);
  // XDG_DATA_HOME itself is the user's folder, not the program's: it keeps its mode.
  EXPECT_EQ(mode_of(data_home_), 0755u);

  const std::string text = log_text();
  for (const std::string& line :
       {"[dravelin_lib][WARN] [dravelin:startup] " +
            (data_dir_ / "logs" / "dravelin.log").string() +
            " was a link or not a plain file of ours: replaced by a new file",
        "[dravelin_lib::audio][WARN] [dravelin:audio] " +
            (data_dir_ / "dravelin-diag.log").string() +
            " was a link or not a plain file of ours: replaced by a new file",
        "[dravelin_lib][INFO] [dravelin:startup] moved the web view's storage from " +
            (data_home_ / "dravelin").string() + " to " + (data_dir_ / "webkit").string(),
        std::string("files and folders readable by their user only")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// Reads the argument list of every process on the machine, over and over, from construction
// to destruction, and keeps each one it saw (NULs as spaces).
class ArgumentListWatcher {
 public:
  ArgumentListWatcher() : thread_([this] { watch(); }) {}
  ~ArgumentListWatcher() {
    watching_ = false;
    thread_.join();
  }
  ArgumentListWatcher(const ArgumentListWatcher&) = delete;
  ArgumentListWatcher& operator=(const ArgumentListWatcher&) = delete;

  int rounds() const { return rounds_; }
  // The argument lists seen so far that hold `text`.
  std::vector<std::string> holding(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : seen_) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  void watch() {
    while (watching_) {
      std::vector<std::string> lines;
      std::error_code ec;
      for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
           it.increment(ec)) {
        std::string line = testing::read_file(it->path() / "cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (!line.empty()) lines.push_back(std::move(line));
      }
      {
        std::lock_guard lock(mutex_);
        seen_.insert(lines.begin(), lines.end());
      }
      ++rounds_;
      std::this_thread::sleep_for(5ms);
    }
  }

  std::atomic<bool> watching_{true};
  std::atomic<int> rounds_{0};
  std::mutex mutex_;
  std::set<std::string> seen_;
  std::thread thread_;  // last: starts once the rest is ready
};

// A sign-in started by the account view's own button, as another user of the machine would
// watch it: no process's argument list ever holds the state (the browser gets a private page
// that forwards it); once the page has stopped the attempt (the view is left), the listener
// still holds its port 2 s and 70 s later, and a late callback with the right state gets the
// "finished" page and hands over no token.
TEST_F(PrivacyTest, ASignInKeepsItsStateOffEveryArgumentListAndItsPortAfterThePageStops) {
  launch();
  ArgumentListWatcher watcher;

  open_account_view();
  // The browser stays until the watcher has seen its argument list.
  const fs::path browser = home_.path() / "browser";
  std::ofstream(browser.string() + ".hold").close();
  ASSERT_TRUE(press("Sign in with Browser"));

  ASSERT_TRUE(
      testing::wait_until([&] { return !watcher.holding(recorder_.string()).empty(); }, 30s))
      << out();
  const int seen_at = watcher.rounds();
  ASSERT_TRUE(testing::wait_until([&] { return watcher.rounds() >= seen_at + 3; }, 20s));
  fs::remove(browser.string() + ".hold");
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(browser.string() + ".env"); }, 30s))
      << out();
  // What the watcher saw is the browser's argument list, which names the forwarding page, and
  // no argument list held the state.
  const std::string forwarding_page = testing::read_file(browser.string() + ".arg");
  EXPECT_NE(forwarding_page.find(data_dir_.string() + "/open/"), std::string::npos)
      << forwarding_page;
  EXPECT_THAT(
      watcher.holding(recorder_.string()),
      ::testing::Contains(::testing::HasSubstr(recorder_.string() + " " + forwarding_page)));
  EXPECT_EQ(watcher.holding("state="), std::vector<std::string>{});
  const auto [state, port] = forwarded_sign_in();
  ASSERT_NE(port, 0);
  EXPECT_EQ(testing::read_file(browser.string() + ".page-mode"), "600\n");
  // The page gives up on the attempt.
  EXPECT_EQ(run_script("location.hash = '#/tray'; return true;"), true);
  ASSERT_TRUE(testing::wait_until(
      [&] {
        return log_text().find("[dravelin:auth] Loopback server stopped") != std::string::npos;
      },
      20s));
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(watcher.holding(state), std::vector<std::string>{});
  EXPECT_EQ(watcher.holding("state="), std::vector<std::string>{});

  for (const auto after : {2s, 70s}) {
    SCOPED_TRACE(after.count());
    std::this_thread::sleep_until(stopped + after);
    EXPECT_FALSE(auth_server::testing::port_can_be_taken(port));
  }
  EXPECT_TRUE(auth_server::testing::exchange(
                  port, "GET /callback?token=late.token.x&state=" + state + " HTTP/1.1\r\n\r\n")
                  .starts_with("HTTP/1.1 410 Gone\r\n"));
  EXPECT_EQ(invoke("poll_auth_server"), Json({{"err", "No auth server running"}}));
  EXPECT_EQ(log_text().find("callback: token_len"), std::string::npos) << log_text();
}

// Whether process `pid` has ended (gone, or a zombie waiting for its parent).
bool has_ended(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto state_at = stat.rfind(") ");
  return stat.empty() || (state_at != std::string::npos && stat[state_at + 2] == 'Z');
}

// Whether `text` holds 8 or more hexadecimal digits of `state` in a row.
bool holds_part_of(const std::string& text, const std::string& state) {
  for (std::size_t at = 0; at + 8 <= state.size(); ++at) {
    if (text.find(state.substr(at, 8)) != std::string::npos) return true;
  }
  return false;
}

// The process ids of the live children of this process whose argument list begins with `argv1`
// after the program's path, and whose name in the process list is `name`.
std::vector<pid_t> children_named(const std::string& name, const std::string& argv1) {
  std::vector<pid_t> found;
  for (const testing::LiveChild& child : testing::live_children_of(::getpid())) {
    const std::string cmdline =
        testing::read_file("/proc/" + std::to_string(child.pid) + "/cmdline");
    const auto first_end = cmdline.find('\0');
    if (child.name == name && first_end != std::string::npos &&
        cmdline.compare(first_end + 1, argv1.size() + 1, argv1 + '\0') == 0) {
      found.push_back(child.pid);
    }
  }
  return found;
}

// The forwarding pages left in `dir`.
std::vector<std::string> pages_in(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) found.push_back(entry.path().string());
  return found;
}

// This test process as the subreaper of its descendants for one test: the keeper outlives its
// parent, and the test gets it back to reap. The setting goes with the test.
class Subreaper {
 public:
  Subreaper() { ok_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// A pipe in place of the program's standard output: drained into home/stdout until stop_reading,
// then filled to the brim, so the program's next write there blocks as it does when a reader
// (a terminal's pager, a launcher's log reader) stops reading.
class StuckOutput {
 public:
  StuckOutput(const fs::path& fifo, const fs::path& copy) : copy_(copy) {
    if (::mkfifo(fifo.c_str(), 0600) != 0) return;
    // Both ends in one descriptor: the program's open for writing never waits for a reader.
    fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    reader_ = std::thread([this] {
      std::ofstream out(copy_, std::ios::binary | std::ios::app);
      char buffer[4096];
      while (!stop_) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) out.write(buffer, got).flush();
      }
    });
  }
  StuckOutput(const StuckOutput&) = delete;
  StuckOutput& operator=(const StuckOutput&) = delete;
  ~StuckOutput() {
    stop_reading();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Stops reading and fills the pipe: returns whether it is full.
  bool stop_reading() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ < 0) return false;
    const std::string chunk(4096, '.');
    while (::write(fd_, chunk.data(), chunk.size()) > 0) {
    }
    while (::write(fd_, ".", 1) == 1) {
    }
    return errno == EAGAIN;
  }

 private:
  fs::path copy_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// A sign-in started from the account view, then the program ends while the browser may still
// call back, by each way the program can see: the port passes to a keeper of the program's own
// (shown under the program's name), so 2 s after the end no other socket can bind it on either
// loopback address and a late callback with the real state is only told the sign-in is over; no
// forwarding page (it holds the state) is left; a new start meanwhile works, removes a page an
// unseen end left, and its sign-in takes another port; at the end of the hold (shortened here) the
// keeper ends with 0 and nothing listens on the port. Neither the log nor standard output ever
// holds a part of the state, after a wrong guess and the right callback alike.
class SignInHoldTest : public PrivacyTest {
 protected:
  enum class End : std::uint8_t {
    kTrayQuit,
    kSigterm,
    kDisplayEnds,                  // the X server goes, as at the end of the session
    kSigtermTwiceWithStuckOutput,  // its standard output a pipe nobody reads any more
  };

  void end_inside_the_hold(End end, bool start_again) {
    // Long enough that no slow start between the sign-in and the checks after the end sees it
    // run out; the keeper's own end is waited for, not timed.
    env_["DRAVELIN_SIGN_IN_HOLD_MS"] = "45000";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    const Subreaper subreaper;
    ASSERT_TRUE(subreaper.ok());
    std::optional<testing::Child> trayer;
    if (end == End::kTrayQuit) trayer.emplace(testing::start_tray_host());
    std::optional<StuckOutput> output;
    if (end == End::kSigtermTwiceWithStuckOutput) {
      stdout_target_ = home_.path() / "stdout.fifo";
      output.emplace(stdout_target_, home_.path() / "stdout");
      ASSERT_TRUE(output->ok());
    }
    launch();
    const SignIn sign_in = sign_in_from_account_view();
    ASSERT_NE(sign_in.port, 0);
    std::string wrong = sign_in.state;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_TRUE(auth_server::testing::exchange(
                    sign_in.port, "GET /callback?token=guess&state=" + wrong + " HTTP/1.1\r\n\r\n")
                    .starts_with("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_TRUE(auth_server::testing::exchange(
                    sign_in.port,
                    "GET /callback?token=real.token&state=" + sign_in.state + " HTTP/1.1\r\n\r\n")
                    .starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_FALSE(pages_in(data_dir_ / "open").empty()) << "no forwarding page to remove";

    const pid_t program = program_pid();
    ASSERT_GT(program, 0);
    std::chrono::steady_clock::time_point ended;
    switch (end) {
      case End::kTrayQuit: {
        const auto icon = testing::wait_for_tray_icon("dravelin");
        ASSERT_TRUE(icon.has_value());
        testing::click(*icon, 3);
        ASSERT_TRUE(testing::wait_until(
            [&] { return testing::visible_windows("dravelin").size() > 1; }, 30s));
        testing::key("Up");
        testing::key("Return");
        break;
      }
      case End::kSigterm:
        ::kill(program, SIGTERM);
        break;
      case End::kDisplayEnds:
        xvfb_.stop();
        break;
      case End::kSigtermTwiceWithStuckOutput: {
        ASSERT_TRUE(output->stop_reading());
        ::kill(program, SIGTERM);
        std::this_thread::sleep_for(2s);
        ::kill(program, SIGTERM);
        const auto second = std::chrono::steady_clock::now();
        EXPECT_TRUE(testing::wait_until([&] { return has_ended(program); }, 3s))
            << "still running 3 s after the second SIGTERM";
        EXPECT_LE(std::chrono::steady_clock::now() - second, 3s);
        break;
      }
    }
    ASSERT_TRUE(testing::wait_until([&] { return has_ended(program); }, 60s)) << out();
    ended = std::chrono::steady_clock::now();

    // The keeper: the only child of the test (its subreaper) started as one, under the program's
    // name. A program whose output is stuck may not get to log its line about it.
    pid_t keeper = 0;
    EXPECT_TRUE(testing::wait_until(
        [&] {
          const auto keepers = children_named("dravelin", "--keep-sign-in-ports");
          if (keepers.size() == 1) keeper = keepers[0];
          return keepers.size() == 1;
        },
        10s))
        << "no keeper";
    if (keeper != 0 && end != End::kSigtermTwiceWithStuckOutput) {
      const std::string log = log_text();
      EXPECT_TRUE(
          std::regex_search(log, std::regex("sign-in port " + std::to_string(sign_in.port) +
                                            R"( stays held for \d+ s after exit \(process )" +
                                            std::to_string(keeper) + R"(\))")))
          << log;
    }
    EXPECT_EQ(pages_in(data_dir_ / "open"), std::vector<std::string>{});

    std::this_thread::sleep_until(ended + 2s);
    EXPECT_FALSE(auth_server::testing::port_can_be_taken(sign_in.port));
    for (const char* address : {"127.0.0.1", "::1"}) {
      if (std::string_view(address) == "::1" && !auth_server::testing::has_ipv6_loopback()) {
        continue;
      }
      SCOPED_TRACE(address);
      EXPECT_TRUE(auth_server::testing::exchange(
                      sign_in.port,
                      "GET /callback?token=late.token&state=" + sign_in.state + " HTTP/1.1\r\n\r\n",
                      address)
                      .starts_with("HTTP/1.1 410 Gone\r\n"));
    }

    if (start_again) {
      // A page that a run ended unseen (SIGKILL, a crash) left goes at the next start.
      const fs::path left = data_dir_ / "open" / "open-Left01.html";
      std::ofstream(left) << "<meta http-equiv=\"refresh\" content=\"0; url=https://x/\">";
      driver_.reset();
      launch();
      EXPECT_FALSE(fs::exists(left));
      const Json port =
          invoke("start_auth_server", {{"state", "0123456789abcdef0123456789abcdef"}});
      ASSERT_TRUE(port.contains("ok") && port["ok"].is_number()) << port.dump();
      EXPECT_NE(port["ok"].get<int>(), sign_in.port);
      stop();
    }

    // The keeper ends with its hold, and nothing listens on the port any more. (Past the first
    // two ends it is ended as its user may end it, to keep the test short.)
    ASSERT_NE(keeper, 0);
    const bool hold_ends = end == End::kTrayQuit || end == End::kSigterm;
    if (!hold_ends) ::kill(keeper, SIGTERM);
    int status = -1;
    ASSERT_TRUE(
        testing::wait_until([&] { return ::waitpid(keeper, &status, WNOHANG) == keeper; }, 120s));
    if (hold_ends) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
    EXPECT_TRUE(auth_server::testing::nothing_listens(sign_in.port));

    output.reset();
    const std::string everything = log_text() +
                                   testing::read_file(data_dir_ / "logs" / "dravelin.1.log") +
                                   out() + testing::read_file(home_.path() / "stderr");
    EXPECT_NE(everything.find("callback: token_len=10 state=matches"), std::string::npos);
    EXPECT_NE(everything.find("callback: token_len=5 state=mismatch"), std::string::npos);
    EXPECT_FALSE(holds_part_of(everything, sign_in.state)) << lines_with(everything, "callback");
  }
};

TEST_F(SignInHoldTest, AQuitFromTheTrayPassesThePortToTheKeeper) {
  end_inside_the_hold(End::kTrayQuit, false);
}

TEST_F(SignInHoldTest, SigtermPassesThePortToTheKeeperAndANewStartTakesAnotherPort) {
  end_inside_the_hold(End::kSigterm, true);
}

TEST_F(SignInHoldTest, TheDisplaysEndPassesThePortToTheKeeper) {
  end_inside_the_hold(End::kDisplayEnds, false);
}

TEST_F(SignInHoldTest, ASecondSigtermEndsAProgramStuckOnItsOutputAndThePortStaysHeld) {
  end_inside_the_hold(End::kSigtermTwiceWithStuckOutput, false);
}

}  // namespace
}  // namespace dravelin::app
