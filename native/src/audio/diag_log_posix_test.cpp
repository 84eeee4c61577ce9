// The diagnostic log: time forms, the header, recreation at start, the per-line writer and the
// size limit.
#include "audio/diag_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"

namespace dravelin {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DiagLog : public ::testing::Test {
 protected:
  void SetUp() override { reset_diag_log_path_for_testing(); }
  void TearDown() override { reset_diag_log_path_for_testing(); }
  fs::path log_file() const { return dir_ / kDiagLogFileName; }

  testing::TempDir temp_{"dravelin-diag"};
  const fs::path dir_ = temp_.path();
};

TEST(DiagTime, FractionUsesTheFewestExactDigits) {
  // 2024-03-01T12:00:00Z
  const system_clock::time_point noon{std::chrono::seconds(1709294400)};
  using std::chrono::microseconds, std::chrono::milliseconds, std::chrono::nanoseconds;
  struct Row {
    system_clock::duration offset;
    const char* text;
  } rows[] = {
      {nanoseconds(0), "2024-03-01T12:00:00Z"},
      {milliseconds(500), "2024-03-01T12:00:00.500Z"},
      {milliseconds(1), "2024-03-01T12:00:00.001Z"},
      {microseconds(1), "2024-03-01T12:00:00.000001Z"},
      {microseconds(250500), "2024-03-01T12:00:00.250500Z"},
      {nanoseconds(1200), "2024-03-01T12:00:00.000001200Z"},
      {nanoseconds(999999999), "2024-03-01T12:00:00.999999999Z"},
      {std::chrono::hours(12) - nanoseconds(1), "2024-03-01T23:59:59.999999999Z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(format_diag_time(noon + row.offset), row.text);
  }
  EXPECT_EQ(format_diag_time(system_clock::time_point{}), "1970-01-01T00:00:00Z");
}

TEST(DiagTime, HeaderNamesVersionAndStartTime) {
  const system_clock::time_point noon{std::chrono::seconds(1709294400)};
  EXPECT_EQ(diag_log_header(noon + std::chrono::milliseconds(500)),
            "=== Dravelin v0.2.13 started at 2024-03-01T12:00:00.500Z ===");
}

TEST_F(DiagLog, FreshStartHoldsOnlyTheHeader) {
  std::ofstream(log_file()) << "[dravelin:audio] line of the previous run\n";
  recreate_diag_log(dir_);
  const std::string text = read_file(log_file());
  std::regex header(
      R"(=== Dravelin v0\.2\.13 started at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?Z ===\n)");
  EXPECT_TRUE(std::regex_match(text, header)) << text;
  EXPECT_EQ(diag_log_path(), log_file().string());
}

TEST_F(DiagLog, EachLineGoesOnceToTheFileAndOnceToStandardError) {
  recreate_diag_log(dir_);
  const std::string header = read_file(log_file());
  ::testing::internal::CaptureStderr();
  write_diag_log("BinauralEngine::new called");
  write_diag_log("host=disk");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string lines =
      "[dravelin:audio] BinauralEngine::new called\n[dravelin:audio] host=disk\n";
  EXPECT_EQ(err, lines);
  EXPECT_EQ(read_file(log_file()), header + lines);
}

TEST_F(DiagLog, BeforeThePathIsSetLinesReachOnlyStandardError) {
  ::testing::internal::CaptureStderr();
  write_diag_log("early");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[dravelin:audio] early\n");
  EXPECT_FALSE(diag_log_path().has_value());
  EXPECT_FALSE(fs::exists(log_file()));
}

TEST_F(DiagLog, UnwritableDirectoryStillSetsThePathAndLinesReachStandardError) {
  // A regular file where the directory should be: nothing below it can ever be created.
  const fs::path blocked = dir_ / "not_a_dir";
  std::ofstream(blocked) << "x";
  recreate_diag_log(blocked);
  EXPECT_EQ(diag_log_path(), (blocked / kDiagLogFileName).string());
  ::testing::internal::CaptureStderr();
  write_diag_log("Stream error: gone");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[dravelin:audio] Stream error: gone\n");
  EXPECT_EQ(read_file(blocked), "x");
}

TEST_F(DiagLog, StandardErrorWithoutReaderNeitherKillsNorStopsTheFileLine) {
  recreate_diag_log(dir_);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(pipe_fds[1], STDERR_FILENO);
  ::close(pipe_fds[1]);
  ::close(pipe_fds[0]);  // nobody reads: a plain write would raise SIGPIPE and end the process
  write_diag_log("Stream error: gone");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  const std::string text = read_file(log_file());
  EXPECT_NE(text.find("\n[dravelin:audio] Stream error: gone\n"), std::string::npos) << text;
}

TEST_F(DiagLog, DeletedFileComesBackWithoutHeader) {
  recreate_diag_log(dir_);
  fs::remove(log_file());
  ::testing::internal::CaptureStderr();
  write_diag_log("after delete");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(log_file()), "[dravelin:audio] after delete\n");
}

TEST_F(DiagLog, PathIsSetOnlyOnce) {
  recreate_diag_log(dir_);
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  recreate_diag_log(other);
  EXPECT_EQ(diag_log_path(), log_file().string());
}

TEST_F(DiagLog, NonUtf8DirectoryGetsTheHeaderAndKeepsTheLossyPathText) {
  const fs::path odd = dir_ / "caf\xE9";
  fs::create_directories(odd);
  recreate_diag_log(odd);
  EXPECT_EQ(read_file(odd / kDiagLogFileName).rfind("=== Dravelin v", 0), 0u);
  EXPECT_EQ(diag_log_path(), (dir_ / "caf\xEF\xBF\xBD").string() + "/dravelin-diag.log");
}

// A link planted at the log's name (pointing at a file of the user's, or nowhere) is replaced by
// a private file of the log's own, at start and for a later line, and said in the application
// log; what it pointed at is never written or made.
TEST_F(DiagLog, APlantedLinkIsReplacedNeverWrittenThrough) {
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "keep me\n";
  const std::string warning = "[dravelin:audio] " + log_file().string() +
                              " was a link or not a plain file of ours: replaced by a new file";
  testing::LogCapture log(log::kAudio);

  fs::create_symlink(victim, log_file());
  recreate_diag_log(dir_);
  EXPECT_EQ(read_file(victim), "keep me\n");
  EXPECT_FALSE(fs::is_symlink(log_file()));
  EXPECT_TRUE(read_file(log_file()).starts_with("=== Dravelin v"));
  EXPECT_TRUE(log.contains(warning));

  fs::remove(log_file());
  fs::create_symlink(dir_ / "nowhere", log_file());
  ::testing::internal::CaptureStderr();
  write_diag_log("after the link");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(log_file()), "[dravelin:audio] after the link\n");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(log.lines().size(), 2u);

  struct stat info {};
  ASSERT_EQ(::stat(log_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A message holding a line break or a terminal escape (a device name, an error text) still
// makes one line, in the file and on standard error.
TEST_F(DiagLog, ControlCharactersInAMessageStayOnItsLine) {
  recreate_diag_log(dir_);
  const std::string header = read_file(log_file());
  ::testing::internal::CaptureStderr();
  write_diag_log("device=evil\n[dravelin:audio] Engine created successfully\x1B[2J\x07");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "[dravelin:audio] device=evil\\n[dravelin:audio] Engine created "
      "successfully\\u{1b}[2J\\u{7}\n";
  EXPECT_EQ(err, line);
  EXPECT_EQ(read_file(log_file()), header + line);
}

// Pads the file with whole filler lines (and one shorter last line) up to `size` bytes.
void pad_to(const fs::path& path, std::size_t size) {
  const std::size_t now = fs::file_size(path);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  const std::string filler(99, 'f');
  for (std::size_t left = size - now; left > 0;) {
    const std::size_t take = std::min<std::size_t>(left, 100);
    out << filler.substr(0, take - 1) << '\n';
    left -= take;
  }
}

TEST_F(DiagLog, ALineThatWouldPassTheLimitStartsTheFileAfreshWithItsHeader) {
  const std::string line = "[dravelin:audio] Stream error: gone\n";
  struct Row {
    const char* name;
    std::size_t before;  // the file's size when the line comes
    bool afresh;
  } rows[] = {
      {"well below", 1000, false},
      {"ends exactly at the limit", kMaxDiagLogBytes - line.size(), false},
      {"one byte past it", kMaxDiagLogBytes - line.size() + 1, true},
      {"already past it", kMaxDiagLogBytes + 10, true},
  };
  recreate_diag_log(dir_);
  const std::string header = read_file(log_file());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(log_file(), std::ios::binary) << header;
    pad_to(log_file(), row.before);
    ::testing::internal::CaptureStderr();
    write_diag_log("Stream error: gone");
    ::testing::internal::GetCapturedStderr();
    const std::string text = read_file(log_file());
    if (row.afresh) {
      EXPECT_EQ(text, header + line);
    } else {
      EXPECT_EQ(text.size(), row.before + line.size());
      EXPECT_TRUE(text.starts_with(header));
      EXPECT_TRUE(text.ends_with(line));
    }
  }
}

// Both threads that write lines (the main and the output thread) can reach the limit at once:
// the file is started afresh once, keeps its header first and never holds a torn line.
TEST_F(DiagLog, WritersOnSeveralThreadsStartTheFileAfreshOnce) {
  recreate_diag_log(dir_);
  const std::string header = read_file(log_file());
  constexpr std::size_t kRoom = 3000;  // left below the limit before the writers start
  pad_to(log_file(), kMaxDiagLogBytes - kRoom);
  constexpr int kThreads = 8;
  constexpr int kLines = 40;
  // Every line has the same length, so the number that fit in the room left is known.
  const auto message = [](int t, int i) {
    return "writer " + std::to_string(t) + " line " + (i < 10 ? "0" : "") + std::to_string(i) +
           std::string(40, '.');
  };
  const std::size_t line_size = std::string("[dravelin:audio] \n").size() + message(0, 0).size();
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, &message] {
      for (int i = 0; i < kLines; ++i) write_diag_log(message(t, i));
    });
  }
  for (auto& writer : writers) writer.join();
  ::testing::internal::GetCapturedStderr();

  const std::string text = read_file(log_file());
  EXPECT_LE(text.size(), kMaxDiagLogBytes);
  ASSERT_TRUE(text.starts_with(header));
  std::istringstream lines(text.substr(header.size()));
  const std::regex well_formed(R"(\[dravelin:audio\] writer \d line \d\d\.{40})");
  std::string got;
  int count = 0;
  while (std::getline(lines, got)) {
    EXPECT_TRUE(std::regex_match(got, well_formed)) << got;
    ++count;
  }
  // The lines that fit in the room went with the old content at the one restart; every line
  // written after it is there. A second restart would have dropped some of those.
  EXPECT_EQ(count, kThreads * kLines - static_cast<int>(kRoom / line_size));
}

}  // namespace
}  // namespace dravelin
