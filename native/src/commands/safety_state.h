// The safety state: the acknowledgement of the safety agreement in this run, the session clock
// with its break rule, the discomfort cooldown and the Gamma opt-in. Nothing here is persisted;
// every start begins with the initial values.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/locked.h"

namespace dravelin {

inline constexpr std::int64_t kMaxSessionSeconds = 5400;  // play time before a break
inline constexpr std::int64_t kTickSeconds = 30;          // play time added per tick
inline constexpr std::int64_t kBreakSeconds = 600;        // length of an enforced break
inline constexpr std::int64_t kDiscomfortCooldownSeconds = 86400;

// The UTC wall clock in milliseconds since the Unix epoch. Injectable for tests.
using UnixClockMs = std::function<std::int64_t()>;

// The system's UTC wall clock in milliseconds since the Unix epoch. Thread: any.
std::int64_t system_unix_ms();

// One acknowledgement of the safety agreement.
struct SafetyAck {
  bool accepted = false;
  bool read_and_understood = false;
  bool no_listed_conditions = false;
  std::int64_t timestamp = 0;  // milliseconds since the Unix epoch
  std::string app_version;

  // {accepted, read_and_understood, no_listed_conditions, timestamp, app_version}.
  nlohmann::ordered_json to_json() const;
};

// The two fields that share the `acknowledgement` lock.
struct Acknowledgement {
  std::optional<SafetyAck> last_ack;
  bool acknowledged = false;
};

// The program's version as configured at build time ("0.2.13").
std::string_view program_version();

// The safety state (command parameter `safety`): a record of separately locked fields.
struct SafetyState {
  // A fresh state for this run, with the clock that its rules read (the system clock unless a
  // test injects one) and the version that acknowledgements record.
  explicit SafetyState(UnixClockMs clock = system_unix_ms,
                       std::string version = std::string(program_version()));

  // Current time from the state's clock. Thread: any.
  std::int64_t now_ms() const { return clock_(); }
  std::int64_t now_secs() const;

  const std::string app_version;
  Locked<Acknowledgement> acknowledgement;
  Locked<std::int64_t> continuous_play_seconds{0};
  // End of the running break (Unix seconds); set when a playing tick reaches the limit,
  // cleared by the first detection, override, tick or toggle that finds it passed.
  Locked<std::optional<std::int64_t>> break_until;
  // End of the discomfort cooldown (Unix seconds); while it lies ahead no detection or
  // override starts an engine.
  Locked<std::optional<std::int64_t>> discomfort_until;
  Locked<bool> break_required{false};
  Locked<bool> gamma_enabled{false};
  Locked<bool> gamma_confirmed{false};
  // Whether the line saying why no engine was built has been written for the current
  // discomfort stop / the current break: once each, not at every detection.
  Locked<bool> cooldown_hold_noted{false};
  Locked<bool> break_hold_noted{false};

  // Whether the break / the cooldown lies ahead of `now_secs`. Each locks its field once.
  bool break_running(std::int64_t now_secs);
  bool discomfort_active(std::int64_t now_secs);

 private:
  UnixClockMs clock_;
};

// The reply of get_session_info and tick_session.
struct SessionInfo {
  bool session_active = false;
  std::int64_t elapsed_seconds = 0;
  std::int64_t remaining_seconds = 0;
  bool break_required = false;

  // Reads continuous_play_seconds, then break_required, each under its own lock.
  static SessionInfo read(SafetyState& safety);
  nlohmann::ordered_json to_json() const;
};

}  // namespace dravelin
