// The login autostart entry: an XDG autostart desktop file kept in step with the `auto_start`
// preference, so that "Auto-start on login" does what it says, and never there before the
// user accepted the safety agreement.
#pragma once

#include <filesystem>
#include <string_view>

namespace dravelin {

inline constexpr std::string_view kAutoStartKey = "auto_start";

// $XDG_CONFIG_HOME/autostart/dravelin.desktop ($XDG_CONFIG_HOME defaults to ~/.config); empty
// when neither XDG_CONFIG_HOME nor HOME is set to an absolute path. Thread: any.
std::filesystem::path autostart_entry_path();

// The running program's own executable, or empty when it cannot be found. Thread: any.
std::filesystem::path current_executable_path();

// Writes the autostart entry launching `exec_path` when `enabled`, removes it otherwise. The
// entry is the user's alone (0600, and its folder 0700 when made here); it is written to a new
// temporary file of an unpredictable name beside it and renamed into place.
// Failures are ignored: the preference stays the source of truth. Only the user's own acts
// call it with true (accepting the agreement, saving the preference), so a desktop's own
// switch-off of the entry is never undone behind their back. Thread: main.
void sync_autostart(bool enabled, const std::filesystem::path& exec_path);

// Removes the autostart entry when there is one; failures are ignored. Thread: main.
void remove_autostart();

}  // namespace dravelin
