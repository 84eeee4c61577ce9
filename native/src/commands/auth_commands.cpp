// Sign-in commands: the loopback listener's lifecycle for one sign-in attempt, and the desktop
// sign-in token the interface accepted.
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "commands/handlers.h"
#include "common/logging.h"

namespace dravelin::commands {
namespace {

// The listener's timings. DRAVELIN_SIGN_IN_HOLD_MS shortens the hold of the port (never
// lengthens it) for the tests that watch a whole hold, the keeper's after the program's end
// included.
auth_server::LoopbackTimings listener_timings() {
  auth_server::LoopbackTimings timings;
  if (const char* text = std::getenv("DRAVELIN_SIGN_IN_HOLD_MS")) {
    const std::string_view value(text);
    long long ms = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec == std::errc() && end == value.data() + value.size() && ms >= 0 &&
        std::chrono::milliseconds(ms) < timings.hold) {
      timings.hold = std::chrono::milliseconds(ms);
    }
  }
  return timings;
}

}  // namespace

Reply start_auth_server(const std::string& state, AuthServerState& server) {
  auto slot = server.current.lock();
  if (*slot) return std::unexpected(std::string("Auth server already running"));
  // An empty or short state would let anyone who guesses it hand over a token of their choosing.
  if (!auth_server::is_state_form(state)) {
    return std::unexpected(std::string("Failed to start auth server: the state is not ") +
                           std::to_string(auth_server::kStateLength) + " hexadecimal digits");
  }

  auto listener = auth_server::LoopbackListener::open();
  if (!listener) return std::unexpected("Failed to start auth server: " + listener.error());
  const std::uint16_t port = listener->port();

  const auth_server::LoopbackTimings timings = listener_timings();
  // Held from now, not from the thread's first turn: a quit right after this reply keeps it too.
  listener->hold_until(std::chrono::steady_clock::now() + timings.hold);

  std::shared_ptr<LoopbackState> attempt = auth_server::make_loopback_state(state);
  try {
    std::thread(auth_server::run_loopback_server, attempt, std::move(*listener), timings).detach();
  } catch (const std::system_error& e) {
    // The listener moved into the failed thread's arguments is closed with them.
    return std::unexpected(std::string("Failed to start auth server: spawn thread: ") + e.what());
  }
  log::info(log::kCommands, "[dravelin:auth] Loopback server started on port {}", port);
  *slot = std::move(attempt);
  return port;
}

Reply poll_auth_server(AuthServerState& server) {
  auto slot = server.current.lock();
  if (!*slot) return std::unexpected(std::string("No auth server running"));
  std::optional<std::string> token;
  {
    auto record = (*slot)->lock();
    token = std::exchange(record->token, std::nullopt);
  }
  std::optional<std::string> error = (*slot)->lock()->error;
  if (error) return std::unexpected(std::move(*error));
  if (!token) return nullptr;
  return *token;
}

Reply stop_auth_server(AuthServerState& server) {
  auto slot = server.current.lock();
  std::shared_ptr<LoopbackState> attempt = std::exchange(*slot, nullptr);
  if (attempt) {
    // The thread keeps the port to the end of its hold: the browser may still call it back.
    attempt->lock()->done = true;
    log::info(log::kCommands, "[dravelin:auth] Loopback server stopped");
  }
  return nullptr;
}

Reply set_desktop_auth(const std::string& token, DesktopAuthState& auth) {
  auth.token.set(token);
  log::info(log::kCommands, "[dravelin:auth] Desktop auth token stored");
  return nullptr;
}

Reply clear_desktop_auth(DesktopAuthState& auth) {
  auth.token.set(std::nullopt);
  log::info(log::kCommands, "[dravelin:auth] Desktop auth token cleared");
  return nullptr;
}

}  // namespace dravelin::commands
