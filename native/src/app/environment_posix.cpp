// POSIX backend of the environment setter.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/environment.h"

namespace dravelin::app {

std::expected<void, std::string> replace_environment_variable(const std::string& name,
                                                              const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  return {};
}

}  // namespace dravelin::app
