// Beat choice and engine control of the audio state, with real engines on SDL's dummy driver
// (a device that plays nothing) and the diagnostic lines they write.
#include "audio/audio_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "audio/diag_log.h"
#include "common/testing/temp_dir.h"

namespace dravelin {
namespace {

namespace fs = std::filesystem;

// Chosen before anything starts SDL: a 48 kHz stereo device that plays nothing. Small buffers
// keep each engine's stop, which waits out the buffer being played, short.
const bool kDriverChosen = [] {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ::setenv("SDL_AUDIO_FREQUENCY", "48000", 1);
  ::setenv("SDL_AUDIO_CHANNELS", "2", 1);
  ::setenv("SDL_AUDIO_SAMPLES", "256", 1);
  // The value itself says nothing: initialising a namespace-scope constant is what makes the
  // setenv calls run, ahead of the test bodies. The final argument 1 replaces settings already in
  // the environment, so a developer's own SDL variables do not change the expected log lines.
  return true;
}();

// Only the context type is filled in; the other fields keep their defaults, so the tests depend on
// the type alone.
ContextInfo info(ContextType type) {
  ContextInfo result;
  result.context_type = type;
  return result;
}

// Gives each test its own audio state and its own directory for the diagnostic log. Members are
// initialised in declaration order, so temp_ has to stay above dir_, which is taken from its path.
class AudioStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDriverChosen);
    reset_diag_log_path_for_testing();
    // The log goes into this test's directory, where take_lines() reads it back and counts on one
    // header line at the top.
    recreate_diag_log(dir_);
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    // Dropping the engine stops its stream and waits for the output thread. This comes first so
    // that the thread is gone before the stderr capture ends and the log path is reset.
    state_.engine.lock()->reset();
    ::testing::internal::GetCapturedStderr();
    reset_diag_log_path_for_testing();
  }

  // The diagnostic lines written since the last call, without the header.
  std::vector<std::string> take_lines() {
    std::ifstream in(dir_ / kDiagLogFileName);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // seen_ counts lines already handed out, not the header, hence the + 1. With a header and one
    // line the first call starts at index 1 and leaves seen_ at 1; if three more lines follow, the
    // next call starts at index 2 and returns just those three. The header must be there, or the
    // start would lie past the end.
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(seen_ + 1),
                                   lines.end());
    seen_ = lines.size() - 1;
    return fresh;
  }

  AudioState state_;
  testing::TempDir temp_{"dravelin-audio-state"};
  const fs::path dir_ = temp_.path();
  std::size_t seen_ = 0;
};

TEST_F(AudioStateTest, EveryContextGetsItsRowOfTheTable) {
  struct Row {
    ContextType context;
    std::optional<BeatProfile> profile;
  } rows[] = {
      {ContextType::Coding, BeatProfile{15, 200, 0.025f, BeatType::Beta}},
      {ContextType::Writing, BeatProfile{10, 200, 0.025f, BeatType::Alpha}},
      {ContextType::Creative, BeatProfile{6, 200, 0.025f, BeatType::Theta}},
      {ContextType::PassiveWatch, BeatProfile{10, 200, 0.025f, BeatType::Alpha}},
      {ContextType::Communication, BeatProfile{13, 200, 0.025f, BeatType::Beta}},
      {ContextType::Meeting, std::nullopt},
      {ContextType::Relaxation, BeatProfile{6, 200, 0.025f, BeatType::Theta}},
      {ContextType::Music, std::nullopt},
      {ContextType::Idle, std::nullopt},
      {ContextType::SleepPrep, BeatProfile{2, 200, 0.025f, BeatType::Delta}},
      {ContextType::Gaming, BeatProfile{14, 200, 0.025f, BeatType::Beta}},
      {ContextType::Ambient, BeatProfile{10, 200, 0.025f, BeatType::Alpha}},
  };
  // A context added to kAllContexts without a row here fails at this point instead of going
  // untested.
  ASSERT_EQ(std::size(rows), kAllContexts.size());
  for (const Row& row : rows) {
    SCOPED_TRACE(context_name(row.context));
    // No context maps to Gamma, so a profile left untouched by the update fails the comparison, in
    // the silent rows too.
    state_.profile.set(BeatProfile{1, 1, 1, BeatType::Gamma});
    // The profile is chosen whether or not an engine may be built, so no device is opened for the
    // twelve rows.
    state_.update_beat_for_context(info(row.context), /*allow_create=*/false);
    EXPECT_EQ(state_.profile.get(), row.profile);
  }
}

TEST_F(AudioStateTest, SilentContextWithoutEngineOnlyClearsTheProfile) {
  state_.profile.set(BeatProfile{15, 200, 0.025f, BeatType::Beta});
  // The error and both flags start away from their cleared state, so an update that touched them
  // for a silent context would show below.
  state_.audio_error.set("Failed to create audio engine: No output device found");
  state_.is_playing.set(true);
  state_.is_paused.set(true);
  state_.update_beat_for_context(info(ContextType::Meeting));
  EXPECT_FALSE(state_.engine.lock()->has_value());
  EXPECT_FALSE(state_.profile.get().has_value());
  EXPECT_EQ(state_.audio_error.get(), "Failed to create audio engine: No output device found");
  EXPECT_TRUE(state_.is_playing.get());
  EXPECT_TRUE(state_.is_paused.get());
  EXPECT_EQ(take_lines(),
            std::vector<std::string>{
                "[dravelin:audio] update_beat_for_context: ctx=Meeting, engine_exists=false"});
}

TEST_F(AudioStateTest, FirstBeatBuildsAPlayingEngineAndLogsEachStep) {
  // A stale error and a stale pause are planted here; building an engine has to clear both.
  state_.audio_error.set("Failed to create audio engine: No output device found");
  state_.is_paused.set(true);
  state_.update_beat_for_context(info(ContextType::Coding));

  // The lines from "BinauralEngine::new called" to "stream.play() called" are written by
  // BinauralEngine::create, so this list also fixes their order within the state's own lines.
  EXPECT_EQ(take_lines(), (std::vector<std::string>{
                              "[dravelin:audio] update_beat_for_context: ctx=Coding, "
                              "engine_exists=false",
                              "[dravelin:audio] Creating new engine: Beta at 15 Hz carrier=200 "
                              "vol=0.025",
                              "[dravelin:audio] BinauralEngine::new called",
                              "[dravelin:audio] host=dummy",
                              "[dravelin:audio] device=System audio output device",
                              "[dravelin:audio] stream config: 48000 Hz, 2 channels",
                              "[dravelin:audio] stream built ok",
                              "[dravelin:audio] stream.play() called, vol=0.025",
                              "[dravelin:audio] Engine created successfully",
                          }));
  auto engine = state_.engine.lock();
  ASSERT_TRUE(engine->has_value());
  EXPECT_TRUE((*engine)->has_stream());
  EXPECT_EQ((*engine)->sample_rate(), 48000.0f);
  EXPECT_EQ((*engine)->params(), (BeatProfile{15, 200, 0.025f, BeatType::Beta}));
  // Lets go of the engine before the other cells are read.
  engine.unlock();
  EXPECT_FALSE(state_.audio_error.get().has_value());
  EXPECT_TRUE(state_.is_playing.get());
  EXPECT_FALSE(state_.is_paused.get());
}

TEST_F(AudioStateTest, OneEngineThroughSilenceAndBack) {
  state_.update_beat_for_context(info(ContextType::Coding));
  // Discards the creation lines, so the comparison further down starts at the Meeting update.
  take_lines();
  state_.update_beat_for_context(info(ContextType::Meeting));
  {
    auto engine = state_.engine.lock();
    ASSERT_TRUE(engine->has_value());
    // Silence fades the engine instead of destroying it. The target is checked because it changes
    // at once, while the current gain moves only as buffers are rendered.
    EXPECT_EQ((*engine)->target_gain(), 0.0f);
  }
  EXPECT_FALSE(state_.profile.get().has_value());
  // A silent context is not a stop: the transport still counts as playing.
  EXPECT_TRUE(state_.is_playing.get());

  state_.update_beat_for_context(info(ContextType::Coding));
  EXPECT_EQ(take_lines(),
            (std::vector<std::string>{
                "[dravelin:audio] update_beat_for_context: ctx=Meeting, engine_exists=true",
                "[dravelin:audio] update_beat_for_context: ctx=Coding, engine_exists=true",
                "[dravelin:audio] Reusing engine: Beta at 15 Hz carrier=200",
            }));
  auto engine = state_.engine.lock();
  EXPECT_EQ((*engine)->target_gain(), 0.025f);
}

TEST_F(AudioStateTest, NewVolumeAndCarrierReachTheNextProfile) {
  struct Row {
    // Chooses the path under test: true builds a Coding engine first, so the Writing update reuses
    // it; false leaves the Writing update to create one.
    bool engine_first;
    float volume;
    float carrier;
    const char* line;
    float volume_used;
    float carrier_used;
  } rows[] = {
      {false, 0.1f, 150.5f,
       "[dravelin:audio] Creating new engine: Alpha at 10 Hz carrier=150.5 vol=0.100", 0.1f,
       150.5f},
      {true, 0.1f, 150.5f, "[dravelin:audio] Reusing engine: Alpha at 10 Hz carrier=150.5", 0.1f,
       150.5f},
      // Whatever reached the cells, the profile keeps to the listening limits.
      {true, 0.5f, 432.6f, "[dravelin:audio] Reusing engine: Alpha at 10 Hz carrier=400", 0.25f,
       400.0f},
      {false, 0.5f, 50.0f,
       "[dravelin:audio] Creating new engine: Alpha at 10 Hz carrier=100 vol=0.250", 0.25f, 100.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Each row starts with no engine and default cells, so the row's volume and carrier are news
    // to the Writing update.
    state_.engine.lock()->reset();
    state_.volume.set(kDefaultVolume);
    state_.carrier_frequency.set(kDefaultCarrierFrequency);
    if (row.engine_first) state_.update_beat_for_context(info(ContextType::Coding));
    take_lines();
    state_.volume.set(row.volume);
    state_.carrier_frequency.set(row.carrier);
    state_.update_beat_for_context(info(ContextType::Writing));
    auto lines = take_lines();
    ASSERT_GE(lines.size(), 2u);
    // Index 0 holds the update_beat_for_context line; the creating or reusing line comes next.
    EXPECT_EQ(lines[1], row.line);
    const BeatProfile expected{10, row.carrier_used, row.volume_used, BeatType::Alpha};
    EXPECT_EQ(state_.profile.get(), expected);
    auto engine = state_.engine.lock();
    ASSERT_TRUE(engine->has_value());
    // The published profile and the engine must agree on the clamped values: a volume of 0.5
    // becomes 0.25 and a carrier of 432.6 becomes 400 in both.
    EXPECT_EQ((*engine)->params(), expected);
    EXPECT_EQ((*engine)->target_gain(), row.volume_used);
  }
}

// A pause is undone only by a resume: the beat follows the activity but stays unheard.
TEST_F(AudioStateTest, BeatWhilePausedIsTakenButStaysSilent) {
  state_.update_beat_for_context(info(ContextType::Coding));
  state_.is_paused.set(true);
  // A pause is made by hand from its two parts, the flag and the fade.
  state_.engine.lock()->value().fade_out();
  state_.update_beat_for_context(info(ContextType::Writing));
  EXPECT_TRUE(state_.is_paused.get());
  // update_params would have raised the target to 0.025 here; the new beat has to arrive as retune
  // delivers it, with the target left at 0.
  EXPECT_EQ(state_.engine.lock()->value().target_gain(), 0.0f);
  EXPECT_EQ(state_.engine.lock()->value().params().beat_type, BeatType::Alpha);
  state_.engine.lock()->value().fade_in();
  EXPECT_EQ(state_.engine.lock()->value().target_gain(), 0.025f);
}

TEST_F(AudioStateTest, CooldownNeverBuildsAnEngineButKeepsTheBeatChoice) {
  state_.update_beat_for_context(info(ContextType::Coding), /*allow_create=*/false);
  EXPECT_FALSE(state_.engine.lock()->has_value());
  EXPECT_EQ(state_.profile.get(), (BeatProfile{15, 200, 0.025f, BeatType::Beta}));
  // The cooldown is not a failure, so nothing plays and no error is set; only the log tells why.
  EXPECT_FALSE(state_.is_playing.get());
  EXPECT_FALSE(state_.audio_error.get().has_value());
  EXPECT_EQ(take_lines(),
            (std::vector<std::string>{
                "[dravelin:audio] update_beat_for_context: ctx=Coding, engine_exists=false",
                "[dravelin:audio] Engine not created: discomfort cooldown active",
            }));

  // A running engine is still steered: updated in place, faded for silence.
  state_.update_beat_for_context(info(ContextType::Coding));
  state_.update_beat_for_context(info(ContextType::SleepPrep), /*allow_create=*/false);
  EXPECT_EQ(state_.engine.lock()->value().params().beat_type, BeatType::Delta);
  state_.update_beat_for_context(info(ContextType::Idle), /*allow_create=*/false);
  EXPECT_EQ(state_.engine.lock()->value().target_gain(), 0.0f);
}

TEST(TransportState, DerivationFollowsItsPrecedence) {
  struct Row {
    // Lower-ranked flags are left true where possible, so a row passes only if the higher one
    // wins: an error beats everything, a missing engine makes paused and playing irrelevant, and
    // paused beats playing.
    bool error, engine, paused, playing;
    TransportState state;
    const char* text;
  } rows[] = {
      {true, true, true, true, TransportState::Error, "error"},
      {false, false, true, true, TransportState::Idle, "idle"},
      {false, true, true, true, TransportState::Paused, "paused"},
      {false, true, false, true, TransportState::Playing, "playing"},
      {false, true, false, false, TransportState::Ready, "ready"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    TransportState state = derive_transport_state(row.error, row.engine, row.paused, row.playing);
    EXPECT_EQ(state, row.state);
    EXPECT_EQ(transport_state_text(state), row.text);
  }
  // No row above yields Loading, so its text is checked on its own.
  EXPECT_EQ(transport_state_text(TransportState::Loading), "loading");
}

}  // namespace
}  // namespace dravelin
