// Safety commands: the agreement, the Gamma gate, the discomfort stop and the session clock
// with its enforced break.
#include "audio/audio_state.h"
#include "commands/autostart.h"
#include "commands/handlers.h"
#include "common/logging.h"
#include "storage/database.h"
#include "storage/mappings.h"
#include "storage/prefs.h"

namespace dravelin::commands {
namespace {

std::expected<void, std::string> store_pref(StorageState& storage, std::string_view key,
                                            std::string_view value) {
  return storage::save_pref(*storage.conn.lock(), key, value);
}

// Whether the agreement was ever accepted, as stored; true when the store cannot say, so that a
// failed read never takes the login entry away (nor writes it as at a first acceptance).
bool stored_acceptance(StorageState& storage) {
  auto prefs = load_prefs(*storage.conn.lock());
  return !prefs || prefs->safety_warning_accepted;
}

// The login entry appears only with the user's consent: at the first acceptance of the
// agreement, as the stored auto_start says. Later acknowledgements (one per run) leave the
// entry as the user or the desktop left it.
void write_autostart_on_first_acceptance(bool accepted_before, StorageState& storage) {
  if (accepted_before) return;
  auto prefs = load_prefs(*storage.conn.lock());
  if (prefs && prefs->safety_warning_accepted && prefs->auto_start) {
    sync_autostart(true, current_executable_path());
  }
}

std::int64_t remaining(const std::optional<std::int64_t>& until, std::int64_t now) {
  return until && *until > now ? *until - now : 0;
}

}  // namespace

Reply accept_safety_warning(StorageState& storage) {
  const bool accepted_before = stored_acceptance(storage);
  if (auto saved = store_pref(storage, "safety_warning_accepted", "true"); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  write_autostart_on_first_acceptance(accepted_before, storage);
  return nullptr;
}

Reply is_safety_accepted(StorageState& storage) {
  auto prefs = load_prefs(*storage.conn.lock());
  if (!prefs) return std::unexpected(std::move(prefs.error()));
  return prefs->safety_warning_accepted;
}

Reply acknowledge_safety(bool read_and_understood, bool no_listed_conditions, SafetyState& safety,
                         StorageState& storage) {
  auto ack_state = safety.acknowledgement.lock();
  const bool accepted_before = stored_acceptance(storage);
  SafetyAck ack;
  ack.accepted = read_and_understood && no_listed_conditions;
  ack.read_and_understood = read_and_understood;
  ack.no_listed_conditions = no_listed_conditions;
  ack.timestamp = safety.now_ms();
  ack.app_version = safety.app_version;
  ack_state->acknowledged = ack.accepted;
  ack_state->last_ack = ack;

  const std::string timestamp = std::to_string(ack.timestamp);
  for (const auto& [key, value] : {std::pair<std::string_view, std::string_view>{
                                       "safety_warning_accepted", ack.accepted ? "true" : "false"},
                                   {"safety_ack_timestamp", timestamp},
                                   {"safety_ack_version", safety.app_version}}) {
    if (auto saved = store_pref(storage, key, value); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
  }
  write_autostart_on_first_acceptance(accepted_before, storage);
  return ack.to_json();
}

Reply get_safety_status(SafetyState& safety, StorageState& storage) {
  auto ack_state = safety.acknowledgement.lock();
  const bool requires_reack = !(ack_state->acknowledged && ack_state->last_ack &&
                                ack_state->last_ack->app_version == safety.app_version);
  auto prefs = load_prefs(*storage.conn.lock());
  if (!prefs) return std::unexpected(std::move(prefs.error()));

  const std::int64_t now = safety.now_secs();
  const std::int64_t break_remaining = remaining(safety.break_until.get(), now);
  const std::int64_t discomfort_remaining = remaining(safety.discomfort_until.get(), now);

  auto play_seconds = safety.continuous_play_seconds.lock();
  auto break_required = safety.break_required.lock();
  auto gamma_enabled = safety.gamma_enabled.lock();
  auto gamma_confirmed = safety.gamma_confirmed.lock();

  nlohmann::ordered_json status;
  status["acknowledged"] = ack_state->acknowledged || prefs->safety_warning_accepted;
  status["read_and_understood"] = ack_state->last_ack && ack_state->last_ack->read_and_understood;
  status["no_listed_conditions"] = ack_state->last_ack && ack_state->last_ack->no_listed_conditions;
  status["requires_reack"] = requires_reack;
  status["continuous_play_seconds"] = *play_seconds;
  status["break_required"] = *break_required;
  status["break_remaining_seconds"] = break_remaining;
  status["gamma_enabled"] = *gamma_enabled;
  status["gamma_confirmed"] = *gamma_confirmed;
  status["discomfort_active"] = discomfort_remaining > 0;
  status["discomfort_remaining_seconds"] = discomfort_remaining;
  status["max_session_seconds"] = kMaxSessionSeconds;
  return status;
}

void stop_for_discomfort(AudioState& audio, SafetyState& safety, StorageState& storage) {
  {
    auto engine = audio.engine.lock();
    if (*engine) (*engine)->fade_out();
  }
  {
    // Dropping the engine stops the output at once, without waiting for the fade.
    auto engine = audio.engine.lock();
    engine->reset();
  }
  // The stop must stick: with both flags down nothing reports playing, no tick counts, and
  // only the user's own play request builds a new engine during the cooldown.
  audio.is_playing.set(false);
  audio.is_paused.set(false);

  const std::int64_t now = safety.now_secs();
  safety.discomfort_until.set(now + kDiscomfortCooldownSeconds);
  safety.cooldown_hold_noted.set(false);

  UsageLog row;
  row.context_type = "DiscomfortStop";
  row.beat_type = "None";
  row.app_name = "Safety";
  row.duration_secs = 0;
  row.timestamp = now;
  (void)storage::log_usage(*storage.conn.lock(), row);

  log::warn(log::kCommands, "Discomfort stop triggered — 24h cooldown activated");
}

Reply discomfort_stop(AudioState& audio, SafetyState& safety, StorageState& storage) {
  // The agreement is asked for at every start and the window starts hidden, so a stop before
  // this run's acknowledgement is no refusal by itself: a returning user (one who accepted
  // before) keeps the entry whatever they do. Only the page sends this command, and only from
  // the agreement's "Disagree & Quit"; the tray stops through stop_for_discomfort.
  stop_for_discomfort(audio, safety, storage);
  if (!safety.acknowledgement.lock()->acknowledged && !stored_acceptance(storage)) {
    remove_autostart();
  }
  return nullptr;
}

Reply enable_gamma(SafetyState& safety, StorageState& storage) {
  if (!safety.gamma_confirmed.get()) {
    return std::unexpected(std::string("Gamma band requires secondary safety confirmation"));
  }
  safety.gamma_enabled.set(true);
  if (auto saved = store_pref(storage, "gamma_enabled", "true"); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  log::info(log::kCommands, "Gamma band enabled");
  return nullptr;
}

Reply confirm_gamma_warning(SafetyState& safety) {
  safety.gamma_confirmed.set(true);
  return nullptr;
}

Reply get_session_info(SafetyState& safety) {
  return SessionInfo::read(safety).to_json();
}

BreakCheck settle_break(SafetyState& safety) {
  const std::int64_t now = safety.now_secs();
  std::int64_t break_start = 0;
  {
    auto until = safety.break_until.lock();
    if (!*until) return BreakCheck::kNone;
    if (**until > now) return BreakCheck::kRunning;
    break_start = **until - kBreakSeconds;
    until->reset();
  }
  safety.continuous_play_seconds.set(0);
  safety.break_required.set(false);
  const auto stop_until = safety.discomfort_until.get();
  const bool stopped_during_break =
      stop_until && *stop_until - kDiscomfortCooldownSeconds >= break_start;
  log::info(
      log::kCommands, "[dravelin:audio] Break over — {}",
      stopped_during_break ? "sound stays off after the discomfort stop" : "new session starts");
  return stopped_during_break ? BreakCheck::kEndedStopped : BreakCheck::kEnded;
}

void resume_after_break(AudioState& audio) {
  if (!audio.is_playing.get()) return;
  auto engine = audio.engine.lock();
  auto profile = audio.profile.lock();
  audio.is_paused.set(false);
  // A silent context faded the engine out but left it the beat from before (fade_in's target),
  // so only a context that has a beat of its own is raised again.
  if (*engine && *profile) (*engine)->fade_in();
}

Reply tick_session(AppHandle& app, AudioState& audio, SafetyState& safety) {
  // A tick that ends a break only resumes: the new session's count starts with the next one.
  if (const BreakCheck check = settle_break(safety);
      check != BreakCheck::kRunning && check != BreakCheck::kNone) {
    if (check == BreakCheck::kEnded) resume_after_break(audio);
    return SessionInfo::read(safety).to_json();
  }
  const bool playing = audio.is_playing.get();
  const bool paused = audio.is_paused.get();
  bool start_break = false;
  if (playing && !paused) {
    auto play_seconds = safety.continuous_play_seconds.lock();
    *play_seconds += kTickSeconds;
    if (*play_seconds >= kMaxSessionSeconds) {
      safety.break_required.set(true);
      const std::int64_t now = safety.now_secs();
      auto until = safety.break_until.lock();
      if (!(*until && **until > now)) {
        *until = now + kBreakSeconds;
        start_break = true;
      }
      until.unlock();
      app.emit(kBreakRequiredEvent, nullptr);
    }
  }
  if (start_break) {
    // The break is enforced: the sound fades out and playback counts as paused until the
    // break is over; the first command that finds it over resumes.
    safety.break_hold_noted.set(false);
    {
      auto engine = audio.engine.lock();
      if (*engine) (*engine)->fade_out();
    }
    audio.is_paused.set(true);
  }
  return SessionInfo::read(safety).to_json();
}

}  // namespace dravelin::commands
