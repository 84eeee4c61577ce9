// The bodies of the 29 commands, with typed parameters. The dispatcher's table binds each to
// its decoded parameters; every body runs on the main thread, takes its locks in the
// documented order and releases them all before it returns. Errors are the exact texts the
// interface shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "auth_server/loopback_server.h"
#include "commands/app_handle.h"
#include "commands/desktop_auth_state.h"
#include "commands/reply.h"
#include "commands/safety_state.h"
#include "storage/records.h"

namespace dravelin {

struct AudioState;
struct ContextState;
struct StorageState;

namespace commands {

inline constexpr std::string_view kBreakPausedError = "Binaural audio paused for your safety";

// The event `tick_session` sends when the session reaches its limit and a break begins.
inline constexpr std::string_view kBreakRequiredEvent = "break-required";

// Status, playback, volume and detection.
Reply get_status(AudioState& audio, ContextState& context);
Reply toggle_playback(AudioState& audio, SafetyState& safety);
Reply set_volume(float volume, AudioState& audio, SafetyState& safety);
Reply set_carrier_frequency(float freq, AudioState& audio, SafetyState& safety);
Reply ping_audio();
Reply detect_context(AudioState& audio, ContextState& context, SafetyState& safety);
Reply set_manual_override(const std::string& context_type, AudioState& audio, ContextState& context,
                          SafetyState& safety);
Reply resume_auto_detect(ContextState& context);

// Preferences, mappings and usage.
Reply get_prefs(StorageState& storage);
Reply save_pref(const std::string& key, const std::string& value, StorageState& storage);
Reply get_mappings(StorageState& storage);
Reply save_mapping(const ContextMapping& mapping, StorageState& storage);
Reply delete_mapping(std::int64_t id, StorageState& storage);
Reply get_usage_stats(std::int64_t days, StorageState& storage);
Reply log_usage(const UsageLog& log, StorageState& storage);

// Safety agreement, Gamma gate, discomfort stop and the session clock.
Reply accept_safety_warning(StorageState& storage);
Reply is_safety_accepted(StorageState& storage);
Reply acknowledge_safety(bool read_and_understood, bool no_listed_conditions, SafetyState& safety,
                         StorageState& storage);
Reply get_safety_status(SafetyState& safety, StorageState& storage);
// The page's stop: the stop below, and when it comes from a first run's refusal of the
// agreement ("Disagree & Quit": nothing acknowledged in this run and no acceptance ever
// stored), the login entry goes too, so that nobody who refused is brought back at login.
Reply discomfort_stop(AudioState& audio, SafetyState& safety, StorageState& storage);
Reply enable_gamma(SafetyState& safety, StorageState& storage);
Reply confirm_gamma_warning(SafetyState& safety);
Reply get_session_info(SafetyState& safety);
Reply tick_session(AppHandle& app, AudioState& audio, SafetyState& safety);

// The discomfort stop itself, as the tray makes it: silences at once, drops the engine,
// starts the 24-hour cooldown, writes the usage row and logs the stop. Leaves the login entry
// as it is. Thread: main.
void stop_for_discomfort(AudioState& audio, SafetyState& safety, StorageState& storage);

// How a break stood when `settle_break` looked at it.
enum class BreakCheck {
  kNone,          // no break
  kRunning,       // its ten minutes are not over
  kEnded,         // over and ended now: the count is back to 0; playback is to resume
  kEndedStopped,  // over and ended now, but a discomfort stop during it keeps the sound off
};

// Ends a break whose ten minutes are over, once: clears break_until and break_required and
// restarts the play count from 0. Touches only the safety state. Thread: main.
BreakCheck settle_break(SafetyState& safety);

// The resume after a break (kEnded), when playback is still on: clears is_paused and fades the
// engine back in to the current beat; in a silent context (no profile) the engine stays at rest
// until a context with a beat comes. Reads is_playing, then holds engine and profile while
// is_paused is cleared. Thread: main.
void resume_after_break(AudioState& audio);

// Sign-in.
Reply set_desktop_auth(const std::string& token, DesktopAuthState& auth);
Reply clear_desktop_auth(DesktopAuthState& auth);
Reply start_auth_server(const std::string& state, AuthServerState& server);
Reply poll_auth_server(AuthServerState& server);
Reply stop_auth_server(AuthServerState& server);

}  // namespace commands
}  // namespace dravelin
