// Test support for the loopback server: a running server on its own thread and a raw client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "auth_server/loopback_server.h"
#include "common/testing/wait.h"

namespace dravelin::auth_server::testing {

// A server thread for one attempt; joined (after setting `done`) when destroyed.
class RunningServer {
 public:
  explicit RunningServer(std::string expected_state, LoopbackTimings timings = {})
      : RunningServer(std::move(expected_state), open_listener(), timings) {}
  // Serves a listener the test opened itself (and may have queued connections on).
  RunningServer(std::string expected_state, LoopbackListener listener, LoopbackTimings timings)
      : state_(make_loopback_state(std::move(expected_state))), port_(listener.port()) {
    thread_ = std::thread(run_loopback_server, state_, std::move(listener), timings);
  }
  static LoopbackListener open_listener() {
    auto listener = LoopbackListener::open();
    if (!listener) throw std::runtime_error(listener.error());
    return std::move(*listener);
  }
  ~RunningServer() {
    stop();
    join();
  }
  // Ends the attempt and frees the port at once, which the program never does (it keeps the
  // port to the end of the hold).
  void stop() {
    auto record = state_->lock();
    record->done = true;
    record->released = true;
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the thread to end; returns how long that took.
  std::chrono::milliseconds join_timed() {
    const auto t0 = std::chrono::steady_clock::now();
    join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0);
  }
  std::uint16_t port() const { return port_; }
  LoopbackRecord record() { return state_->get(); }
  LoopbackState& state() { return *state_; }

 private:
  std::shared_ptr<LoopbackState> state_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Waits (up to 60 s, beyond the real 30-second life) until the server's attempt is over: a
// callback was taken or its time ran out. Returns whether it was.
inline bool wait_until_over(RunningServer& server) {
  return dravelin::testing::wait_until(
      [&] {
        const LoopbackRecord record = server.record();
        return record.done || record.error;
      },
      std::chrono::seconds(60));
}

// `address` (IPv4 or IPv6 text) and `port` as a socket address; returns its size.
inline socklen_t socket_address(const char* address, std::uint16_t port,
                                sockaddr_storage& storage) {
  storage = {};
  if (std::string_view(address).find(':') != std::string_view::npos) {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address, &addr->sin6_addr);
    addr->sin6_port = htons(port);
    return sizeof(sockaddr_in6);
  }
  auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
  addr->sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &addr->sin_addr);
  addr->sin_port = htons(port);
  return sizeof(sockaddr_in);
}

// A plain client socket to `address`:port (127.0.0.1 or ::1); -1 when the connection was
// refused.
inline int connect_to(std::uint16_t port, const char* address = "127.0.0.1") {
  sockaddr_storage storage;
  const socklen_t size = socket_address(address, port, storage);
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the peer closes `fd` (a receive that ends) within `limit`, having sent nothing.
inline bool closed_silently(int fd, std::chrono::milliseconds limit) {
  pollfd pfd{fd, POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) == 0;
}

inline void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until the peer closes (or `limit` passes) and returns every byte received.
inline std::string read_all(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Whether this machine has an IPv6 loopback to bind.
inline bool has_ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

// A socket bound to `address`:`port` (IPv4 or IPv6 text; for IPv6, `v6_only` says whether it
// leaves IPv4 out), optionally asking to reuse the address (and the port); -1 when the bind
// failed.
inline int bind_socket(const char* address, std::uint16_t port, bool reuse, bool v6_only = true) {
  sockaddr_storage storage;
  const socklen_t size = socket_address(address, port, storage);
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  if (reuse) {
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  }
  if (storage.ss_family == AF_INET6) {
    const int only = v6_only ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether a fresh socket can bind `address`:`port` (it is closed again either way).
inline bool can_bind(const char* address, std::uint16_t port, bool reuse, bool v6_only = true) {
  const int fd = bind_socket(address, port, reuse, v6_only);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Whether another local program could take `port` over, on either loopback address: by binding
// it or a wildcard (IPv6 alone or both), with or without asking to reuse the address and port.
inline bool port_can_be_taken(std::uint16_t port) {
  for (const bool reuse : {false, true}) {
    for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
      if (can_bind(address, port, reuse)) return true;
    }
    if (has_ipv6_loopback()) {
      if (can_bind("::1", port, reuse) || can_bind("::", port, reuse, true) ||
          can_bind("::", port, reuse, false)) {
        return true;
      }
    }
  }
  return false;
}

// Whether `port` is free again on both loopback addresses: another program may bind it asking to
// reuse the address. Only where the listener served no connection: one that it closed first
// lingers in TIME_WAIT for a minute and keeps even such a bind out (see nothing_listens).
inline bool port_is_free(std::uint16_t port) {
  return can_bind("127.0.0.1", port, true) && (!has_ipv6_loopback() || can_bind("::1", port, true));
}

// Whether nothing listens on `port` any more: a connection to either loopback address is
// refused.
inline bool nothing_listens(std::uint16_t port) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    if (std::string_view(address) == "::1" && !has_ipv6_loopback()) continue;
    const int fd = connect_to(port, address);
    if (fd >= 0) {
      ::close(fd);
      return false;
    }
  }
  return true;
}

// Sends `request` on a fresh connection (to 127.0.0.1 or ::1), half-closes, and returns the
// whole reply.
inline std::string exchange(std::uint16_t port, std::string_view request,
                            const char* address = "127.0.0.1") {
  const int fd = connect_to(port, address);
  if (fd < 0) return "<refused>";
  send_text(fd, request);
  ::shutdown(fd, SHUT_WR);
  std::string reply = read_all(fd);
  ::close(fd);
  return reply;
}

}  // namespace dravelin::auth_server::testing
