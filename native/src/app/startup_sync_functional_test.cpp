// The start-up copy of the stored volume and carrier into the audio state, heard through SDL's
// disk driver: whatever an edited store holds, the sound stays within the listening limits and
// the start-up line names what is really used.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/app.h"
#include "audio/audio_state.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "storage/database.h"
#include "storage/prefs.h"

namespace dravelin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path& scratch() {
  static const testing::TempDir dir("dravelin-startup-sync");
  return dir.path();
}

// Chosen before anything starts SDL: every engine writes its raw f32 stereo stream here.
const bool kDriverChosen = [] {
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", (scratch() / "out.raw").c_str(), 1);
  ::setenv("SDL_AUDIO_FREQUENCY", "48000", 1);
  ::setenv("SDL_AUDIO_CHANNELS", "2", 1);
  return true;
}();

std::vector<float> recorded() {
  std::ifstream in(scratch() / "out.raw", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

TEST(StartupSync, StoredValuesAreHeldToTheListeningLimitsAndShownAsUsed) {
  ASSERT_TRUE(kDriverChosen);
  struct Case {
    const char* volume;  // stored texts
    const char* carrier;
    const char* line;  // what the start-up line shows
    float peak;        // the loudest sample that may be heard
    float carrier_used;
  };
  const Case cases[] = {
      {"5", "200", "volume=0.250 carrier=200 Hz", 0.25f, 200.0f},
      {"1e39", "1e39", "volume=0.025 carrier=200 Hz", 0.025f, 200.0f},
      {"NaN", "NaN", "volume=0.025 carrier=200 Hz", 0.025f, 200.0f},
      {"-1", "-inf", "volume=0.000 carrier=200 Hz", 0.0f, 200.0f},
      {"0.1", "50", "volume=0.100 carrier=100 Hz", 0.1f, 100.0f},
      {"inf", "5000", "volume=0.025 carrier=400 Hz", 0.025f, 400.0f},
  };
  ::testing::internal::CaptureStderr();  // the disk driver announces itself there
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.volume) + " / " + c.carrier);
    const fs::path db = scratch() / "dravelin.db";
    fs::remove(db);
    StateRegistry registry;
    {
      auto conn = storage::open_database(db);
      ASSERT_TRUE(conn.has_value()) << conn.error();
      ASSERT_TRUE(storage::save_pref(*conn, "volume", c.volume).has_value());
      ASSERT_TRUE(storage::save_pref(*conn, "carrier_frequency", c.carrier).has_value());
      registry.manage(std::make_shared<StorageState>(std::move(*conn)));
    }
    auto audio = std::make_shared<AudioState>();
    registry.manage(audio);

    testing::LogCapture capture(log::kLib);
    ASSERT_TRUE(startup_sync(registry).has_value());
    EXPECT_TRUE(capture.contains(std::string("[dravelin:audio] Startup sync: ") + c.line))
        << (capture.lines().empty() ? "" : capture.lines().back());

    // The first beat plays at once at the synced volume; listen to a quarter second of it.
    fs::remove(scratch() / "out.raw");
    ContextInfo coding;
    coding.context_type = ContextType::Coding;
    audio->update_beat_for_context(coding);
    ASSERT_TRUE(audio->engine.lock()->has_value()) << audio->audio_error.get().value_or("");
    EXPECT_EQ((*audio->engine.lock())->params().carrier_frequency, c.carrier_used);
    std::this_thread::sleep_for(250ms);
    audio->engine.lock()->reset();

    const std::vector<float> samples = recorded();
    ASSERT_GT(samples.size(), 2u * 4800);
    float loudest = 0.0f;
    for (float sample : samples) {
      ASSERT_FALSE(std::isnan(sample));
      loudest = std::max(loudest, std::fabs(sample));
    }
    EXPECT_LE(loudest, 0.25f);
    EXPECT_NEAR(loudest, c.peak, c.peak * 0.01f + 1e-6f);
  }
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace dravelin::app
