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

#include "auth_server/held_ports.h"
#include "auth_server/loopback_socket.h"

namespace dravelin::auth_server {
namespace {

std::string error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

int fd_of(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// A peer as "127.0.0.1:54321" or "[::1]:54321".
std::string peer_text(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET6) {
    const auto& addr = reinterpret_cast<const sockaddr_in6&>(peer);
    ::inet_ntop(AF_INET6, &addr.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(addr.sin6_port));
  }
  const auto& addr = reinterpret_cast<const sockaddr_in&>(peer);
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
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
    : handles_(std::exchange(other.handles_, {-1, -1})),
      port_(other.port_),
      hold_id_(std::exchange(other.hold_id_, 0)),
      next_(other.next_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    handles_ = std::exchange(other.handles_, {-1, -1});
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
  // Out of the held ports first: a hand-over at exit must never pass on a closed socket.
  held_ports::remove(std::exchange(hold_id_, 0));
  for (std::intptr_t& handle : handles_) {
    if (handle != -1) ::close(fd_of(std::exchange(handle, -1)));
  }
}

namespace {

// A listening socket on `family`'s loopback address at `port` (0: the system chooses), or the
// errno of the step that failed.
struct Bound {
  int fd = -1;
  int err = 0;
};

Bound bind_loopback(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, errno};
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (family == AF_INET6) {
    // ::1 alone: the IPv4 side is its own socket.
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
      const int err = errno;
      ::close(fd);
      return {-1, err};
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
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), size) != 0 ||
      ::listen(fd, 128) != 0) {
    const int err = errno;
    ::close(fd);
    return {-1, err};
  }
  return {fd, 0};
}

// Whether `err`, from making a socket on ::1, says the machine has no IPv6 loopback.
bool no_ipv6_loopback(int err) {
  return err == EAFNOSUPPORT || err == EADDRNOTAVAIL || err == EPROTONOSUPPORT;
}

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Ports to try before giving up when each one the system offers is taken on ::1.
constexpr int kPortTries = 32;

}  // namespace

std::expected<LoopbackListener, std::string> LoopbackListener::open(std::uint16_t first_port) {
  int in_use = EADDRINUSE;
  // Ports found taken on ::1 stay bound here until the end, so the system offers others.
  std::vector<LoopbackListener> passed_over;
  for (int attempt = 0; attempt < kPortTries; ++attempt) {
    const std::uint16_t wanted = attempt == 0 ? first_port : 0;
    const Bound v4 = bind_loopback(AF_INET, wanted);
    if (v4.fd < 0) {
      // A port asked for by a test may be taken on 127.0.0.1 too: then let the system choose.
      if (wanted != 0 && v4.err == EADDRINUSE) continue;
      return std::unexpected("bind loopback: " + error_text(v4.err));
    }
    LoopbackListener listener;
    listener.handles_[0] = v4.fd;

    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(v4.fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
      return std::unexpected("get port: " + error_text(errno));
    }
    listener.port_ = ntohs(bound.sin_port);

    const Bound v6 = bind_loopback(AF_INET6, listener.port_);
    if (v6.fd < 0 && v6.err == EADDRINUSE) {
      in_use = v6.err;
      passed_over.push_back(std::move(listener));
      continue;  // someone has this port on ::1: another one for both
    }
    if (v6.fd < 0 && !no_ipv6_loopback(v6.err)) {
      return std::unexpected("bind loopback: " + error_text(v6.err));
    }
    listener.handles_[1] = v6.fd;

    for (const std::intptr_t handle : listener.handles_) {
      if (handle != -1 && !set_nonblocking(fd_of(handle))) {
        return std::unexpected("nonblocking: " + error_text(errno));
      }
    }
    return listener;
  }
  return std::unexpected("bind loopback: " + error_text(in_use));
}

AcceptResult LoopbackListener::accept() {
  AcceptResult result;
  if (handles_[0] == -1) {
    result.status = AcceptStatus::kFailed;
    result.error = error_text(EBADF);
    return result;
  }
  // Both addresses are asked in turn, starting with the one not asked first last time, so a
  // flood on one of them cannot keep the other waiting.
  for (std::size_t i = 0; i < handles_.size(); ++i) {
    const std::intptr_t handle = handles_[(next_ + i) % handles_.size()];
    if (handle == -1) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd;
    do {
      fd = ::accept4(fd_of(handle), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // A connection that was reset before we took it is not the listener's failure.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
      result.status = AcceptStatus::kFailed;
      result.error = error_text(errno);
      return result;
    }
    next_ = (next_ + i + 1) % handles_.size();
    result.status = AcceptStatus::kAccepted;
    result.connection = LoopbackConnection(fd, peer_text(peer));
    return result;
  }
  result.status = AcceptStatus::kWouldBlock;
  return result;
}

bool wait_for_activity(const LoopbackListener* listener,
                       std::span<const LoopbackConnection* const> connections,
                       std::span<bool> readable, std::chrono::milliseconds wait) {
  std::vector<pollfd> fds;
  fds.reserve(connections.size() + 2);
  if (listener != nullptr) {
    for (const std::intptr_t handle : listener->handles_) {
      if (handle != -1) fds.push_back({fd_of(handle), POLLIN, 0});
    }
  }
  const std::size_t first = fds.size();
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
  return std::any_of(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(first),
                     [](const pollfd& fd) { return fd.revents != 0; });
}

}  // namespace dravelin::auth_server
