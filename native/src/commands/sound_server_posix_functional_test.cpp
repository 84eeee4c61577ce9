// The commands through a sound server that crashes and comes back: a private PulseAudio with a
// null sink, killed with SIGKILL and started again. While it is away get_status reports the
// error; once it is back, Play or the next detection is heard again at once; and a discomfort
// stop with the device lost drops the engine without waiting for the device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/testing/pulse_server.h"
#include "commands/testing/command_harness.h"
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
    measured.push_back(std::string(c.name) + ", then a discomfort stop with the device lost: " +
                       std::to_string(stop_ms.count()) + " ms");
  }
  for (const std::string& line : measured) {
    std::printf("[ measured ] %s\n", line.c_str());
  }
}

}  // namespace
}  // namespace dravelin
