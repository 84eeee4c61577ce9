// Test support: drives a shell engine from a test body running inside its event loop, and
// runs page scripts to completion. Needs DISPLAY set to a private server (see Xvfb).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "shell/shell.h"

namespace dravelin::testing {

// Points the toolkit and WebKit at `display`, a fresh data/config/cache home under `home`,
// and no session bus. Call before the first engine is created.
void use_private_desktop(const std::string& display, const std::string& home);

// Runs the loop's pending work for about `duration`. Thread: main, inside the loop.
void pump(std::chrono::milliseconds duration);

// Pumps until `done` holds or `timeout` passes; returns whether it held. The default bound only
// guards against a hang: a web process started under ThreadSanitizer on a loaded machine can take
// more than 15 s to load its first page.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Evaluates `script` in the page and waits for its string result (or the error text with
// an "error: " prefix).
std::string eval(shell::Engine& engine, const std::string& script);

// Evaluates `promise_expression` (a JavaScript expression giving a promise), waits for it to
// settle and returns {"ok": value} or {"err": reason} as JSON text.
std::string settle(shell::Engine& engine, const std::string& promise_expression);

// Waits until the page has loaded, its bridge is present, and its load handler ran.
bool wait_for_page(shell::Engine& engine);

// Runs the engine's loop with `body` as the first thing it does, then exits with 0 unless
// the body already asked for an exit. Returns run()'s exit code.
int run_with(shell::Engine& engine, const std::function<void()>& body,
             const std::function<void(shell::Application&)>& setup = {});

}  // namespace dravelin::testing
