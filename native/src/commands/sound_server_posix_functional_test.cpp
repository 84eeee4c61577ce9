// The commands through a sound server that crashes and comes back: a private PulseAudio with a
// null sink, killed with SIGKILL and started again. While it is away get_status reports the
// error; once it is back, Play or the next detection is heard again at once; and a discomfort
// stop with the device lost drops the engine without waiting for the device. Also the sound
// following the person's output: a change of the default sink, and Play after a loss. And the
// sound over an enforced break's end, in a silent context and in one with a beat.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/output.h"
#include "audio/testing/pulse_server.h"
#include "commands/testing/command_harness.h"
#include "common/logging.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "common/testing/wait.h"

namespace dravelin {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;
using namespace std::chrono_literals;

// Generous bounds for the test itself; the time the sound takes to come back is measured and
// printed, not asserted to the millisecond.
constexpr auto kBound = 30s;

bool released(CommandHarness& h) {
  auto engine = h.audio->engine.lock();
  return *engine && !(*engine)->output_open();
}

TEST(SoundServer, SoundComesBackAfterTheServerRestarts) {
  struct Case {
    const char* name;
    bool released_when_killed;  // paused and at rest (device let go) when the server dies
    bool play_while_away;       // Play pressed while the server is away
    bool error_while_away;      // get_status reports the error while the server is away
    const char* trigger;        // what is heard after the return: "detection" or "play"
  };
  const Case cases[] = {
      {"killed while playing", false, false, true, "detection"},
      {"killed while released, Play pressed while away", true, true, true, "detection"},
      {"killed while released, then restarted", true, false, false, "play"},
  };
  testing::TempDir scratch("dravelin-sound-server");
  testing::PulseServer server(scratch.path());
  std::vector<std::string> measured;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server.start()) << "the private PulseAudio did not start";
    CommandHarness h;
    const fs::path before = scratch.path() / "before.raw";
    {
      auto recorder = server.record_monitor(before);
      h.ok("set_manual_override", R"({"contextType":"coding"})");
      ASSERT_TRUE(testing::wait_until_heard(before, 0, kBound)) << "Coding was never heard";
    }
    if (c.released_when_killed) {
      EXPECT_EQ(h.call("toggle_playback").json, "false");
      ASSERT_TRUE(testing::wait_until([&] { return released(h); }, kBound))
          << "the pause never let go";
    }

    server.kill();
    if (c.play_while_away) {
      EXPECT_EQ(h.call("toggle_playback").json, "true");
    }
    if (c.error_while_away) {
      // The error is reported while it lasts, whatever its words.
      ASSERT_TRUE(testing::wait_until([&] { return h.ok("get_status")["audio_error"].is_string(); },
                                      kBound));
      const auto status = h.ok("get_status");
      EXPECT_TRUE(status["audio_error"].get<std::string>().starts_with("Stream error: "))
          << status.dump();
      EXPECT_EQ(status["transport_state"], "error");
      // Detections while the server is away change nothing audible and no error is lost.
      h.ok("detect_context");
      EXPECT_TRUE(h.ok("get_status")["audio_error"].is_string());
    } else {
      EXPECT_EQ(h.ok("get_status")["audio_error"], nullptr);
    }

    ASSERT_TRUE(server.start()) << "the private PulseAudio did not start again";
    const fs::path after = scratch.path() / "after.raw";
    auto recorder = server.record_monitor(after);
    const std::uintmax_t mark = fs::file_size(after);
    if (std::string(c.trigger) == "play") {
      EXPECT_EQ(h.call("toggle_playback").json, "true");
    } else {
      h.ok("detect_context");
    }
    const auto heard = testing::wait_until_heard(after, mark, kBound);
    ASSERT_TRUE(heard.has_value()) << "no sound after the server came back";
    measured.push_back("heard again after the " + std::string(c.name) + ": " +
                       std::to_string(heard->count()) + " ms");
    const auto status = h.ok("get_status");
    EXPECT_EQ(status["audio_error"], nullptr) << status.dump();
    EXPECT_EQ(status["transport_state"], "playing");
    recorder.reset();

    // The server goes away again; the discomfort stop then drops an engine whose device is
    // lost, which must not wait for SDL's half-second close.
    server.kill();
    ASSERT_TRUE(
        testing::wait_until([&] { return h.ok("get_status")["audio_error"].is_string(); }, kBound));
    const auto before_stop = std::chrono::steady_clock::now();
    h.ok("discomfort_stop");
    const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - before_stop);
    EXPECT_FALSE(h.audio->engine.lock()->has_value());
    // A hang guard, not a timing: a stop that waited on the lost device would never return.
    EXPECT_LT(stop_ms, 5s);
    measured.push_back(std::string(c.name) + ", then a discomfort stop with the device lost: " +
                       std::to_string(stop_ms.count()) + " ms");
  }
  for (const std::string& line : measured) {
    std::printf("[ measured ] %s\n", line.c_str());
  }
}

constexpr float kVolume = 0.025f;
constexpr std::size_t kFrameBytes = testing::PulseServer::kChannels * sizeof(float);

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// Waits until `file` holds `frames` more frames after byte `from`.
bool wait_for_frames(const fs::path& file, std::uintmax_t from, std::size_t frames) {
  return testing::wait_until([&] { return fs::file_size(file) >= from + frames * kFrameBytes; });
}

// The sound that follows a reopen, from its first frame that is not silence. The gain glides
// up from silence, so within the first 50 ms no sample rises above what the glide reaches there
// and no sample moves further from the one before than a tone at that gain (plus one glide
// step) can; after that nothing passes the set level. The server may start a new stream a
// little into its first buffer, so the bounds let up to 50 ms of the glide pass unheard: a
// reopen that jumped back to the gain it was cut off at is some twenty times above them.
void expect_glides_from_silence(std::span<const float> samples) {
  constexpr std::size_t kChannels = testing::PulseServer::kChannels;
  constexpr double kRate = testing::PulseServer::kRate;
  constexpr std::size_t kWindow = static_cast<std::size_t>(kRate / 20);
  const std::size_t frames = samples.size() / kChannels;
  const auto silent = [&](std::size_t frame) {
    return samples[frame * kChannels] == 0.0f && samples[frame * kChannels + 1] == 0.0f;
  };
  std::size_t first = 0;
  while (first < frames && silent(first)) ++first;
  ASSERT_LT(first + kWindow, frames) << "no 50 ms of sound";
  const double peak_bound = kVolume * (1.0 - std::exp(-0.1 / 2.0));
  const double glide_step = kVolume / (2.0 * kRate);
  const double step_bound = peak_bound * 2.0 * std::acos(-1.0) * 207.5 / kRate + glide_step;
  double peak = 0.0, step = 0.0, overall = 0.0;
  for (std::size_t f = first; f < frames; ++f) {
    for (std::size_t c = 0; c < kChannels; ++c) {
      const float x = samples[f * kChannels + c];
      overall = std::max(overall, double(std::fabs(x)));
      if (f >= first + kWindow) continue;
      peak = std::max(peak, double(std::fabs(x)));
      // A dropout (all channels zero) is the server's, not a step of ours: steps into and out
      // of one are not counted.
      if (f > first && !silent(f - 1) && !silent(f)) {
        step = std::max(step, double(std::fabs(x - samples[(f - 1) * kChannels + c])));
      }
    }
  }
  EXPECT_LE(peak, peak_bound) << "louder than the glide from silence in the first 50 ms";
  EXPECT_LE(step, step_bound) << "a step larger than the glide's own (a click)";
  EXPECT_LE(overall, kVolume) << "above the set level";
  std::printf(
      "[ measured ] after a reopen: first 50 ms peak %.6f (bound %.6f), largest step %.7f "
      "(bound %.7f), first sample %.7f, peak after %.5f\n",
      peak, peak_bound, step, step_bound, std::fabs(samples[first * kChannels]), overall);
}

// Sound that follows the person through a private PulseAudio with two null sinks: the server
// restarting under a pause, the default sink changing under playback, and a loss that strikes
// right after a device is opened again.
TEST(SoundFollows, ThroughRestartsDefaultChangesAndLosses) {
  struct Scenario {
    testing::PulseServer& server;
    CommandHarness& h;
    const fs::path& dir;
    std::vector<std::string>& measured;
  };
  struct Case {
    const char* name;
    std::function<void(Scenario&)> run;
  };
  // Coding chosen and heard on the default sink.
  const auto heard_coding = [](Scenario& s) {
    const fs::path file = s.dir / "coding.raw";
    auto recorder = s.server.record_monitor(file);
    s.h.ok("set_manual_override", R"({"contextType":"coding"})");
    return testing::wait_until_heard(file, 0, kBound).has_value();
  };
  const auto error_reported = [](CommandHarness& h) {
    return testing::wait_until([&] { return h.ok("get_status")["audio_error"].is_string(); });
  };
  const Case cases[] = {
      {"paused mid-glide through a server restart",
       [&](Scenario& s) {
         ASSERT_TRUE(heard_coding(s)) << "Coding was never heard";
         EXPECT_EQ(s.h.call("toggle_playback").json, "false");
         ASSERT_TRUE(testing::wait_until([&] {
           auto engine = s.h.audio->engine.lock();
           return (*engine)->current_gain() < kVolume * 0.95f;
         }));
         s.server.kill();
         ASSERT_TRUE(error_reported(s.h));
         ASSERT_TRUE(s.server.start());
         // Nothing opens while paused: the error stays, and Play is what brings the sound back.
         auto status = s.h.ok("get_status");
         EXPECT_EQ(status["transport_state"], "error") << status.dump();
         EXPECT_EQ(status["is_paused"], true);

         const fs::path after = s.dir / "after.raw";
         auto recorder = s.server.record_monitor(after);
         const std::uintmax_t mark = fs::file_size(after);
         const auto pressed = std::chrono::steady_clock::now();
         EXPECT_EQ(s.h.call("toggle_playback").json, "true");
         const auto heard = testing::wait_until_heard(after, mark, kBound);
         ASSERT_TRUE(heard.has_value()) << "no sound after Play";
         const auto took = since(pressed);
         EXPECT_LT(took, 10s);
         s.measured.push_back(
             "sound after Play, paused through a restart: " + std::to_string(took.count()) + " ms");
         ASSERT_TRUE(wait_for_frames(after, mark, testing::PulseServer::kRate));
         // One stream: the lost one is gone, nothing plays twice.
         EXPECT_EQ(s.server.streams(), 1u);
         recorder.reset();
         const std::vector<float> samples = testing::read_samples(after, mark);
         expect_glides_from_silence(samples);
         status = s.h.ok("get_status");
         EXPECT_EQ(status["audio_error"], nullptr) << status.dump();
         EXPECT_EQ(status["transport_state"], "playing");
       }},
      {"playing through a change of default sink",
       [&](Scenario& s) {
         const std::string other = "dravelin_other";
         ASSERT_TRUE(s.server.add_sink(other));
         ASSERT_TRUE(s.server.set_default_sink(testing::PulseServer::kSink));
         // Without a source of its own the server's default source is the default sink's
         // monitor, and recorders on it would move along with the default.
         ASSERT_EQ(testing::run(
                       {"pactl", "load-module", "module-null-source", "source_name=dravelin_quiet"})
                       .code,
                   0);
         ASSERT_EQ(testing::run({"pactl", "set-default-source", "dravelin_quiet"}).code, 0);
         ASSERT_TRUE(heard_coding(s)) << "Coding was never heard";
         const fs::path old_file = s.dir / "old.raw", new_file = s.dir / "new.raw";
         auto old_recorder = s.server.record_monitor(old_file);
         auto new_recorder = s.server.record_monitor(new_file, other);
         const auto changed = std::chrono::steady_clock::now();
         ASSERT_TRUE(s.server.set_default_sink(other));
         const auto heard = testing::wait_until_heard(new_file, 0, kBound);
         ASSERT_TRUE(heard.has_value()) << "never heard on the new default";
         const auto took = since(changed);
         EXPECT_LT(took, 10s);
         s.measured.push_back("heard on the new default sink after the change: " +
                              std::to_string(took.count()) + " ms");
         // Detections go on; the sound stays where the person put it.
         s.h.ok("detect_context");
         // What the old sink still had queued plays out first; from then on it is silent.
         ASSERT_TRUE(wait_for_frames(old_file, fs::file_size(old_file), 24000));
         const std::uintmax_t quiet_from = fs::file_size(old_file);
         const std::uintmax_t new_from = fs::file_size(new_file);
         ASSERT_TRUE(wait_for_frames(old_file, quiet_from, 48000));
         ASSERT_TRUE(wait_for_frames(new_file, new_from, 48000));
         const std::vector<float> old_tail = testing::read_samples(old_file, quiet_from);
         const float loudest =
             old_tail.empty() ? 0.0f
                              : std::fabs(*std::max_element(
                                    old_tail.begin(), old_tail.end(),
                                    [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
         EXPECT_LT(loudest, 1e-4f) << "still heard on the old default";
         EXPECT_TRUE(testing::wait_until_heard(new_file, new_from, kBound))
             << "silent on the new default after a detection";
       }},
      {"a loss right after a reopen",
       [&](Scenario& s) {
         ASSERT_TRUE(heard_coding(s)) << "Coding was never heard";
         s.server.kill();
         ASSERT_TRUE(error_reported(s.h));
         ASSERT_TRUE(s.server.start());
         // The next open succeeds, and the server goes away before the device plays.
         std::atomic<bool> struck{false};
         audio::set_reopen_hook_for_testing([&](const std::function<bool()>& device_lost) {
           if (struck.exchange(true)) return;
           s.server.kill();
           EXPECT_TRUE(testing::wait_until(device_lost)) << "the library never saw the loss";
         });
         testing::LogCapture capture(log::kBinaural);
         s.h.ok("detect_context");
         audio::set_reopen_hook_for_testing({});
         EXPECT_TRUE(struck.load()) << "nothing was opened again";
         EXPECT_TRUE(error_reported(s.h)) << "the loss after the reopen went unreported";
         // The state shows the loss before the loss's own thread has written its line.
         EXPECT_TRUE(testing::wait_until([&] {
           return std::ranges::any_of(capture.lines(), [](const std::string& line) {
             return line.starts_with("[dravelin:audio] Stream error: ");
           });
         })) << "the loss after the reopen was never logged";

         ASSERT_TRUE(s.server.start());
         const fs::path after = s.dir / "after.raw";
         auto recorder = s.server.record_monitor(after);
         const std::uintmax_t mark = fs::file_size(after);
         s.h.ok("detect_context");
         EXPECT_TRUE(testing::wait_until_heard(after, mark, kBound))
             << "no sound after the next wake";
         const auto status = s.h.ok("get_status");
         EXPECT_EQ(status["audio_error"], nullptr) << status.dump();
       }},
  };
  testing::TempDir scratch("dravelin-sound-follows");
  testing::PulseServer server(scratch.path());
  std::vector<std::string> measured;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server.start()) << "the private PulseAudio did not start";
    {
      CommandHarness h;
      Scenario scenario{server, h, scratch.path(), measured};
      c.run(scenario);
    }
    server.kill();
  }
  for (const std::string& line : measured) {
    std::printf("[ measured ] %s\n", line.c_str());
  }
}

// The loudest 10 ms window of a stereo recording, as an RMS over both channels; 0 when it
// holds no whole window.
double loudest_window(std::span<const float> samples) {
  constexpr std::size_t kWindow =
      testing::PulseServer::kRate / 100 * testing::PulseServer::kChannels;
  double loudest = 0.0;
  for (std::size_t i = 0; i + kWindow <= samples.size(); i += kWindow) {
    double sum = 0.0;
    for (std::size_t j = i; j < i + kWindow; ++j) sum += double(samples[j]) * samples[j];
    loudest = std::max(loudest, std::sqrt(sum / kWindow));
  }
  return loudest;
}

// The sound over an enforced break through the sound server, with the session clock injected:
// the 180th tick of play starts the break, detections go on during it, and once its ten minutes
// are over the first command that looks ends it: the page's detection (its own step at the end
// of a break), Play, or a tick. Then the page goes on detecting every 3 s. The beat before the
// break was Coding. In a silent context the break's end brings nothing to be heard: from the
// break's start to 5 s after its end no 10 ms window reaches an RMS of 1e-4, and the output,
// released at rest, is not even opened again (a resume that raised the old beat until the
// detection faded it out again would open it, however short the detection). In a context with
// a beat the sound rises again from silence to the set level.
TEST(BreakSound, TheBreaksEndIsHeardOnlyWhereABeatPlays) {
  struct Case {
    const char* name;
    const char* context;    // the override held through the break
    const char* end_check;  // the command that finds the break over
    bool beat_after;        // the break's end brings the context's beat back
  };
  const Case cases[] = {
      {"a break's end in Meeting, seen by a detection", "meeting", "detect_context", false},
      {"a break's end in Meeting, seen by Play", "meeting", "toggle_playback", false},
      {"a break's end in Meeting, seen by a tick", "meeting", "tick_session", false},
      {"a break's end in Coding, seen by a detection", "coding", "detect_context", true},
      {"a break's end in Coding, seen by Play", "coding", "toggle_playback", true},
  };
  constexpr double kSilentRms = 1e-4;
  constexpr std::size_t kRate = testing::PulseServer::kRate;
  constexpr std::size_t kWindowSamples = kRate / 100 * testing::PulseServer::kChannels;
  testing::TempDir scratch("dravelin-break-sound");
  testing::PulseServer server(scratch.path());
  std::vector<std::string> measured;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server.start()) << "the private PulseAudio did not start";
    {
      CommandHarness h;
      {
        const fs::path file = scratch.path() / "coding.raw";
        auto recorder = server.record_monitor(file);
        h.ok("set_manual_override", R"({"contextType":"coding"})");
        ASSERT_TRUE(testing::wait_until_heard(file, 0, kBound)) << "Coding was never heard";
      }
      h.ok("set_manual_override", nlohmann::ordered_json{{"contextType", c.context}}.dump());
      // A silent context has faded the last beat out before the break starts.
      if (!c.beat_after) {
        ASSERT_TRUE(testing::wait_until([&] { return released(h); }, kBound));
      }

      const fs::path file = scratch.path() / "break.raw";
      auto recorder = server.record_monitor(file);
      const std::uintmax_t started = fs::file_size(file);
      for (int i = 0; i < 180; ++i) h.ok("tick_session");
      ASSERT_TRUE(h.safety->break_required.get());
      ASSERT_TRUE(testing::wait_until([&] { return released(h); }, kBound))
          << "the break's fade never came to rest";
      const std::uintmax_t quiet = fs::file_size(file);
      for (const std::int64_t at : {1, 300, 599}) {
        h.now_ms = CommandHarness::kStartMs + at * 1000;
        h.ok("detect_context");
      }

      std::atomic<int> reopened{0};
      audio::set_reopen_hook_for_testing([&](const std::function<bool()>&) { ++reopened; });
      const std::uintmax_t ended = fs::file_size(file);
      h.now_ms = CommandHarness::kStartMs + 600 * 1000;
      const testing::Answer end = h.call(c.end_check);
      EXPECT_TRUE(end.ok) << end.json;
      if (std::string_view(c.end_check) == "toggle_playback") {
        EXPECT_EQ(end.json, "true");
      }
      EXPECT_FALSE(h.safety->break_required.get()) << "the break did not end";
      EXPECT_EQ(h.ok("get_status")["transport_state"], "playing");
      ASSERT_TRUE(wait_for_frames(file, ended, 3 * kRate));
      h.ok("detect_context");
      ASSERT_TRUE(wait_for_frames(file, ended, 5 * kRate));
      audio::set_reopen_hook_for_testing({});
      recorder.reset();

      const std::vector<float> samples = testing::read_samples(file, started);
      const std::span<const float> all(samples);
      const auto at = [&](std::uintmax_t byte) { return (byte - started) / sizeof(float); };
      const std::span<const float> after = all.subspan(at(ended), 5 * kRate * 2);
      if (c.beat_after) {
        EXPECT_LT(loudest_window(all.subspan(at(quiet), at(ended) - at(quiet))), kSilentRms)
            << "heard during the break";
        expect_glides_from_silence(after);
        // Near the set level 5 s into a glide with a 2 s time constant.
        const double last = loudest_window(after.last(kWindowSamples));
        EXPECT_GT(last, 0.8 * kVolume / std::sqrt(2.0)) << "the beat did not come back";
        measured.push_back(std::string(c.name) + ": rms " + std::to_string(last) +
                           " 5 s after the end");
      } else {
        const double loudest = loudest_window(all.subspan(0, at(ended) + after.size()));
        EXPECT_LT(loudest, kSilentRms) << "the last beat was heard";
        EXPECT_EQ(reopened.load(), 0) << "the released output was opened again";
        EXPECT_TRUE(released(h)) << "the output is open in a silent context";
        measured.push_back(std::string(c.name) + ": loudest 10 ms window from the break's " +
                           "start to 5 s after its end, rms " + std::to_string(loudest));
      }
    }
    server.kill();
  }
  for (const std::string& line : measured) {
    std::printf("[ measured ] %s\n", line.c_str());
  }
}

}  // namespace
}  // namespace dravelin
