// Test support: waiting for a condition rather than for a stretch of time, so that a loaded
// machine makes a test slower, never wrong. Every test that waits for something waits here.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace dravelin::testing {

// Checks `done` until it holds or `timeout` passes, and returns whether it held. Between two
// checks it runs `between` (a main-loop pump, say, which takes its own time) or, without one,
// sleeps 20 ms.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       const std::function<void()>& between = {}) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (between) {
      between();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return true;
}

}  // namespace dravelin::testing
