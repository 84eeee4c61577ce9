// The engine through a real sound server: a private PulseAudio whose only sink is a null sink,
// recorded from its monitor with parec; unloading the sink plays an unplugged device.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "audio/binaural_engine.h"
#include "audio/diag_log.h"
#include "audio/testing/pulse_server.h"
#include "audio/testing/tone_analysis.h"
#include "common/logging.h"
#include "common/testing/temp_dir.h"
#include "common/testing/wait.h"

namespace dravelin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Frames in the longest stretch of a stereo recording without a dropout.
std::size_t unbroken_frames(const fs::path& path) {
  return testing::longest_unbroken(testing::read_samples(path), 2).size() / 2;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class PulseOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << "the private PulseAudio did not start";
    reset_diag_log_path_for_testing();
    recreate_diag_log(dir_);
  }

  void TearDown() override { reset_diag_log_path_for_testing(); }

  std::string diag() const { return testing::read_file(dir_ / kDiagLogFileName); }

  testing::TempDir temp_{"dravelin-pulse"};
  const fs::path dir_ = temp_.path();
  testing::PulseServer server_{dir_};
};

TEST_F(PulseOutput, PlaysTheBeatAndSurvivesTheSinkGoingAway) {
  const fs::path recording = dir_ / "monitor.raw";
  auto recorder = server_.record_monitor(recording);
  const std::uintmax_t started_at = fs::file_size(recording);
  ASSERT_GT(started_at, 0u) << "parec recorded nothing";
  ::testing::internal::CaptureStderr();
  std::optional<BinauralEngine> engine;
  {
    auto created = BinauralEngine::create({15.0f, 200.0f, 0.025f, BeatType::Beta});
    ASSERT_TRUE(created.has_value()) << created.error();
    engine.emplace(std::move(*created));
  }
  // Record until the monitor holds 1.5 s of sound without a dropout: on a loaded machine the
  // server plays silence wherever a buffer came late.
  ASSERT_TRUE(testing::wait_until([&] { return unbroken_frames(recording) >= 72000; }))
      << "no steady sound from the monitor";
  recorder->stop();

  const std::string text = diag();
  EXPECT_NE(text.find("[dravelin:audio] host=pulseaudio\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[dravelin:audio] stream config: 48000 Hz, 2 channels\n"), std::string::npos)
      << text;

  {
    SCOPED_TRACE("recorded from the monitor");
    const std::vector<float> samples = testing::read_samples(recording);
    // The last second of the longest stretch of sound, clear of the silence before the start.
    const auto sound = testing::longest_unbroken(samples, 2);
    ASSERT_GE(sound.size(), 72000u * 2);
    const auto tail = sound.last(48000 * 2);
    struct Row {
      std::size_t channel;
      double frequency;
    } rows[] = {{0, 192.5}, {1, 207.5}};
    for (const Row& row : rows) {
      SCOPED_TRACE(row.channel);
      auto tone = testing::ChannelSpectrum(tail, 2, row.channel, 48000).strongest(150.0, 250.0);
      EXPECT_NEAR(tone.frequency, row.frequency, 0.01);
      EXPECT_NEAR(tone.amplitude, 0.025, 0.025 * 0.02);
    }
  }

  // Unplug: the only sink goes away while the engine plays.
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(server_.unplug());
  const std::string error_line =
      "[dravelin:audio] Stream error: The requested device is no longer available. For "
      "example, it has been unplugged.\n";
  ASSERT_TRUE(testing::wait_until([&] { return count(diag(), error_line) > 0; })) << diag();
  std::this_thread::sleep_for(500ms);

  // Later operations are accepted and write nothing more.
  engine->update_params({10.0f, 220.0f, 0.05f, BeatType::Alpha});
  engine->fade_out();
  engine->fade_in();
  engine->set_volume(0.1f);
  std::this_thread::sleep_for(300ms);

  const auto before_drop = std::chrono::steady_clock::now();
  engine.reset();
  const auto drop_time = std::chrono::steady_clock::now() - before_drop;
  log::flush();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(count(diag(), error_line), 1u) << diag();
  EXPECT_EQ(count(diag(), "Stream error: "), 1u) << diag();
  EXPECT_EQ(count(out, "[dravelin_lib::audio::binaural][ERROR] " + error_line), 1u) << out;
  // A dead device is not waited for (a hang here would be a thread waiting on the server).
  EXPECT_LT(drop_time, 2s);
}

// Voluntary context switches of this process's SDL output thread (each one a wake-up), or
// none when there is no such thread.
std::optional<long> output_thread_wakeups() {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    if (testing::read_file(task.path() / "comm").rfind("SDLAudioP", 0) != 0) continue;
    std::istringstream status(testing::read_file(task.path() / "status"));
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
  }
  return std::nullopt;
}

// While playing the output thread wakes at most 20 times a second; a pause lets the server's
// stream go (the sink can then idle), and Play brings the tones back.
// SDL keeps its first server connection for the whole process, and the test above takes that
// server away: this suite runs in a process of its own (see CMakeLists.txt).
class PulseRest : public PulseOutput {};

TEST_F(PulseRest, PauseReleasesTheServerStreamAndPlayBringsItBack) {
  ::testing::internal::CaptureStderr();
  std::optional<BinauralEngine> engine;
  {
    auto created = BinauralEngine::create({15.0f, 200.0f, 0.025f, BeatType::Beta});
    ASSERT_TRUE(created.has_value()) << created.error();
    engine.emplace(std::move(*created));
  }
  ASSERT_TRUE(testing::wait_until([&] { return server_.streams() == 1; })) << "no server stream";
  const auto first = output_thread_wakeups();
  ASSERT_TRUE(first.has_value()) << "no SDL output thread";
  std::this_thread::sleep_for(3s);
  const double per_second = static_cast<double>(*output_thread_wakeups() - *first) / 3.0;
  EXPECT_LE(per_second, 20.0);
  EXPECT_GT(per_second, 1.0);

  engine->fade_out();
  // How soon the stream goes is the CPU benchmark's to measure; here only that it goes.
  ASSERT_TRUE(testing::wait_until([&] { return server_.streams() == 0; }))
      << "the server's stream stayed";
  EXPECT_FALSE(engine->output_open());
  EXPECT_FALSE(output_thread_wakeups().has_value()) << "the output thread outlived the release";

  const fs::path recording = dir_ / "monitor.raw";
  auto recorder = server_.record_monitor(recording);
  const std::uintmax_t resumed_at = fs::file_size(recording) / (2 * sizeof(float));
  engine->fade_in();
  EXPECT_TRUE(engine->output_open());
  EXPECT_EQ(server_.streams(), 1u);
  // 2.5 s of sound after Play, the last second of it without a dropout.
  std::vector<float> samples;
  const auto steady_tail = [&] {
    samples = testing::read_samples(recording);
    const std::size_t frames = samples.size() / 2;
    return frames >= resumed_at + 120000 &&
           testing::longest_unbroken(std::span(samples).last(48000 * 2), 2).size() == 48000 * 2;
  };
  ASSERT_TRUE(testing::wait_until(steady_tail)) << "no steady sound after Play";
  recorder->stop();
  engine.reset();
  ::testing::internal::GetCapturedStderr();

  // The last second up to the stop: the tones are back and rising on the glide (2.5 s after
  // Play the gain is about 70 % of the volume).
  const auto tail = std::span(samples).last(48000 * 2);
  auto tone = testing::ChannelSpectrum(tail, 2, 0, 48000).strongest(150.0, 250.0);
  EXPECT_NEAR(tone.frequency, 192.5, 0.05);
  EXPECT_GT(tone.amplitude, 0.025 * 0.4);
}

}  // namespace
}  // namespace dravelin
