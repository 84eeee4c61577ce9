// The page-side bridge script (bridge.js), embedded into the program when it is built.
#pragma once

#include <string_view>

namespace dravelin::shell {

// The script text, with the bridge-token placeholder still in it.
extern const std::string_view kBridgeScript;

}  // namespace dravelin::shell
