// The audio state shared by the commands and the detection cycle: the running engine, the beat
// of the current activity, the volume and carrier for new beats, the last engine failure and
// the playing/paused flags, each field behind its own lock. Also the transport states that
// get_status reports.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio/beat.h"
#include "audio/binaural_engine.h"
#include "common/locked.h"
#include "context/context_type.h"

namespace dravelin {

// Playback states reported to the interface. Loading is never produced.
enum class TransportState : std::uint8_t {
  Idle = 0,
  Loading = 1,
  Ready = 2,
  Playing = 3,
  Paused = 4,
  Error = 5
};

// The lower-case form get_status sends: "idle" ... "error". Thread: any.
constexpr std::string_view transport_state_text(TransportState state) {
  constexpr std::array<std::string_view, 6> kTexts = {"idle",    "loading", "ready",
                                                      "playing", "paused",  "error"};
  return kTexts[static_cast<std::size_t>(state)];
}

// The transport rule: an error wins, then no engine (Idle), then paused, then playing, else
// Ready. The caller reads each input under its own lock. Thread: any.
constexpr TransportState derive_transport_state(bool has_audio_error, bool has_engine,
                                                bool is_paused, bool is_playing) {
  if (has_audio_error) return TransportState::Error;
  if (!has_engine) return TransportState::Idle;
  if (is_paused) return TransportState::Paused;
  if (is_playing) return TransportState::Playing;
  return TransportState::Ready;
}

// The one audio state of the program. One lock order for every path: engine, profile,
// carrier_frequency, volume, audio_error, is_playing, is_paused. A path that holds a lock
// only takes locks later in this order; in practice engine and profile are held (in that
// order) and the others are taken one at a time. Callers that also use the detection state
// take its locks first; the safety state's locks are never held while an audio lock is taken.
struct AudioState {
  Locked<std::optional<BinauralEngine>> engine;
  Locked<std::optional<BeatProfile>> profile;
  // Both are held to the listening limits wherever a value enters (clamp_volume,
  // clamp_carrier_frequency, and the stored_* readers for stored values).
  Locked<float> volume{kDefaultVolume};
  Locked<float> carrier_frequency{kDefaultCarrierFrequency};
  Locked<std::optional<std::string>> audio_error;
  Locked<bool> is_playing{false};
  Locked<bool> is_paused{false};

  // Turns a detected activity into sound, holding engine and profile locked throughout:
  // a silent context fades a running engine out and clears the profile; any other context
  // builds the profile from the table, the carrier and the volume, and either updates the
  // running engine in place or builds a new one (which plays at once and sets is_playing,
  // clears is_paused and audio_error). A failed build is written to the diagnostic log,
  // standard error and the application log as "Failed to create audio engine: " + cause and
  // kept in audio_error. Never fails.
  //
  // While is_paused is set, a running engine takes the new beat but stays silent: a pause
  // (the user's, or an enforced break) is only ever undone by the one who resumes it.
  //
  // `allow_create` false (a cooldown or a break holds the sound back): everything above
  // happens except that no new engine is ever built; the profile is still stored so a later
  // build picks it up. In place of the creation lines, `held_note` gives the one diagnostic
  // line to write (empty: none); without it the line names the discomfort cooldown.
  //
  // Thread: main.
  void update_beat_for_context(const ContextInfo& info, bool allow_create = true,
                               const std::function<std::string()>& held_note = {});
};

// The audio error as get_status reports it: the last failed engine build (`audio_error`),
// else, while the engine's output cannot play (its device lost, or not to be opened again),
// "Stream error: " and the reason. Reads audio_error under its own lock; the caller holds
// `engine` (and may hold `profile`). Thread: main.
std::optional<std::string> reported_audio_error(AudioState& audio,
                                                const std::optional<BinauralEngine>& engine);

}  // namespace dravelin
