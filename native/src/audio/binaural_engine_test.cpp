// The render callback and the gain operations, on detached engines (no device).
#include "audio/binaural_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <cmath>
#include <vector>

#include "audio/testing/tone_analysis.h"

namespace dravelin {
namespace {

constexpr BeatProfile kCoding{15.0f, 200.0f, 0.025f, BeatType::Beta};
constexpr BeatProfile kSleep{2.0f, 200.0f, 0.025f, BeatType::Delta};
constexpr float kRate = 48000.0f;
const double kPi = std::acos(-1.0);

std::vector<float> render_frames(BinauralEngine& engine, std::size_t frames) {
  std::vector<float> buffer(frames * engine.channels());
  engine.render(buffer);
  return buffer;
}

// Renders `seconds` of sound in buffers of `frames` frames.
void render_seconds(BinauralEngine& engine, double seconds, std::size_t frames) {
  const auto total = static_cast<std::size_t>(seconds * engine.sample_rate());
  std::vector<float> buffer(frames * engine.channels());
  for (std::size_t done = 0; done < total; done += frames) {
    const std::size_t now = std::min(frames, total - done);
    engine.render(std::span<float>(buffer).first(now * engine.channels()));
  }
}

TEST(RenderBuffer, FrameLayoutPerChannelCount) {
  auto stereo = BinauralEngine::detached(kCoding, kRate, 2);
  auto mono = BinauralEngine::detached(kCoding, kRate, 1);
  auto six = BinauralEngine::detached(kCoding, kRate, 6);
  const std::size_t frames = 300;
  auto s = render_frames(stereo, frames);
  auto m = render_frames(mono, frames);
  auto h = render_frames(six, frames);
  ASSERT_EQ(m.size(), frames);
  ASSERT_EQ(h.size(), frames * 6);
  for (std::size_t i = 0; i < frames; ++i) {
    SCOPED_TRACE(i);
    const float left = s[2 * i], right = s[2 * i + 1];
    EXPECT_FLOAT_EQ(m[i], (left + right) * 0.5f);
    EXPECT_EQ(h[6 * i], left);
    EXPECT_EQ(h[6 * i + 1], right);
    for (int c = 2; c < 6; ++c) EXPECT_EQ(h[6 * i + c], 0.0f) << "channel " << c;
  }
  // The two tones differ: the right one is not a copy of the left one.
  EXPECT_NE(s[2 * 100], s[2 * 100 + 1]);
}

TEST(RenderBuffer, PartialTrailingFrameIsLeftAlone) {
  auto engine = BinauralEngine::detached(kCoding, kRate, 2);
  std::vector<float> buffer(7, 9.0f);
  engine.render(buffer);
  EXPECT_EQ(buffer[6], 9.0f);
  EXPECT_NE(buffer[3], 9.0f);
}

// Coding at a 200 Hz carrier: 192.5 Hz left and 207.5 Hz right, one second at 48 kHz, compared
// sample by sample with the ideal sines and measured as tones.
TEST(RenderBuffer, CodingTonesFollowTheIdealSines) {
  auto engine = BinauralEngine::detached(kCoding, kRate, 2);
  std::vector<float> all;
  for (int b = 0; b < 100; ++b) {
    auto part = render_frames(engine, 480);
    all.insert(all.end(), part.begin(), part.end());
  }
  const std::size_t frames = all.size() / 2;
  double worst = 0.0;
  for (std::size_t k = 0; k < frames; ++k) {
    const double t = static_cast<double>(k) / kRate;
    worst = std::max(worst, std::abs(all[2 * k] - 0.025 * std::sin(2 * kPi * 192.5 * t)));
    worst = std::max(worst, std::abs(all[2 * k + 1] - 0.025 * std::sin(2 * kPi * 207.5 * t)));
  }
  // Float phase accumulation drifts by a few milliradians over a second; a tone off by
  // 0.01 Hz would be off by 1.6e-3 here.
  EXPECT_LT(worst, 2e-4);

  struct Row {
    std::size_t channel;
    double frequency;
  } rows[] = {{0, 192.5}, {1, 207.5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.channel);
    testing::Tone tone =
        testing::ChannelSpectrum(all, 2, row.channel, kRate).strongest(150.0, 250.0);
    EXPECT_NEAR(tone.frequency, row.frequency, 0.01);
    EXPECT_NEAR(tone.amplitude, 0.025, 0.025 * 0.01);
  }
}

// The render loop wraps its phases without fmod's division; the result must still be fmod's,
// to the bit, at the edges of each range and across a sweep of the phases the loop meets.
TEST(RenderBuffer, PhaseWrapIsFmodBitForBit) {
  const float two_pi = 6.2831855f;
  std::vector<float> phases = {0.0f,
                               -0.0f,
                               std::nextafter(two_pi, 0.0f),
                               two_pi,
                               std::nextafter(two_pi, 100.0f),
                               std::nextafter(2.0f * two_pi, 0.0f),
                               2.0f * two_pi,
                               -1.0f,
                               -two_pi,
                               1e9f,
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  for (float p = 0.0f; p < 2.0f * two_pi; p += 0.0003f) phases.push_back(p);
  for (const float phase : phases) {
    SCOPED_TRACE(phase);
    const float expected = std::fmod(phase, two_pi);
    const float got = audio::wrap_phase(phase);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected));
    }
  }
}

TEST(RenderBuffer, GlideReachesOneTimeConstantAfterTwoSecondsWhateverTheBufferSize) {
  for (std::size_t frames : {1u, 64u, 480u, 960u, 1500u, 8192u}) {
    SCOPED_TRACE(frames);
    auto engine = BinauralEngine::detached(kCoding, kRate, 2);
    engine.fade_out();
    render_seconds(engine, 2.0, frames);
    EXPECT_NEAR(engine.current_gain(), 0.0092f, 0.0092f * 0.01f);
  }
}

TEST(RenderBuffer, GlideToANonZeroTargetEndsWithinEpsilonOfIt) {
  auto engine = BinauralEngine::detached(kCoding, kRate, 2);
  engine.set_volume(0.01f);
  render_seconds(engine, 15.0, 512);
  const float settled = engine.current_gain();
  EXPECT_NE(settled, 0.01f);
  EXPECT_NEAR(settled, 0.01f, 0.0001f);
  render_seconds(engine, 1.0, 512);
  EXPECT_EQ(engine.current_gain(), settled);
}

// Largest step between neighbouring samples of either channel. A tone of amplitude A at f Hz
// never moves more than A * 2 * pi * f / rate from one sample to the next; a click does.
float largest_step(const std::vector<float>& stereo) {
  float worst = 0.0f;
  for (std::size_t i = 2; i < stereo.size(); ++i) {
    worst = std::max(worst, std::abs(stereo[i] - stereo[i - 2]));
  }
  return worst;
}

// Pause, rest, resume, at the buffer sizes of tests and of the real device: the fade ends on
// exactly zero a little over 3 s in, the engine then reports rest with silent buffers, and the
// restart rises from zero on the glide. No step anywhere exceeds what the tones themselves do.
TEST(RenderBuffer, FadeToRestAndBackHasNoStepWhateverTheBufferSize) {
  const float tone_step = static_cast<float>(0.025 * 2 * kPi * 207.5 / kRate) * 1.02f;
  for (std::size_t frames : {64u, 480u, 8192u}) {
    SCOPED_TRACE(frames);
    auto engine = BinauralEngine::detached(kCoding, kRate, 2);
    std::vector<float> buffer(frames * 2);
    std::vector<float> all;
    auto render_one = [&] {
      const auto fill = engine.render(buffer);
      all.insert(all.end(), buffer.begin(), buffer.end());
      return fill;
    };
    for (int i = 0; i * frames < 24000; ++i) render_one();
    engine.fade_out();
    std::size_t faded = 0;
    while (render_one() == audio::Fill::kSound && faded < 20 * 48000) faded += frames;
    const double seconds_to_rest = static_cast<double>(faded) / kRate;
    EXPECT_GT(seconds_to_rest, 3.0);
    EXPECT_LT(seconds_to_rest, 3.6);
    EXPECT_EQ(engine.current_gain(), 0.0f);
    EXPECT_EQ(render_one(), audio::Fill::kAtRest);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](float v) { return v == 0.0f; }));

    engine.fade_in();
    const std::size_t restart = all.size();
    EXPECT_EQ(render_one(), audio::Fill::kSound);
    EXPECT_LT(std::abs(all[restart]), 1e-5f) << "the restart jumps in";
    for (std::size_t done = frames; done < 2 * 48000; done += frames) render_one();
    const double rose =
        0.025 * (1.0 - std::exp(-static_cast<double>(all.size() - restart) / 2.0 / (2.0 * kRate)));
    EXPECT_NEAR(engine.current_gain(), rose, rose * 0.01);
    EXPECT_LE(largest_step(all), tone_step);
  }
}

TEST(RenderBuffer, GainWithinEpsilonOfTargetDoesNotMove) {
  struct Row {
    float target;
    bool moves;
  } rows[] = {{0.025f, false},  {0.02509f, false}, {0.02491f, false},
              {0.02512f, true}, {0.02488f, true},  {0.0f, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    auto engine = BinauralEngine::detached(kCoding, kRate, 2);
    engine.set_volume(row.target);
    render_frames(engine, 512);
    EXPECT_EQ(engine.current_gain() != 0.025f, row.moves);
  }
}

TEST(RenderBuffer, FadeOutThenFadeInTurnsAroundWithoutAJump) {
  auto engine = BinauralEngine::detached(kCoding, kRate, 2);
  engine.fade_out();
  render_seconds(engine, 0.5, 480);
  const float reached = engine.current_gain();
  ASSERT_LT(reached, 0.025f * 0.85f);
  engine.fade_in();
  EXPECT_EQ(engine.target_gain(), 0.025f);
  render_frames(engine, 480);
  const float next = engine.current_gain();
  EXPECT_GT(next, reached);
  EXPECT_LT(next - reached, 0.0001f);
  render_seconds(engine, 20.0, 480);
  EXPECT_NEAR(engine.current_gain(), 0.025f, 0.0001f);
}

TEST(RenderBuffer, UpdateParamsKeepsPhasesAndChangesPitchAtTheNextBuffer) {
  auto engine = BinauralEngine::detached(kCoding, kRate, 2);
  render_frames(engine, 1000);
  engine.update_params(kSleep);
  auto next = render_frames(engine, 48000);
  // The first new frame continues the old tones' phases (no reset to 0, no jump).
  EXPECT_NEAR(next[0], 0.025 * std::sin(2 * kPi * 192.5 * 1000 / kRate), 1e-5);
  EXPECT_NEAR(next[1], 0.025 * std::sin(2 * kPi * 207.5 * 1000 / kRate), 1e-5);
  struct Row {
    std::size_t channel;
    double frequency;
  } rows[] = {{0, 199.0}, {1, 201.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.channel);
    auto tone = testing::ChannelSpectrum(next, 2, row.channel, kRate).strongest(150.0, 250.0);
    EXPECT_NEAR(tone.frequency, row.frequency, 0.01);
  }
}

TEST(BinauralEngine, GainOperationsSetOnlyTheTarget) {
  struct Row {
    const char* name;
    void (*apply)(BinauralEngine&);
    float target;
  } rows[] = {
      {"set_volume 0.5 clamps", [](BinauralEngine& e) { e.set_volume(0.5f); }, 0.25f},
      {"set_volume -1 clamps", [](BinauralEngine& e) { e.set_volume(-1.0f); }, 0.0f},
      {"set_volume in range", [](BinauralEngine& e) { e.set_volume(0.1f); }, 0.1f},
      {"fade_out", [](BinauralEngine& e) { e.fade_out(); }, 0.0f},
      {"set_volume then fade_in returns to params",
       [](BinauralEngine& e) {
         e.set_volume(0.5f);
         e.fade_in();
       },
       0.025f},
      {"update_params holds the profile's volume to the cap",
       [](BinauralEngine& e) {
         e.update_params({15.0f, 200.0f, 0.4f, BeatType::Beta});
       },
       0.25f},
      {"update_params with a NaN volume is silent",
       [](BinauralEngine& e) {
         e.update_params({15.0f, 200.0f, std::nanf(""), BeatType::Beta});
       },
       0.0f},
      {"retune leaves the target where it is",
       [](BinauralEngine& e) {
         e.fade_out();
         e.retune({10.0f, 300.0f, 0.2f, BeatType::Alpha});
       },
       0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto engine = BinauralEngine::detached(kCoding, kRate, 2);
    row.apply(engine);
    EXPECT_EQ(engine.target_gain(), row.target);
    EXPECT_EQ(engine.current_gain(), 0.025f);
  }
  auto engine = BinauralEngine::detached(kCoding, kRate, 2);
  engine.set_volume(0.5f);
  EXPECT_EQ(engine.params(), kCoding);
}

// Whatever profile a caller hands over, nothing above the cap and no NaN reaches the device.
TEST(BinauralEngine, NeverRendersAboveTheCapOrNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::nanf("");
  struct Row {
    const char* name;
    BeatProfile profile;
    float peak;
  } rows[] = {
      {"volume 5", {15.0f, 200.0f, 5.0f, BeatType::Beta}, 0.25f},
      {"volume NaN", {15.0f, 200.0f, nan, BeatType::Beta}, 0.0f},
      {"volume and carrier infinite", {15.0f, inf, inf, BeatType::Beta}, 0.25f},
      {"carrier NaN", {15.0f, nan, 0.1f, BeatType::Beta}, 0.1f},
      {"beat NaN", {nan, 200.0f, 0.1f, BeatType::Beta}, 0.1f},
  };
  const auto peak_of = [](const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float v : samples) {
      if (std::isnan(v)) return std::nanf("");
      peak = std::max(peak, std::abs(v));
    }
    return peak;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto created = BinauralEngine::detached(row.profile, kRate, 2);
    EXPECT_NEAR(peak_of(render_frames(created, 4800)), row.peak, 0.001f);

    // Handed over later, through one very long buffer: the glide lands on the capped target
    // and never passes it.
    auto updated = BinauralEngine::detached(kCoding, kRate, 2);
    updated.update_params(row.profile);
    EXPECT_EQ(updated.target_gain(), row.peak);
    const float peak = peak_of(render_frames(updated, 48000 * 10));
    EXPECT_LE(peak, 0.25f);
    EXPECT_FALSE(std::isnan(peak));
  }
}

TEST(BinauralEngine, StartsAtTheProfileVolumeWithoutFadeIn) {
  auto engine = BinauralEngine::detached(kCoding, kRate, 2);
  auto first = render_frames(engine, 480);
  EXPECT_EQ(engine.current_gain(), 0.025f);
  float peak = 0.0f;
  for (float v : first) peak = std::max(peak, std::abs(v));
  EXPECT_NEAR(peak, 0.025f, 0.0005f);
}

}  // namespace
}  // namespace dravelin
