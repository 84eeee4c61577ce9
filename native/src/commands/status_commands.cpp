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

// Runs `call` (a detection or an override) with the beat update under the safety rules. A
// break that is over ends first, but playback resumes only once the call has chosen its beat:
// the engine still holds the beat from before the break, and a resume ahead of the choice
// would raise that beat for as long as the detection takes, even where the new context is
// silent. A call that hands over no beat (an override back to automatic detection) resumes
// after it, as a tick does. No new engine while a break runs, nor during the discomfort
// cooldown until the user has pressed Play again (playing and not paused: the stop itself
// cleared both flags; a break ending now counts as the resume it is).
template <class Call>
auto with_guarded_beat(AudioState& audio, SafetyState& safety, Call call) {
  bool resume = settle_break(safety) == BreakCheck::kEnded;
  const std::int64_t now = safety.now_secs();
  const bool in_break = safety.break_running(now);
  const bool played_since_stop = audio.is_playing.get() && (resume || !audio.is_paused.get());
  const bool held_by_stop = safety.discomfort_active(now) && !played_since_stop;
  const bool allow_create = !in_break && !held_by_stop;
  const BeatUpdate update = [&audio, &safety, &resume, in_break,
                             allow_create](const ContextInfo& info) {
    audio.update_beat_for_context(info, allow_create, [&safety, in_break] {
      return in_break ? note_once(safety.break_hold_noted, "Engine not created: break in progress")
                      : note_once(safety.cooldown_hold_noted,
                                  "Engine not created: discomfort cooldown active");
    });
    if (in_break) keep_break_silent(audio);
    if (std::exchange(resume, false)) resume_after_break(audio);
  };
  auto result = call(update);
  if (resume) resume_after_break(audio);
  return result;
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

  // One snapshot in the audio state's lock order: engine and profile held to the end, the
  // other fields read one at a time.
  auto engine = audio.engine.lock();
  auto profile = audio.profile.lock();
  const float carrier = audio.carrier_frequency.get();
  const float volume = audio.volume.get();
  const std::optional<std::string> audio_error = reported_audio_error(audio, *engine);
  const bool is_playing = audio.is_playing.get();
  const bool is_paused = audio.is_paused.get();
  const TransportState transport =
      derive_transport_state(audio_error.has_value(), engine->has_value(), is_paused, is_playing);

  nlohmann::ordered_json status;
  status["context_type"] = current ? context_name(current->context_type) : "Ambient";
  status["app_name"] = current ? current->app_name : "";
  status["window_title"] = current ? current->window_title : "";
  status["url"] = current ? optional_text(current->url) : nullptr;
  status["beat_type"] = *profile ? beat_type_name((*profile)->beat_type) : "None";
  status["beat_frequency"] = f32_to_json(*profile ? (*profile)->beat_frequency : 0.0f);
  status["volume"] = f32_to_json(volume);
  status["carrier_frequency"] = f32_to_json(carrier);
  status["is_playing"] = is_playing;
  status["is_paused"] = is_paused;
  status["auto_detect_enabled"] = auto_detect;
  status["manual_override"] = override_context
                                  ? nlohmann::ordered_json(context_name(*override_context))
                                  : nlohmann::ordered_json(nullptr);
  status["audio_error"] = optional_text(audio_error);
  status["transport_state"] = transport_state_text(transport);
  return status;
}

Reply toggle_playback(AudioState& audio, SafetyState& safety) {
  // The flags decide; each is read alone, before anything is locked for the rest of the run.
  // Whatever they say, an output that failed or was lost plays nothing: then this is Play,
  // which opens the output again (fade_in wakes it), never a pause of what cannot be heard.
  bool failed = false;
  {
    auto engine = audio.engine.lock();
    failed = *engine && (*engine)->stream_failure().has_value();
  }
  failed = failed || audio.audio_error.get().has_value();
  const bool was_playing = audio.is_playing.get();
  const bool was_paused = audio.is_paused.get();
  const bool pause = was_playing && !was_paused && !failed;
  // An enforced break holds playback until it has run its course. Only the safety state is
  // touched here, before any audio lock is taken.
  const BreakCheck check = pause ? BreakCheck::kNone : settle_break(safety);

  // Engine and profile stay locked to the end (the audio state's lock order), so nothing can
  // change the engine between the decision and the flags written below.
  auto engine = audio.engine.lock();
  auto profile = audio.profile.lock();
  log::info(log::kCommands,
            "[dravelin:audio] toggle_playback: was_playing={} was_paused={} engine={} profile={}",
            text(was_playing), text(was_paused), text(engine->has_value()),
            text(profile->has_value()));

  if (pause) {
    if (*engine) {
      (*engine)->fade_out();
      log::info(log::kCommands, "[dravelin:audio] toggle_playback → paused (fade_out)");
    } else {
      log::warn(log::kCommands, "[dravelin:audio] toggle_playback → pause requested but no engine");
    }
    audio.is_paused.set(true);
    log::info(log::kCommands, "[dravelin:audio] toggle_playback → result=false");
    return false;
  }

  switch (check) {
    case BreakCheck::kRunning:
      return std::unexpected(std::string(kBreakPausedError));
    case BreakCheck::kEnded:
      // The first play after a break is the break's own resume, so it does not act twice.
      if (was_playing) {
        // As in resume_after_break: in a silent context the beat from before stays unheard.
        if (*engine && *profile) (*engine)->fade_in();
        audio.is_paused.set(false);
        log::info(log::kCommands, "[dravelin:audio] toggle_playback → resume after break");
        log::info(log::kCommands, "[dravelin:audio] toggle_playback → result=true");
        return true;
      }
      break;
    case BreakCheck::kNone:
    case BreakCheck::kEndedStopped:
      break;
  }

  if (*engine) {
    (*engine)->fade_in();
    log::info(log::kCommands, "[dravelin:audio] toggle_playback → resume (fade_in)");
  } else if (!*profile) {
    log::warn(log::kCommands,
              "[dravelin:audio] toggle_playback → play requested but no engine and no profile");
  } else {
    BeatProfile params = **profile;
    params.carrier_frequency = audio.carrier_frequency.get();
    params.volume = audio.volume.get();
    log::info(log::kCommands,
              "[dravelin:audio] toggle_playback → creating engine from profile: {} {}Hz vol={}",
              beat_type_name(params.beat_type), format_f32(params.beat_frequency),
              format_fixed(params.volume, 3));
    auto built = BinauralEngine::create(params);
    if (!built) {
      std::string message = "Failed to start audio: " + built.error();
      log::error(log::kCommands, "[dravelin:audio] toggle_playback → {}", message);
      audio.audio_error.set(message);
      audio.is_playing.set(false);
      audio.is_paused.set(false);
      return std::unexpected(std::move(message));
    }
    *engine = std::move(*built);
    audio.audio_error.set(std::nullopt);
    log::info(log::kCommands, "[dravelin:audio] toggle_playback → engine created ok");
  }
  audio.is_playing.set(true);
  audio.is_paused.set(false);
  log::info(log::kCommands, "[dravelin:audio] toggle_playback → result=true");
  return true;
}

Reply set_volume(float volume, AudioState& audio, SafetyState& safety) {
  const float clamped = clamp_volume(volume);
  const bool in_break = safety.break_running(safety.now_secs());
  auto engine = audio.engine.lock();
  auto profile = audio.profile.lock();
  audio.volume.set(clamped);
  // Paused (by the user or a break) or in a silent context the gain stays down and a released
  // device stays released; the new volume is kept in the cell and is heard from the next beat
  // update that may be heard.
  const bool held = in_break || !profile->has_value() || audio.is_paused.get();
  if (*engine && !held) (*engine)->set_volume(clamped);
  return nullptr;
}

Reply set_carrier_frequency(float freq, AudioState& audio, SafetyState& safety) {
  const float clamped = clamp_carrier_frequency(freq);
  const bool in_break = safety.break_running(safety.now_secs());
  auto engine = audio.engine.lock();
  auto profile = audio.profile.lock();
  audio.carrier_frequency.set(clamped);
  // Without a profile (a silent context) only the cell changes: the next beat takes it.
  if (*engine && *profile) {
    (*profile)->carrier_frequency = clamped;
    if (in_break || audio.is_paused.get()) {
      (*engine)->retune(**profile);
    } else {
      (*engine)->update_params(**profile);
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
  return with_guarded_beat(audio, safety,
                           [&context](const BeatUpdate& update) {
                             return dravelin::detect_context(context, update);
                           })
      .to_json();
}

Reply set_manual_override(const std::string& context_type, AudioState& audio, ContextState& context,
                          SafetyState& safety) {
  auto result = with_guarded_beat(audio, safety, [&](const BeatUpdate& update) {
    return dravelin::set_manual_override(context, context_type, update);
  });
  if (!result) return std::unexpected(std::move(result.error()));
  return *result;
}

Reply resume_auto_detect(ContextState& context) {
  return dravelin::resume_auto_detect(context);
}

}  // namespace dravelin::commands
