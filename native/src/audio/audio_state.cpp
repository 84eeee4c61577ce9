// Beat choice for a detected activity and the engine control that follows from it.
#include "audio/audio_state.h"

#include "audio/diag_log.h"
#include "common/float_format.h"
#include "common/logging.h"

namespace dravelin {

void AudioState::update_beat_for_context(const ContextInfo& info, bool allow_create,
                                         const std::function<std::string()>& held_note) {
  auto engine_cell = engine.lock();
  auto profile_cell = profile.lock();

  write_diag_log(std::string("update_beat_for_context: ctx=") +
                 std::string(context_name(info.context_type)) +
                 ", engine_exists=" + (engine_cell->has_value() ? "true" : "false"));

  const std::optional<BeatChoice> choice = beat_for_context(info.context_type);
  // A silent activity leaves the faded engine in its cell, so the next activity with a beat takes
  // the reuse branch instead of building another engine.
  if (!choice) {
    if (engine_cell->has_value()) (*engine_cell)->fade_out();
    profile_cell->reset();
    return;  // profile unlocks before engine: reverse order of the guards
  }

  // Each get() holds its lock only for the read, and carrier before volume follows the lock order.
  const float carrier = clamp_carrier_frequency(carrier_frequency.get());
  const float vol = clamp_volume(volume.get());
  // Filled by position: carrier and volume are both floats, so swapping them would still compile.
  const BeatProfile next{choice->beat_frequency, carrier, vol, choice->beat_type};
  const std::string beat_text = std::string(beat_type_name(next.beat_type)) + " at " +
                                format_f32(next.beat_frequency) +
                                " Hz carrier=" + format_f32(next.carrier_frequency);

  if (engine_cell->has_value()) {
    write_diag_log("Reusing engine: " + beat_text);
    if (is_paused.get()) {
      (*engine_cell)->retune(next);
    } else {
      (*engine_cell)->update_params(next);
    }
  } else if (!allow_create) {
    // A missing callback and an empty result differ: the first writes the cooldown line, the
    // second writes nothing. The callback runs with engine and profile locked, so it must not take
    // either of them.
    const std::string note =
        held_note ? held_note() : std::string("Engine not created: discomfort cooldown active");
    if (!note.empty()) write_diag_log(note);
  } else {
    write_diag_log("Creating new engine: " + beat_text + " vol=" + format_fixed(next.volume, 3));
    auto created = BinauralEngine::create(next);
    if (created) {
      write_diag_log("Engine created successfully");
      // An earlier build error is cleared only here, once a build succeeds. The engine lock is
      // held across these sets and the emplace, so whoever waits for the engine finds the flags
      // already set.
      audio_error.set(std::nullopt);
      is_playing.set(true);
      is_paused.set(false);
      engine_cell->emplace(std::move(*created));
    } else {
      // After a failure the engine cell stays empty and the flags keep their values, while the
      // profile is still stored below. The next call that allows creation tries again.
      const std::string message = "Failed to create audio engine: " + created.error();
      write_diag_log(message);
      write_to_stderr(std::string(kDiagTag) + message + "\n");
      log::error(log::kAudio, "[dravelin:audio] {}", message);
      audio_error.set(message);
    }
  }
  *profile_cell = next;
}

std::optional<std::string> reported_audio_error(AudioState& audio,
                                                const std::optional<BinauralEngine>& engine) {
  // A build error comes first and goes out unchanged, as it already carries its own prefix. A
  // stream failure reason of "device lost" would become "Stream error: device lost".
  if (std::optional<std::string> error = audio.audio_error.get()) return error;
  if (!engine) return std::nullopt;
  if (std::optional<std::string> failure = engine->stream_failure()) {
    return "Stream error: " + *failure;
  }
  return std::nullopt;
}

}  // namespace dravelin
