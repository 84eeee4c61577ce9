// The loopback sign-in callback server: request judging, replies and the accept loop.
#include "auth_server/loopback_server.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <spdlog/fmt/fmt.h>

#include "common/log_throttle.h"
#include "common/logging.h"
#include "common/utf8.h"

namespace dravelin::auth_server {
namespace {

constexpr std::string_view kCallbackPrefix = "GET /callback";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte value of an escape's two characters: two hex digits, or "+" and one hex digit.
std::optional<unsigned> escape_value(char a, char b) {
  const int hi = hex_value(a);
  const int lo = hex_value(b);
  if (hi >= 0 && lo >= 0) return static_cast<unsigned>(hi * 16 + lo);
  if (a == '+' && lo >= 0) return static_cast<unsigned>(lo);
  return std::nullopt;
}

// The state is a secret between the program and the browser: the line says only how a
// callback's state compared, never any part of it (nor of the one expected).
void log_callback(std::size_t token_len, std::string_view state_verdict) {
  log::info(log::kAuthServer, "[dravelin:auth] callback: token_len={} state={}", token_len,
            state_verdict);
}

// One throttle for every listener of the process (the keeper's included): any local program
// can connect to every held port as often as it likes, and the capped log must keep its
// history.
Locked<LogThrottle>& connection_lines() {
  static auto* throttle = new Locked<LogThrottle>();  // never destroyed: threads outlive main()
  return *throttle;
}

}  // namespace

bool is_state_form(std::string_view state) {
  return state.size() == kStateLength &&
         std::ranges::all_of(state, [](char c) { return hex_value(c) >= 0; });
}

std::optional<std::string> query_param(std::string_view request, std::string_view name) {
  const std::size_t first = request.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = request.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view target = request.substr(first + 1, second - first - 1);

  const std::string needle = std::string(name) + "=";
  const std::size_t at = target.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view raw = target.substr(at + needle.size());
  raw = raw.substr(0, raw.find('&'));

  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < raw.size()) {
      const auto value = escape_value(raw[i + 1], raw[i + 2]);
      if (!value) return std::nullopt;
      utf8::append(out, *value);
      i += 2;
    } else {
      utf8::append(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string build_reply(int code, std::string_view body) {
  const std::string_view reason = code == 200 ? "OK" : code == 400 ? "Bad Request" : "Error";
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      code, reason, body.size(), body);
}

std::shared_ptr<LoopbackState> make_loopback_state(std::string expected_state) {
  LoopbackRecord record;
  record.expected_state = std::move(expected_state);
  return std::make_shared<LoopbackState>(std::move(record));
}

const std::string& finished_reply() {
  // Never destroyed: a listener thread may still be answering while the program exits.
  static const std::string& reply = *new const std::string([] {
    constexpr std::string_view kBody =
        "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<title>Dravelin</title>\n"
        "<p>sign-in already finished or expired</p>\n";
    return fmt::format(
        "HTTP/1.1 410 Gone\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Access-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        kBody.size(), kBody);
  }());
  return reply;
}

std::string handle_request(std::string_view text, LoopbackState& state, bool log_rejected) {
  if (text.size() < kCallbackPrefix.size() || !text.starts_with(kCallbackPrefix)) {
    return std::string(kNoContentReply);
  }
  auto record = state.lock();
  const std::optional<std::string> token = query_param(text, "token");
  const std::optional<std::string> got_state = query_param(text, "state");
  const bool matches =
      got_state && is_state_form(*got_state) && *got_state == record->expected_state;
  std::string reply;
  if (!matches) {
    reply = build_reply(400, R"({"error":"state_mismatch"})");
  } else if (!token || token->empty()) {
    reply = build_reply(400, R"({"error":"missing_token"})");
  } else {
    record->token = *token;
    record->done = true;
    reply = build_reply(200, R"({"status":"ok"})");
  }
  if (record->done || log_rejected) {
    log_callback(token ? token->size() : 0, matches     ? "matches"
                                            : got_state ? "mismatch"
                                                        : "missing");
  }
  return reply;
}

namespace {

// A connection being read: what it has sent so far, when it was accepted, and whether its
// connection line was written.
struct PendingConnection {
  LoopbackConnection connection;
  std::string bytes;
  std::chrono::steady_clock::time_point accepted;
  bool logged = true;
};

std::chrono::steady_clock::time_point deadline_of(const PendingConnection& pending,
                                                  const LoopbackTimings& timings) {
  return pending.accepted +
         (pending.bytes.empty() ? timings.first_bytes_wait : timings.request_wait);
}

// Reads what `pending` has sent, up to the buffer limit. Returns true once the request can be
// judged: its first line ended, the limit was reached, or the peer stopped sending.
bool read_available(PendingConnection& pending, std::array<char, kReceiveBufferSize>& buffer) {
  while (pending.bytes.size() < kReceiveBufferSize) {
    const ReceiveResult got = pending.connection.receive_available(
        buffer.data(), kReceiveBufferSize - pending.bytes.size());
    if (got.status == ReceiveStatus::kEnded) return true;
    if (got.status == ReceiveStatus::kWouldBlock) {
      return pending.bytes.find('\n') != std::string::npos;
    }
    pending.bytes.append(buffer.data(), got.bytes);
  }
  return true;
}

}  // namespace

void run_loopback_server(std::shared_ptr<LoopbackState> state, LoopbackListener listener,
                         LoopbackTimings timings) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  std::array<char, kReceiveBufferSize> buffer;
  std::vector<PendingConnection> pending;
  std::vector<const LoopbackConnection*> watched;
  bool attempt_over = false;  // a callback was taken, or the time ran out
  for (;;) {
    bool done = false;
    {
      auto record = state->lock();
      if (record->released) break;
      done = record->done;
    }
    const auto elapsed = Clock::now() - started;
    if (!attempt_over && !done && elapsed > timings.life) {
      log::warn(log::kAuthServer, "[dravelin:auth] loopback server timed out after 30s");
      state->lock()->error = std::string(kTimeoutError);
    }
    attempt_over = attempt_over || done || elapsed > timings.life;
    if (elapsed > timings.hold) break;
    bool accept_failed = false;
    while (pending.size() < timings.max_connections) {
      AcceptResult accepted = listener.accept();
      if (accepted.status == AcceptStatus::kWouldBlock) break;
      if (accepted.status == AcceptStatus::kFailed) {
        log::error(log::kAuthServer, "[dravelin:auth] loopback accept error: {}", accepted.error);
        accept_failed = true;
        break;
      }
      const auto left_out = connection_lines().lock()->admit();
      if (left_out) {
        log::info(log::kAuthServer, "[dravelin:auth] loopback connection from {}{}",
                  accepted.connection.peer(),
                  *left_out ? fmt::format(" ({} more not logged)", *left_out) : std::string());
      }
      pending.push_back({std::move(accepted.connection), {}, Clock::now(), left_out.has_value()});
    }
    if (accept_failed) break;

    // Sleep until something arrives, the nearest connection's wait ends, or one pause passed.
    auto wait = timings.pause;
    for (const PendingConnection& p : pending) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline_of(p, timings) - Clock::now());
      wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
    }
    watched.clear();
    for (const PendingConnection& p : pending) watched.push_back(&p.connection);
    const auto readable = std::make_unique<bool[]>(pending.size());
    // A full table stops watching the listener: new connections wait in its backlog.
    wait_for_activity(pending.size() < timings.max_connections ? &listener : nullptr, watched,
                      std::span<bool>(readable.get(), pending.size()), wait);

    // Serve in arrival order. The connections left over when a callback is accepted wait for
    // the next turn, which answers them as latecomers.
    const auto now = Clock::now();
    std::size_t kept = 0;
    bool accepted_now = false;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      PendingConnection& p = pending[i];
      bool complete = !accepted_now && readable[i] && read_available(p, buffer);
      if (!accepted_now && !complete && now >= deadline_of(p, timings)) complete = true;
      if (!complete) {
        if (kept != i) pending[kept] = std::move(p);
        ++kept;
        continue;
      }
      if (!p.bytes.empty()) {
        if (attempt_over) {
          p.connection.send_all(finished_reply());
        } else {
          p.connection.send_all(handle_request(utf8::repair(p.bytes), *state, p.logged));
          accepted_now = state->lock()->done;
        }
      }
      p.connection.close();
    }
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(kept), pending.end());
  }
  pending.clear();
  if (const auto left_out = connection_lines().lock()->take_left_out()) {
    log::info(log::kAuthServer, "[dravelin:auth] {} more loopback connections not logged",
              left_out);
  }
  log::info(log::kAuthServer, "[dravelin:auth] loopback server thread exiting");
  listener.close();
  state.reset();
}

}  // namespace dravelin::auth_server
