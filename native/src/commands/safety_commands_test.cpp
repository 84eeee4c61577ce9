// The safety rules: the session clock and its enforced break, the Gamma gate, the agreement and
// its withdrawal, and the discomfort stop with its cooldown.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "audio/diag_log.h"
#include "commands/testing/command_harness.h"
#include "common/testing/log_capture.h"
#include "storage/mappings.h"

namespace dravelin {
namespace {

using testing::CommandHarness;
using Json = nlohmann::ordered_json;

constexpr const char* kBreakEvent = "break-required";

class SessionClock : public ::testing::Test {
 protected:
  void SetUp() override {
    h.give_engine();
    h.audio->is_playing.set(true);
  }
  Json tick() { return h.ok("tick_session"); }

  CommandHarness h;
};

TEST_F(SessionClock, CountsOnlyPlayingUnpausedTicks) {
  struct Case {
    bool playing;
    bool paused;
    std::int64_t elapsed;
  };
  const Case cases[] = {{false, false, 0}, {true, true, 0}, {false, true, 0}, {true, false, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.playing << c.paused);
    CommandHarness fresh;
    fresh.audio->is_playing.set(c.playing);
    fresh.audio->is_paused.set(c.paused);
    EXPECT_EQ(fresh.ok("tick_session")["elapsed_seconds"], c.elapsed);
    EXPECT_TRUE(fresh.app.events.empty());
  }
}

TEST_F(SessionClock, TheHundredEightiethTickStartsAnEnforcedBreak) {
  for (int i = 1; i < 179; ++i) tick();
  EXPECT_EQ(
      tick().dump(),
      R"({"session_active":true,"elapsed_seconds":5370,"remaining_seconds":30,"break_required":false})");
  EXPECT_TRUE(h.app.events.empty());

  EXPECT_EQ(
      tick().dump(),
      R"({"session_active":false,"elapsed_seconds":5400,"remaining_seconds":0,"break_required":true})");
  ASSERT_EQ(h.app.events.size(), 1u);
  EXPECT_EQ(h.app.events[0], std::make_pair(std::string(kBreakEvent), std::string("null")));
  EXPECT_EQ(h.safety->break_until.get(), h.now_secs() + 600);
  EXPECT_TRUE(h.audio->is_paused.get());
  EXPECT_TRUE(h.audio->is_playing.get());
  EXPECT_EQ(h.target_gain(), 0.0f);
  EXPECT_EQ(h.ok("get_status")["transport_state"], "paused");

  // The break pauses playback, so the next tick no longer counts and sends nothing.
  EXPECT_EQ(tick()["elapsed_seconds"], 5400);
  EXPECT_EQ(h.app.events.size(), 1u);
}

TEST_F(SessionClock, ABreakHoldsPlaybackUntilItHasRunItsCourse) {
  for (int i = 0; i < 180; ++i) tick();
  const auto blocked = h.call("toggle_playback");
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.json, R"("Binaural audio paused for your safety")");
  EXPECT_TRUE(h.audio->is_paused.get());

  h.advance_secs(250);
  EXPECT_EQ(h.ok("get_safety_status")["break_remaining_seconds"], 350);

  // Nothing raises the gain during the break: not the volume, the carrier or a detection.
  h.ok("set_volume", R"({"volume":0.2})");
  h.ok("set_carrier_frequency", R"({"freq":300})");
  h.ok("set_manual_override", R"({"contextType":"writing"})");
  h.ok("detect_context");
  EXPECT_EQ(h.target_gain(), 0.0f);
  EXPECT_EQ(h.audio->volume.get(), 0.2f);
  EXPECT_FALSE(h.call("toggle_playback").ok);

  h.advance_secs(350);  // exactly at the end: the break is over
  const Json status = h.ok("get_safety_status");
  EXPECT_EQ(status["break_remaining_seconds"], 0);
  EXPECT_EQ(status["break_required"], true);  // until the user resumes

  EXPECT_EQ(h.call("toggle_playback").json, "true");
  EXPECT_GT(h.target_gain(), 0.0f);
  EXPECT_FALSE(h.audio->is_paused.get());
  EXPECT_FALSE(h.safety->break_until.get().has_value());
  EXPECT_EQ(
      h.ok("get_session_info").dump(),
      R"({"session_active":false,"elapsed_seconds":0,"remaining_seconds":5400,"break_required":false})");
  EXPECT_EQ(tick()["elapsed_seconds"], 30);
  // A user pause during the new session is an ordinary pause, free to resume.
  EXPECT_EQ(h.call("toggle_playback").json, "false");
  EXPECT_EQ(h.call("toggle_playback").json, "true");
}

// The page may miss the end of a break (reloaded, or dead during it): detections alone must
// end it, once, and bring the sound back, unless a discomfort stop was made meanwhile.
TEST_F(SessionClock, DetectionsAloneEndABreakThatIsOverOnce) {
  struct Case {
    const char* name;
    bool stop_during_break;
    float gain_after;  // the gain target once over; -1: no engine
    const char* transport_after;
  };
  const Case cases[] = {{"break only", false, 0.025f, "playing"},
                        {"stopped during the break", true, -1.0f, "idle"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness b;
    b.give_engine();
    b.audio->is_playing.set(true);
    b.ok("set_manual_override", R"({"contextType":"coding"})");
    for (int i = 0; i < 180; ++i) b.ok("tick_session");
    ASSERT_TRUE(b.safety->break_required.get());
    auto render_seconds = [&](float secs) {
      auto engine = b.audio->engine.lock();
      if (!*engine) return;
      std::vector<float> buffer(2 * 1024);
      for (float done = 0; done < secs; done += 1024.0f / 48000.0f) (*engine)->render(buffer);
    };
    render_seconds(10);  // the fade out has run its course

    for (const std::int64_t at : {1, 300, 599}) {
      SCOPED_TRACE(at);
      b.now_ms = CommandHarness::kStartMs + at * 1000;
      if (at == 300 && c.stop_during_break) b.ok("discomfort_stop");
      b.ok("detect_context");
      EXPECT_EQ(b.target_gain(), c.stop_during_break && at >= 300 ? -1.0f : 0.0f);
      EXPECT_TRUE(b.safety->break_required.get());
    }

    testing::LogCapture capture(log::kCommands);
    b.now_ms = CommandHarness::kStartMs + 600 * 1000;
    for (int i = 0; i < 3; ++i) b.ok("detect_context");
    EXPECT_EQ(b.target_gain(), c.gain_after);
    EXPECT_FALSE(b.audio->is_paused.get());
    EXPECT_FALSE(b.safety->break_until.get().has_value());
    const Json session = b.ok("get_session_info");
    EXPECT_EQ(session["break_required"], false);
    EXPECT_EQ(session["elapsed_seconds"], 0);
    std::size_t ends = 0;
    for (const auto& line : capture.lines())
      ends += line.starts_with("[dravelin:audio] Break over");
    EXPECT_EQ(ends, 1u);
    if (!c.stop_during_break) {
      // The gain glides back up rather than jumping.
      render_seconds(0.5f);
      const float gain = (*b.audio->engine.lock())->current_gain();
      EXPECT_GT(gain, 0.001f);
      EXPECT_LT(gain, 0.02f);
    }

    // The page's own resume step finds playback already on (or stopped) and does nothing.
    const Json status = b.ok("get_status");
    EXPECT_EQ(status["transport_state"], c.transport_after);
    EXPECT_EQ(status["is_paused"], false);
    EXPECT_EQ(b.ok("tick_session")["elapsed_seconds"], c.stop_during_break ? 0 : 30);
  }
}

// Whatever command finds a break over resumes playback, and the resume raises only the beat of
// the context that holds once that command is done: in a silent context the engine keeps the
// beat from before the break but stays at 0, and a detection or override that ends the break
// takes its own beat, not the old one.
TEST(BreakEnd, ResumesOnlyTheBeatOfTheContextThatHolds) {
  struct Case {
    const char* name;
    const char* held;     // the override held through the break
    const char* command;  // the command that finds the break over
    const char* args;
    float gain_after;
    std::optional<BeatType> beat_after;  // the engine's beat once resumed, where one is heard
  };
  const Case cases[] = {
      {"Meeting, detection", "meeting", "detect_context", "{}", 0.0f, std::nullopt},
      {"Meeting, Play", "meeting", "toggle_playback", "{}", 0.0f, std::nullopt},
      {"Meeting, tick", "meeting", "tick_session", "{}", 0.0f, std::nullopt},
      {"Meeting, back to automatic detection", "meeting", "set_manual_override",
       R"({"contextType":"auto"})", 0.0f, std::nullopt},
      {"Meeting, override to Writing", "meeting", "set_manual_override",
       R"({"contextType":"writing"})", 0.025f, BeatType::Alpha},
      {"Coding, detection", "coding", "detect_context", "{}", 0.025f, BeatType::Beta},
      {"Coding, Play", "coding", "toggle_playback", "{}", 0.025f, BeatType::Beta},
      {"Coding, tick", "coding", "tick_session", "{}", 0.025f, BeatType::Beta},
      {"Coding, back to automatic detection", "coding", "set_manual_override",
       R"({"contextType":"auto"})", 0.025f, BeatType::Beta},
      {"Coding, override to Meeting", "coding", "set_manual_override",
       R"({"contextType":"meeting"})", 0.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    h.give_engine();
    h.audio->is_playing.set(true);
    h.ok("set_manual_override", Json{{"contextType", c.held}}.dump());
    for (int i = 0; i < 180; ++i) h.ok("tick_session");
    ASSERT_TRUE(h.audio->is_paused.get());
    h.advance_secs(300);
    h.ok("detect_context");
    EXPECT_EQ(h.target_gain(), 0.0f);

    h.advance_secs(300);
    const auto answer = h.call(c.command, c.args);
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_FALSE(h.safety->break_required.get());
    EXPECT_FALSE(h.audio->is_paused.get());
    EXPECT_EQ(h.ok("get_status")["transport_state"], "playing");
    EXPECT_EQ(h.target_gain(), c.gain_after);
    EXPECT_EQ(h.audio->profile.get().has_value(), c.beat_after.has_value());
    if (c.beat_after) {
      EXPECT_EQ((*h.audio->engine.lock())->params().beat_type, *c.beat_after);
    }
  }
}

TEST(GammaGate, OpensOnlyAfterTheSecondConfirmation) {
  CommandHarness h;
  const auto refused = h.call("enable_gamma");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("Gamma band requires secondary safety confirmation")");
  EXPECT_EQ(h.ok("get_safety_status")["gamma_enabled"], false);

  EXPECT_EQ(h.call("confirm_gamma_warning").json, "null");
  EXPECT_EQ(h.ok("get_safety_status")["gamma_confirmed"], true);
  EXPECT_EQ(h.call("enable_gamma").json, "null");
  EXPECT_EQ(h.call("enable_gamma").json, "null");
  const Json status = h.ok("get_safety_status");
  EXPECT_EQ(status["gamma_enabled"], true);
  EXPECT_EQ(status["gamma_confirmed"], true);
}

TEST(SafetyAgreement, AcknowledgementAndItsWithdrawal) {
  CommandHarness h;
  EXPECT_EQ(h.call("is_safety_accepted").json, "false");
  h.ok("acknowledge_safety", R"({"readAndUnderstood":true,"noListedConditions":true})");
  Json status = h.ok("get_safety_status");
  EXPECT_EQ(status["acknowledged"], true);
  EXPECT_EQ(status["requires_reack"], false);
  EXPECT_EQ(status["read_and_understood"], true);
  EXPECT_EQ(status["no_listed_conditions"], true);
  EXPECT_EQ(h.call("is_safety_accepted").json, "true");

  h.advance_secs(5);
  const Json ack =
      h.ok("acknowledge_safety", R"({"readAndUnderstood":true,"noListedConditions":false})");
  EXPECT_EQ(ack["accepted"], false);
  EXPECT_EQ(ack["timestamp"], CommandHarness::kStartMs + 5000);
  status = h.ok("get_safety_status");
  EXPECT_EQ(status["acknowledged"], false);
  EXPECT_EQ(status["requires_reack"], true);
  EXPECT_EQ(status["read_and_understood"], true);
  EXPECT_EQ(status["no_listed_conditions"], false);
  EXPECT_EQ(h.call("is_safety_accepted").json, "false");
}

TEST(SafetyAgreement, AStoredAcceptanceStillAsksForThisRunsAcknowledgement) {
  CommandHarness h;
  EXPECT_EQ(h.call("accept_safety_warning").json, "null");
  const Json status = h.ok("get_safety_status");
  EXPECT_EQ(status["acknowledged"], true);
  EXPECT_EQ(status["requires_reack"], true);
}

class DiscomfortStop : public ::testing::Test {
 protected:
  Json usage() { return h.ok("get_usage_stats", R"({"days":1})"); }
  CommandHarness h;
};

TEST_F(DiscomfortStop, SilencesRecordsAndStartsTheCooldown) {
  struct Case {
    bool with_engine;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.with_engine);
    CommandHarness fresh;
    if (c.with_engine) fresh.give_engine();
    fresh.audio->is_playing.set(true);
    fresh.audio->is_paused.set(true);
    EXPECT_EQ(fresh.call("discomfort_stop").json, "null");
    EXPECT_FALSE(fresh.audio->engine.lock()->has_value());
    EXPECT_FALSE(fresh.audio->is_playing.get());
    EXPECT_FALSE(fresh.audio->is_paused.get());
    EXPECT_TRUE(fresh.audio->profile.get().has_value() == c.with_engine);
    const Json status = fresh.ok("get_safety_status");
    EXPECT_EQ(status["discomfort_active"], true);
    EXPECT_EQ(status["discomfort_remaining_seconds"], 86400);
    const Json session = fresh.ok("tick_session");
    EXPECT_EQ(session["elapsed_seconds"], 0);  // nothing plays any more
    EXPECT_EQ(fresh.ok("get_status")["transport_state"], "idle");
  }
  // The usage row is written at the stop's own second (the cutoff is the real clock's, so it
  // is read back directly).
  h.ok("discomfort_stop");
  auto rows = storage::get_usage_stats(*h.storage->conn.lock(), 1, h.now_secs() - 1);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<std::pair<std::string, std::int64_t>>{{"DiscomfortStop", 0}}));
}

TEST_F(DiscomfortStop, TheCooldownCountsDownAndASecondStopRestartsIt) {
  h.ok("discomfort_stop");
  h.advance_secs(86000);
  EXPECT_EQ(h.ok("get_safety_status")["discomfort_remaining_seconds"], 400);
  h.ok("discomfort_stop");
  EXPECT_EQ(h.ok("get_safety_status")["discomfort_remaining_seconds"], 86400);
  h.advance_secs(86400);
  const Json status = h.ok("get_safety_status");
  EXPECT_EQ(status["discomfort_active"], false);
  EXPECT_EQ(status["discomfort_remaining_seconds"], 0);
}

// With no output device here, an attempt to build an engine leaves its failure in audio_error;
// during the cooldown no attempt may be made by a detection or an override.
TEST_F(DiscomfortStop, DetectionAndOverrideBuildNoEngineDuringTheCooldown) {
  ::unsetenv("DISPLAY");
  h.ok("discomfort_stop");
  h.ok("detect_context");
  EXPECT_EQ(h.ok("set_manual_override", R"({"contextType":"coding"})"), "Coding");
  h.ok("detect_context");
  EXPECT_FALSE(h.audio->audio_error.get().has_value());
  EXPECT_FALSE(h.audio->engine.lock()->has_value());
  ASSERT_TRUE(h.audio->profile.get().has_value());  // the beat is still chosen
  EXPECT_EQ(h.audio->profile.get()->beat_type, BeatType::Beta);

  // The user's own play request does try to build one.
  const auto played = h.call("toggle_playback");
  EXPECT_FALSE(played.ok);
  EXPECT_TRUE(played.json.starts_with(R"("Failed to start audio: )")) << played.json;

  // Once the cooldown is over, detections build engines again.
  h.audio->audio_error.set(std::nullopt);
  h.advance_secs(86400);
  h.ok("detect_context");
  EXPECT_TRUE(h.audio->audio_error.get().has_value());
}

// Why no engine was built is said once per stop (and once per break), not at every detection.
TEST_F(DiscomfortStop, TheHeldEngineIsNotedOncePerStopOrBreak) {
  ::unsetenv("DISPLAY");
  recreate_diag_log(h.dir.path());
  const auto count = [&](std::string_view line) {
    std::ifstream in(h.dir.path() / kDiagLogFileName);
    std::size_t n = 0;
    for (std::string text; std::getline(in, text);) n += text == line;
    return n;
  };
  constexpr std::string_view kCooldown =
      "[dravelin:audio] Engine not created: discomfort cooldown active";
  constexpr std::string_view kBreak = "[dravelin:audio] Engine not created: break in progress";

  h.ok("set_manual_override", R"({"contextType":"coding"})");
  h.audio->audio_error.set(std::nullopt);
  h.ok("discomfort_stop");
  for (int i = 0; i < 4; ++i) h.ok("detect_context");
  EXPECT_EQ(count(kCooldown), 1u);
  h.ok("discomfort_stop");
  for (int i = 0; i < 2; ++i) h.ok("detect_context");
  EXPECT_EQ(count(kCooldown), 2u);

  // A break that finds no engine (the user played in vain, then the count ran out) names the
  // break instead.
  h.audio->is_playing.set(true);
  for (int i = 0; i < 180; ++i) h.ok("tick_session");
  for (int i = 0; i < 3; ++i) h.ok("detect_context");
  EXPECT_EQ(count(kBreak), 1u);
  EXPECT_EQ(count(kCooldown), 2u);
  EXPECT_FALSE(h.audio->audio_error.get().has_value());
  reset_diag_log_path_for_testing();
}

}  // namespace
}  // namespace dravelin
