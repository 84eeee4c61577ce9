// The sound itself, written by SDL's disk driver as raw f32 frames: the two tones of a beat at
// the profile's amplitude, and both moving after a parameter update.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "audio/binaural_engine.h"
#include "audio/diag_log.h"
#include "audio/testing/tone_analysis.h"
#include "common/testing/temp_dir.h"

namespace dravelin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kRate = 48000.0;
constexpr std::size_t kBytesPerFrame = 2 * sizeof(float);

// Function-local statics are built on first call, so the path is ready even when another static's
// initializer asks for it; `scratch` must come first because `path` is derived from it.
const fs::path& recording() {
  static const testing::TempDir scratch("dravelin-disk");
  static const fs::path path = scratch.path() / "recording.raw";
  return path;
}

// Runs during static initialization, so the variables are set before a test can start SDL; the
// final 1 in each call overrides whatever the environment already had.
const bool kDriverChosen = [] {
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", recording().c_str(), 1);
  ::setenv("SDL_AUDIO_FREQUENCY", "48000", 1);
  ::setenv("SDL_AUDIO_CHANNELS", "2", 1);
  return true;
}();

// A missing file gives an empty vector, and trailing bytes that do not make a whole float are
// dropped by the division.
std::vector<float> read_floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// Each ear is analysed on its own, so swapped channels fail as surely as a wrong pitch. The 150 to
// 250 Hz search band has to contain every expected tone.
void expect_tones(std::span<const float> frames, double left, double right, double amplitude) {
  struct Row {
    std::size_t channel;
    double frequency;
  } rows[] = {{0, left}, {1, right}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.channel);
    auto tone = testing::ChannelSpectrum(frames, 2, row.channel, kRate).strongest(150.0, 250.0);
    EXPECT_NEAR(tone.frequency, row.frequency, 0.01);
    EXPECT_NEAR(tone.amplitude, amplitude, amplitude * 0.01);
  }
}

TEST(DiskOutput, PlaysTheBeatAndFollowsAParameterUpdate) {
  ASSERT_TRUE(kDriverChosen);
  ::testing::internal::CaptureStderr();  // the disk driver announces itself there
  fs::remove(recording());
  // The beat is split evenly around the carrier: 15 Hz at 200 Hz gives 192.5 left and 207.5 right,
  // and 10 Hz below gives 195 and 205.
  const BeatProfile coding{15.0f, 200.0f, 0.025f, BeatType::Beta};
  const BeatProfile writing{10.0f, 200.0f, 0.025f, BeatType::Alpha};

  // Held in an optional so that the engine can be destroyed in mid-test, before the recording is
  // read.
  std::optional<BinauralEngine> engine;
  {
    auto created = BinauralEngine::create(coding);
    ASSERT_TRUE(created.has_value()) << created.error();
    engine.emplace(std::move(*created));
  }
  EXPECT_EQ(engine->sample_rate(), 48000.0f);
  EXPECT_EQ(engine->channels(), 2);
  std::this_thread::sleep_for(1200ms);
  const std::size_t update_frame = fs::file_size(recording()) / kBytesPerFrame;
  engine->update_params(writing);
  std::this_thread::sleep_for(1200ms);
  engine.reset();  // stops the stream and joins the output thread
  const auto final_size = fs::file_size(recording());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fs::file_size(recording()), final_size) << "the output thread outlived the engine";
  ::testing::internal::GetCapturedStderr();

  std::vector<float> all = read_floats(recording());
  const std::size_t frames = all.size() / 2;
  // One buffer may be rendered but not yet written when the size is read; skip a margin.
  const std::size_t margin = 8192;
  // Leaves over 24000 frames, half a second, to analyse on each side, and keeps the unsigned
  // subtractions below from wrapping.
  ASSERT_GT(update_frame, 24000 + margin);
  ASSERT_GT(frames, update_frame + margin + 24000);
  // Offsets are in frames, so each is doubled to index the interleaved samples.
  std::span<const float> before(all.data(), (update_frame - margin) * 2);
  std::span<const float> after(all.data() + (update_frame + margin) * 2,
                               (frames - update_frame - margin) * 2);
  {
    SCOPED_TRACE("Coding");
    expect_tones(before, 192.5, 207.5, 0.025);
  }
  {
    SCOPED_TRACE("Writing");
    expect_tones(after, 195.0, 205.0, 0.025);
  }
  fs::remove(recording());
}

}  // namespace
}  // namespace dravelin
