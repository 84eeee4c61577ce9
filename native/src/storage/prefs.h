// Preferences: the typed record read from the key/value table, the text rules that decide
// whether a stored value counts, and the one-key write.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.h"

namespace dravelin {

// The preferences with their defaults. Field order is the key order of to_json().
struct UserPrefs {
  float volume = 0.025f;
  float carrier_frequency = 200.0f;
  std::uint64_t detection_interval_secs = 3;
  bool auto_start = true;
  bool minimize_to_tray = true;
  bool telemetry_opt_in = false;
  bool safety_warning_accepted = false;
  bool onboarding_completed = false;

  // The eight fields as one JSON object in field order; a volume or carrier frequency that is
  // not finite is written as null. Thread: any.
  [[nodiscard]] nlohmann::ordered_json to_json() const;

  bool operator==(const UserPrefs&) const = default;
};

namespace storage {

// Decimal floating-point text: optional sign, then digits with at most one point (at least one
// digit) and an optional exponent, or one of inf, infinity, nan in any case. Nothing else, not
// even spaces. Rounds to the nearest 32-bit float; too large gives infinity, too small zero.
// nullopt when the text does not count. Thread: any.
std::optional<float> parse_pref_f32(std::string_view text);

// Unsigned decimal integer text: optional "+", then digits only, within 64 bits. nullopt when
// the text does not count. Thread: any.
std::optional<std::uint64_t> parse_pref_u64(std::string_view text);

// Reads every stored preference into a UserPrefs; missing keys and texts that do not count
// keep their defaults, other keys are skipped. Fails with SQLite's message. Thread: the holder
// of the store's lock.
std::expected<UserPrefs, std::string> load_prefs(Connection& conn);

// Stores `value` under `key`, replacing an earlier value. Any texts are accepted. Fails with
// SQLite's message. Thread: the holder of the store's lock.
std::expected<void, std::string> save_pref(Connection& conn, std::string_view key,
                                           std::string_view value);

}  // namespace storage

using storage::load_prefs;

}  // namespace dravelin
