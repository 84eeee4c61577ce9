// The loopback sign-in server at its real limits: the 30-second life and the port held after
// it, a flood of garbage connections that must neither crash it nor keep a later callback out,
// and local clients that connect and stay silent or send slowly.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "auth_server/loopback_server.h"
#include "auth_server/testing/loopback_client.h"

namespace dravelin::auth_server {
namespace {

using namespace std::chrono_literals;
using testing::connect_to;
using testing::exchange;
using testing::port_can_be_taken;
using testing::read_all;
using testing::RunningServer;
using testing::send_text;

// The attempt gives up after 30 s; the port stays the listener's after that, answering
// latecomers without taking their token, well past the minute the interface keeps polling.
TEST(LoopbackServerLimits, GivesUpAfterThirtySecondsAndHoldsThePortWhileThePageWaits) {
  const auto t0 = std::chrono::steady_clock::now();
  RunningServer server("c0ffee00c0ffee00c0ffee00c0ffee00");
  EXPECT_EQ(exchange(server.port(), "GET /callback?token=t&state=nope HTTP/1.1\r\n\r\n"),
            build_reply(400, R"({"error":"state_mismatch"})"));
  ASSERT_TRUE(testing::wait_until_over(server));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 30s);
  EXPECT_LT(took, 35s);
  EXPECT_EQ(server.record().error, std::string(kTimeoutError));
  EXPECT_FALSE(server.record().done);

  // The interface polls for 60 s after opening the browser, which it does right after the
  // start: check until then, then a little beyond.
  const std::string late =
      "GET /callback?token=late&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n";
  while (std::chrono::steady_clock::now() - t0 < 62s) {
    ASSERT_FALSE(port_can_be_taken(server.port()));
    ASSERT_EQ(exchange(server.port(), late), finished_reply());
    std::this_thread::sleep_for(2s);
  }
  EXPECT_FALSE(server.record().token.has_value());

  server.stop();
  EXPECT_LT(server.join_timed(), 5s);
  EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), "<refused>");
}

TEST(LoopbackServerLimits, SurvivesTenThousandGarbageConnections) {
  const auto t0 = std::chrono::steady_clock::now();
  RunningServer server("c0ffee00c0ffee00c0ffee00c0ffee00");
  constexpr int kConnections = 10000;
  constexpr int kClients = 32;  // keeps the backlog busy so the server never pauses long
  std::atomic<int> next{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 rng(static_cast<unsigned>(c));
      for (int i = next++; i < kConnections; i = next++) {
        const int fd = connect_to(server.port());
        if (fd < 0) {
          ++refused;
          continue;
        }
        std::string junk;
        switch (i % 5) {
          case 0:
            break;  // nothing at all
          case 1:
            junk = "GET /callback?state=wrong&token=x HTTP/1.1\r\n\r\n";
            break;
          case 2:
            junk = "GET /callback?token=%zz%";
            break;
          case 3:
            junk = std::string(9000, '%');
            break;
          default:
            junk.resize(1 + rng() % 600);
            for (char& ch : junk) ch = static_cast<char>(rng());
        }
        send_text(fd, junk);
        ::shutdown(fd, SHUT_WR);
        read_all(fd, 5s);
        ::close(fd);
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_FALSE(server.record().done);
  EXPECT_EQ(
      exchange(server.port(),
               "GET /callback?token=good&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n"),
      build_reply(200, R"({"status":"ok"})"));
  EXPECT_EQ(server.record().token, "good");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
}

// Other local processes holding connections open must not hold the browser up.
TEST(LoopbackServerLimits, IdleConnectionsDoNotDelayTheCallback) {
  for (const int idle_count : {20, 100}) {  // 100 is more than the table holds at a time
    SCOPED_TRACE(idle_count);
    RunningServer server("c0ffee00c0ffee00c0ffee00c0ffee00");
    std::vector<int> idle;
    for (int i = 0; i < idle_count; ++i) {
      const int fd = connect_to(server.port());
      ASSERT_GE(fd, 0);
      idle.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);  // the server has taken the idle ones by now
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(
        exchange(server.port(),
                 "GET /callback?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n"),
        build_reply(200, R"({"status":"ok"})"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(server.record().token, "abc");
    for (const int fd : idle) ::close(fd);
  }
}

// A request line split over several segments is judged whole, not by its first fragment.
TEST(LoopbackServerLimits, ReadsARequestSentInPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::string want;
  };
  const Case cases[] = {
      {{"GET /callback?token=abc&sta", "te=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n"},
       build_reply(200, R"({"status":"ok"})")},
      {{"GET /call", "back?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r", "\n\r\n"},
       build_reply(200, R"({"status":"ok"})")},
      // A line that never ends is judged on what came within the wait.
      {{"GET /callback?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee00", " HTTP/1.1"},
       build_reply(200, R"({"status":"ok"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces.front());
    RunningServer server("c0ffee00c0ffee00c0ffee00c0ffee00");
    const int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    for (const std::string& piece : c.pieces) {
      send_text(fd, piece);
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(read_all(fd, 5s), c.want);
    ::close(fd);
  }
}

}  // namespace
}  // namespace dravelin::auth_server
