// The process's environment variables, as the toolkit and its child processes read them, and
// the environment the program was started with, for the programs it starts for the user.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace dravelin::app {

// Keeps a copy of the process's environment as it is now: call it before the program sets
// anything for its own web view. DESKTOP_STARTUP_ID is left out: it belongs to this program's
// start (the toolkit takes it away too), and a browser that got it would end our start-up
// notice or take focus with it. Later calls keep the first copy. Thread: main, at entry,
// before any other thread starts.
void capture_startup_environment();

// That copy as "NAME=value" entries; nothing when it was never taken. Thread: any, after the
// capture.
const std::optional<std::vector<std::string>>& startup_environment();

// Sets `name` to `value`, replacing any inherited value. Fails with the system's error text.
// Thread: main, before any other thread starts (the environment is not thread-safe).
std::expected<void, std::string> replace_environment_variable(const std::string& name,
                                                              const std::string& value);

}  // namespace dravelin::app
