// A machine without any output device (as on CI): SDL starts, finds no device, and every
// non-silent beat tries again, reporting the failure in the diagnostic log, on standard error,
// in the application log and in audio_error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "audio/audio_state.h"
#include "audio/diag_log.h"
#include "audio/output.h"
#include "common/logging.h"
#include "common/testing/temp_dir.h"

namespace dravelin {
namespace {

namespace fs = std::filesystem;

// ALSA with an empty configuration knows no card, whatever the machine has.
const bool kDriverChosen = [] {
  static const testing::TempDir scratch("dravelin-no-device");
  const fs::path conf = scratch.path() / "alsa.conf";
  std::ofstream(conf).flush();
  ::setenv("SDL_AUDIODRIVER", "alsa", 1);
  ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  return true;
}();

std::vector<std::string> file_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(NoDevice, OutputLayerFindsNoDevice) {
  ASSERT_TRUE(kDriverChosen);
  EXPECT_EQ(audio::host_name(), "alsa");
  EXPECT_FALSE(audio::default_output_device().has_value());
}

TEST(NoDevice, EveryBeatTriesAgainAndReportsTheFailureEverywhere) {
  ASSERT_TRUE(kDriverChosen);
  const testing::TempDir temp("dravelin-no-device");
  const fs::path& dir = temp.path();
  reset_diag_log_path_for_testing();
  recreate_diag_log(dir);

  AudioState state;
  ContextInfo coding;
  coding.context_type = ContextType::Coding;
  const std::string message = "Failed to create audio engine: No output device found";
  const std::vector<std::string> attempt = {
      "[dravelin:audio] update_beat_for_context: ctx=Coding, engine_exists=false",
      "[dravelin:audio] Creating new engine: Beta at 15 Hz carrier=200 vol=0.025",
      "[dravelin:audio] BinauralEngine::new called",
      "[dravelin:audio] host=alsa",
      "[dravelin:audio] " + message,
  };

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    state.update_beat_for_context(coding);
    log::flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    auto lines = file_lines(dir / kDiagLogFileName);
    ASSERT_EQ(lines.size(), 1 + attempt.size() * static_cast<std::size_t>(round));
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(attempt.size()),
                                       lines.end()),
              attempt);
    // Once as the diagnostic line's echo and once as the line of its own.
    EXPECT_EQ(count(err, "[dravelin:audio] " + message + "\n"), 2u) << err;
    EXPECT_EQ(count(out, "[dravelin_lib::audio][ERROR] [dravelin:audio] " + message), 1u) << out;
    EXPECT_EQ(state.audio_error.get(), message);
    EXPECT_FALSE(state.engine.lock()->has_value());
    EXPECT_FALSE(state.is_playing.get());
    EXPECT_EQ(state.profile.get(), (BeatProfile{15, 200, 0.025f, BeatType::Beta}));
  }
  reset_diag_log_path_for_testing();
}

}  // namespace
}  // namespace dravelin
