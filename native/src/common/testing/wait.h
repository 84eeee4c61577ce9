// Test support: waiting for a condition rather than for a stretch of time, so that a loaded
// machine makes a test slower, never wrong.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace dravelin::testing {

// Polls `done` every 20 ms until it holds or `timeout` passes. Returns whether it held.
inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace dravelin::testing
