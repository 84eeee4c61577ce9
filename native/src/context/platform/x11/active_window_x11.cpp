// Foreground-window reader for X11, on an XCB connection of its own: the root's
// _NET_ACTIVE_WINDOW, the window's _NET_WM_NAME (or WM_NAME) and _NET_WM_PID, then the
// executable from /proc. XCB reports errors per request, so no process-wide error handler is
// installed (one would clash with the toolkit's).
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/locked.h"
#include "common/utf8.h"
#include "context/detector.h"
#include "context/platform/active_window.h"
#include "context/platform/window_names.h"

namespace dravelin::platform {
namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Makes the bytes valid UTF-8, replacing each ill-formed sequence with U+FFFD.
icu::UnicodeString decode_utf8(std::string_view bytes) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Removes Unicode White_Space characters from both ends.
icu::UnicodeString trim_white_space(const icu::UnicodeString& text) {
  int32_t begin = 0;
  int32_t end = text.length();
  while (begin < end) {
    const UChar32 c = text.char32At(begin);
    if (!u_isUWhiteSpace(c)) break;
    begin += U16_LENGTH(c);
  }
  while (end > begin) {
    const int32_t last = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(last))) break;
    end = last;
  }
  return icu::UnicodeString(text, begin, end - begin);
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char byte : bytes) utf8::append(out, static_cast<unsigned char>(byte));
  return out;
}

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data());
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// One property read. Absent `ok` means the request failed (for a window: it is gone).
struct Property {
  bool ok = false;
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0;
  std::string bytes;
};

Property get_property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                      xcb_atom_t type) {
  Property result;
  if (property == XCB_ATOM_NONE) {
    result.ok = true;
    return result;
  }
  // Up to 1 MiB of property data; titles are far shorter.
  auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1u << 18);
  xcb_generic_error_t* raw_error = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &raw_error));
  Reply<xcb_generic_error_t> error(raw_error);
  if (!reply || error) return result;
  result.ok = true;
  result.type = reply->type;
  result.format = reply->format;
  const int length = xcb_get_property_value_length(reply.get());
  if (length > 0) {
    result.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                        static_cast<std::size_t>(length));
  }
  return result;
}

std::optional<uint32_t> first_card32(const Property& property) {
  if (!property.ok || property.format != 32 || property.bytes.size() < 4) return std::nullopt;
  uint32_t value = 0;
  std::copy_n(property.bytes.data(), 4, reinterpret_cast<char*>(&value));
  return value;
}

std::optional<std::string> read_link(const std::string& path) {
  std::array<char, 4096> buffer{};
  const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The executable's base name of process `pid`, or nothing when it cannot be read.
std::optional<std::string> process_name(uint32_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  if (auto target = read_link(proc + "/exe")) {
    const auto slash = target->rfind('/');
    std::string base = slash == std::string::npos ? *target : target->substr(slash + 1);
    if (!base.empty()) return base;
  }
  std::ifstream comm(proc + "/comm");
  std::string name;
  if (comm && std::getline(comm, name) && !name.empty()) return name;
  return std::nullopt;
}

// Lower-cased file name of this program's executable without its last extension; empty when
// the path cannot be determined.
std::string own_executable_name() {
  auto path = read_link("/proc/self/exe");
  if (!path) return "";
  return to_lower_unicode(executable_stem<char>(*path));
}

// The reader's connection, kept open between readings: a new one every few seconds costs a
// socket, the authentication exchange, the server's setup block and four atom lookups, which
// was most of a reading. It is tied to the display it was opened for, so a changed DISPLAY
// opens another, and it is dropped once the server has broken it.
struct Session {
  std::string display;
  Connection connection;
  xcb_window_t root = XCB_WINDOW_NONE;
  xcb_atom_t active_window = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
  xcb_atom_t net_wm_pid = XCB_ATOM_NONE;
};

Locked<std::optional<Session>>& kept_session() {
  static Locked<std::optional<Session>> session;
  return session;
}

std::string display_name() {
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

std::optional<Session> open_session(const std::string& display) {
  Session session;
  session.display = display;
  session.connection.reset(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr));
  xcb_connection_t* c = session.connection.get();
  if (xcb_connection_has_error(c)) return std::nullopt;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  if (screens.rem == 0) return std::nullopt;
  // _NET_ACTIVE_WINDOW is kept on the first root by every EWMH window manager.
  session.root = screens.data->root;
  // Atoms live as long as the server, so one lookup serves every reading on this connection.
  session.active_window = intern(c, "_NET_ACTIVE_WINDOW");
  session.net_wm_name = intern(c, "_NET_WM_NAME");
  session.utf8_string = intern(c, "UTF8_STRING");
  session.net_wm_pid = intern(c, "_NET_WM_PID");
  if (xcb_connection_has_error(c)) return std::nullopt;
  return session;
}

// What the server says about the foreground window: its raw title and its process id (0 when
// it has none).
struct WindowFacts {
  std::string raw_title;
  uint32_t pid = 0;
};

std::optional<WindowFacts> read_window(const Session& session) {
  xcb_connection_t* c = session.connection.get();
  const auto active =
      first_card32(get_property(c, session.root, session.active_window, XCB_ATOM_WINDOW));
  if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
  const xcb_window_t window = *active;

  // Title: _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1 when typed STRING).
  Property title_property = get_property(c, window, session.net_wm_name, session.utf8_string);
  if (!title_property.ok) return std::nullopt;
  WindowFacts facts;
  facts.raw_title = std::move(title_property.bytes);
  if (facts.raw_title.empty()) {
    Property legacy = get_property(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
    if (!legacy.ok) return std::nullopt;
    facts.raw_title = legacy.type == XCB_ATOM_STRING ? latin1_to_utf8(legacy.bytes) : legacy.bytes;
  }
  Property pid_property = get_property(c, window, session.net_wm_pid, XCB_ATOM_CARDINAL);
  if (!pid_property.ok) return std::nullopt;
  facts.pid = first_card32(pid_property).value_or(0);
  return facts;
}

// One reading on the kept connection. A kept connection that turns out broken (the server
// went away or restarted) is replaced and the reading tried once more, so a restarted server
// costs no reading; a fresh connection that fails means there is no display.
std::optional<WindowFacts> read_foreground() {
  auto session = kept_session().lock();
  const std::string display = display_name();
  if (*session && (*session)->display != display) session->reset();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool fresh = !*session;
    if (fresh) {
      *session = open_session(display);
      if (!*session) return std::nullopt;
    }
    std::optional<WindowFacts> facts = read_window(**session);
    if (!xcb_connection_has_error((*session)->connection.get())) return facts;
    session->reset();
    if (fresh) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::expected<ActiveWindow, std::string> get_active_window() {
  const std::optional<WindowFacts> facts = read_foreground();
  if (!facts) return std::unexpected(kNoForegroundWindow);
  ActiveWindow result;
  result.window_title = facts->raw_title.empty()
                            ? "Unknown"
                            : to_utf8(trim_white_space(decode_utf8(facts->raw_title)));
  result.raw_title = facts->raw_title;
  const uint32_t pid = facts->pid;

  if (pid == 0) {
    result.app_name = "Unknown";
  } else if (auto name = process_name(pid)) {
    result.app_name = strip_exe_suffix<char>(to_utf8(decode_utf8(*name)));
  } else {
    result.app_name = "PID:" + std::to_string(pid);
  }

  const std::string own = own_executable_name();
  if (is_own_window<char>(to_lower_unicode(result.app_name), to_lower_unicode(result.window_title),
                          own)) {
    return std::unexpected(kOwnWindowIsForeground);
  }
  return result;
}

}  // namespace dravelin::platform
