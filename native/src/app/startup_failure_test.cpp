// The words of a failed start: which file or folder, what to do, the details and the log.
#include "app/startup_failure.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_dir.h"

namespace dravelin::app {
namespace {

namespace fs = std::filesystem;

TEST(StartupFailure, NamesTheFileOrFolderAndWhatToDo) {
  testing::TempDir temp("dravelin-startup");
  const fs::path data_dir = temp.path() / "com.kestrowen.dravelin";
  fs::create_directories(data_dir);
  // The file has to exist because the damaged-file advice is given only for a regular file;
  // without it both damage cases would get the folder text. Its content plays no part in the
  // choice, as the error words are passed in by each case.
  std::ofstream(data_dir / "dravelin.db") << std::string(4096, 'x');
  // Neither the log nor its folder is created: only the path is put into the text.
  const fs::path log_file = data_dir / "logs" / "dravelin.log";
  // Left uncreated, so this case has no database file to find.
  const fs::path missing_dir = temp.path() / "blocked" / "com.kestrowen.dravelin";

  struct Case {
    const char* name;
    const char* message;
    const char* error;
    // Null stands for a folder that was not resolved and becomes an empty optional in the loop.
    const fs::path* dir;  // the data directory, when resolved
    bool with_log;
    // Fragments that must each appear somewhere in the text; their order is not checked.
    std::vector<std::string> says;
  };
  const std::string db = (data_dir / "dravelin.db").string();
  // The rows reach every branch of the function. The first two cover one damage phrase each. The
  // read-only row points at the folder where dravelin.db does exist, which shows that a present
  // file alone does not bring the damaged-file advice.
  const Case cases[] = {
      {"garbage database",
       "Failed to initialize storage",
       "Failed to open database: file is not a database",
       &data_dir,
       true,
       {"could not read its database:\n" + db, "Dravelin has left it as it is",
        "move this file to another folder",
        "Details: Failed to initialize storage: Failed to open database: file is not a database",
        "The details are also in " + log_file.string()}},
      {"damaged database",
       "Failed to initialize storage",
       "Migration failed: database disk image is malformed",
       &data_dir,
       false,
       {"could not read its database:\n" + db, "move this file to another folder"}},
      {"database locked by another program",
       "Failed to initialize storage",
       "Failed to open database: database is locked",
       &data_dir,
       true,
       {"another program is using it:\n" + db, "Close the program that has this file open",
        "Details: Failed to initialize storage: Failed to open database: database is locked"}},
      {"unwritable folder",
       "Failed to initialize storage",
       "Failed to open database: unable to open database file",
       &missing_dir,
       false,
       {"could not create or open its database in this folder:\n" + missing_dir.string(),
        "that you can write to it"}},
      {"read-only database",
       "Failed to initialize storage",
       "Migration failed: attempt to write a readonly database",
       &data_dir,
       true,
       {"in this folder:\n" + data_dir.string(), "dravelin.db in it is writable"}},
      {"no data folder",
       "Failed to get app data dir",
       "neither XDG_DATA_HOME nor HOME names a directory",
       nullptr,
       false,
       {"could not find the folder to keep its data in",
        "Details: Failed to get app data dir: neither XDG_DATA_HOME nor HOME names a "
        "directory"}},
      {"no tray",
       "Failed to create tray",
       "the default window icon is missing",
       &data_dir,
       true,
       {"stopped while starting",
        "Details: Failed to create tray: the default window icon is "
        "missing"}},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failed check, since all rows share the same expectations below.
    SCOPED_TRACE(c.name);
    const std::optional<fs::path> dir = c.dir ? std::optional(*c.dir) : std::nullopt;
    const std::optional<fs::path> log = c.with_log ? std::optional(log_file) : std::nullopt;
    const StartupFailure failure = describe_startup_failure(c.message, c.error, dir, log);
    EXPECT_EQ(failure.title, "Dravelin could not start");
    for (const std::string& words : c.says) {
      // A missing fragment does not stop the loop, so one run reports all the fragments a case
      // lacks, each with the full text.
      EXPECT_NE(failure.text.find(words), std::string::npos) << words << "\n---\n" << failure.text;
    }
    // Compares both ways: the log sentence must be there when a log path was given and must be
    // absent when none was.
    EXPECT_EQ(failure.text.find("The details are also in") != std::string::npos, c.with_log);
  }
}

}  // namespace
}  // namespace dravelin::app
