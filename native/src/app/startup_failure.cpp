// The words of a failed start.
#include "app/startup_failure.h"

namespace dravelin::app {
namespace {

namespace fs = std::filesystem;

// SQLite's own words for a file that is there but holds no usable database.
bool names_a_damaged_file(std::string_view error) {
  // The search is for a fragment, so a prefix added on the way up does not matter: "Migration
  // failed: database disk image is malformed" matches just as "Failed to open database: file is
  // not a database" does.
  return error.find("file is not a database") != std::string_view::npos ||
         error.find("database disk image is malformed") != std::string_view::npos;
}

// SQLite's words for a database that another connection holds locked past the wait.
bool names_a_locked_file(std::string_view error) {
  return error.find("database is locked") != std::string_view::npos;
}

}  // namespace

// The missing folder is ruled out first because the storage branch dereferences `data_dir`. That
// branch is chosen by comparing `message` with a fixed text, so rewording it at the caller would
// send storage failures to the general advice at the end.
StartupFailure describe_startup_failure(std::string_view message, std::string_view error,
                                        const std::optional<fs::path>& data_dir,
                                        const std::optional<fs::path>& log_file) {
  StartupFailure failure;
  failure.title = "Dravelin could not start";
  std::string& text = failure.text;
  if (!data_dir) {
    text =
        "Dravelin could not find the folder to keep its data in.\n\n"
        "Start Dravelin from a desktop session whose home folder is set (HOME, or "
        "XDG_DATA_HOME, names a folder).";
  } else if (message == "Failed to initialize storage") {
    const fs::path database = *data_dir / "dravelin.db";
    // With an error code passed in, is_regular_file returns false instead of throwing when the
    // path cannot be examined, and the folder advice below is then used.
    std::error_code ignored;
    if (names_a_locked_file(error)) {
      text = "Dravelin could not open its database because another program is using it:\n" +
             database.string() +
             "\n\nClose the program that has this file open (another copy of Dravelin run by "
             "another user or from another session, a database tool or a backup that is "
             "reading it), then start Dravelin again. Dravelin has left the file as it is.";
    } else if (fs::is_regular_file(database, ignored) && names_a_damaged_file(error)) {
      // Both conditions are needed, since advice to move the file makes sense only when a regular
      // file is there.
      text = "Dravelin could not read its database:\n" + database.string() +
             "\n\nThe file is damaged or is not a Dravelin database. Dravelin has left it as it "
             "is.\n\nTo start afresh, move this file to another folder (keep it if you may want "
             "to recover it), then start Dravelin again: it creates a new, empty database.";
    } else {
      // Takes the remaining storage errors, such as "unable to open database file" or "attempt to
      // write a readonly database".
      text = "Dravelin could not create or open its database in this folder:\n" +
             data_dir->string() +
             "\n\nMake sure the folder exists and that you can write to it (it belongs to you and "
             "is not read-only), and that dravelin.db in it is writable too, then start Dravelin "
             "again.";
    }
  } else {
    text =
        "Dravelin stopped while starting.\n\n"
        "Start it again from your desktop session. If it stops again, the details below say why.";
  }
  // Added after whichever branch ran, so the raw cause survives even when the advice above it is
  // general.
  text += "\n\nDetails: " + std::string(message) + ": " + std::string(error);
  if (log_file) text += "\n\nThe details are also in " + log_file->string();
  return failure;
}

}  // namespace dravelin::app
