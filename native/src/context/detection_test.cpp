/*
 * Drives the detection cycle and the override commands through their hooks, with a clock, a window
 * and a beat receiver that the tests control. A test sets the time and the window, runs a
 * detection, then compares three things: the returned result, the results handed on as beat
 * updates, and the state kept in the detector. Time moves only when a test assigns it, so the idle
 * limit can be hit to the millisecond. The log tests read back what a detection wrote, and the
 * keyword parser is also tested on its own.
 */
#include "context/detection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/logging.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"

namespace dravelin {
namespace {

constexpr std::int64_t kStart = 1710244800000;  // 2024-03-12T12:00:00Z

// A detection bench: a fresh state, a hand-driven clock, a scripted window and a record of
// every result handed to the audio engine. Local time is UTC so noon is day.
class DetectionCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv runs, since the pointer from getenv may not outlive that
    // change. An absent value means that the variable was not set at all, which TearDown restores
    // differently from an empty one.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
    // Starts the idle clock at kStart. The detector's constructor sets it from the system clock,
    // which has no fixed relation to the scripted time.
    state_ = ContextState::create(kStart);
    // The hooks read the members at each call, so assigning now_ or window_ is enough to change
    // what the next detection sees.
    hooks_.now_ms = [this] { return now_; };
    hooks_.read_window = [this] { return window_; };
    beat_ = [this](const ContextInfo& info) { beats_.push_back(info); };
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library take up the restored zone, so later tests in the process do not run in
    // UTC.
    tzset();
  }

  ContextInfo detect() { return detect_context(*state_, beat_, hooks_); }
  std::expected<std::string, std::string> override_with(std::string_view keyword) {
    return set_manual_override(*state_, keyword, beat_, hooks_);
  }
  // These readers take the detector's lock themselves, so they must be called between detections,
  // not from within a hook or the beat receiver.
  std::optional<ContextInfo> stored() { return state_->detector.lock()->current_context.get(); }
  std::int64_t last_detection() { return state_->detector.lock()->last_detection_ms.get(); }
  std::optional<ContextType> forced() { return state_->detector.lock()->manual_override.get(); }
  bool auto_detect() { return state_->detector.lock()->auto_detect_enabled.get(); }

  std::shared_ptr<ContextState> state_;
  std::int64_t now_ = kStart;
  // Only the name and title are given. The raw title stays empty, and the log line then falls back
  // to window_title.
  std::expected<platform::ActiveWindow, std::string> window_ =
      platform::ActiveWindow{"Code", "main.cpp - Code"};
  std::vector<ContextInfo> beats_;
  DetectionHooks hooks_;
  BeatUpdate beat_;

 private:
  std::optional<std::string> saved_tz_;
};

// Compares the JSON forms, so a failure prints both results as text.
void expect_same(const ContextInfo& a, const ContextInfo& b) {
  EXPECT_EQ(a.to_json(), b.to_json());
}

TEST_F(DetectionCycle, NormalPathStoresHandsOnAndRestartsIdleClock) {
  now_ = kStart + 1000;
  const ContextInfo info = detect();
  EXPECT_EQ(info.context_type, ContextType::Coding);
  EXPECT_EQ(info.app_name, "Code");
  EXPECT_EQ(info.window_title, "main.cpp - Code");
  EXPECT_FALSE(info.url.has_value());
  // The stamp must come from the scripted clock, not from the system's.
  EXPECT_EQ(info.detected_at, now_);
  ASSERT_EQ(beats_.size(), 1u);
  expect_same(beats_[0], info);
  ASSERT_TRUE(stored());
  expect_same(*stored(), info);
  EXPECT_EQ(last_detection(), now_);
}

TEST_F(DetectionCycle, UnreadableWindowIsUnknownAndClassifiedByTime) {
  struct Case {
    int hour;
    ContextType expected;
  };
  window_ = std::unexpected(std::string(platform::kOwnWindowIsForeground));
  // 6 and 21 are the first and last hours that count as day, and 22 is the first hour of night.
  // "Unknown" matches no table entry or title rule, so the hour alone decides.
  for (const Case& c : {Case{12, ContextType::Ambient}, Case{6, ContextType::Ambient},
                        Case{21, ContextType::Ambient}, Case{22, ContextType::SleepPrep},
                        Case{3, ContextType::SleepPrep}}) {
    SCOPED_TRACE(c.hour);
    // Same day, hour c.hour; each detection is within the idle limit of the previous one.
    now_ = kStart - 12 * 3600000LL + c.hour * 3600000LL;
    // Makes the gap zero. The hours do not run in order, and without this the jump from 6 to 21
    // would be measured as 15 hours without a detection.
    state_->detector.lock()->last_detection_ms.set(now_);
    const ContextInfo info = detect();
    EXPECT_EQ(info.app_name, "Unknown");
    EXPECT_EQ(info.window_title, "Unknown");
    EXPECT_EQ(info.context_type, c.expected);
    EXPECT_EQ(beats_.back().context_type, c.expected);
  }
}

TEST_F(DetectionCycle, LogsTheCallTheWindowAndAReadFailure) {
  namespace fs = std::filesystem;
  const testing::TempDir temp("dravelin-detect-log");
  const fs::path dir = temp.path() / "logs";
  ASSERT_TRUE(log::start_file_log(dir));
  detect();
  window_ = std::unexpected(std::string(platform::kOwnWindowIsForeground));
  detect();
  // The lines must have reached the file before it is read below.
  log::flush();
  log::stop_file_log();
  std::ifstream in(dir / log::kLogFileName);
  std::stringstream text;
  text << in.rdbuf();

  // Each text is searched for as a part of the log, so whatever stands before it on its line, such
  // as a time, does not matter.
  for (const char* line :
       {"[dravelin_lib::commands][INFO] [dravelin:audio] detect_context called — browser_url=None",
        "[dravelin_lib::commands][INFO] [dravelin:audio] active window: app=Code, "
        "title=main.cpp - Code",
        "[dravelin_lib::commands][WARN] Could not detect active window: Own window is foreground",
        "[dravelin_lib::commands][INFO] [dravelin:audio] active window: app=Unknown, "
        "title=Unknown"}) {
    EXPECT_NE(text.str().find(line), std::string::npos) << line << "\n" << text.str();
  }
}

// Hostile window names make one escaped, cut log line each, while detection and its result see
// the whole title (the rule's "- YouTube" lies far past the cut).
TEST_F(DetectionCycle, HostileWindowNamesAreEscapedAndCutOnlyInTheLog) {
  testing::LogCapture log(log::kCommands);
  // Holds a line break followed by an imitation log header, then control characters. Unescaped, it
  // would show up as a second log entry.
  const std::string forged =
      "x\n[2001-01-01][00:00:00][dravelin_lib][INFO] forged\x1B[2J\x07" + std::string(300, 'a');
  window_ = platform::ActiveWindow{"evil\r\nname", forged};
  detect();
  // The title is 1,048,576 letters plus the 10 bytes of " - YouTube", so 1,048,586 bytes. The rule
  // can match only if the classifier gets all of it.
  const std::string long_title = std::string(1 << 20, 'b') + " - YouTube";
  window_ = platform::ActiveWindow{"firefox", long_title};
  const ContextInfo info = detect();
  EXPECT_EQ(info.context_type, ContextType::PassiveWatch);
  EXPECT_EQ(info.window_title, long_title);
  EXPECT_EQ(beats_.back().window_title, long_title);

  const auto lines = log.lines();
  // Each successful detection logs two lines, the call and the window, so the window lines are at
  // indexes 1 and 3.
  ASSERT_EQ(lines.size(), 4u);
  // The three bytes are the UTF-8 form of the ellipsis character.
  const std::string mark = "\xE2\x80\xA6[cut from ";
  EXPECT_TRUE(lines[1].starts_with(
      "[dravelin:audio] active window: app=evil\\r\\nname, title=x\\n[2001-01-01][00:00:00]"
      "[dravelin_lib][INFO] forged\\u{1b}[2J\\u{7}aaa"))
      << lines[1];
  EXPECT_TRUE(lines[1].ends_with("a" + mark + std::to_string(forged.size()) + " bytes]"))
      << lines[1];
  EXPECT_EQ(lines[3], "[dravelin:audio] active window: app=firefox, title=" +
                          std::string(log::kMaxOutsideTextBytes, 'b') + mark +
                          std::to_string(long_title.size()) + " bytes]");
}

TEST_F(DetectionCycle, IdleLimitIsExclusiveAndIdleIsNotStored) {
  now_ = kStart + kIdleLimitMs;  // exactly the limit: still a normal detection
  const ContextInfo normal = detect();
  EXPECT_EQ(normal.context_type, ContextType::Coding);
  EXPECT_EQ(last_detection(), now_);

  // One millisecond over the limit is the smallest gap that counts as idle, since the comparison
  // is strictly greater.
  now_ += kIdleLimitMs + 1;
  window_ = platform::ActiveWindow{"slack", "general"};
  const ContextInfo idle = detect();
  EXPECT_EQ(idle.context_type, ContextType::Idle);
  EXPECT_EQ(idle.app_name, "slack");
  EXPECT_EQ(idle.window_title, "general");
  EXPECT_EQ(idle.detected_at, now_);
  EXPECT_EQ(beats_.back().context_type, ContextType::Idle);
  ASSERT_TRUE(stored());
  // The stored result must still be the one from before the gap, although the Idle result was
  // returned and handed on.
  expect_same(*stored(), normal);

  // The idle detection restarts the clock, so the next one is normal again.
  now_ += 3000;
  // Lower-case "slack" is not an exact key. The title rules ignore case and match "slack:
  // general", which gives Communication.
  const ContextInfo again = detect();
  EXPECT_EQ(again.context_type, ContextType::Communication);
  expect_same(*stored(), again);
}

TEST_F(DetectionCycle, OverrideForcesResultWithoutTouchingIdleClock) {
  now_ = kStart + 1000;
  const ContextInfo before = detect();

  now_ += 1000;
  ASSERT_EQ(override_with("coding"), "Coding");
  EXPECT_EQ(forced(), ContextType::Coding);
  EXPECT_FALSE(auto_detect());
  ASSERT_EQ(beats_.size(), 2u);
  EXPECT_EQ(beats_[1].context_type, ContextType::Coding);
  EXPECT_EQ(beats_[1].app_name, kManualOverrideApp);
  expect_same(*stored(), before);  // stored only by the next detection

  // Even past the idle limit the override wins, and the idle clock stays put.
  window_ = platform::ActiveWindow{"Spotify", "song"};
  // With the 1000 ms added above, the gap since the last recorded detection is the limit plus 6000
  // ms, enough for Idle if the override did not come first.
  now_ += kIdleLimitMs + 5000;
  const ContextInfo info = detect();
  EXPECT_EQ(
      info.to_json(),
      (ContextInfo{ContextType::Coding, "Manual Override", "", std::nullopt, now_}.to_json()));
  expect_same(*stored(), info);
  expect_same(beats_.back(), info);
  EXPECT_EQ(last_detection(), before.detected_at);

  // Back to automatic: this detection is the first after a long gap, so it reports Idle.
  EXPECT_EQ(resume_auto_detect(*state_), "auto");
  EXPECT_FALSE(forced());
  EXPECT_TRUE(auto_detect());
  now_ += 1000;
  // The clock still stands at the detection before the override, so the gap is now the limit plus
  // 7000 ms. This call restarts it, and the next one, 1000 ms later, sees "Spotify" normally.
  EXPECT_EQ(detect().context_type, ContextType::Idle);
  now_ += 1000;
  EXPECT_EQ(detect().context_type, ContextType::Music);
}

TEST_F(DetectionCycle, OverrideKeywords) {
  struct Case {
    const char* argument;
    std::expected<std::string, std::string> reply;
    std::optional<ContextType> forced_after;
  };
  // The rows share one state and depend on their order: each refusal expects the PassiveWatch set
  // by the last accepted row.
  const std::vector<Case> cases = {
      {"SLEEP", "SleepPrep", ContextType::SleepPrep},
      {"AUTO", "auto", std::nullopt},
      {"Default", "Ambient", ContextType::Ambient},
      {"Auto", "auto", std::nullopt},
      {"Email", "Communication", ContextType::Communication},
      {"", "auto", std::nullopt},
      {"PassiveWatch", "PassiveWatch", ContextType::PassiveWatch},
      // Refusals leave the previous override in place.
      {"Focus", std::unexpected("Unknown: Focus"), ContextType::PassiveWatch},
      {"idle", std::unexpected("Unknown: idle"), ContextType::PassiveWatch},
      {"Off", std::unexpected("Unknown: Off"), ContextType::PassiveWatch},
      {" auto", std::unexpected("Unknown:  auto"), ContextType::PassiveWatch},
      {"MEDİTATION", std::unexpected("Unknown: MEDİTATION"), ContextType::PassiveWatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("argument '") + c.argument + "'");
    const std::size_t beats_before = beats_.size();
    EXPECT_EQ(override_with(c.argument), c.reply);
    EXPECT_EQ(forced(), c.forced_after);
    // The two fields must stay opposite: automatic detection is on exactly when nothing is forced.
    EXPECT_EQ(auto_detect(), !c.forced_after.has_value());
    // Only a newly forced context reaches the audio engine at once.
    const bool forced_now = c.reply.has_value() && *c.reply != "auto";
    EXPECT_EQ(beats_.size(), beats_before + (forced_now ? 1 : 0));
  }
  // Overrides alone store no result, and this test runs no detection.
  EXPECT_FALSE(stored());
}

// A few aliases besides the context names, and words that must never force a context: Idle is
// reached only by the idle rule, and the caller lower-cases before asking.
TEST(ParseContextKeyword, AliasesReachTheirContextAndIdleIsNoKeyword) {
  struct Case {
    const char* word;
    std::optional<ContextType> context;
  };
  // "Coding" is refused because the parser does not fold case, and "sleep-prep" because the words
  // must match exactly, hyphen included.
  constexpr Case kCases[] = {
      {"video", ContextType::PassiveWatch},
      {"meditation", ContextType::Relaxation},
      {"comm", ContextType::Communication},
      {"game", ContextType::Gaming},
      {"idle", std::nullopt},
      {"auto", std::nullopt},
      {"", std::nullopt},
      {"Coding", std::nullopt},
      {"sleep-prep", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(parse_context_keyword(c.word), c.context);
  }
}

TEST_F(DetectionCycle, ResumeWithoutOverrideKeepsAutoOn) {
  EXPECT_EQ(resume_auto_detect(*state_), "auto");
  EXPECT_TRUE(auto_detect());
  EXPECT_FALSE(forced());
  // Resuming does not touch the audio, even when there was nothing to clear.
  EXPECT_TRUE(beats_.empty());
}

}  // namespace
}  // namespace dravelin
