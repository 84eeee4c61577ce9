// Sign-in commands: one listener per attempt, the token handed out once, and the desktop token.
#include <gtest/gtest.h>

#include <string>

#include "auth_server/testing/loopback_client.h"
#include "commands/testing/command_harness.h"
#include "common/testing/log_capture.h"
#include "common/testing/wait.h"

namespace dravelin {
namespace {

using testing::CommandHarness;
using testing::LogCapture;
using namespace std::chrono_literals;

std::uint16_t start(CommandHarness& h, std::string_view state) {
  const auto port = h.ok("start_auth_server", nlohmann::ordered_json{{"state", state}}.dump());
  EXPECT_TRUE(port.is_number_unsigned());
  return port.get<std::uint16_t>();
}

constexpr char kState[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr char kOtherState[] = "00112233445566778899aabbccddeeff";

std::string callback(std::string_view token, std::string_view state) {
  return "GET /callback?token=" + std::string(token) + "&state=" + std::string(state) +
         " HTTP/1.1\r\n\r\n";
}

// Whether the port is still the listener's: no other socket can bind it, and a callback, even
// with the right state, is only told that the attempt is over.
void expect_held_without_taking(std::uint16_t port, CommandHarness& h) {
  EXPECT_FALSE(auth_server::testing::port_can_be_taken(port));
  EXPECT_EQ(auth_server::testing::exchange(port, callback("late", kState)),
            auth_server::finished_reply());
  EXPECT_NE(h.call("poll_auth_server").json, R"("late")");
}

// A stopped attempt keeps its port (a browser may still call it back); a new attempt takes
// another one, and the old holder keeps its own.
TEST(SignIn, OneAttemptAtATimeAndAStoppedOneKeepsItsPort) {
  LogCapture capture(log::kCommands);
  CommandHarness h;
  EXPECT_EQ(h.call("poll_auth_server").json, R"("No auth server running")");
  const std::uint16_t first = start(h, kState);
  EXPECT_TRUE(
      capture.contains("[dravelin:auth] Loopback server started on port " + std::to_string(first)));
  const auto again =
      h.call("start_auth_server", nlohmann::ordered_json{{"state", kOtherState}}.dump());
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json, R"("Auth server already running")");
  EXPECT_EQ(h.call("poll_auth_server").json, "null");

  EXPECT_EQ(h.call("stop_auth_server").json, "null");
  EXPECT_TRUE(capture.contains("[dravelin:auth] Loopback server stopped"));
  EXPECT_EQ(h.call("poll_auth_server").json, R"("No auth server running")");
  expect_held_without_taking(first, h);

  const std::uint16_t second = start(h, kState);
  EXPECT_NE(second, first);
  expect_held_without_taking(first, h);
  EXPECT_EQ(auth_server::testing::exchange(second, callback("fresh", kState)),
            auth_server::build_reply(200, R"({"status":"ok"})"));
  EXPECT_EQ(h.call("poll_auth_server").json, R"("fresh")");
  h.ok("stop_auth_server");
  expect_held_without_taking(second, h);
  const auto lines_before = capture.lines().size();
  EXPECT_EQ(h.call("stop_auth_server").json, "null");  // nothing to stop: no line
  EXPECT_EQ(capture.lines().size(), lines_before);
}

TEST(SignIn, TheTokenIsHandedOutOnceAndTheSlotStaysUntilStopped) {
  CommandHarness h;
  const std::uint16_t port = start(h, kState);
  EXPECT_EQ(auth_server::testing::exchange(port, callback("t", kOtherState)),
            auth_server::build_reply(400, R"({"error":"state_mismatch"})"));
  EXPECT_EQ(h.call("poll_auth_server").json, "null");
  EXPECT_EQ(auth_server::testing::exchange(port, callback("tok%2Bx", kState)),
            auth_server::build_reply(200, R"({"status":"ok"})"));
  EXPECT_EQ(h.call("poll_auth_server").json, R"("tok+x")");
  EXPECT_EQ(h.call("poll_auth_server").json, "null");
  // A late callback, even with the right state, hands over nothing.
  expect_held_without_taking(port, h);
  EXPECT_EQ(h.call("poll_auth_server").json, "null");
  // The ended attempt still holds the slot.
  EXPECT_EQ(h.call("start_auth_server", nlohmann::ordered_json{{"state", kState}}.dump()).json,
            R"("Auth server already running")");
  h.ok("stop_auth_server");
  start(h, kOtherState);
  h.ok("stop_auth_server");
}

// Only a state of the form the page makes starts a listener: an empty or short one could be
// guessed by anyone who wants to hand over a token of their choosing.
TEST(SignIn, AStateThatIsNotThirtyTwoHexDigitsIsRefused) {
  struct Case {
    const char* state;
    bool starts;
  };
  const Case cases[] = {
      {"", false},
      {"s1", false},
      {"0f1e2d3c4b5a69788796a5b4c3d2e1f", false},    // 31
      {"0f1e2d3c4b5a69788796a5b4c3d2e1f00", false},  // 33
      {"0f1e2d3c4b5a69788796a5b4c3d2e1fg", false},
      {"0f1e2d3c4b5a6978 796a5b4c3d2e1f0", false},
      {"0F1E2D3C4B5A69788796A5B4C3D2E1F0", true},
      {kState, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    CommandHarness h;
    const auto reply =
        h.call("start_auth_server", nlohmann::ordered_json{{"state", c.state}}.dump());
    EXPECT_EQ(reply.ok, c.starts) << reply.json;
    if (!c.starts) {
      EXPECT_EQ(reply.json,
                R"("Failed to start auth server: the state is not 32 hexadecimal digits")");
      EXPECT_EQ(h.call("poll_auth_server").json, R"("No auth server running")");
    } else {
      const auto port = static_cast<std::uint16_t>(std::stoi(reply.json));
      EXPECT_EQ(auth_server::testing::exchange(port, callback("t", c.state)),
                auth_server::build_reply(200, R"({"status":"ok"})"));
    }
    h.ok("stop_auth_server");
  }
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
