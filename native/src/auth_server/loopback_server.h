// The loopback sign-in callback server: one listener thread per sign-in attempt that waits,
// for at most 30 seconds, for the browser's "GET /callback?token=...&state=..." and hands the
// token over through the shared LoopbackState. Once the attempt is over (a callback was taken,
// the 30 seconds ran out, or the interface stopped it) the thread keeps the port until 10
// minutes after the attempt began, for as long as a browser may still call it back, so that no
// other local program can take the port over and receive the browser's redirect with the
// token; meanwhile every request gets a short "finished" page and no token is taken. A listener
// registered with hold_until() keeps its port past the program's end too (port_keeper.h).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth_server/loopback_socket.h"
#include "common/locked.h"

namespace dravelin {

// The record of one sign-in attempt, shared by the sign-in commands and the server thread.
struct LoopbackRecord {
  std::string expected_state;        // a callback's `state` must equal this
  std::optional<std::string> token;  // the accepted callback's token; taken out by a poll
  std::optional<std::string> error;  // set at the time-out, never cleared
  bool done = false;                 // ends the attempt: no callback is judged after it
  // Frees the port at the thread's next turn instead of at the end of the hold. The program never
  // sets it (a stopped attempt keeps its port); tests do, to end a server early.
  bool released = false;
};

// One lock around the record; both the slot and the thread hold a reference.
using LoopbackState = Locked<LoopbackRecord>;

// The slot for the current sign-in attempt (command parameter `server`): empty at start,
// filled by start_auth_server, emptied only by stop_auth_server. Lock order: this slot, then
// the attempt's LoopbackState.
struct AuthServerState {
  Locked<std::shared_ptr<LoopbackState>> current;
};

namespace auth_server {

inline constexpr std::string_view kTimeoutError = "Sign-in timed out. Please try again.";
inline constexpr std::size_t kReceiveBufferSize = 8192;

// The fixed reply to anything that is not a callback (a pre-flight request, a favicon...).
inline constexpr std::string_view kNoContentReply =
    "HTTP/1.1 204 No Content\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// The reply to every request that arrives after the attempt is over while the port is held:
// a short page for the browser. Thread: any.
const std::string& finished_reply();

// How long a sign-in's port stays ours, counted from the attempt's start (LoopbackTimings::hold).
inline constexpr std::chrono::minutes kPortHold{10};

// Timing of the server thread. The defaults are the product's; tests may shorten them.
struct LoopbackTimings {
  std::chrono::nanoseconds life = std::chrono::seconds(30);  // ends at the first turn after it
  // How long the port stays ours, counted from the start like `life`, however the attempt
  // ended: the person may finish signing in in the browser (a slow second factor) long after the
  // interface gave up, and the browser then calls this port back with the real token.
  std::chrono::nanoseconds hold = kPortHold;
  std::chrono::milliseconds pause = std::chrono::milliseconds(200);  // when nothing happens
  // Per connection: how long its first bytes may take, and how long its whole request line.
  // Connections are served side by side, so a silent one only costs its own slot.
  std::chrono::milliseconds first_bytes_wait = std::chrono::milliseconds(250);
  std::chrono::milliseconds request_wait = std::chrono::seconds(1);
  std::size_t max_connections = 64;  // open at a time; the rest wait in the backlog
};

// The length of a sign-in state value: the interface makes it from 16 random bytes, in hex.
inline constexpr std::size_t kStateLength = 32;

// Whether `state` has the form of a state value the interface makes: exactly 32 hexadecimal
// digits. Thread: any.
bool is_state_form(std::string_view state);

// The decoded value of query parameter `name` in the request target of `request`, or nothing.
// The target lies between the first and the second space; the first "name=" anywhere in it is
// taken (a plain substring search); "+" decodes to a space, "%XX" to the byte XX as the code
// point U+00XX (so the result is UTF-8 of Latin-1 characters); a malformed escape gives nothing;
// a "%" with fewer than two bytes after it stays. Thread: any.
std::optional<std::string> query_param(std::string_view request, std::string_view name);

// The full HTTP text of a JSON reply with `code` and `body`. Thread: any.
std::string build_reply(int code, std::string_view body);

// A fresh record for an attempt expecting `expected_state`. Thread: any.
std::shared_ptr<LoopbackState> make_loopback_state(std::string expected_state);

// The reply for one request text (already decoded to UTF-8). Judges a callback against `state`
// under its lock: only a `state` of the state form that equals the expected one is taken (so an
// attempt expecting anything else takes no token at all), recording its token and setting
// `done`; logs the callback line (a
// rejected callback's only when `log_rejected`). Returns the bytes to send. Thread: the server
// thread.
std::string handle_request(std::string_view text, LoopbackState& state, bool log_rejected = true);

// The body of the server thread. While the attempt runs it judges every request; the attempt
// ends with an accepted callback or a stop (both set `done`) or the time-out (which records
// kTimeoutError). From then on the listener stays open and every request is answered with
// finished_reply() until the end of the hold, `released` or an accept failure; then the thread
// logs its exit line and closes the listener. Each connection is read until its first line is
// complete (or 8192 bytes, its peer's close or its wait), while the others are read too, so a
// silent or slow client delays no one else. One line per connection, at most one a second: the
// lines left out are counted in the next one, and in a closing line. Thread: its own (started
// by start_auth_server, never joined).
void run_loopback_server(std::shared_ptr<LoopbackState> state, LoopbackListener listener,
                         LoopbackTimings timings = {});

}  // namespace auth_server
}  // namespace dravelin
