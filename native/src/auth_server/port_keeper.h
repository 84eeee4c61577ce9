// Keeping the sign-in ports past the program's end. A browser may call the listener back with
// the token minutes after the attempt began, so its port stays ours for the whole hold
// (loopback_server.h). When the program ends in an orderly way inside a hold (a quit, SIGTERM,
// SIGINT, SIGHUP), the listening sockets pass to a keeper: this program's own executable started
// with kPortKeeperArgument, which holds nothing else (no display, store, sound or web view),
// answers every request with finished_reply(), takes no token and ends with the last hold.
#pragma once

#include <span>
#include <string_view>

namespace dravelin::auth_server {

// The internal argument that starts the executable as a keeper.
inline constexpr std::string_view kPortKeeperArgument = "--keep-sign-in-ports";

// Starts one keeper for every port still inside its hold (held_ports::take_for_exit()), if
// any: the sockets become its descriptors 3, 4, ... and each hold's remaining milliseconds and
// socket count its arguments. Logs a line per port, or the failure. From this call on no
// listener of this process lets its port go. Thread: any; only on the way out, once.
void hand_over_held_ports();

// The keeper's body, with the arguments that follow kPortKeeperArgument: serves every inherited
// listener until its hold ends and returns 0, or 2 at once when an argument or a descriptor is
// not what the program passes. Thread: the keeper's main thread.
int run_port_keeper(std::span<const std::string_view> args);

}  // namespace dravelin::auth_server
