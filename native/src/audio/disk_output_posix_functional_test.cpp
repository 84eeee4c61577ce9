// The sound itself, written by SDL's disk driver as raw f32 frames: the two tones of a beat at
// the profile's amplitude, both moving after a parameter update, a pause that lets the
// device go and a restart without a click, and a drop that meets the releaser at work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/binaural_engine.h"
#include "audio/diag_log.h"
#include "audio/testing/tone_analysis.h"
#include "common/testing/temp_dir.h"
#include "common/testing/wait.h"

namespace dravelin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kRate = 48000.0;
constexpr std::size_t kBytesPerFrame = 2 * sizeof(float);

const fs::path& recording() {
  static const testing::TempDir scratch("dravelin-disk");
  static const fs::path path = scratch.path() / "recording.raw";
  return path;
}

const bool kDriverChosen = [] {
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", recording().c_str(), 1);
  ::setenv("SDL_AUDIO_FREQUENCY", "48000", 1);
  ::setenv("SDL_AUDIO_CHANNELS", "2", 1);
  return true;
}();

std::vector<float> read_floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// Checks each ear's tone. With an amplitude, the tone must be steady at it; without one (a
// rising gain spreads the amplitude estimate but not the tone's position) only its frequency
// and that it is heard.
void expect_tones(std::span<const float> frames, double left, double right,
                  std::optional<double> amplitude) {
  struct Row {
    std::size_t channel;
    double frequency;
  } rows[] = {{0, left}, {1, right}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.channel);
    auto tone = testing::ChannelSpectrum(frames, 2, row.channel, kRate).strongest(150.0, 250.0);
    if (amplitude) {
      EXPECT_NEAR(tone.frequency, row.frequency, 0.01);
      EXPECT_NEAR(tone.amplitude, *amplitude, *amplitude * 0.01);
    } else {
      EXPECT_NEAR(tone.frequency, row.frequency, 0.02);
      EXPECT_GT(tone.amplitude, 0.025 * 0.2);
    }
  }
}

TEST(DiskOutput, PlaysTheBeatAndFollowsAParameterUpdate) {
  ASSERT_TRUE(kDriverChosen);
  ::testing::internal::CaptureStderr();  // the disk driver announces itself there
  fs::remove(recording());
  const BeatProfile coding{15.0f, 200.0f, 0.025f, BeatType::Beta};
  const BeatProfile writing{10.0f, 200.0f, 0.025f, BeatType::Alpha};

  std::optional<BinauralEngine> engine;
  {
    auto created = BinauralEngine::create(coding);
    ASSERT_TRUE(created.has_value()) << created.error();
    engine.emplace(std::move(*created));
  }
  EXPECT_EQ(engine->sample_rate(), 48000.0f);
  EXPECT_EQ(engine->channels(), 2);
  // The device writes silence until the engine starts it, longer on a loaded machine: wait for
  // 1.2 s of sound rather than of time.
  const auto sound_frames = [] {
    const std::vector<float> all = read_floats(recording());
    return testing::longest_unbroken(all, 2).size() / 2;
  };
  ASSERT_TRUE(testing::wait_until([&] { return sound_frames() >= 57600; })) << "no steady sound";
  const std::size_t update_frame = fs::file_size(recording()) / kBytesPerFrame;
  engine->update_params(writing);
  // A buffer may be rendered but not yet written when the size is read, and the update waits
  // for the one in progress; skip two buffers either side.
  const std::size_t margin = 2 * 8192;
  ASSERT_TRUE(testing::wait_until([&] {
    return fs::file_size(recording()) / kBytesPerFrame >= update_frame + margin + 57600;
  }));
  engine.reset();  // stops the stream and joins the output thread
  const auto final_size = fs::file_size(recording());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fs::file_size(recording()), final_size) << "the output thread outlived the engine";
  ::testing::internal::GetCapturedStderr();

  std::vector<float> all = read_floats(recording());
  const std::size_t frames = all.size() / 2;
  const auto before =
      testing::longest_unbroken(std::span<const float>(all.data(), (update_frame - margin) * 2), 2);
  const auto after =
      testing::longest_unbroken(std::span<const float>(all.data() + (update_frame + margin) * 2,
                                                       (frames - update_frame - margin) * 2),
                                2);
  ASSERT_GE(before.size(), 24000u * 2);
  ASSERT_GE(after.size(), 24000u * 2);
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

// Largest step between neighbouring samples of either channel. Tones of amplitude A at up to
// f Hz never move more than A * 2 * pi * f / rate from one sample to the next; a click does.
float largest_step(std::span<const float> stereo) {
  float worst = 0.0f;
  for (std::size_t i = 2; i < stereo.size(); ++i) {
    worst = std::max(worst, std::abs(stereo[i] - stereo[i - 2]));
  }
  return worst;
}

// The disk driver truncates its file whenever the device opens, so a pause and a resume are
// recorded through a FIFO that one reader keeps open across both opens.
class FifoRecorder {
 public:
  explicit FifoRecorder(const fs::path& path) : path_(path) {
    fs::remove(path_);
    ::mkfifo(path_.c_str(), 0600);
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    thread_ = std::thread([this] {
      char chunk[65536];
      while (!stop_.load()) {
        const auto got = ::read(fd_, chunk, sizeof chunk);
        writer_gone_.store(got == 0);
        if (got > 0) {
          std::lock_guard guard(mutex_);
          bytes_.append(chunk, static_cast<std::size_t>(got));
        } else {
          std::this_thread::sleep_for(5ms);  // no writer right now, or nothing yet
        }
      }
    });
  }
  ~FifoRecorder() {
    stop_.store(true);
    thread_.join();
    ::close(fd_);
    fs::remove(path_);
  }
  // Whether everything written has been read and no device has the FIFO open.
  bool drained() const { return writer_gone_.load(); }
  std::size_t frames() {
    std::lock_guard guard(mutex_);
    return bytes_.size() / kBytesPerFrame;
  }
  std::vector<float> samples() {
    std::lock_guard guard(mutex_);
    std::vector<float> out(bytes_.size() / sizeof(float));
    std::memcpy(out.data(), bytes_.data(), out.size() * sizeof(float));
    return out;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> writer_gone_{false};
  std::mutex mutex_;
  std::string bytes_;
  std::thread thread_;
};

// Pause, rest and Play on a device with the program's own buffer size: the device is let go
// once the fade has ended, nothing is written while it is away, and the recording across the
// fade, the silence and the restart has no step larger than the tones' own.
TEST(DiskOutput, RestReleasesTheDeviceAndTheRestartIsSeamless) {
  ASSERT_TRUE(kDriverChosen);
  ::testing::internal::CaptureStderr();
  FifoRecorder recorder(recording());
  std::optional<BinauralEngine> engine;
  {
    auto created = BinauralEngine::create({15.0f, 200.0f, 0.025f, BeatType::Beta});
    ASSERT_TRUE(created.has_value()) << created.error();
    engine.emplace(std::move(*created));
  }
  EXPECT_EQ(engine->buffer_frames(), 8192u);
  std::this_thread::sleep_for(600ms);
  engine->fade_out();
  // How soon the device goes is the CPU benchmark's to measure; here only that it goes.
  ASSERT_TRUE(testing::wait_until([&] { return !engine->output_open(); }))
      << "the device stayed open";
  ASSERT_TRUE(testing::wait_until([&] { return recorder.drained(); }))
      << "the device kept the FIFO";
  const std::size_t at_rest = recorder.frames();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(recorder.frames(), at_rest) << "the released device kept writing";

  engine->fade_in();
  EXPECT_TRUE(engine->output_open());
  ASSERT_TRUE(testing::wait_until([&] { return recorder.frames() >= at_rest + 72000; }));
  engine.reset();
  ::testing::internal::GetCapturedStderr();

  const std::vector<float> all = recorder.samples();
  const std::size_t frames = all.size() / 2;
  ASSERT_GT(frames, at_rest + 48000);
  const float tone_step = static_cast<float>(0.025 * 2 * std::acos(-1.0) * 207.5 / kRate) * 1.02f;
  EXPECT_LE(largest_step(all), tone_step);
  // The fade ended on exact zeros, which the device played for a while before it was let go.
  std::size_t zeros = 0;
  for (std::size_t i = at_rest; i-- > 0 && all[2 * i] == 0.0f && all[2 * i + 1] == 0.0f;) ++zeros;
  EXPECT_GT(zeros, 48000u * 4 / 10);
  // The restart: the same tones, continuing on the glide from zero.
  EXPECT_LT(std::abs(all[2 * at_rest]), 1e-6f);
  std::span<const float> after(all.data() + at_rest * 2, (frames - at_rest) * 2);
  expect_tones(after, 192.5, 207.5, std::nullopt);
}

// The releaser takes a release request and is held there (the hook) until the engine's drop
// has asked it to stop: the stop must not be lost with the request, or the drop (a discomfort
// stop) would wait for ever.
TEST(DiskOutput, ADropWhileTheReleaserTakesARequestStillReturns) {
  ASSERT_TRUE(kDriverChosen);
  ::testing::internal::CaptureStderr();
  fs::remove(recording());
  // Shared with the threads: a stuck one must not outlive what it refers to.
  auto parked = std::make_shared<std::atomic<bool>>(false);
  auto stop_seen = std::make_shared<std::atomic<bool>>(false);
  audio::set_releaser_hook_for_testing(
      [parked, stop_seen](const std::function<bool()>& stop_requested) {
        if (parked->exchange(true)) return;  // only the first request is held
        stop_seen->store(testing::wait_until(stop_requested));
      });
  auto engine = std::make_shared<std::optional<BinauralEngine>>();
  {
    auto created = BinauralEngine::create({15.0f, 200.0f, 0.025f, BeatType::Beta});
    ASSERT_TRUE(created.has_value()) << created.error();
    engine->emplace(std::move(*created));
  }
  (*engine)->fade_out();  // at rest after the fade, the output thread asks for the release
  ASSERT_TRUE(testing::wait_until([&] { return parked->load(); })) << "no release request came";

  auto dropped = std::make_shared<std::promise<void>>();
  std::future<void> done = dropped->get_future();
  std::thread dropper([engine, dropped] {
    engine->reset();
    dropped->set_value();
  });
  const bool returned = done.wait_for(30s) == std::future_status::ready;
  if (returned) {
    dropper.join();
  } else {
    dropper.detach();  // stuck for good; the process ends with the test run
  }
  audio::set_releaser_hook_for_testing({});
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(stop_seen->load()) << "the drop never asked the releaser to stop";
  EXPECT_TRUE(returned) << "the drop never returned: the releaser lost its stop";
  fs::remove(recording());
}

}  // namespace
}  // namespace dravelin
