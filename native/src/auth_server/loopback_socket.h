// The loopback sockets of the sign-in listener: a listening socket on 127.0.0.1 and the
// connections it accepts. One backend per OS sits behind this header.
#pragma once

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

// A non-blocking TCP listener bound to 127.0.0.1 on a port the system chose. Closed when
// destroyed; connections to its port are refused from then on.
class LoopbackListener {
 public:
  LoopbackListener() = default;
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  // Binds 127.0.0.1 port 0 with a backlog of 128, reads the chosen port and switches the
  // socket to non-blocking mode. Errors: "bind loopback: ", "get port: " or "nonblocking: "
  // followed by the system's error text; no socket stays open then. Thread: any.
  static std::expected<LoopbackListener, std::string> open();

  std::uint16_t port() const { return port_; }

  // Accepts one waiting connection without blocking. Thread: the owner's.
  AcceptResult accept();

  void close();

 private:
  friend bool wait_for_activity(const LoopbackListener*, std::span<const LoopbackConnection* const>,
                                std::span<bool>, std::chrono::milliseconds);
  std::intptr_t handle_ = -1;
  std::uint16_t port_ = 0;
};

// Waits at most `wait` until `listener` (when not null) has a connection waiting or one of
// `connections` has bytes to read (or was closed by its peer). Marks each such connection in
// `readable` (same size as `connections`) and returns whether the listener is ready. May
// return early with nothing marked (a signal). Thread: the owner's.
bool wait_for_activity(const LoopbackListener* listener,
                       std::span<const LoopbackConnection* const> connections,
                       std::span<bool> readable, std::chrono::milliseconds wait);

}  // namespace dravelin::auth_server
