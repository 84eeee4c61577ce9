// The login autostart entry follows the auto_start preference.
#include "commands/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/command_test_support.h"

namespace dravelin {
namespace {

using testing::CommandHarness;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Autostart, SavingThePreferenceWritesOrRemovesTheEntry) {
  struct Step {
    const char* value;
    bool entry_exists;
  };
  const Step steps[] = {{"true", true}, {"false", false}, {"false", false},
                        {"yes", true},  {"", true},       {"false", false}};
  CommandHarness h;
  const std::filesystem::path entry = h.dir.path() / "config" / "autostart" / "dravelin.desktop";
  EXPECT_EQ(autostart_entry_path(), entry);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.value);
    h.ok("save_pref", nlohmann::ordered_json{{"key", "auto_start"}, {"value", step.value}}.dump());
    EXPECT_EQ(std::filesystem::exists(entry), step.entry_exists);
    EXPECT_EQ(h.prefs().auto_start, step.entry_exists);
  }
  h.ok("save_pref", R"({"key":"auto_start","value":"true"})");
  const std::string text = read_file(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  EXPECT_NE(text.find("Exec=\"" + current_executable_path().string() + "\"\n"), std::string::npos)
      << text;
  // Other keys leave the entry alone.
  std::filesystem::remove(entry);
  h.ok("save_pref", R"({"key":"auto_starts","value":"true"})");
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(Autostart, QuotesTheExecutableAndIgnoresFailures) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  testing::ScratchDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  const std::filesystem::path entry = dir.path() / "autostart" / "dravelin.desktop";
  sync_autostart(true, "/opt/my apps/dra\"velin$%\\x");
  EXPECT_NE(read_file(entry).find(R"(Exec="/opt/my apps/dra\\"velin\\$%%\\\\x")"),
            std::string::npos)
      << read_file(entry);
  sync_autostart(true, "/bad\npath");  // cannot be written: the old entry stays
  EXPECT_NE(read_file(entry).find("/opt/my apps"), std::string::npos);

  // A config home that is a file: nothing can be written, nothing breaks.
  const std::filesystem::path file = dir.path() / "plain";
  std::ofstream(file) << "x";
  ::setenv("XDG_CONFIG_HOME", file.c_str(), 1);
  sync_autostart(true, "/usr/bin/dravelin");
  sync_autostart(false, "/usr/bin/dravelin");
  EXPECT_TRUE(std::filesystem::is_regular_file(file));

  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  ::setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(autostart_entry_path(), dir.path() / ".config" / "autostart" / "dravelin.desktop");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
}

}  // namespace
}  // namespace dravelin
