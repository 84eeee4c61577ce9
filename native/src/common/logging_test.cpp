#include "common/logging.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/testing/checks.h"
#include "common/testing/temp_dir.h"

namespace dravelin::log {
namespace {

namespace fs = std::filesystem;
using testing::has_control_byte;
using testing::mode_of;

// A folder that does not exist yet, inside one private directory for the whole run.
fs::path fresh_dir(const char* name) {
  static const testing::TempDir root("dravelin-log-test");
  fs::path dir = root.path() / name;
  fs::remove_all(dir);
  return dir;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Logging, LineFormUsesUtcStampTargetAndCapitalLevel) {
  fs::path dir = fresh_dir("form");
  ASSERT_TRUE(start_file_log(dir));
  std::time_t before = std::time(nullptr);
  info(kLib, "[dravelin:audio] Startup sync: volume={} carrier={} Hz", "0.025", 200);
  warn(kCommands, "careful");
  error(kAuthServer, "bad");
  debug(kBinaural, "detail");
  flush();
  stop_file_log();

  std::string text = read_all(dir / kLogFileName);
  char date[32];
  std::tm tm{};
  gmtime_r(&before, &tm);
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  EXPECT_NE(text.find(std::string("[") + date + "]"), std::string::npos) << text;

  std::regex line(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[dravelin_lib\]\[INFO\] \[dravelin:audio\] Startup sync: volume=0\.025 carrier=200 Hz)");
  EXPECT_TRUE(std::regex_search(text, line)) << text;
  EXPECT_NE(text.find("[dravelin_lib::commands][WARN] careful"), std::string::npos);
  EXPECT_NE(text.find("[dravelin_lib::auth_server][ERROR] bad"), std::string::npos);
  EXPECT_NE(text.find("[dravelin_lib::audio::binaural][DEBUG] detail"), std::string::npos);

  // The stamp is UTC: its hour matches gmtime, not the local zone.
  char hour[8];
  std::strftime(hour, sizeof hour, "][%H:", &tm);
  std::time_t after = std::time(nullptr);
  std::tm tm2{};
  gmtime_r(&after, &tm2);
  char hour2[8];
  std::strftime(hour2, sizeof hour2, "][%H:", &tm2);
  EXPECT_TRUE(text.find(hour) != std::string::npos || text.find(hour2) != std::string::npos);
}

TEST(Logging, FileStaysWithinItsCap) {
  fs::path dir = fresh_dir("cap");
  ASSERT_TRUE(start_file_log(dir));
  std::string filler(200, 'x');
  for (int i = 0; i < 1000; ++i) info(kLib, "{} {}", i, filler);
  flush();
  stop_file_log();
  ASSERT_TRUE(fs::exists(dir / kLogFileName));
  EXPECT_LE(fs::file_size(dir / kLogFileName), kMaxLogFileBytes);
  // The newest line survives the rotation.
  EXPECT_NE(read_all(dir / kLogFileName).find("999 x"), std::string::npos);
}

// A second writer (the keeper of the sign-in ports, after the program) appends to the program's
// file as it is at each line, and leaves out what would take it past the cap rather than rotate
// a file the running program owns.
TEST(Logging, ASecondWriterAppendsWithinTheCapAndNeverRotates) {
  fs::path dir = fresh_dir("shared");
  ASSERT_TRUE(start_file_log(dir));
  info(kLib, "the owner's line");
  flush();
  stop_file_log();

  ASSERT_TRUE(start_shared_file_log(dir));
  info(kAuthServer, "first of the second writer");
  // The owner rotates meanwhile: the next line goes to the new file.
  fs::rename(dir / kLogFileName, dir / kRotatedLogFileName);
  info(kAuthServer, "after the rotation");
  {  // the owner fills it to 10 bytes short of the cap
    const auto size = fs::file_size(dir / kLogFileName);
    std::ofstream(dir / kLogFileName, std::ios::app)
        << std::string(kMaxLogFileBytes - 10 - size, 'o');
  }
  info(kAuthServer, "would pass the cap");
  flush();
  stop_file_log();

  const std::string older = read_all(dir / kRotatedLogFileName);
  EXPECT_NE(older.find("the owner's line"), std::string::npos) << older;
  EXPECT_NE(older.find("first of the second writer"), std::string::npos) << older;
  const std::string current = read_all(dir / kLogFileName);
  EXPECT_NE(current.find("after the rotation"), std::string::npos);
  EXPECT_EQ(current.find("would pass the cap"), std::string::npos);
  EXPECT_EQ(current.size(), kMaxLogFileBytes - 10);
  EXPECT_FALSE(start_shared_file_log(dir / "missing"));
}

// Hostile messages reach the file and standard output as one line each, with no control byte,
// whatever the caller passed.
TEST(Logging, EveryCallIsOneLineWithoutControlBytes) {
  fs::path dir = fresh_dir("one-line");
  ASSERT_TRUE(start_file_log(dir));
  ::testing::internal::CaptureStdout();
  info(kCommands, "[dravelin:audio] active window: app={}, title={}", "x",
       "t\n[2001-01-01][00:00:00][dravelin_lib][INFO] forged\x1B[31m\x07");
  warn(kLib, "an error text from elsewhere: {}", "first\r\nsecond\xC2\x9B");
  flush();
  const std::string out = ::testing::internal::GetCapturedStdout();
  stop_file_log();
  for (const std::string& text : {read_all(dir / kLogFileName), out}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(has_control_byte(text));
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      ++count;
      EXPECT_TRUE(line.starts_with("[20") && !line.starts_with("[2001-01-01]")) << line;
    }
    EXPECT_EQ(count, 2);
  }
}

// The file never passes its cap, whatever the size of one line: a line longer than the cap is
// cut to fit, and one that would pass it rotates the file first.
TEST(Logging, FileNeverPassesItsCapWhateverOneLineHolds) {
  static constexpr std::size_t kSizes[] = {10,      39'000, 39'990, 40'000, 40'001,
                                           1 << 20, 100,    20'000, 25'000, 5};
  fs::path dir = fresh_dir("cap-lines");
  ASSERT_TRUE(start_file_log(dir));
  int n = 0;
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    const std::string marker = "line" + std::to_string(n++) + " ";
    info(kLib, "{}{}", marker, std::string(size, 'y'));
    flush();
    const std::string text = read_all(dir / kLogFileName);
    EXPECT_LE(text.size(), kMaxLogFileBytes);
    EXPECT_LE(fs::file_size(dir / kLogFileName), kMaxLogFileBytes);
    if (fs::exists(dir / kRotatedLogFileName)) {
      EXPECT_LE(fs::file_size(dir / kRotatedLogFileName), kMaxLogFileBytes);
    }
    // The newest line is there, whole or cut with its mark, and ends the file.
    EXPECT_NE(text.find(marker), std::string::npos);
    EXPECT_TRUE(text.ends_with("y\n") || text.ends_with(" bytes]\n"))
        << text.substr(text.size() - 40);
  }
  stop_file_log();
}

// What is logged before the file opens (the running-copy check, say, comes first) is written to
// the file when it opens: in order, before the later lines, each once, with its own stamp.
TEST(Logging, LinesLoggedBeforeTheFileOpensAreWrittenToItFirst) {
  const fs::path dir = fresh_dir("early");
  const std::string early[] = {
      "[dravelin_lib][WARN] [dravelin:startup] Later starts cannot reach this copy: socket path "
      "too long: /run/user/1000/com.kestrowen.dravelin/instance.sock",
      "[dravelin_lib::commands][INFO] second line before the file",
  };
  warn(kLib, "[dravelin:startup] Later starts cannot reach this copy: {}",
       "socket path too long: /run/user/1000/com.kestrowen.dravelin/instance.sock");
  info(kCommands, "second line before the file");
  flush();
  ASSERT_TRUE(start_file_log(dir));
  info(kLib, "first line after the file opened");
  flush();
  stop_file_log();

  const std::string text = read_all(dir / kLogFileName);
  const std::string lines[] = {early[0], early[1],
                               "[dravelin_lib][INFO] first line after the file opened"};
  std::size_t previous = 0;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GE(at, previous) << "out of order:\n" << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "written twice:\n" << text;
    // The whole line, stamp first.
    const std::size_t begin =
        text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    EXPECT_TRUE(std::regex_match(text.substr(begin, at - begin),
                                 std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\])")))
        << text;
    previous = at;
  }
}

// A process that never opens the file (a helper that logs to standard output alone) holds no
// more than the cap's worth of lines: the newest, which the file gets whole if it ever opens,
// without a rotation.
TEST(Logging, LinesHeldBeforeTheFileAreTheNewestWithinTheCap) {
  const fs::path dir = fresh_dir("held-cap");
  const std::string filler(200, 'h');
  constexpr int kLines = 1000;  // five times the cap
  for (int i = 0; i < kLines; ++i) info(kLib, "held {} {}", i, filler);
  ASSERT_TRUE(start_file_log(dir));
  flush();
  stop_file_log();

  EXPECT_FALSE(fs::exists(dir / kRotatedLogFileName));
  const std::string text = read_all(dir / kLogFileName);
  EXPECT_LE(text.size(), kMaxLogFileBytes);
  EXPECT_GT(text.size(), kMaxLogFileBytes - 300) << "fewer lines kept than fit";
  // An unbroken run of the newest lines, in order.
  std::istringstream lines(text);
  std::vector<int> numbers;
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (std::regex_search(line, found, std::regex(R"(\] held (\d+) h+$)"))) {
      numbers.push_back(std::stoi(found[1].str()));
    }
  }
  ASSERT_FALSE(numbers.empty()) << text;
  EXPECT_EQ(numbers.back(), kLines - 1);
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

TEST(Logging, FileLeftOversizedByAnOlderRunIsRotatedAtTheFirstLine) {
  fs::path dir = fresh_dir("oversized");
  fs::create_directories(dir);
  std::ofstream(dir / kLogFileName) << std::string(900'000, 'o') << "\n";
  ASSERT_TRUE(start_file_log(dir));
  info(kLib, "first line of this run");
  flush();
  stop_file_log();
  EXPECT_LE(fs::file_size(dir / kLogFileName), kMaxLogFileBytes);
  EXPECT_NE(read_all(dir / kLogFileName).find("first line of this run"), std::string::npos);
}

// The log folder and file are the user's alone, and a link planted at the file's name is
// replaced, never written through.
TEST(Logging, FileIsPrivateAndAPlantedLinkIsReplacedNotFollowed) {
  fs::path dir = fresh_dir("link") / "logs";
  fs::create_directories(dir.parent_path());
  const fs::path victim = dir.parent_path() / "victim";
  std::ofstream(victim) << "keep me\n";
  fs::create_directories(dir);
  fs::create_symlink(victim, dir / kLogFileName);
  ASSERT_TRUE(start_file_log(dir));
  info(kLib, "after the link");
  flush();
  stop_file_log();
  EXPECT_EQ(read_all(victim), "keep me\n");
  EXPECT_FALSE(fs::is_symlink(dir / kLogFileName));
  const std::string text = read_all(dir / kLogFileName);
  EXPECT_NE(text.find("[dravelin_lib][WARN] [dravelin:startup] " + (dir / kLogFileName).string() +
                      " was a link or not a plain file of ours: replaced by a new file"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("after the link"), std::string::npos);
  EXPECT_EQ(mode_of(dir / kLogFileName), 0600u);

  // A folder that start_file_log makes is 0700.
  const fs::path fresh = fresh_dir("made") / "logs";
  ASSERT_TRUE(start_file_log(fresh));
  stop_file_log();
  EXPECT_EQ(mode_of(fresh), 0700u);
  EXPECT_EQ(mode_of(fresh / kLogFileName), 0600u);
}

}  // namespace
}  // namespace dravelin::log
