// Status, playback and volume commands against engines without an output device.
#include <gtest/gtest.h>

#include "commands/testing/command_harness.h"
#include "common/testing/log_capture.h"

namespace dravelin {
namespace {

using testing::CommandHarness;
using Json = nlohmann::ordered_json;

// Each case presets the flags, engine, profile and error, toggles once, then compares the reply,
// flags, transport state, gain target and log. A fresh harness per case keeps one case's state out
// of the next.
TEST(TogglePlayback, FollowsTheStateItFinds) {
  // The first four flags are the state before the call, the _after fields the state expected
  // behind it. The reply is JSON text, so the boolean result appears as the word true or false.
  struct Case {
    const char* name;
    bool playing, paused, engine, profile;
    const char* reply;
    bool playing_after, paused_after;
    const char* transport_after;
    const char* log_line;
    const char* audio_error = nullptr;  // on record before the call
  };
  // A toggle pauses only when playing, not paused and not failed. The last row has the flags of a
  // pause, but the recorded error turns it into a play. With neither engine nor profile a play
  // builds nothing, yet it answers true and sets is_playing; the transport then reads idle, or
  // error while the old error stays on record.
  const Case cases[] = {
      {"pause with engine", true, false, true, true, "false", true, true, "paused",
       "[dravelin:audio] toggle_playback → paused (fade_out)"},
      {"pause without engine", true, false, false, true, "false", true, true, "idle",
       "[dravelin:audio] toggle_playback → pause requested but no engine"},
      {"resume", true, true, true, true, "true", true, false, "playing",
       "[dravelin:audio] toggle_playback → resume (fade_in)"},
      {"play stopped engine", false, false, true, false, "true", true, false, "playing",
       "[dravelin:audio] toggle_playback → resume (fade_in)"},
      {"nothing to play", false, false, false, false, "true", true, false, "idle",
       "[dravelin:audio] toggle_playback → play requested but no engine and no profile"},
      // Nothing can be heard after a failed start, whatever the flags say: Play, not a pause.
      {"play after a failed start", true, false, false, false, "true", true, false, "error",
       "[dravelin:audio] toggle_playback → play requested but no engine and no profile",
       "Failed to create audio engine: No output device found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture capture(log::kCommands);
    CommandHarness h;
    const BeatProfile profile{15.0f, 200.0f, 0.025f, BeatType::Beta};
    if (c.engine) h.give_engine(profile);
    // Must follow give_engine, which fills the profile cell too; clearing it here is how a case
    // gets an engine without a profile.
    h.audio->profile.set(c.profile ? std::optional(profile) : std::nullopt);
    h.audio->is_playing.set(c.playing);
    h.audio->is_paused.set(c.paused);
    if (c.audio_error) h.audio->audio_error.set(std::string(c.audio_error));
    EXPECT_EQ(h.call("toggle_playback").json, c.reply);
    EXPECT_EQ(h.audio->is_playing.get(), c.playing_after);
    EXPECT_EQ(h.audio->is_paused.get(), c.paused_after);
    EXPECT_EQ(h.ok("get_status")["transport_state"], c.transport_after);
    if (c.engine) {
      // A play aims at the profile's volume, 0.025, and a pause at 0. The stopped engine reaches
      // 0.025 with an empty profile cell, because it keeps the parameters it was made with.
      EXPECT_EQ(h.target_gain(), std::string(c.reply) == "true" ? 0.025f : 0.0f);
    }
    const auto lines = capture.lines();
    // One line each for the state found, the branch taken and the result. get_status has already
    // run, so it must add nothing to this log. The assertion ends the test before a short list
    // could be indexed.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string("[dravelin:audio] toggle_playback: was_playing=") +
                            (c.playing ? "true" : "false") +
                            " was_paused=" + (c.paused ? "true" : "false") +
                            " engine=" + (c.engine ? "true" : "false") +
                            " profile=" + (c.profile ? "true" : "false"));
    EXPECT_EQ(lines[1], c.log_line);
    EXPECT_EQ(lines[2], std::string("[dravelin:audio] toggle_playback → result=") + c.reply);
  }
}

// No output device exists here, so building from a stored profile fails the documented way.
TEST(TogglePlayback, AFailedBuildIsReportedAndRecorded) {
  testing::LogCapture capture(log::kCommands);
  CommandHarness h;
  // A profile without an engine sends the play into the branch that builds one.
  h.audio->profile.set(BeatProfile{6.0f, 200.0f, 0.025f, BeatType::Theta});
  // The build takes volume and carrier from their cells, so the log shows 0.100 and not the
  // profile's 0.025.
  h.audio->volume.set(0.1f);
  h.audio->is_playing.set(true);
  // Being paused makes the toggle a play. With both flags true beforehand, the checks below can
  // see that the failure clears them.
  h.audio->is_paused.set(true);
  const auto answer = h.call("toggle_playback");
  EXPECT_FALSE(answer.ok);
  // The error arrives as a quoted JSON string; parsing removes the quotes so it compares with the
  // plain text in the cell.
  const std::string message = Json::parse(answer.json).get<std::string>();
  EXPECT_TRUE(message.starts_with("Failed to start audio: ")) << message;
  EXPECT_EQ(h.audio->audio_error.get(), message);
  EXPECT_FALSE(h.audio->is_playing.get());
  EXPECT_FALSE(h.audio->is_paused.get());
  const Json status = h.ok("get_status");
  EXPECT_EQ(status["transport_state"], "error");
  EXPECT_EQ(status["audio_error"], message);
  EXPECT_TRUE(capture.contains(
      "[dravelin:audio] toggle_playback → creating engine from profile: Theta 6Hz vol=0.100"));
  EXPECT_TRUE(capture.contains("[dravelin:audio] toggle_playback → " + message));
}

TEST(VolumeAndCarrier, AreClampedAndReachTheEngine) {
  struct Case {
    const char* command;
    const char* args;
    float cell;
  };
  // The rows pin volume to 0..0.25 and the carrier to 100..400: 0.5 ends at 0.25 and 50 at 100,
  // while 0.1 and 150.5 pass unchanged. 1e300 exceeds the range of a float and must still end at
  // the upper limit.
  const Case cases[] = {
      {"set_volume", R"({"volume":-1})", 0.0f},
      {"set_volume", R"({"volume":0.5})", 0.25f},
      {"set_volume", R"({"volume":1e300})", 0.25f},
      {"set_volume", R"({"volume":0.1})", 0.1f},
      {"set_carrier_frequency", R"({"freq":50})", 100.0f},
      {"set_carrier_frequency", R"({"freq":1000})", 400.0f},
      {"set_carrier_frequency", R"({"freq":150.5})", 150.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.args);
    CommandHarness h;
    EXPECT_EQ(h.call(c.command, c.args).json, "null");
    const bool is_volume = std::string_view(c.command) == "set_volume";
    EXPECT_EQ(is_volume ? h.audio->volume.get() : h.audio->carrier_frequency.get(), c.cell);
    EXPECT_FALSE(h.audio->profile.get().has_value());  // without an engine only the cell moves
  }

  // While paused, neither brings the tone back: the volume waits as the cell, the carrier
  // reaches the parameters; the resume glides to the parameters' volume.
  CommandHarness h;
  h.give_engine(BeatProfile{15.0f, 200.0f, 0.05f, BeatType::Beta});
  // Without this flag the first toggle would be a play instead of a pause.
  h.audio->is_playing.set(true);
  h.ok("toggle_playback");
  EXPECT_EQ(h.target_gain(), 0.0f);
  h.ok("set_volume", R"({"volume":0.1})");
  EXPECT_EQ(h.target_gain(), 0.0f);
  // During a pause the carrier goes through retune instead of update_params, so the gain target
  // must stay at 0.
  h.ok("set_carrier_frequency", R"({"freq":300})");
  EXPECT_EQ(h.target_gain(), 0.0f);
  EXPECT_EQ(h.audio->profile.get()->carrier_frequency, 300.0f);
  EXPECT_EQ((*h.audio->engine.lock())->params().carrier_frequency, 300.0f);
  EXPECT_TRUE(h.audio->is_paused.get());
  h.ok("toggle_playback");
  // The 0.1 set during the pause is only in the cell, so the same command is sent again below to
  // reach the engine.
  EXPECT_EQ(h.target_gain(), 0.05f);
  h.ok("set_volume", R"({"volume":0.1})");
  EXPECT_EQ(h.target_gain(), 0.1f);
  const Json status = h.ok("get_status");
  EXPECT_EQ(status["carrier_frequency"], 300);
  EXPECT_EQ(status["beat_type"], "Beta");
  EXPECT_EQ(status["beat_frequency"], 15);
  // Equals the double 0.1 because the reply goes through the shortest float text; plain widening
  // would give 0.10000000149011612.
  EXPECT_EQ(status["volume"], 0.1);
}

TEST(PingAudio, ReportsTheMissingDevice) {
  CommandHarness h;
  const auto answer = h.call("ping_audio");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, R"("No output device found. Connect speakers or headphones.")");
}

TEST(ManualOverride, ShowsInTheStatusAndUnknownWordsAreRefused) {
  ::unsetenv("DISPLAY");
  CommandHarness h;
  const auto unknown = h.call("set_manual_override", R"({"contextType":"Focus"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, R"("Unknown: Focus")");
  // The reply is the context's own name, not the word that was sent.
  EXPECT_EQ(h.call("set_manual_override", R"({"contextType":"SLEEP"})").json, R"("SleepPrep")");
  Json status = h.ok("get_status");
  EXPECT_EQ(status["manual_override"], "SleepPrep");
  EXPECT_EQ(status["auto_detect_enabled"], false);
  // With an override in force, detection answers with the chosen context and a fixed app name.
  const Json detected = h.ok("detect_context");
  EXPECT_EQ(detected["context_type"], "SleepPrep");
  EXPECT_EQ(detected["app_name"], "Manual Override");
  EXPECT_EQ(detected["url"], nullptr);
  // get_status runs no detection; it reads the context that the detect_context call above left in
  // the detector.
  EXPECT_EQ(h.ok("get_status")["app_name"], "Manual Override");
  EXPECT_EQ(h.call("resume_auto_detect").json, R"("auto")");
  status = h.ok("get_status");
  EXPECT_EQ(status["manual_override"], nullptr);
  EXPECT_EQ(status["auto_detect_enabled"], true);
}

}  // namespace
}  // namespace dravelin
