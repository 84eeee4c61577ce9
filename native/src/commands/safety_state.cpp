// The safety state's clock, its JSON records and the session reading.
#include "commands/safety_state.h"

#include <chrono>

#include "common/version.h"

namespace dravelin {

std::int64_t system_unix_ms() {
  // system_clock follows adjustments to the system time, so a later call can return a smaller
  // value.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string_view program_version() {
  return kVersion;
}

SafetyState::SafetyState(UnixClockMs clock, std::string version)
    : app_version(std::move(version)), clock_(std::move(clock)) {}

std::int64_t SafetyState::now_secs() const {
  // Floor division: a clock before the epoch still rounds toward the past.
  const std::int64_t ms = now_ms();
  // Plain division truncates toward zero, so -1500 ms would give -1; here (1500 + 999) / 1000 is
  // 2, negated to -2.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// An empty break_until means no break, and the end second itself no longer counts: with an end of
// 600, 599 is running and 600 is not. The field is only read here, not cleared.
bool SafetyState::break_running(std::int64_t now) {
  const auto until = break_until.get();
  return until && *until > now;
}

bool SafetyState::discomfort_active(std::int64_t now) {
  const auto until = discomfort_until.get();
  return until && *until > now;
}

nlohmann::ordered_json SafetyAck::to_json() const {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the output.
  nlohmann::ordered_json j;
  j["accepted"] = accepted;
  j["read_and_understood"] = read_and_understood;
  j["no_listed_conditions"] = no_listed_conditions;
  j["timestamp"] = timestamp;
  j["app_version"] = app_version;
  return j;
}

SessionInfo SessionInfo::read(SafetyState& safety) {
  SessionInfo info;
  info.elapsed_seconds = safety.continuous_play_seconds.get();
  info.break_required = safety.break_required.get();
  // Before the first play time is counted the session is inactive, though remaining_seconds is
  // then the full 5400.
  info.session_active = info.elapsed_seconds > 0 && !info.break_required;
  info.remaining_seconds = std::max<std::int64_t>(kMaxSessionSeconds - info.elapsed_seconds, 0);
  return info;
}

nlohmann::ordered_json SessionInfo::to_json() const {
  nlohmann::ordered_json j;
  j["session_active"] = session_active;
  j["elapsed_seconds"] = elapsed_seconds;
  j["remaining_seconds"] = remaining_seconds;
  j["break_required"] = break_required;
  return j;
}

}  // namespace dravelin
