// Work that needs a bigger stack than the platform gives a new thread by default.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace dravelin::app {

// Runs `work` on a new thread named `name` with a stack of `stack_bytes`, and waits for it.
// Fails with the system's error text, without running `work`, when the thread cannot be
// created. Thread: any; blocks until `work` returns.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                                          const std::function<void()>& work);

}  // namespace dravelin::app
