// Keeping the sign-in ports past the program's end. A browser may call the listener back with
// the token minutes after the attempt began, so its port stays ours for the whole hold
// (loopback_server.h). When the program ends in an orderly way inside a hold (a quit, SIGTERM,
// SIGINT, SIGHUP), the listening sockets pass to a keeper: this program's own executable started
// with kPortKeeperArgument, which holds nothing else (no display, store, sound or web view),
// answers every request with finished_reply(), takes no token and ends with the last hold.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::auth_server {

// The internal argument that starts the executable as a keeper.
inline constexpr std::string_view kPortKeeperArgument = "--keep-sign-in-ports";

// What a hand-over did, for the log.
struct HandOver {
  std::optional<std::string> error;  // the keeper could not be started
  std::vector<std::string> held;     // one line per port the keeper holds
};

// Starts one keeper for every port still inside its hold (held_ports::take_for_exit()), if
// any: the sockets become its descriptors 3, 4, ... and each hold's remaining milliseconds and
// socket count its arguments. Writes nothing to the log itself (a write to a standard output
// nobody reads may block for good): log_hand_over() says what it did once the other work before
// the end is done. From this call on no listener of this process lets its port go. Thread:
// any; only on the way out, once.
HandOver hand_over_held_ports();

// Logs what the hand-over did: a line per port, or the failure. Thread: any.
void log_hand_over(const HandOver& hand_over);

// The keeper's body, with the arguments that follow kPortKeeperArgument: shows under the
// program's name, serves every inherited listener until its hold ends and returns 0, or 2 at
// once when the arguments or descriptors are not what the program passes (none at all, a hold
// longer than kPortHold, a descriptor that is not a listening loopback socket on the port).
// Thread: the keeper's main thread.
int run_port_keeper(std::span<const std::string_view> args);

}  // namespace dravelin::auth_server
