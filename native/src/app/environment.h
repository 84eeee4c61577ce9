// The process's environment variables, as the toolkit and its child processes read them.
#pragma once

#include <expected>
#include <string>

namespace dravelin::app {

// Sets `name` to `value`, replacing any inherited value. Fails with the system's error text.
// Thread: main, before any other thread starts (the environment is not thread-safe).
std::expected<void, std::string> replace_environment_variable(const std::string& name,
                                                              const std::string& value);

}  // namespace dravelin::app
