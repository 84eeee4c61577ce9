// POSIX backend of the environment setter and of the copy taken at start.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/environment.h"

namespace dravelin::app {
namespace {

// The capture copies the live environment into one function-local static that
// startup_environment() returns by reference, so later setenv calls leave that copy unchanged.
std::optional<std::vector<std::string>>& startup_copy() {
  static std::optional<std::vector<std::string>> copy;
  return copy;
}

}  // namespace

void capture_startup_environment() {
  auto& copy = startup_copy();
  if (copy) return;
  // Engaged before the loop, so even an empty environment counts as taken.
  copy.emplace();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // The "=" limits the match to that exact name: DESKTOP_STARTUP_ID_X=1 would be kept.
    if (std::string_view(*entry).starts_with("DESKTOP_STARTUP_ID=")) continue;
    copy->emplace_back(*entry);
  }
}

const std::optional<std::vector<std::string>>& startup_environment() {
  return startup_copy();
}

std::expected<void, std::string> replace_environment_variable(const std::string& name,
                                                              const std::string& value) {
  // The 1 makes setenv overwrite; an empty name or one containing "=" fails with EINVAL.
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  return {};
}

}  // namespace dravelin::app
