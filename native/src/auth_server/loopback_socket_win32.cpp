// Windows Sockets backend of the loopback sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "auth_server/held_ports.h"
#include "auth_server/loopback_socket.h"

namespace dravelin::auth_server {
namespace {

// Windows Sockets is started once for the process and never torn down.
void ensure_winsock() {
  // open() runs this each time and may be called from any thread; call_once makes a second caller
  // wait until the first has finished the start.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string error_text(int err) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast of a pointer to the pointer. `text` stays null when the system has no message for `err`;
  // otherwise LocalFree must release it.
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out = text ? text : "unknown error";
  if (text) LocalFree(text);
  // System messages end in a line break, which would split the number from its text in the log.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  return out + " (os error " + std::to_string(err) + ")";
}

SOCKET sock_of(std::intptr_t handle) {
  return static_cast<SOCKET>(handle);
}
// The same bits as INVALID_SOCKET, so a handle survives the casts between SOCKET and std::intptr_t
// in both directions.
constexpr std::intptr_t kNone = -1;

// A peer as "127.0.0.1:54321" or "[::1]:54321".
std::string peer_text(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET6) {
    const auto& addr = reinterpret_cast<const sockaddr_in6&>(peer);
    inet_ntop(AF_INET6, &addr.sin6_addr, text, sizeof text);
    // The brackets keep the colons of the address apart from the one before the port.
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(addr.sin6_port));
  }
  const auto& addr = reinterpret_cast<const sockaddr_in&>(peer);
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), peer_(std::move(other.peer_)) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
  // Without this check a self-move would close the very socket it is meant to keep.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
    peer_ = std::move(other.peer_);
  }
  return *this;
}

LoopbackConnection::~LoopbackConnection() {
  close();
}

void LoopbackConnection::close() {
  // The handle is cleared as it is closed, so the destructor after an explicit close() does not
  // close a number that may by then belong to another socket.
  if (handle_ != kNone) closesocket(sock_of(std::exchange(handle_, kNone)));
}

ReceiveResult LoopbackConnection::receive_available(char* buffer, std::size_t size) {
  if (handle_ == kNone) return {ReceiveStatus::kEnded, 0};
  // A recv of 0 bytes could return 0, which below would read as the peer having closed.
  if (size == 0) return {ReceiveStatus::kWouldBlock, 0};
  const int got =
      recv(sock_of(handle_), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  if (got > 0) return {ReceiveStatus::kData, static_cast<std::size_t>(got)};
  if (got < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return {ReceiveStatus::kWouldBlock, 0};
  // Both an orderly close (0) and any error other than "nothing yet" end up here.
  return {ReceiveStatus::kEnded, 0};
}

void LoopbackConnection::send_all(std::string_view bytes) {
  while (handle_ != kNone && !bytes.empty()) {
    const int sent = send(sock_of(handle_), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return;
    // send may take only part: with 1000 bytes offered and 600 taken, the next round offers the
    // last 400.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// The hold entry travels with the sockets. If the source kept its id, its destructor would
// withdraw the hold of a listener that is still open.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : handles_(std::exchange(other.handles_, {kNone, kNone})),
      port_(other.port_),
      hold_id_(std::exchange(other.hold_id_, 0)),
      next_(other.next_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    handles_ = std::exchange(other.handles_, {kNone, kNone});
    port_ = other.port_;
    hold_id_ = std::exchange(other.hold_id_, 0);
    next_ = other.next_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  close();
}

void LoopbackListener::close() {
  // Before the sockets close, so that the held ports never list a closed handle. The id becomes 0,
  // so the entry is not removed twice.
  held_ports::remove(std::exchange(hold_id_, 0));
  for (std::intptr_t& handle : handles_) {
    if (handle != kNone) closesocket(sock_of(std::exchange(handle, kNone)));
  }
}

namespace {

// A listening socket on `family`'s loopback address at `port` (0: the system chooses), or the
// error of the step that failed.
struct Bound {
  SOCKET socket = INVALID_SOCKET;
  int err = 0;
};

Bound bind_loopback(int family, std::uint16_t port) {
  const SOCKET s = socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return {s, WSAGetLastError()};
  const auto fail = [s] {
    // Read before closesocket, which may replace the thread's last error.
    const int err = WSAGetLastError();
    closesocket(s);
    return Bound{INVALID_SOCKET, err};
  };
  // Without it, another program's socket that asks to reuse the address may bind the same port
  // and receive the browser's redirect in our place.
  BOOL exclusive = TRUE;
  // This option and IPV6_V6ONLY below must be set before bind, where they take effect.
  if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive) != 0) {
    return fail();
  }
  sockaddr_storage storage{};
  int size = 0;
  if (family == AF_INET6) {
    DWORD v6_only = 1;  // ::1 alone: the IPv4 side is its own socket
    if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6_only),
                   sizeof v6_only) != 0) {
      return fail();
    }
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_addr = in6addr_loopback;
    addr->sin6_port = htons(port);
    size = sizeof(sockaddr_in6);
  } else {
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr->sin_port = htons(port);
    size = sizeof(sockaddr_in);
  }
  if (bind(s, reinterpret_cast<const sockaddr*>(&storage), size) != 0 || listen(s, 128) != 0) {
    return fail();
  }
  return {s, 0};
}

bool no_ipv6_loopback(int err) {
  return err == WSAEAFNOSUPPORT || err == WSAEADDRNOTAVAIL || err == WSAEPROTONOSUPPORT;
}

constexpr int kPortTries = 32;

}  // namespace

std::expected<LoopbackListener, std::string> LoopbackListener::open(std::uint16_t first_port) {
  ensure_winsock();
  int in_use = WSAEADDRINUSE;
  std::vector<LoopbackListener> passed_over;  // ports taken on ::1, kept until the end
  for (int attempt = 0; attempt < kPortTries; ++attempt) {
    // open(50000) tries 50000 once and then 0, a port of the system's choice, for the remaining 31
    // attempts.
    const std::uint16_t wanted = attempt == 0 ? first_port : 0;
    const Bound v4 = bind_loopback(AF_INET, wanted);
    if (v4.socket == INVALID_SOCKET) {
      // Windows may report a port that another socket holds exclusively as WSAEACCES instead of
      // WSAEADDRINUSE, so both count as taken, here and on ::1.
      if (wanted != 0 && (v4.err == WSAEADDRINUSE || v4.err == WSAEACCES)) continue;
      return std::unexpected("bind loopback: " + error_text(v4.err));
    }
    LoopbackListener listener;
    // From here the listener owns the socket, and every early return below closes it through the
    // destructor.
    listener.handles_[0] = static_cast<std::intptr_t>(v4.socket);

    sockaddr_in bound{};
    int len = sizeof bound;
    if (getsockname(v4.socket, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
      return std::unexpected("get port: " + error_text(WSAGetLastError()));
    }
    listener.port_ = ntohs(bound.sin_port);

    const Bound v6 = bind_loopback(AF_INET6, listener.port_);
    if (v6.socket == INVALID_SOCKET && (v6.err == WSAEADDRINUSE || v6.err == WSAEACCES)) {
      in_use = v6.err;
      passed_over.push_back(std::move(listener));
      continue;
    }
    if (v6.socket == INVALID_SOCKET && !no_ipv6_loopback(v6.err)) {
      return std::unexpected("bind loopback: " + error_text(v6.err));
    }
    if (v6.socket != INVALID_SOCKET) listener.handles_[1] = static_cast<std::intptr_t>(v6.socket);

    for (const std::intptr_t handle : listener.handles_) {
      u_long nonblocking = 1;
      if (handle != kNone && ioctlsocket(sock_of(handle), FIONBIO, &nonblocking) != 0) {
        return std::unexpected("nonblocking: " + error_text(WSAGetLastError()));
      }
    }
    return listener;
  }
  return std::unexpected("bind loopback: " + error_text(in_use));
}

AcceptResult LoopbackListener::accept() {
  AcceptResult result;
  if (handles_[0] == kNone) {
    result.status = AcceptStatus::kFailed;
    result.error = error_text(WSAENOTSOCK);
    return result;
  }
  for (std::size_t i = 0; i < handles_.size(); ++i) {
    const std::intptr_t handle = handles_[(next_ + i) % handles_.size()];
    if (handle == kNone) continue;
    sockaddr_storage peer{};
    int len = sizeof peer;
    const SOCKET s = ::accept(sock_of(handle), reinterpret_cast<sockaddr*>(&peer), &len);
    if (s == INVALID_SOCKET) {
      const int err = WSAGetLastError();
      // WSAECONNRESET means the peer left before it was accepted; the listener is still good, so
      // the other address gets its turn.
      if (err == WSAEWOULDBLOCK || err == WSAECONNRESET) continue;
      result.status = AcceptStatus::kFailed;
      result.error = error_text(err);
      return result;
    }
    next_ = (next_ + i + 1) % handles_.size();
    // An accepted socket inherits the listener's non-blocking mode, which the receive relies
    // on; the replies are small enough for a fresh socket's send buffer.
    result.status = AcceptStatus::kAccepted;
    result.connection = LoopbackConnection(static_cast<std::intptr_t>(s), peer_text(peer));
    return result;
  }
  result.status = AcceptStatus::kWouldBlock;
  return result;
}

bool wait_for_activity(const LoopbackListener* listener,
                       std::span<const LoopbackConnection* const> connections,
                       std::span<bool> readable, std::chrono::milliseconds wait) {
  std::vector<WSAPOLLFD> fds;
  fds.reserve(connections.size() + 2);
  if (listener != nullptr) {
    for (const std::intptr_t handle : listener->handles_) {
      if (handle != kNone) fds.push_back({sock_of(handle), POLLRDNORM, 0});
    }
  }
  // Listener sockets come first in `fds`, so connections[i] sits at fds[first + i]; `first` is 2
  // with both addresses and 0 without a listener.
  const std::size_t first = fds.size();
  for (const LoopbackConnection* connection : connections) {
    fds.push_back({sock_of(connection->handle_), POLLRDNORM, 0});
  }
  std::fill(readable.begin(), readable.end(), false);
  const int ready = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()),
                            static_cast<INT>(std::max<std::int64_t>(wait.count(), 0)));
  if (ready <= 0) return false;
  for (std::size_t i = 0; i < connections.size() && i < readable.size(); ++i) {
    // Any event counts, hang-ups and errors too: the next receive_available() then reports kEnded.
    readable[i] = fds[i + first].revents != 0;
  }
  return std::any_of(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(first),
                     [](const WSAPOLLFD& fd) { return fd.revents != 0; });
}

}  // namespace dravelin::auth_server
