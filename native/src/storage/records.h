// The store's two record kinds, ContextMapping and UsageLog, and their JSON forms. Readers take
// an object (fields by name, other keys dropped) or an array of the field values in order;
// this header needs nothing but the JSON library, so the command layer can use it freely.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace dravelin {

// One user mapping rule. `id` is the row id; absent for a mapping not yet stored.
struct ContextMapping {
  std::optional<std::int64_t> id;
  std::string pattern;
  std::string pattern_type;
  std::string context_type;
  std::string beat_type;
  float beat_frequency = 0.0f;
  bool enabled = false;

  // Reads an object with every field but `id` (which may be absent or null), or an array of
  // exactly the seven field values in order. Fails with a message such as "missing field
  // `pattern`" or "invalid length 6, expected struct ContextMapping with 7 elements".
  // Never throws. Thread: any.
  static std::expected<ContextMapping, std::string> from_json(const nlohmann::ordered_json& value);

  // As from_json, from JSON text; a key given twice in the record is "duplicate field `<key>`".
  static std::expected<ContextMapping, std::string> from_json_text(std::string_view text);

  // An object of the seven fields in order; beat_frequency in its shortest form, null when not
  // finite; id null when absent. Thread: any.
  [[nodiscard]] nlohmann::ordered_json to_json() const;

  bool operator==(const ContextMapping&) const = default;
};

// One usage record. `id` is never used when saving.
struct UsageLog {
  std::optional<std::int64_t> id;
  std::string context_type;
  std::string beat_type;
  std::string app_name;
  std::int64_t duration_secs = 0;
  std::int64_t timestamp = 0;

  // Reads an object with every field but `id`, or an array of exactly the six field values in
  // order. Never throws. Thread: any.
  static std::expected<UsageLog, std::string> from_json(const nlohmann::ordered_json& value);

  // As from_json, from JSON text; a key given twice in the record is "duplicate field `<key>`".
  static std::expected<UsageLog, std::string> from_json_text(std::string_view text);

  bool operator==(const UsageLog&) const = default;
};

}  // namespace dravelin
