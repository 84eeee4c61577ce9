// The desktop sign-in token that the interface accepted (command parameter `auth`). Nothing on
// the native side reads it.
#pragma once

#include <optional>
#include <string>

#include "common/locked.h"

namespace dravelin {

struct DesktopAuthState {
  Locked<std::optional<std::string>> token;
};

}  // namespace dravelin
