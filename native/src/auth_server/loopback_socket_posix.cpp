// POSIX backend of the loopback sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "auth_server/loopback_socket.h"

namespace dravelin::auth_server {
namespace {

std::string error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

int fd_of(std::intptr_t handle) {
  return static_cast<int>(handle);
}

}  // namespace

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), peer_(std::move(other.peer_)) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    peer_ = std::move(other.peer_);
  }
  return *this;
}

LoopbackConnection::~LoopbackConnection() {
  close();
}

void LoopbackConnection::close() {
  if (handle_ != -1) ::close(fd_of(std::exchange(handle_, -1)));
}

ReceiveResult LoopbackConnection::receive_available(char* buffer, std::size_t size) {
  if (handle_ == -1) return {ReceiveStatus::kEnded, 0};
  if (size == 0) return {ReceiveStatus::kWouldBlock, 0};
  ssize_t got;
  do {
    got = ::recv(fd_of(handle_), buffer, size, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got > 0) return {ReceiveStatus::kData, static_cast<std::size_t>(got)};
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {ReceiveStatus::kWouldBlock, 0};
  return {ReceiveStatus::kEnded, 0};
}

void LoopbackConnection::send_all(std::string_view bytes) {
  while (handle_ != -1 && !bytes.empty()) {
    const ssize_t sent = ::send(fd_of(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    port_ = other.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  close();
}

void LoopbackListener::close() {
  if (handle_ != -1) ::close(fd_of(std::exchange(handle_, -1)));
}

std::expected<LoopbackListener, std::string> LoopbackListener::open() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("bind loopback: " + error_text(errno));
  LoopbackListener listener;
  listener.handle_ = fd;

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 128) != 0) {
    return std::unexpected("bind loopback: " + error_text(errno));
  }

  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return std::unexpected("get port: " + error_text(errno));
  }
  listener.port_ = ntohs(bound.sin_port);

  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected("nonblocking: " + error_text(errno));
  }
  return listener;
}

AcceptResult LoopbackListener::accept() {
  AcceptResult result;
  if (handle_ == -1) {
    result.status = AcceptStatus::kFailed;
    result.error = error_text(EBADF);
    return result;
  }
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd;
  do {
    fd = ::accept4(fd_of(handle_), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A connection that was reset before we took it is not the listener's failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
      result.status = AcceptStatus::kWouldBlock;
    } else {
      result.status = AcceptStatus::kFailed;
      result.error = error_text(errno);
    }
    return result;
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  result.status = AcceptStatus::kAccepted;
  result.connection =
      LoopbackConnection(fd, std::string(text) + ":" + std::to_string(ntohs(peer.sin_port)));
  return result;
}

bool wait_for_activity(const LoopbackListener* listener,
                       std::span<const LoopbackConnection* const> connections,
                       std::span<bool> readable, std::chrono::milliseconds wait) {
  std::vector<pollfd> fds;
  fds.reserve(connections.size() + 1);
  const std::size_t first = listener != nullptr ? 1 : 0;
  if (listener != nullptr) fds.push_back({fd_of(listener->handle_), POLLIN, 0});
  for (const LoopbackConnection* connection : connections) {
    fds.push_back({fd_of(connection->handle_), POLLIN, 0});
  }
  std::fill(readable.begin(), readable.end(), false);
  const int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()),
                           static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
  if (ready <= 0) return false;
  // A hang-up or an error also ends up in the next receive, which reports it.
  for (std::size_t i = 0; i < connections.size() && i < readable.size(); ++i) {
    readable[i] = fds[i + first].revents != 0;
  }
  return listener != nullptr && fds[0].revents != 0;
}

}  // namespace dravelin::auth_server
