// The login autostart entry follows the auto_start preference.
#include "commands/autostart.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/handlers.h"
#include "commands/testing/command_harness.h"
#include "common/testing/checks.h"
#include "storage/prefs.h"

namespace dravelin {
namespace {

using testing::CommandHarness;
using testing::mode_of;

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

// The entry and a folder made for it are the user's alone, and whatever is planted beside it
// (a link at the name a temporary file once had) or at its own name is replaced, never written
// through; no temporary file is left behind.
TEST(Autostart, EntryIsPrivateAndNothingPlantedBesideItIsWrittenThrough) {
  testing::TempDir dir;
  const std::filesystem::path config = dir.path() / "config";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const std::filesystem::path entry = autostart_entry_path();
  const std::filesystem::path folder = entry.parent_path();

  sync_autostart(true, "/usr/bin/dravelin");
  EXPECT_EQ(mode_of(config), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(entry), 0600u);

  const std::filesystem::path victim = dir.path() / "victim";
  std::ofstream(victim) << "keep me\n";
  std::filesystem::create_symlink(victim, entry.string() + ".tmp");
  std::filesystem::remove(entry);
  std::filesystem::create_symlink(victim, entry);
  sync_autostart(true, "/usr/bin/dravelin");
  EXPECT_EQ(read_file(victim), "keep me\n");
  EXPECT_FALSE(std::filesystem::is_symlink(entry));
  EXPECT_TRUE(read_file(entry).starts_with("[Desktop Entry]\n"));
  EXPECT_EQ(mode_of(entry), 0600u);
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dravelin.desktop", "dravelin.desktop.tmp"}));

  // An autostart folder the desktop made keeps its own mode.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  sync_autostart(true, "/usr/bin/dravelin");
  EXPECT_EQ(mode_of(folder), 0755u);
  EXPECT_EQ(mode_of(entry), 0600u);
}

constexpr char kAgree[] = R"({"readAndUnderstood":true,"noListedConditions":true})";
constexpr char kSwitchedOff[] = "[Desktop Entry]\nType=Application\nHidden=true\n";

// The agreement is asked for at every start; a new run has no acknowledgement yet.
void start_new_run(CommandHarness& h) {
  h.safety->acknowledgement.lock()->acknowledged = false;
}

TEST(Autostart, NoEntryBeforeTheAgreementThenOnlyTheUsersOwnActsWriteIt) {
  CommandHarness h;
  const std::filesystem::path entry = autostart_entry_path();
  h.ok("acknowledge_safety", R"({"readAndUnderstood":true,"noListedConditions":false})");
  EXPECT_FALSE(std::filesystem::exists(entry));
  h.ok("acknowledge_safety", kAgree);
  ASSERT_TRUE(std::filesystem::exists(entry));

  // The desktop switched the entry off; the agreement of later runs leaves it so, and so
  // does a discomfort stop by someone who agreed.
  std::ofstream(entry) << kSwitchedOff;
  start_new_run(h);
  h.ok("acknowledge_safety", kAgree);
  h.ok("discomfort_stop");
  EXPECT_EQ(read_file(entry), kSwitchedOff);

  // Saving the preference is the user's choice: it writes the entry afresh.
  h.ok("save_pref", R"({"key":"auto_start","value":"true"})");
  EXPECT_NE(read_file(entry).find("X-GNOME-Autostart-enabled=true"), std::string::npos);
}

// Only a first run's "Disagree & Quit" (the page's stop before any acceptance was ever stored)
// takes the login entry away. The agreement is asked for again at every start and the window
// starts hidden, so a stop before this run's acknowledgement is otherwise no refusal: neither
// the tray's "I feel unwell" nor a returning user's quit may cost them the entry, and a store
// that cannot be read says nothing about a first run.
TEST(Autostart, OnlyAFirstRunsRefusalRemovesTheEntry) {
  enum class Stop { kAgreementQuit, kTray };
  struct Case {
    const char* what;
    Stop stop;
    bool accepted_before;  // an acceptance is stored from an earlier run
    bool agreed_now;       // this run's acknowledgement was given
    bool removed;
    bool unreadable = false;  // the stored acceptance cannot be read at the stop
  };
  constexpr Case kCases[] = {
      {"first run, Disagree & Quit", Stop::kAgreementQuit, false, false, true},
      {"returning user, Disagree & Quit", Stop::kAgreementQuit, true, false, false},
      {"returning user, page stop after agreeing", Stop::kAgreementQuit, true, true, false},
      {"first run, tray stop before agreeing", Stop::kTray, false, false, false},
      {"returning user, tray stop before agreeing again", Stop::kTray, true, false, false},
      {"returning user, tray stop after agreeing", Stop::kTray, true, true, false},
      {"unreadable store, Disagree & Quit", Stop::kAgreementQuit, false, false, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    CommandHarness h;
    if (c.accepted_before) h.ok("acknowledge_safety", kAgree);
    start_new_run(h);
    if (c.agreed_now) h.ok("acknowledge_safety", kAgree);
    const std::filesystem::path entry = autostart_entry_path();
    std::filesystem::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\n";
    if (c.unreadable) {
      ASSERT_EQ(sqlite3_exec(h.storage->conn.lock()->get(), "DROP TABLE user_prefs", nullptr,
                             nullptr, nullptr),
                SQLITE_OK);
    }

    if (c.stop == Stop::kAgreementQuit) {
      h.ok("discomfort_stop");
    } else {
      commands::stop_for_discomfort(*h.audio, *h.safety, *h.storage);
    }
    EXPECT_TRUE(h.safety->discomfort_until.get().has_value());  // the stop itself was made
    EXPECT_EQ(std::filesystem::exists(entry), !c.removed);
  }
}

TEST(Autostart, FirstAcceptanceFollowsTheStoredChoice) {
  struct Case {
    const char* command;
    const char* args;
    const char* auto_start;  // stored before; null: never stored (on by default)
    bool entry;
  };
  const Case cases[] = {
      {"acknowledge_safety", kAgree, nullptr, true},
      {"acknowledge_safety", kAgree, "false", false},
      {"accept_safety_warning", "{}", nullptr, true},
      {"accept_safety_warning", "{}", "false", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.auto_start ? c.auto_start : "-"));
    CommandHarness h;
    if (c.auto_start) {
      ASSERT_TRUE(storage::save_pref(*h.storage->conn.lock(), "auto_start", c.auto_start));
    }
    h.ok(c.command, c.args);
    EXPECT_EQ(std::filesystem::exists(autostart_entry_path()), c.entry);
  }
}

TEST(Autostart, QuotesTheExecutableAndIgnoresFailures) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  testing::TempDir dir;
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
