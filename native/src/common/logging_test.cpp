#include "common/logging.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/testing/temp_dir.h"

namespace dravelin::log {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace dravelin::log
