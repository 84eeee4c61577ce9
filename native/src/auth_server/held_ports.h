// The sign-in ports that must outlive the program: every listener still inside its hold is
// registered here with the sockets that keep its port, so that an orderly end of the program can
// pass them to a keeper process (port_keeper.h) instead of letting the port go while a browser
// may still call it back with a token.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "auth_server/loopback_socket.h"

namespace dravelin::auth_server::held_ports {

struct Entry {
  LoopbackListener::Handles handles;
  std::uint16_t port = 0;
  std::chrono::steady_clock::time_point until;
};

// Registers the sockets of a listener held until `until`; returns the entry's id (never 0).
// Blocks for good once take_for_exit() has run. Thread: any.
std::uint64_t add(const Entry& entry);

// Removes entry `id` (0: nothing); the listener closes its sockets only after this returns, so
// take_for_exit() never sees a closed socket. Blocks for good once take_for_exit() has run.
// Thread: any.
void remove(std::uint64_t id);

// The entries whose hold has not ended yet. From this call on the registry stays locked, so no
// listener closes its sockets nor opens a new hold until the process has ended: call it only on
// the way out, once per process (a second call, from another thread, waits for the end).
// Thread: any.
std::vector<Entry> take_for_exit();

}  // namespace dravelin::auth_server::held_ports
