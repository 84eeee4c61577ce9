// Commands against a real output stream (SDL's disk driver writing to a scratch file) and the
// sign-in listener's real 30-second limit.
#include <gtest/gtest.h>

#include "auth_server/testing/loopback_client.h"
#include "commands/testing/command_harness.h"
#include "common/testing/wait.h"

namespace dravelin {
namespace {

using testing::CommandHarness;
using namespace std::chrono_literals;

bool has_engine(CommandHarness& h) {
  return h.audio->engine.lock()->has_value();
}

TEST(AudioCommands, PingDescribesTheDefaultDevice) {
  CommandHarness h;
  const auto answer = h.call("ping_audio");
  ASSERT_TRUE(answer.ok) << answer.json;
  const std::string reply = nlohmann::ordered_json::parse(answer.json).get<std::string>();
  EXPECT_TRUE(reply.ends_with(" at 48000 Hz / 2 ch")) << reply;
  EXPECT_FALSE(has_engine(h));
}

TEST(AudioCommands, PlayBuildsFromTheProfileWithTheCurrentVolumeAndCarrier) {
  CommandHarness h;
  h.audio->profile.set(BeatProfile{10.0f, 200.0f, 0.025f, BeatType::Alpha});
  h.ok("set_volume", R"({"volume":0.1})");
  h.ok("set_carrier_frequency", R"({"freq":250})");
  EXPECT_EQ(h.call("toggle_playback").json, "true");
  ASSERT_TRUE(has_engine(h));
  EXPECT_EQ((*h.audio->engine.lock())->params(),
            (BeatProfile{10.0f, 250.0f, 0.1f, BeatType::Alpha}));
  EXPECT_EQ(h.audio->profile.get()->carrier_frequency, 200.0f);  // the stored profile is kept
  EXPECT_EQ(h.ok("get_status")["transport_state"], "playing");
}

TEST(AudioCommands, ADiscomfortStopSticksUntilTheUserPlays) {
  ::unsetenv("DISPLAY");  // no window to read: a detection without override is never silent
  struct Case {
    const char* name;
    const char* context_at_play;  // the override chosen after the stop
    bool auto_before_play;        // back to automatic detection before Play
    bool engine_from_play;        // Play builds the engine itself (a beat to build from)
  };
  const Case cases[] = {
      {"beat context", "writing", false, true},
      {"silent context", "meeting", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    h.ok("set_manual_override", R"({"contextType":"coding"})");
    ASSERT_TRUE(has_engine(h));  // an override builds the first engine on its own
    ASSERT_TRUE(h.audio->is_playing.get());

    h.ok("discomfort_stop");
    EXPECT_FALSE(has_engine(h));
    for (const char* call : {"detect_context", "detect_context"}) h.ok(call);
    h.ok("set_manual_override", nlohmann::ordered_json{{"contextType", c.context_at_play}}.dump());
    if (c.auto_before_play) h.ok("resume_auto_detect");
    EXPECT_FALSE(has_engine(h));
    EXPECT_FALSE(h.audio->is_playing.get());
    EXPECT_EQ(h.ok("get_status")["transport_state"], "idle");

    EXPECT_EQ(h.call("toggle_playback").json, "true");
    EXPECT_EQ(has_engine(h), c.engine_from_play);
    // Once the user has chosen to play again, the next beat is heard: an engine already built
    // is updated, and one that Play could not build (nothing to play then) is built now.
    if (c.auto_before_play) {
      h.ok("detect_context");
    } else {
      h.ok("set_manual_override", R"({"contextType":"sleep"})");
    }
    ASSERT_TRUE(has_engine(h));
    EXPECT_EQ((*h.audio->engine.lock())->target_gain(), 0.025f);
    EXPECT_EQ(h.ok("get_status")["transport_state"], "playing");
    if (!c.auto_before_play) {
      EXPECT_EQ((*h.audio->engine.lock())->params().beat_type, BeatType::Delta);
    }
  }
}

// Waits up to 30 s until the engine's output device has been let go at rest.
bool wait_released(CommandHarness& h) {
  return testing::wait_until([&] { return !(*h.audio->engine.lock())->output_open(); }, 30s);
}

// A volume or carrier change reaches the sound only where the sound may be heard: while Coding
// plays. Paused, or in a silent context after the fade, the gain target stays at 0 and the
// released device stays released, so the old beat is not heard again.
TEST(AudioCommands, VolumeAndCarrierChangesAreHeardOnlyWhereSoundPlays) {
  ::unsetenv("DISPLAY");
  struct Case {
    const char* name;
    const char* hold;  // what holds the sound down: "", "pause" or a silent context's keyword
    const char* command;
    const char* args;
    float target_after;
    bool open_after;
  };
  const Case cases[] = {
      {"playing, volume", "", "set_volume", R"({"volume":0.1})", 0.1f, true},
      {"playing, carrier", "", "set_carrier_frequency", R"({"freq":300})", 0.025f, true},
      {"paused, volume", "pause", "set_volume", R"({"volume":0.1})", 0.0f, false},
      {"paused, carrier", "pause", "set_carrier_frequency", R"({"freq":300})", 0.0f, false},
      {"silent context, volume", "meeting", "set_volume", R"({"volume":0.1})", 0.0f, false},
      {"silent context, carrier", "meeting", "set_carrier_frequency", R"({"freq":300})", 0.0f,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    h.ok("set_manual_override", R"({"contextType":"coding"})");
    ASSERT_TRUE(has_engine(h));
    const std::string hold = c.hold;
    if (hold == "pause") {
      EXPECT_EQ(h.call("toggle_playback").json, "false");
    } else if (!hold.empty()) {
      h.ok("set_manual_override", nlohmann::ordered_json{{"contextType", hold}}.dump());
    }
    if (!hold.empty()) {
      ASSERT_TRUE(wait_released(h));
    }

    h.ok(c.command, c.args);
    auto engine = h.audio->engine.lock();
    EXPECT_EQ((*engine)->target_gain(), c.target_after);
    EXPECT_EQ((*engine)->output_open(), c.open_after);
  }
}

TEST(SignInCommands, ATimedOutAttemptReportsItsErrorAtEveryPoll) {
  CommandHarness h;
  constexpr char kArgs[] = R"({"state":"5eed5eed5eed5eed5eed5eed5eed5eed"})";
  const auto start = std::chrono::steady_clock::now();
  const auto port = h.ok("start_auth_server", kArgs).get<std::uint16_t>();
  constexpr char kTimedOut[] = R"("Sign-in timed out. Please try again.")";
  std::string polled;
  while ((polled = h.call("poll_auth_server").json) == "null" &&
         std::chrono::steady_clock::now() - start < 60s) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(polled, kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(h.call("poll_auth_server").json, kTimedOut);
  // The port stays the listener's and takes no token, before the stop and after it.
  const std::string late =
      "GET /callback?token=t&state=5eed5eed5eed5eed5eed5eed5eed5eed HTTP/1.1\r\n\r\n";
  EXPECT_EQ(auth_server::testing::exchange(port, late), auth_server::finished_reply());
  EXPECT_FALSE(auth_server::testing::port_can_be_taken(port));
  EXPECT_EQ(h.call("poll_auth_server").json, kTimedOut);
  EXPECT_EQ(h.call("start_auth_server", kArgs).json, R"("Auth server already running")");
  h.ok("stop_auth_server");
  EXPECT_EQ(h.call("poll_auth_server").json, R"("No auth server running")");
  EXPECT_EQ(auth_server::testing::exchange(port, late), auth_server::finished_reply());
  EXPECT_FALSE(auth_server::testing::port_can_be_taken(port));
}

}  // namespace
}  // namespace dravelin
