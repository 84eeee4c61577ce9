// Sign-in commands: one listener per attempt, the token handed out once, and the desktop token.
#include <gtest/gtest.h>

#include "auth_server/testing/loopback_client.h"
#include "commands/testing/command_harness.h"
#include "common/testing/log_capture.h"
#include "common/testing/wait.h"

namespace dravelin {
namespace {

using auth_server::testing::exchange;
using testing::CommandHarness;
using testing::LogCapture;
using namespace std::chrono_literals;

std::uint16_t start(CommandHarness& h, std::string_view state) {
  const auto port = h.ok("start_auth_server", nlohmann::ordered_json{{"state", state}}.dump());
  EXPECT_TRUE(port.is_number_unsigned());
  return port.get<std::uint16_t>();
}

// Polls until the connection is refused, i.e. the thread has closed the listener.
bool closes_within(std::uint16_t port, std::chrono::milliseconds limit) {
  return testing::wait_until(
      [&] {
        const int fd = auth_server::testing::connect_to(port);
        if (fd < 0) return true;
        ::close(fd);
        return false;
      },
      limit);
}

TEST(SignIn, OneAttemptAtATimeUntilStopped) {
  LogCapture capture(log::kCommands);
  CommandHarness h;
  EXPECT_EQ(h.call("poll_auth_server").json, R"("No auth server running")");
  const std::uint16_t first = start(h, "s1");
  EXPECT_TRUE(
      capture.contains("[dravelin:auth] Loopback server started on port " + std::to_string(first)));
  const auto again = h.call("start_auth_server", R"({"state":"s2"})");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json, R"("Auth server already running")");
  EXPECT_EQ(h.call("poll_auth_server").json, "null");

  EXPECT_EQ(h.call("stop_auth_server").json, "null");
  EXPECT_TRUE(capture.contains("[dravelin:auth] Loopback server stopped"));
  EXPECT_TRUE(closes_within(first, 2s));
  EXPECT_EQ(h.call("poll_auth_server").json, R"("No auth server running")");

  const std::uint16_t second = start(h, "s2");
  EXPECT_NE(second, 0);
  h.ok("stop_auth_server");
  const auto lines_before = capture.lines().size();
  EXPECT_EQ(h.call("stop_auth_server").json, "null");  // nothing to stop: no line
  EXPECT_EQ(capture.lines().size(), lines_before);
}

TEST(SignIn, TheTokenIsHandedOutOnceAndTheSlotStaysUntilStopped) {
  CommandHarness h;
  const std::uint16_t port = start(h, "abc123");
  EXPECT_EQ(exchange(port, "GET /callback?state=wrong&token=t HTTP/1.1\r\n\r\n"),
            auth_server::build_reply(400, R"({"error":"state_mismatch"})"));
  EXPECT_EQ(h.call("poll_auth_server").json, "null");
  EXPECT_EQ(exchange(port, "GET /callback?state=abc123&token=tok%2Bx HTTP/1.1\r\n\r\n"),
            auth_server::build_reply(200, R"({"status":"ok"})"));
  EXPECT_EQ(h.call("poll_auth_server").json, R"("tok+x")");
  EXPECT_EQ(h.call("poll_auth_server").json, "null");
  // The page may still be waiting: the port stays the listener's, and a late callback, even
  // with the right state, hands over nothing.
  EXPECT_FALSE(closes_within(port, 500ms));
  EXPECT_EQ(exchange(port, "GET /callback?state=abc123&token=stolen HTTP/1.1\r\n\r\n"),
            auth_server::finished_reply());
  EXPECT_EQ(h.call("poll_auth_server").json, "null");
  // The ended attempt still holds the slot.
  EXPECT_EQ(h.call("start_auth_server", R"({"state":"n"})").json,
            R"("Auth server already running")");
  h.ok("stop_auth_server");
  EXPECT_TRUE(closes_within(port, 5s));
  start(h, "n");
  h.ok("stop_auth_server");
}

TEST(SignIn, AnEmptyStateAcceptsOnlyAnEmptyStateParameter) {
  CommandHarness h;
  const std::uint16_t port = start(h, "");
  EXPECT_EQ(exchange(port, "GET /callback?token=t HTTP/1.1\r\n\r\n"),
            auth_server::build_reply(400, R"({"error":"state_mismatch"})"));
  EXPECT_EQ(exchange(port, "GET /callback?token=t&state= HTTP/1.1\r\n\r\n"),
            auth_server::build_reply(200, R"({"status":"ok"})"));
  EXPECT_EQ(h.call("poll_auth_server").json, R"("t")");
}

TEST(DesktopAuth, StoresAndClearsTheTokenWithoutLoggingIt) {
  LogCapture capture(log::kCommands);
  CommandHarness h;
  EXPECT_EQ(h.call("set_desktop_auth", R"({"token":"secret-token"})").json, "null");
  EXPECT_EQ(h.auth->token.get(), "secret-token");
  EXPECT_EQ(h.call("set_desktop_auth", R"({"token":""})").json, "null");
  EXPECT_EQ(h.auth->token.get(), "");
  EXPECT_EQ(h.call("clear_desktop_auth").json, "null");
  EXPECT_EQ(h.call("clear_desktop_auth").json, "null");
  EXPECT_FALSE(h.auth->token.get().has_value());
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"[dravelin:auth] Desktop auth token stored",
                                      "[dravelin:auth] Desktop auth token stored",
                                      "[dravelin:auth] Desktop auth token cleared",
                                      "[dravelin:auth] Desktop auth token cleared"}));
}

}  // namespace
}  // namespace dravelin
