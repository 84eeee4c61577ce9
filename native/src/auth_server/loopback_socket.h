// The loopback sockets of the sign-in listener: a listening socket on 127.0.0.1 (and on ::1,
// same port, where the machine has an IPv6 loopback) and the connections it accepts. One backend
// per OS sits behind this header.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace dravelin::auth_server {

class LoopbackListener;

// The outcome of one non-blocking receive.
enum class ReceiveStatus : std::uint8_t {
  kData,        // `bytes` bytes were received
  kWouldBlock,  // nothing has arrived yet
  kEnded,       // the peer closed its side, or the receive failed
};

struct ReceiveResult {
  ReceiveStatus status = ReceiveStatus::kWouldBlock;
  std::size_t bytes = 0;
};

// One accepted connection. Closed when destroyed.
class LoopbackConnection {
 public:
  LoopbackConnection() = default;
  explicit LoopbackConnection(std::intptr_t handle, std::string peer)
      : handle_(handle), peer_(std::move(peer)) {}
  LoopbackConnection(LoopbackConnection&& other) noexcept;
  LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;
  ~LoopbackConnection();

  // The peer as "address:port", e.g. "127.0.0.1:54321".
  const std::string& peer() const { return peer_; }

  // Receives what has already arrived, at most `size` bytes, without blocking. Thread: the
  // owner's.
  ReceiveResult receive_available(char* buffer, std::size_t size);

  // Sends all of `bytes`, ignoring every failure (a peer that went away raises no signal).
  // Thread: the owner's.
  void send_all(std::string_view bytes);

  void close();

 private:
  friend bool wait_for_activity(const LoopbackListener*, std::span<const LoopbackConnection* const>,
                                std::span<bool>, std::chrono::milliseconds);
  std::intptr_t handle_ = -1;
  std::string peer_;
};

// The outcome of one non-blocking accept.
enum class AcceptStatus : std::uint8_t { kAccepted, kWouldBlock, kFailed };

struct AcceptResult {
  AcceptStatus status = AcceptStatus::kWouldBlock;
  LoopbackConnection connection;  // when kAccepted
  std::string error;              // the system's error text when kFailed
};

// A non-blocking TCP listener on one port chosen by the system, bound to 127.0.0.1 and, where
// the machine has an IPv6 loopback, to ::1 as well: a browser sent to "localhost" may try
// either, and another local program must not be able to take the port on the one we left out.
// Closed when destroyed; connections to its port are refused from then on.
class LoopbackListener {
 public:
  // The native sockets: [0] on 127.0.0.1, [1] on ::1 (-1 when there is none).
  using Handles = std::array<std::intptr_t, 2>;

  LoopbackListener() = default;
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  // Binds 127.0.0.1 on a port the system chooses (`first_port` is tried first when not 0: tests)
  // and ::1 on the same port, each with a backlog of 128, and switches both to non-blocking mode.
  // When the port is taken on ::1 another port is tried for both; without an IPv6 loopback the
  // listener holds 127.0.0.1 alone. Errors: "bind loopback: ", "get port: " or "nonblocking: "
  // followed by the system's error text; no socket stays open then. Thread: any.
  static std::expected<LoopbackListener, std::string> open(std::uint16_t first_port = 0);

  // Takes over sockets that are already listening on `port` (a keeper process's inherited
  // ones). Thread: any.
  static LoopbackListener from_handles(Handles handles, std::uint16_t port);

  std::uint16_t port() const { return port_; }
  const Handles& handles() const { return handles_; }
  // Whether the port is held on ::1 as well.
  bool holds_ipv6() const { return handles_[1] != -1; }

  // Keeps the port past the program's orderly end until `until` (held_ports.h): registers the
  // sockets until the listener closes. Once per listener; later calls change nothing.
  // Thread: the owner's.
  void hold_until(std::chrono::steady_clock::time_point until);

  // Accepts one waiting connection on either address without blocking. Thread: the owner's.
  AcceptResult accept();

  void close();

 private:
  friend bool wait_for_activity(const LoopbackListener*, std::span<const LoopbackConnection* const>,
                                std::span<bool>, std::chrono::milliseconds);
  Handles handles_{-1, -1};
  std::uint16_t port_ = 0;
  std::uint64_t hold_id_ = 0;  // its entry in the held ports, 0 when none
  std::size_t next_ = 0;       // the address accept() asks first, alternating
};

// Waits at most `wait` until `listener` (when not null) has a connection waiting on either
// address or one of `connections` has bytes to read (or was closed by its peer). Marks each such
// connection in `readable` (same size as `connections`) and returns whether the listener is
// ready. May return early with nothing marked (a signal). Thread: the owner's.
bool wait_for_activity(const LoopbackListener* listener,
                       std::span<const LoopbackConnection* const> connections,
                       std::span<bool> readable, std::chrono::milliseconds wait);

}  // namespace dravelin::auth_server
