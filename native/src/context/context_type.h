// The activity contexts and one detection result: the vocabulary that detection, the audio
// engine and the commands share.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace dravelin {

// The twelve activity contexts, in their fixed order.
enum class ContextType : std::uint8_t {
  Coding,
  Writing,
  Creative,
  PassiveWatch,
  Communication,
  Meeting,
  Relaxation,
  Music,
  Idle,
  SleepPrep,
  Gaming,
  Ambient,
};

inline constexpr std::array<ContextType, 12> kAllContexts = {
    ContextType::Coding,       ContextType::Writing,       ContextType::Creative,
    ContextType::PassiveWatch, ContextType::Communication, ContextType::Meeting,
    ContextType::Relaxation,   ContextType::Music,         ContextType::Idle,
    ContextType::SleepPrep,    ContextType::Gaming,        ContextType::Ambient,
};

// The context's text form, e.g. "PassiveWatch". Thread: any.
constexpr std::string_view context_name(ContextType type) {
  constexpr std::array<std::string_view, 12> kNames = {
      "Coding",     "Writing", "Creative", "PassiveWatch", "Communication", "Meeting",
      "Relaxation", "Music",   "Idle",     "SleepPrep",    "Gaming",        "Ambient"};
  return kNames[static_cast<std::size_t>(type)];
}

// The context whose text form is exactly `name` (case-sensitive), if any. Thread: any.
constexpr std::optional<ContextType> context_from_name(std::string_view name) {
  for (ContextType type : kAllContexts) {
    if (context_name(type) == name) return type;
  }
  return std::nullopt;
}

// One detection result, copied freely.
struct ContextInfo {
  ContextType context_type = ContextType::Idle;
  std::string app_name;
  std::string window_title;
  std::optional<std::string> url;
  std::int64_t detected_at = 0;  // milliseconds since the Unix epoch

  // JSON form: exactly these five keys in this order; `url` is null when absent.
  nlohmann::ordered_json to_json() const {
    nlohmann::ordered_json j;
    j["context_type"] = context_name(context_type);
    j["app_name"] = app_name;
    j["window_title"] = window_title;
    j["url"] = url ? nlohmann::ordered_json(*url) : nlohmann::ordered_json(nullptr);
    j["detected_at"] = detected_at;
    return j;
  }
};

}  // namespace dravelin
