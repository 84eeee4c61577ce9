// The requests to end that arrive as signals: SIGTERM (a logout, a service manager, `kill`),
// SIGINT (Ctrl+C) and SIGHUP (the terminal went away). The program still ends as each of them
// would end it, but first does what must outlive it.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace dravelin::app {

// From now on, SIGTERM, SIGINT or SIGHUP runs `before_exit` on a thread of its own (not in the
// signal handler, so it may lock and start processes), then ends the process by that signal's
// default action, so its parent sees the same status as before. The first of them gives all
// three their default action back before `before_exit` starts, so a second one ends the process
// at once, however long `before_exit` takes. A signal that was ignored when this was called stays
// ignored. Fails with the system's error text. Thread: main, once.
std::expected<void, std::string> on_exit_signals(std::function<void()> before_exit);

}  // namespace dravelin::app
