// The bridge's two page scripts (bridge.js, bridge_channel.js), embedded into the program when
// it is built.
#pragma once

#include <string_view>

namespace dravelin::shell {

// The page half: window.__DRAVELIN__ in the page's own script world.
extern const std::string_view kBridgeScript;

// The private channel to native code, run in the shell's own script world.
extern const std::string_view kBridgeChannelScript;

}  // namespace dravelin::shell
