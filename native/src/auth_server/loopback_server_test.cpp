// The loopback sign-in server: query decoding, reply texts and the accept loop over real
// loopback sockets.
#include "auth_server/loopback_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <vector>

#include "auth_server/testing/loopback_client.h"
#include "common/testing/log_capture.h"

namespace dravelin::auth_server {
namespace {

using namespace std::chrono_literals;
using dravelin::testing::LogCapture;
using testing::connect_to;
using testing::exchange;
using testing::port_can_be_taken;
using testing::read_all;
using testing::RunningServer;
using testing::send_text;

const std::string kOk = build_reply(200, R"({"status":"ok"})");
const std::string kMismatch = build_reply(400, R"({"error":"state_mismatch"})");
const std::string kMissing = build_reply(400, R"({"error":"missing_token"})");

// A short pause, so a server stops within milliseconds; a first-bytes wait that no stall of a
// loaded machine between a client's connect and its send comes near (a silent client costs that
// long). The real waits are exercised by the functional test.
constexpr LoopbackTimings kQuick{.pause = 10ms, .first_bytes_wait = 5s, .request_wait = 250ms};

// The loopback addresses this machine has: the listener answers on each.
std::vector<const char*> loopback_addresses() {
  if (testing::has_ipv6_loopback()) return {"127.0.0.1", "::1"};
  return {"127.0.0.1"};
}

TEST(QueryParam, DecodesTheFirstMatchInTheTarget) {
  struct Case {
    const char* request;
    const char* name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"GET /callback?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1", "token", "abc"},
      {"GET /callback?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1", "state",
       "c0ffee00c0ffee00c0ffee00c0ffee00"},
      {"GET /callback?state=c0ffee00c0ffee00c0ffee00c0ffee00&token=abc HTTP/1.1", "token", "abc"},
      {"GET /callback?token=a+b HTTP/1.1", "token", "a b"},
      {"GET /callback?token=%41%4a%4A HTTP/1.1", "token", "AJJ"},
      {"GET /callback?token=%+A HTTP/1.1", "token", "\n"},
      {"GET /callback?token=ab% HTTP/1.1", "token", "ab%"},
      {"GET /callback?token=ab%4 HTTP/1.1", "token", "ab%4"},
      {"GET /callback?token=%zz HTTP/1.1", "token", std::nullopt},
      {"GET /callback?token=%-1 HTTP/1.1", "token", std::nullopt},
      {"GET /callback?token=%4g HTTP/1.1", "token", std::nullopt},
      {"GET /callback?token=%++ HTTP/1.1", "token", std::nullopt},
      {"GET /callback?token=%\xC3\xA9 HTTP/1.1", "token", std::nullopt},
      // An escaped two-byte UTF-8 sequence becomes two Latin-1 characters.
      {"GET /callback?token=%C3%A9 HTTP/1.1", "token", "\xC3\x83\xC2\xA9"},
      // Unescaped non-ASCII becomes one character per byte.
      {"GET /callback?token=\xC3\xA9 HTTP/1.1", "token", "\xC3\x83\xC2\xA9"},
      {"GET /callback?token=%00x HTTP/1.1", "token", std::string("\0x", 2)},
      {"GET /callback?xtoken=zz&token=abc HTTP/1.1", "token", "zz"},
      {"GET /token=path?state=s HTTP/1.1", "token", "path?state=s"},
      {"GET /callback?token= HTTP/1.1", "token", ""},
      {"GET /callback?state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1", "token", std::nullopt},
      {"GET /callback?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee00", "token", std::nullopt},
      {"GET", "token", std::nullopt},
      {"", "token", std::nullopt},
      {"GET  HTTP/1.1", "token", std::nullopt},
      {"GET /callback?token=a=b&c HTTP/1.1", "token", "a=b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " / " + c.name);
    EXPECT_EQ(query_param(c.request, c.name), c.want);
  }
}

TEST(Replies, HaveTheExactBytes) {
  EXPECT_EQ(kOk,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Access-Control-Allow-Origin: *\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
            R"({"status":"ok"})");
  EXPECT_EQ(kOk.size(), 137u);
  EXPECT_EQ(kMissing.size(), 156u);
  EXPECT_EQ(kMismatch.size(), 157u);
  EXPECT_EQ(kNoContentReply.size(), 166u);
  EXPECT_EQ(build_reply(500, "").substr(0, 24), "HTTP/1.1 500 Error\r\nCont");
}

TEST(HandleRequest, JudgesCallbacksAgainstTheExpectedState) {
  struct Case {
    const char* request;
    std::string want_reply;
    std::optional<std::string> want_token;
  };
  const Case cases[] = {
      {"GET /callback?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n", kOk,
       "abc"},
      {"GET /callback?state=c0ffee00c0ffee00c0ffee00c0ffee00&token=abc HTTP/1.1\r\n\r\n", kOk,
       "abc"},
      {"GET /callback?a=1&token=abc&b=2&state=c0ffee00c0ffee00c0ffee00c0ffee00&c=3 "
       "HTTP/1.1\r\n\r\n",
       kOk, "abc"},
      {"GET /callbackXYZ?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1", kOk, "abc"},
      {"GET /callback?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee01 HTTP/1.1\r\n\r\n", kMismatch,
       std::nullopt},
      {"GET /callback?token=abc&state=C0FFEE00C0FFEE00C0FFEE00C0FFEE00 HTTP/1.1\r\n\r\n", kMismatch,
       std::nullopt},
      {"GET /callback HTTP/1.1\r\n\r\n", kMismatch, std::nullopt},
      {"GET /callback?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee00", kMismatch, std::nullopt},
      {"GET /callback?token=&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1", kMissing,
       std::nullopt},
      {"GET /callback?state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1", kMissing, std::nullopt},
      {"GET /callback?token=%zz&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1", kMissing,
       std::nullopt},
      {"GET /callback?token=%-1&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1", kMissing,
       std::nullopt},
      {"OPTIONS /callback HTTP/1.1\r\n\r\n", std::string(kNoContentReply), std::nullopt},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", std::string(kNoContentReply), std::nullopt},
      {"get /callback?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1",
       std::string(kNoContentReply), std::nullopt},
      {"GET /callbac", std::string(kNoContentReply), std::nullopt},
      {"GET /callback", kMismatch, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto state_ptr = make_loopback_state("c0ffee00c0ffee00c0ffee00c0ffee00");
    LoopbackState& state = *state_ptr;
    EXPECT_EQ(handle_request(c.request, state), c.want_reply);
    const LoopbackRecord after = state.get();
    EXPECT_EQ(after.token, c.want_token);
    EXPECT_EQ(after.done, c.want_token.has_value());
    EXPECT_FALSE(after.error.has_value());
  }
}

// The log says how a callback's state compared and how long its token was, never any part of
// either state (a wrong guess from another local user included) nor the token.
TEST(HandleRequest, LogsTheTokenLengthAndTheStateVerdictOnly) {
  struct Case {
    const char* request;
    const char* line;
  };
  const Case cases[] = {
      {"GET /callback?token=secret123&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1",
       "[dravelin:auth] callback: token_len=9 state=matches"},
      {"GET /callback?token=secret123&state=c0ffee00c0ffee00c0ffee00c0ffee01 HTTP/1.1",
       "[dravelin:auth] callback: token_len=9 state=mismatch"},
      {"GET /callback?token=%C3%A9 HTTP/1.1",
       "[dravelin:auth] callback: token_len=4 state=missing"},
      {"GET /callback?state=c0ffee00%22%0A HTTP/1.1",
       "[dravelin:auth] callback: token_len=0 state=mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    LogCapture capture(log::kAuthServer);
    auto state_ptr = make_loopback_state("c0ffee00c0ffee00c0ffee00c0ffee00");
    handle_request(c.request, *state_ptr);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], c.line);
  }
  // An attempt expecting anything but 32 hex digits takes no token, not even from a callback
  // that repeats its state exactly.
  for (const char* expected : {"", "s1", "abcdefg\xC3\x83", "c0ffee00c0ffee00c0ffee00c0ffee0"}) {
    SCOPED_TRACE(expected);
    auto state_ptr = make_loopback_state(expected);
    const std::string request =
        "GET /callback?state=" + std::string(expected) + "&token=t HTTP/1.1\r\n\r\n";
    EXPECT_EQ(handle_request(request, *state_ptr), kMismatch);
    EXPECT_FALSE(state_ptr->get().token.has_value());
  }
}

// The port is the listener's on both loopback addresses: a browser sent to "localhost" may try
// ::1 first, and a port left free there would hand its call to whoever took it.
TEST(LoopbackListener, HoldsOnePortOnBothLoopbackAddresses) {
  auto a = LoopbackListener::open();
  auto b = LoopbackListener::open();
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_NE(a->port(), 0);
  EXPECT_NE(a->port(), b->port());
  EXPECT_EQ(a->holds_ipv6(), testing::has_ipv6_loopback());
  EXPECT_FALSE(port_can_be_taken(a->port()));
  EXPECT_EQ(a->accept().status, AcceptStatus::kWouldBlock);
  const std::uint16_t port = a->port();
  a->close();
  EXPECT_TRUE(testing::port_is_free(port));
}

// A port that someone already has on ::1 is no use: the listener moves both addresses to
// another port, and lets the first one go on 127.0.0.1 as well.
TEST(LoopbackListener, APortTakenOnIpv6LoopbackGivesAnotherPortForBoth) {
  if (!testing::has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  for (const bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "taken asking to reuse the address" : "taken plainly");
    const int taken = testing::bind_socket("::1", 0, reuse);
    ASSERT_GE(taken, 0);
    sockaddr_in6 bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&bound), &len), 0);
    const std::uint16_t taken_port = ntohs(bound.sin6_port);

    auto listener = LoopbackListener::open(taken_port);
    ASSERT_TRUE(listener.has_value()) << listener.error();
    EXPECT_NE(listener->port(), taken_port);
    EXPECT_TRUE(listener->holds_ipv6());
    EXPECT_FALSE(port_can_be_taken(listener->port()));
    EXPECT_TRUE(testing::can_bind("127.0.0.1", taken_port, true));
    ::close(taken);
  }
}

// Each row runs one request against a fresh server expecting "c0ffee00c0ffee00c0ffee00c0ffee00"
// over a real socket.
TEST(LoopbackServer, AnswersEachRequestWithTheExactBytes) {
  struct Case {
    std::string request;
    std::string want_reply;
    bool accepted;
  };
  const Case cases[] = {
      {"GET /callback?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\nHost: "
       "127.0.0.1\r\n\r\n",
       kOk, true},
      {"GET /callback?state=c0ffee00c0ffee00c0ffee00c0ffee00&token=abc HTTP/1.1\r\n\r\n", kOk,
       true},
      {"GET /callback?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee01 HTTP/1.1\r\n\r\n", kMismatch,
       false},
      {"GET /callback HTTP/1.1\r\n\r\n", kMismatch, false},
      {"GET /callback?token=&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n", kMissing,
       false},
      {"GET /callback?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee00", kMismatch, false},
      {"OPTIONS /callback HTTP/1.1\r\nOrigin: https://example.com\r\n\r\n",
       std::string(kNoContentReply), false},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", std::string(kNoContentReply), false},
      {"\xFF\xFE garbage", std::string(kNoContentReply), false},
      // Only the first 8192 bytes are read: the tail holding the state is never seen.
      {"GET /callback?token=abc&pad=" + std::string(8200, 'x') +
           "&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1",
       kMismatch, false},
      {"", "", false},  // nothing sent: no reply
  };
  for (const char* address : loopback_addresses()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(address) + " " + c.request.substr(0, 60));
      RunningServer server("c0ffee00c0ffee00c0ffee00c0ffee00", kQuick);
      EXPECT_EQ(exchange(server.port(), c.request, address), c.want_reply);
      if (c.accepted) {
        EXPECT_TRUE(server.record().done);
        EXPECT_EQ(server.record().token, "abc");
      } else {
        EXPECT_FALSE(server.record().done);
        EXPECT_FALSE(server.record().token.has_value());
      }
    }
  }
}

// Rejected, empty and silent connections before it keep no callback out, and the silent one is
// dropped after its wait. Every client connects and sends before the server runs, so no stall
// of a loaded machine between a connect and its send can make a client look silent.
TEST(LoopbackServer, KeepsServingAfterRejectedAndSilentConnections) {
  LogCapture capture(log::kAuthServer);
  {
    LoopbackListener listener = RunningServer::open_listener();
    const int rejected = connect_to(listener.port());
    send_text(rejected, "GET /callback?token=x&state=bad HTTP/1.1\r\n\r\n");
    const int empty = connect_to(listener.port());
    ::shutdown(empty, SHUT_WR);  // closes without sending
    const int silent = connect_to(listener.port());
    const int callback = connect_to(listener.port());
    send_text(callback,
              "GET /callback?token=tok&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n");
    for (const int fd : {rejected, empty, silent, callback}) ASSERT_GE(fd, 0);

    RunningServer server("c0ffee00c0ffee00c0ffee00c0ffee00", std::move(listener),
                         {.pause = 10ms, .first_bytes_wait = 200ms, .request_wait = 250ms});
    EXPECT_EQ(read_all(rejected), kMismatch);
    EXPECT_EQ(read_all(empty), "");
    EXPECT_EQ(read_all(callback), kOk);
    EXPECT_TRUE(testing::closed_silently(silent, 10s));
    EXPECT_EQ(server.record().token, "tok");
    EXPECT_FALSE(server.record().error.has_value());
    for (const int fd : {rejected, empty, silent, callback}) ::close(fd);
  }
  const auto lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[dravelin:auth] loopback server thread exiting");
  for (const std::string& line : lines) EXPECT_EQ(line.find("c0ffee00"), std::string::npos) << line;
}

TEST(LoopbackServer, FirstOfTwoWaitingCallbacksWinsAndTheOtherIsOnlyToldItIsOver) {
  RunningServer server("c0ffee00c0ffee00c0ffee00c0ffee00");
  const int first = connect_to(server.port());
  const int second = connect_to(server.port());
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  send_text(first,
            "GET /callback?token=one&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n");
  send_text(second,
            "GET /callback?token=two&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_all(first), kOk);
  EXPECT_EQ(read_all(second), finished_reply());
  ::close(first);
  ::close(second);
  EXPECT_EQ(server.record().token, "one");
}

TEST(FinishedReply, IsAShortPageSayingSo) {
  const std::string& reply = finished_reply();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 410 Gone\r\nContent-Type: text/html; charset=utf-8\r\n"))
      << reply;
  const auto body_at = reply.find("\r\n\r\n") + 4;
  EXPECT_NE(reply.find("Content-Length: " + std::to_string(reply.size() - body_at) + "\r\n"),
            std::string::npos);
  EXPECT_NE(reply.find("sign-in already finished or expired", body_at), std::string::npos);
  EXPECT_LT(reply.size(), 400u);
}

// However the attempt ended, the interface's stop included, the port stays the listener's to the
// end of its hold: no other local socket can bind it, and a late callback (even with the right
// state) is answered without its token being taken.
TEST(LoopbackServer, AnEndedAttemptHoldsThePortAndTakesNoToken) {
  struct Case {
    const char* how;
    LoopbackTimings timings;
    const char* first_request;  // sent before the attempt ends; empty: none
    bool stopped;               // the interface stops the attempt, as stop_auth_server does
    std::optional<std::string> token;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"after a callback was taken", kQuick,
       "GET /callback?token=first&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n", false,
       "first", std::nullopt},
      {"after its life ended",
       {.life = 100ms, .pause = 10ms, .first_bytes_wait = 5s, .request_wait = 250ms},
       "",
       false,
       std::nullopt,
       std::string(kTimeoutError)},
      {"after the interface stopped it", kQuick, "", true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    RunningServer server("c0ffee00c0ffee00c0ffee00c0ffee00", c.timings);
    if (*c.first_request) {
      EXPECT_EQ(exchange(server.port(), c.first_request), kOk);
    }
    if (c.stopped) server.state().lock()->done = true;
    ASSERT_TRUE(testing::wait_until_over(server));

    EXPECT_FALSE(port_can_be_taken(server.port()));
    for (const char* address : loopback_addresses()) {
      for (const char* late :
           {"GET /callback?token=late&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n",
            "OPTIONS /callback HTTP/1.1\r\n\r\n", "GET /favicon.ico HTTP/1.1\r\n\r\n"}) {
        SCOPED_TRACE(std::string(address) + " " + late);
        EXPECT_EQ(exchange(server.port(), late, address), finished_reply());
      }
    }
    EXPECT_EQ(exchange(server.port(), ""), "");  // nothing sent: still no reply
    const LoopbackRecord record = server.record();
    EXPECT_EQ(record.token, c.token);
    EXPECT_EQ(record.error, c.error);
    EXPECT_FALSE(port_can_be_taken(server.port()));

    server.stop();
    EXPECT_LT(server.join_timed(), 5s);
    for (const char* address : loopback_addresses()) {
      EXPECT_EQ(exchange(server.port(),
                         "GET /callback?token=t&state=c0ffee00c0ffee00c0ffee00c0ffee00 "
                         "HTTP/1.1\r\n\r\n",
                         address),
                "<refused>");
    }
  }
}

TEST(LoopbackServer, TheHoldEndsByItselfWhenNobodyStopsTheAttempt) {
  LogCapture capture(log::kAuthServer);
  {
    RunningServer server("c0ffee00c0ffee00c0ffee00c0ffee00",
                         LoopbackTimings{.life = 50ms, .hold = 300ms, .pause = 10ms});
    server.join();
    EXPECT_EQ(server.record().error, std::string(kTimeoutError));
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), "<refused>");
  }
  EXPECT_EQ(capture.lines().back(), "[dravelin:auth] loopback server thread exiting");
}

// Any local program may connect as often as it likes; the capped log must keep its earlier
// lines. Every connection is still accounted for: logged, or counted in a later line.
TEST(LoopbackServer, AFloodOfConnectionsWritesAboutOneLineASecondCountingTheRest) {
  struct Case {
    const char* phase;
    const char* request;
    std::string reply;
  };
  const Case cases[] = {
      {"while the attempt runs", "GET /callback?token=x&state=wrong HTTP/1.1\r\n\r\n", kMismatch},
      {"once it is over",
       "GET /callback?token=x&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n",
       finished_reply()},
  };
  constexpr int kConnections = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    LogCapture capture(log::kAuthServer);
    std::chrono::steady_clock::duration flood{};
    {
      // Every client sends its request at once: a first-bytes wait far beyond any stall of a
      // loaded machine keeps a descheduled client from being dropped as a silent one.
      RunningServer server("c0ffee00c0ffee00c0ffee00c0ffee00",
                           {.pause = 10ms, .first_bytes_wait = 60s, .request_wait = 60s});
      if (c.reply == finished_reply()) {
        EXPECT_EQ(
            exchange(
                server.port(),
                "GET /callback?token=t&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n"),
            kOk);
      }
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kConnections; ++i) {
        ASSERT_EQ(exchange(server.port(), c.request), c.reply) << i;
      }
      flood = std::chrono::steady_clock::now() - start;
    }
    std::uint64_t connections = 0;
    std::size_t lines = 0;
    const std::regex connection_line(
        R"(\[dravelin:auth\] loopback connection from 127\.0\.0\.1:\d+(?: \((\d+) more not logged\))?)");
    const std::regex closing_line(
        R"(\[dravelin:auth\] (\d+) more loopback connections not logged)");
    for (const std::string& line : capture.lines()) {
      std::smatch m;
      if (std::regex_match(line, m, connection_line)) {
        ++lines;
        connections += 1 + (m[1].matched ? std::stoull(m[1].str()) : 0);
      } else if (std::regex_match(line, m, closing_line)) {
        connections += std::stoull(m[1].str());
      }
    }
    const bool warmup = c.reply == finished_reply();
    EXPECT_EQ(connections, kConnections + (warmup ? 1u : 0u));
    // One line per second at most, however long the flood took (a sanitizer build is slow).
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(flood).count();
    EXPECT_LE(lines, static_cast<std::size_t>(seconds) + 2) << "flood took " << seconds << " s";
    // A rejected callback's own line goes with its connection line (the accepted one's is
    // always written).
    const auto rejected_lines = std::ranges::count_if(capture.lines(), [](const std::string& l) {
      return l.starts_with("[dravelin:auth] callback:") && !l.ends_with("state=matches");
    });
    EXPECT_LE(static_cast<std::size_t>(rejected_lines), lines);
  }
}

// Every held port of the process shares the one line a second: several ports held at once
// (one per sign-in attempt of the last ten minutes) must not multiply what a flood writes. The
// flood lasts 3 s, so that a throttle per listener (two lines a second) passes the bound.
TEST(LoopbackServer, SeveralHeldPortsShareTheLineASecond) {
  constexpr auto kFlood = 3s;
  LogCapture capture(log::kAuthServer);
  std::chrono::steady_clock::duration flood{};
  int requests = 0;
  {
    RunningServer first("c0ffee00c0ffee00c0ffee00c0ffee00",
                        {.pause = 10ms, .first_bytes_wait = 60s, .request_wait = 60s});
    RunningServer second("c0ffee00c0ffee00c0ffee00c0ffee00",
                         {.pause = 10ms, .first_bytes_wait = 60s, .request_wait = 60s});
    first.state().lock()->done = true;
    second.state().lock()->done = true;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kFlood) {
      RunningServer& server = requests % 2 == 0 ? first : second;
      ASSERT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), finished_reply()) << requests;
      ++requests;
    }
    flood = std::chrono::steady_clock::now() - start;
  }
  ASSERT_GE(requests, 20) << "too few requests to flood both ports";
  const auto lines = std::ranges::count_if(capture.lines(), [](const std::string& l) {
    return l.starts_with("[dravelin:auth] loopback connection from");
  });
  // One line at the start and one per whole second after it.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(flood).count();
  EXPECT_LE(lines, seconds + 1) << requests << " requests in " << seconds << " s";
}

TEST(LoopbackServer, AReleaseIsSeenAtTheNextTurnAndThePortCloses) {
  RunningServer server("c0ffee00c0ffee00c0ffee00c0ffee00", kQuick);
  std::this_thread::sleep_for(20ms);  // let the thread reach its pause
  server.stop();
  // One pause bounds the reaction; the margin absorbs a loaded machine.
  EXPECT_LT(server.join_timed(), 1s);
  EXPECT_EQ(
      exchange(server.port(),
               "GET /callback?token=t&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n"),
      "<refused>");
  EXPECT_FALSE(server.record().error.has_value());
}

TEST(LoopbackServer, TimesOutWithTheErrorRecordedAndDoneUnset) {
  LogCapture capture(log::kAuthServer);
  {
    RunningServer server("c0ffee00c0ffee00c0ffee00c0ffee00",
                         LoopbackTimings{.life = 100ms, .pause = 10ms});
    ASSERT_TRUE(testing::wait_until_over(server));
    const LoopbackRecord record = server.record();
    EXPECT_EQ(record.error, std::string(kTimeoutError));
    EXPECT_FALSE(record.done);
    EXPECT_FALSE(record.token.has_value());
  }
  const auto lines = capture.lines();
  EXPECT_EQ(std::ranges::count(lines, "[dravelin:auth] loopback server timed out after 30s"), 1);
  EXPECT_EQ(lines.back(), "[dravelin:auth] loopback server thread exiting");
}

}  // namespace
}  // namespace dravelin::auth_server
