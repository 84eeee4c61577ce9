// Windows Sockets backend of the loopback sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "auth_server/loopback_socket.h"

namespace dravelin::auth_server {
namespace {

// Windows Sockets is started once for the process and never torn down.
void ensure_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string error_text(int err) {
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out = text ? text : "unknown error";
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  return out + " (os error " + std::to_string(err) + ")";
}

SOCKET sock_of(std::intptr_t handle) {
  return static_cast<SOCKET>(handle);
}
constexpr std::intptr_t kNone = -1;

}  // namespace

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), peer_(std::move(other.peer_)) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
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
  if (handle_ != kNone) closesocket(sock_of(std::exchange(handle_, kNone)));
}

ReceiveResult LoopbackConnection::receive_available(char* buffer, std::size_t size) {
  if (handle_ == kNone) return {ReceiveStatus::kEnded, 0};
  if (size == 0) return {ReceiveStatus::kWouldBlock, 0};
  const int got =
      recv(sock_of(handle_), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  if (got > 0) return {ReceiveStatus::kData, static_cast<std::size_t>(got)};
  if (got < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return {ReceiveStatus::kWouldBlock, 0};
  return {ReceiveStatus::kEnded, 0};
}

void LoopbackConnection::send_all(std::string_view bytes) {
  while (handle_ != kNone && !bytes.empty()) {
    const int sent = send(sock_of(handle_), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
    port_ = other.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  close();
}

void LoopbackListener::close() {
  if (handle_ != kNone) closesocket(sock_of(std::exchange(handle_, kNone)));
}

std::expected<LoopbackListener, std::string> LoopbackListener::open() {
  ensure_winsock();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return std::unexpected("bind loopback: " + error_text(WSAGetLastError()));
  LoopbackListener listener;
  listener.handle_ = static_cast<std::intptr_t>(s);
  // Without it, another program's socket that asks to reuse the address may bind the same port
  // and receive the browser's redirect in our place.
  BOOL exclusive = TRUE;
  if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive) != 0) {
    return std::unexpected("bind loopback: " + error_text(WSAGetLastError()));
  }

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 128) != 0) {
    return std::unexpected("bind loopback: " + error_text(WSAGetLastError()));
  }
  sockaddr_in bound{};
  int len = sizeof bound;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return std::unexpected("get port: " + error_text(WSAGetLastError()));
  }
  listener.port_ = ntohs(bound.sin_port);
  u_long nonblocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
    return std::unexpected("nonblocking: " + error_text(WSAGetLastError()));
  }
  return listener;
}

AcceptResult LoopbackListener::accept() {
  AcceptResult result;
  sockaddr_in peer{};
  int len = sizeof peer;
  const SOCKET s = ::accept(sock_of(handle_), reinterpret_cast<sockaddr*>(&peer), &len);
  if (s == INVALID_SOCKET) {
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAECONNRESET) {
      result.status = AcceptStatus::kWouldBlock;
    } else {
      result.status = AcceptStatus::kFailed;
      result.error = error_text(err);
    }
    return result;
  }
  // An accepted socket inherits the listener's non-blocking mode, which the receive relies
  // on; the replies are small enough for a fresh socket's send buffer.
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  result.status = AcceptStatus::kAccepted;
  result.connection =
      LoopbackConnection(static_cast<std::intptr_t>(s),
                         std::string(text) + ":" + std::to_string(ntohs(peer.sin_port)));
  return result;
}

bool wait_for_activity(const LoopbackListener* listener,
                       std::span<const LoopbackConnection* const> connections,
                       std::span<bool> readable, std::chrono::milliseconds wait) {
  std::vector<WSAPOLLFD> fds;
  fds.reserve(connections.size() + 1);
  const std::size_t first = listener != nullptr ? 1 : 0;
  if (listener != nullptr) fds.push_back({sock_of(listener->handle_), POLLRDNORM, 0});
  for (const LoopbackConnection* connection : connections) {
    fds.push_back({sock_of(connection->handle_), POLLRDNORM, 0});
  }
  std::fill(readable.begin(), readable.end(), false);
  const int ready = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()),
                            static_cast<INT>(std::max<std::int64_t>(wait.count(), 0)));
  if (ready <= 0) return false;
  for (std::size_t i = 0; i < connections.size() && i < readable.size(); ++i) {
    readable[i] = fds[i + first].revents != 0;
  }
  return listener != nullptr && fds[0].revents != 0;
}

}  // namespace dravelin::auth_server
