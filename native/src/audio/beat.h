// The beat vocabulary: beat bands, one beat profile, and the fixed choice of beat per activity.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "context/context_type.h"

namespace dravelin {

// Beat bands. No activity maps to Gamma.
enum class BeatType : std::uint8_t { Delta = 0, Theta = 1, Alpha = 2, Beta = 3, Gamma = 4 };

// The band's text form, "Delta" ... "Gamma". Thread: any.
constexpr std::string_view beat_type_name(BeatType type) {
  constexpr std::array<std::string_view, 5> kNames = {"Delta", "Theta", "Alpha", "Beta", "Gamma"};
  return kNames[static_cast<std::size_t>(type)];
}

// One beat: a plain value, always copied.
struct BeatProfile {
  float beat_frequency = 0.0f;     // hertz: right tone minus left tone
  float carrier_frequency = 0.0f;  // hertz: centre of the two tones
  float volume = 0.0f;             // linear gain: peak amplitude of each tone
  BeatType beat_type = BeatType::Alpha;

  friend bool operator==(const BeatProfile&, const BeatProfile&) = default;
};

// The listening limits: every gain that reaches the speakers and every carrier lies within them.
inline constexpr float kMinVolume = 0.0f;
inline constexpr float kMaxVolume = 0.25f;
inline constexpr float kMinCarrierFrequency = 100.0f;
inline constexpr float kMaxCarrierFrequency = 400.0f;
inline constexpr float kDefaultVolume = 0.025f;
inline constexpr float kDefaultCarrierFrequency = 200.0f;

// `volume` clamped to 0..0.25; NaN gives 0, so nothing unknown is ever heard. Thread: any.
inline float clamp_volume(float volume) {
  return std::isnan(volume) ? kMinVolume : std::clamp(volume, kMinVolume, kMaxVolume);
}

// `freq` clamped to 100..400 Hz; NaN gives the default 200 Hz. Thread: any.
inline float clamp_carrier_frequency(float freq) {
  return std::isnan(freq) ? kDefaultCarrierFrequency
                          : std::clamp(freq, kMinCarrierFrequency, kMaxCarrierFrequency);
}

// A stored value read for use: one that is not a finite number (an edited store, an overflow
// such as "1e39") is no choice of the user's and gives the default; any other is clamped.
// Thread: any.
inline float stored_volume(float volume) {
  return std::isfinite(volume) ? clamp_volume(volume) : kDefaultVolume;
}
inline float stored_carrier_frequency(float freq) {
  return std::isfinite(freq) ? clamp_carrier_frequency(freq) : kDefaultCarrierFrequency;
}

// The beat band and frequency an activity gets.
struct BeatChoice {
  BeatType beat_type;
  float beat_frequency;  // hertz
};

// The fixed context-to-beat table; none for the silent contexts Meeting, Music and Idle.
// Thread: any.
constexpr std::optional<BeatChoice> beat_for_context(ContextType context) {
  switch (context) {
    case ContextType::Coding:
      return BeatChoice{BeatType::Beta, 15.0f};
    case ContextType::Writing:
      return BeatChoice{BeatType::Alpha, 10.0f};
    case ContextType::Creative:
      return BeatChoice{BeatType::Theta, 6.0f};
    case ContextType::PassiveWatch:
      return BeatChoice{BeatType::Alpha, 10.0f};
    case ContextType::Communication:
      return BeatChoice{BeatType::Beta, 13.0f};
    case ContextType::Meeting:
      return std::nullopt;
    case ContextType::Relaxation:
      return BeatChoice{BeatType::Theta, 6.0f};
    case ContextType::Music:
      return std::nullopt;
    case ContextType::Idle:
      return std::nullopt;
    case ContextType::SleepPrep:
      return BeatChoice{BeatType::Delta, 2.0f};
    case ContextType::Gaming:
      return BeatChoice{BeatType::Beta, 14.0f};
    case ContextType::Ambient:
      return BeatChoice{BeatType::Alpha, 10.0f};
  }
  return std::nullopt;
}

}  // namespace dravelin
