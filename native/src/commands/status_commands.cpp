// Status, playback, volume and detection commands: they read and write the cells of the audio
// state and the detection state, and act on the engine only through its own operations.
#include <algorithm>
#include <utility>

#include "audio/audio_state.h"
#include "audio/output.h"
#include "commands/handlers.h"
#include "common/float_format.h"
#include "common/logging.h"
#include "context/detection.h"

namespace dravelin::commands {
namespace {

const char* text(bool value) {
  return value ? "true" : "false";
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// While a break runs, whatever raised the engine's gain is undone at once, so the break stays
// silent; the beat itself (parameters, profile) still follows. Thread: main.
void keep_break_silent(AudioState& audio) {
  auto engine = audio.engine.lock();
  if (*engine) (*engine)->fade_out();
}

// Writes `line` the first time for the current stop or break (`noted` remembers), else
// nothing.
std::string note_once(Locked<bool>& noted, std::string_view line) {
  auto seen = noted.lock();
  if (std::exchange(*seen, true)) return {};
  return std::string(line);
}

// The beat update for a detection or an override under the safety rules. A break that is over
// ends first. No new engine while a break runs, nor during the discomfort cooldown until the
// user has pressed Play again (playing and not paused: the stop itself cleared both flags).
BeatUpdate guarded_beat_update(AudioState& audio, SafetyState& safety) {
  if (settle_break(safety) == BreakCheck::kEnded) resume_after_break(audio);
  const std::int64_t now = safety.now_secs();
  const bool in_break = safety.break_running(now);
  const bool played_since_stop = audio.is_playing.get() && !audio.is_paused.get();
  const bool held_by_stop = safety.discomfort_active(now) && !played_since_stop;
  const bool allow_create = !in_break && !held_by_stop;
  return [&audio, &safety, in_break, allow_create](const ContextInfo& info) {
    audio.update_beat_for_context(info, allow_create, [&safety, in_break] {
      return in_break ? note_once(safety.break_hold_noted, "Engine not created: break in progress")
                      : note_once(safety.cooldown_hold_noted,
                                  "Engine not created: discomfort cooldown active");
    });
    if (in_break) keep_break_silent(audio);
  };
}

}  // namespace

Reply get_status(AudioState& audio, ContextState& context) {
  std::optional<ContextInfo> current;
  bool auto_detect = true;
  std::optional<ContextType> override_context;
  {
    auto detector = context.detector.lock();
    current = detector->current_context.get();
  }
  {
    auto detector = context.detector.lock();
    auto_detect = detector->auto_detect_enabled.get();
  }
  {
    auto detector = context.detector.lock();
    override_context = detector->manual_override.get();
  }

  auto profile = audio.profile.lock();
  const float volume = audio.volume.get();
  const bool is_playing = audio.is_playing.get();
  const bool is_paused = audio.is_paused.get();

  // The transport rule reads its inputs one by one, in this order (argument evaluation order
  // is unspecified, so each is read into a local first).
  const bool has_engine = audio.engine.lock()->has_value();
  const bool has_error = audio.audio_error.lock()->has_value();
  const bool rule_playing = audio.is_playing.get();
  const bool rule_paused = audio.is_paused.get();
  const TransportState transport =
      derive_transport_state(has_error, has_engine, rule_paused, rule_playing);

  auto carrier = audio.carrier_frequency.lock();
  auto audio_error = audio.audio_error.lock();

  nlohmann::ordered_json status;
  status["context_type"] = current ? context_name(current->context_type) : "Ambient";
  status["app_name"] = current ? current->app_name : "";
  status["window_title"] = current ? current->window_title : "";
  status["url"] = current ? optional_text(current->url) : nullptr;
  status["beat_type"] = *profile ? beat_type_name((*profile)->beat_type) : "None";
  status["beat_frequency"] = f32_to_json(*profile ? (*profile)->beat_frequency : 0.0f);
  status["volume"] = f32_to_json(volume);
  status["carrier_frequency"] = f32_to_json(*carrier);
  status["is_playing"] = is_playing;
  status["is_paused"] = is_paused;
  status["auto_detect_enabled"] = auto_detect;
  status["manual_override"] = override_context
                                  ? nlohmann::ordered_json(context_name(*override_context))
                                  : nlohmann::ordered_json(nullptr);
  status["audio_error"] = optional_text(*audio_error);
  status["transport_state"] = transport_state_text(transport);
  return status;
}

Reply toggle_playback(AudioState& audio, SafetyState& safety) {
  auto playing = audio.is_playing.lock();
  auto paused = audio.is_paused.lock();
  const bool has_engine = audio.engine.lock()->has_value();
  const bool has_profile = audio.profile.lock()->has_value();
  log::info(log::kCommands,
            "[dravelin:audio] toggle_playback: was_playing={} was_paused={} engine={} profile={}",
            text(*playing), text(*paused), text(has_engine), text(has_profile));

  bool result;
  if (*playing && !*paused) {
    {
      auto engine = audio.engine.lock();
      if (*engine) {
        (*engine)->fade_out();
        log::info(log::kCommands, "[dravelin:audio] toggle_playback → paused (fade_out)");
      } else {
        log::warn(log::kCommands,
                  "[dravelin:audio] toggle_playback → pause requested but no engine");
      }
    }
    *paused = true;
    result = false;
  } else {
    // An enforced break holds playback until it has run its course; the first play after it
    // is the break's own resume, so it does not act a second time.
    switch (settle_break(safety)) {
      case BreakCheck::kRunning:
        return std::unexpected(std::string(kBreakPausedError));
      case BreakCheck::kEnded:
        if (*playing) {
          {
            auto engine = audio.engine.lock();
            if (*engine) (*engine)->fade_in();
          }
          *paused = false;
          log::info(log::kCommands, "[dravelin:audio] toggle_playback → resume after break");
          log::info(log::kCommands, "[dravelin:audio] toggle_playback → result=true");
          return true;
        }
        break;
      case BreakCheck::kNone:
      case BreakCheck::kEndedStopped:
        break;
    }
    {
      auto engine = audio.engine.lock();
      if (*engine) {
        (*engine)->fade_in();
        log::info(log::kCommands, "[dravelin:audio] toggle_playback → resume (fade_in)");
      } else if (const std::optional<BeatProfile> profile = audio.profile.get(); !profile) {
        log::warn(log::kCommands,
                  "[dravelin:audio] toggle_playback → play requested but no engine and no profile");
      } else {
        BeatProfile params = *profile;
        params.volume = audio.volume.get();
        params.carrier_frequency = audio.carrier_frequency.get();
        log::info(log::kCommands,
                  "[dravelin:audio] toggle_playback → creating engine from profile: {} {}Hz vol={}",
                  beat_type_name(params.beat_type), format_f32(params.beat_frequency),
                  format_fixed(params.volume, 3));
        auto built = BinauralEngine::create(params);
        if (!built) {
          std::string message = "Failed to start audio: " + built.error();
          log::error(log::kCommands, "[dravelin:audio] toggle_playback → {}", message);
          audio.audio_error.set(message);
          *playing = false;
          *paused = false;
          return std::unexpected(std::move(message));
        }
        *engine = std::move(*built);
        audio.audio_error.set(std::nullopt);
        log::info(log::kCommands, "[dravelin:audio] toggle_playback → engine created ok");
      }
    }
    *paused = false;
    *playing = true;
    result = true;
  }
  log::info(log::kCommands, "[dravelin:audio] toggle_playback → result={}", text(result));
  return result;
}

Reply set_volume(float volume, AudioState& audio, SafetyState& safety) {
  const float clamped = clamp_volume(volume);
  // Paused (by the user or a break) the gain stays down; the new volume is kept in the cell and
  // is heard from the next beat update after the resume.
  const bool held = audio.is_paused.get() || safety.break_running(safety.now_secs());
  audio.volume.set(clamped);
  auto engine = audio.engine.lock();
  if (*engine && !held) (*engine)->set_volume(clamped);
  return nullptr;
}

Reply set_carrier_frequency(float freq, AudioState& audio, SafetyState& safety) {
  const float clamped = clamp_carrier_frequency(freq);
  const bool held = audio.is_paused.get() || safety.break_running(safety.now_secs());
  audio.carrier_frequency.set(clamped);
  auto engine = audio.engine.lock();
  if (*engine) {
    auto profile = audio.profile.lock();
    if (*profile) {
      (*profile)->carrier_frequency = clamped;
      if (held) {
        (*engine)->retune(**profile);
      } else {
        (*engine)->update_params(**profile);
      }
    }
  }
  return nullptr;
}

Reply ping_audio() {
  const std::optional<audio::OutputDevice> device = audio::default_output_device();
  if (!device) {
    return std::unexpected(std::string("No output device found. Connect speakers or headphones."));
  }
  const auto& config = device->default_config();
  if (!config) return std::unexpected("Failed to get audio config: " + config.error());
  const std::string name = device->name().value_or("unknown");
  std::string reply = name + " at " + std::to_string(config->sample_rate) + " Hz / " +
                      std::to_string(config->channels) + " ch";
  // The device name comes from the sound server.
  log::info(log::kCommands, "[dravelin:transport] ping_audio → {}", log::escaped(reply));
  return reply;
}

Reply detect_context(AudioState& audio, ContextState& context, SafetyState& safety) {
  return dravelin::detect_context(context, guarded_beat_update(audio, safety)).to_json();
}

Reply set_manual_override(const std::string& context_type, AudioState& audio, ContextState& context,
                          SafetyState& safety) {
  auto result =
      dravelin::set_manual_override(context, context_type, guarded_beat_update(audio, safety));
  if (!result) return std::unexpected(std::move(result.error()));
  return *result;
}

Reply resume_auto_detect(ContextState& context) {
  return dravelin::resume_auto_detect(context);
}

}  // namespace dravelin::commands
