// Driving a shell engine from tests.
#include "shell/testing/harness.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/testing/wait.h"

namespace dravelin::testing {

// Runs page scripts synchronously from a test by spinning the GLib main context while their
// results are pending. The desktop environment is set first, since the toolkit reads it at
// start-up; run_with then starts the loop and posts the test body into it. Inside the body, eval
// and settle wait through pump_until, whose pumping lets the engine deliver its callbacks.
void use_private_desktop(const std::string& display, const std::string& home) {
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("HOME", home.c_str(), 1);
  for (const char* dir : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const auto path = std::filesystem::path(home) / dir;
    std::filesystem::create_directories(path);
    setenv(dir, path.c_str(), 1);
  }
  const auto runtime = std::filesystem::path(home) / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GTK_A11Y", "none", 1);
}

// Drains pending work without blocking, then sleeps briefly. The deadline is checked only between
// drains, so a zero duration still drains once.
void pump(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  do {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return wait_until(done, timeout, [] { pump(std::chrono::milliseconds(10)); });
}

std::string eval(shell::Engine& engine, const std::string& script) {
  std::optional<std::string> result;
  engine.evaluate(script, [&](std::expected<std::string, std::string> value) {
    result = value ? *value : "error: " + value.error();
  });
  if (!pump_until([&] { return result.has_value(); })) return "error: no result";
  return *result;
}

std::string settle(shell::Engine& engine, const std::string& promise_expression) {
  static int counter = 0;
  const std::string slot = "window.__settled" + std::to_string(++counter);
  // Starting inside then() turns a synchronous throw into a rejection too. JSON.stringify would
  // drop an undefined value, so it becomes null: a promise of undefined gives {"ok":null}.
  eval(engine, slot + " = undefined; Promise.resolve().then(() => " + promise_expression +
                   ").then(v => { " + slot +
                   " = JSON.stringify({ok: v === undefined ? null : v}); }, " + "e => { " + slot +
                   " = JSON.stringify({err: e instanceof Error ? e.message : e}); }); 0");
  std::string out;
  // The poll uses no page built-in: the expression may have replaced some to watch who calls
  // them, and may still be running while we poll.
  pump_until([&] {
    out = eval(engine, "(" + slot + " === undefined ? '' : '' + " + slot + ")");
    // An "error: " text from eval also ends the poll and is returned as it is; a promise still
    // pending at the time-out gives empty text.
    return !out.empty();
  });
  return out;
}

bool wait_for_page(shell::Engine& engine) {
  return pump_until([&] {
    return eval(engine,
                "String(document.readyState === 'complete' && typeof window.__DRAVELIN__ === "
                "'object')") == "true";
  });
}

int run_with(shell::Engine& engine, const std::function<void()>& body,
             const std::function<void(shell::Application&)>& setup) {
  return engine.run([&](shell::Application& app) {
    if (setup) setup(app);
    // Posted rather than called here, so that setup finishes first and the body runs from the
    // loop.
    engine.post_to_main_loop([&] {
      body();
      engine.exit(0);
    });
  });
}

}  // namespace dravelin::testing
