// The detection cycle and the manual override, independent of how the beat update reaches
// the audio engine.
#include "context/detection.h"

#include <array>
#include <utility>

#include "common/logging.h"

namespace dravelin {
namespace {

// An empty std::function tests false, so default-constructed hooks select the system clock.
std::int64_t now_from(const DetectionHooks& hooks) {
  return hooks.now_ms ? hooks.now_ms() : system_now_ms();
}

// A failed read comes back as the error value, which detect_context logs before going on with
// placeholder names.
std::expected<platform::ActiveWindow, std::string> read_window_from(const DetectionHooks& hooks) {
  return hooks.read_window ? hooks.read_window() : platform::get_active_window();
}

// The debug form of an optional address: None, or Some("...") with the address escaped for the
// log (and cut when long) and its quotes escaped.
std::string debug_form(const std::optional<std::string>& url) {
  if (!url) return "None";
  std::string out = "Some(\"";
  for (char c : log::escaped(*url)) {
    // A quote inside the address gets a backslash so that it cannot be taken for the one that
    // closes Some("...").
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out += "\")";
  return out;
}

// Nothing of the real window goes in: the title is empty and the address absent, so a forced
// result shows only the context and the time.
ContextInfo forced_result(ContextType context, std::int64_t now_ms) {
  return ContextInfo{context, std::string(kManualOverrideApp), "", std::nullopt, now_ms};
}

bool is_resume_word(std::string_view argument) {
  if (argument.empty()) return true;
  // This check keeps both indexes below in range. It also refuses padded input: " auto" has five
  // characters and goes on to the keyword look-up.
  if (argument.size() != 4) return false;
  constexpr std::string_view kAuto = "auto";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = argument[i];
    // Only ASCII capitals are folded, by adding 32: 'A' (65) becomes 'a' (97).
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kAuto[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<ContextType> parse_context_keyword(std::string_view lower_keyword) {
  struct Keyword {
    std::string_view word;
    ContextType context;
  };
  // Keep the count equal to the number of rows. A surplus slot would hold an empty word, and
  // looking up "" would then match it instead of giving no context.
  static constexpr std::array<Keyword, 19> kKeywords = {{
      {"coding", ContextType::Coding},
      {"writing", ContextType::Writing},
      {"creative", ContextType::Creative},
      {"video", ContextType::PassiveWatch},
      {"passivewatch", ContextType::PassiveWatch},
      {"comm", ContextType::Communication},
      {"email", ContextType::Communication},
      {"communication", ContextType::Communication},
      {"meeting", ContextType::Meeting},
      {"relax", ContextType::Relaxation},
      {"relaxation", ContextType::Relaxation},
      {"meditation", ContextType::Relaxation},
      {"music", ContextType::Music},
      {"sleep", ContextType::SleepPrep},
      {"sleepprep", ContextType::SleepPrep},
      {"game", ContextType::Gaming},
      {"gaming", ContextType::Gaming},
      {"ambient", ContextType::Ambient},
      {"default", ContextType::Ambient},
  }};
  for (const Keyword& keyword : kKeywords) {
    if (keyword.word == lower_keyword) return keyword.context;
  }
  return std::nullopt;
}

ContextInfo detect_context(ContextState& context, const BeatUpdate& update_beat,
                           const DetectionHooks& hooks) {
  // Held until return, so the window read, the classification and the beat update all run under
  // this lock.
  auto detector = context.detector.lock();

  // One copy serves the log, the classifier and the result, so they agree even if the stored
  // address changes meanwhile.
  const std::optional<std::string> url = context.browser_url->get();
  log::info(log::kCommands, "[dravelin:audio] detect_context called — browser_url={}",
            debug_form(url));

  // These placeholders stay when the window cannot be read. Detection still goes on, and the
  // address or the time of day can decide the context.
  std::string app_name = "Unknown";
  std::string window_title = "Unknown";
  std::string raw_title;
  if (auto window = read_window_from(hooks)) {
    app_name = std::move(window->app_name);
    window_title = std::move(window->window_title);
    raw_title = std::move(window->raw_title);
  } else {
    log::warn(log::kCommands, "Could not detect active window: {}", window.error());
  }
  // The log gets the names escaped and cut, the title as the window gave it (bytes that are not
  // UTF-8 show as such); classification below sees them whole.
  log::info(log::kCommands, "[dravelin:audio] active window: app={}, title={}",
            log::escaped(app_name), log::escaped(raw_title.empty() ? window_title : raw_title));

  // Taken before classification, so the stamp does not include the time that the rules take.
  const std::int64_t detected_at = now_from(hooks);
  const ContextType classified = detector->classify(app_name, window_title, url, now_from(hooks));
  // The strings may be moved only now, because classify worked on views of them.
  ContextInfo result{classified, std::move(app_name), std::move(window_title), url, detected_at};

  // The override is checked before the idle rule and returns without recording a detection. It
  // therefore wins after any gap, and the idle clock stands still meanwhile, so the first
  // automatic detection after a long override can report Idle.
  if (const std::optional<ContextType> forced = detector->manual_override.get()) {
    ContextInfo forced_info = forced_result(*forced, now_from(hooks));
    update_beat(forced_info);
    detector->current_context.set(forced_info);
    return forced_info;
  }

  const std::int64_t now = now_from(hooks);
  if (detector->is_idle(now)) {
    // Only the context is replaced; the name, title and address of the real window stay in the
    // result. The early return leaves current_context at the last result stored before the gap.
    result.context_type = ContextType::Idle;
    // Restart the idle clock too: otherwise every later detection would stay Idle for good.
    detector->record_detection(now);
    update_beat(result);
    return result;
  }

  detector->record_detection(now_from(hooks));
  update_beat(result);
  detector->current_context.set(result);
  return result;
}

std::expected<std::string, std::string> set_manual_override(ContextState& context,
                                                            std::string_view context_type,
                                                            const BeatUpdate& update_beat,
                                                            const DetectionHooks& hooks) {
  auto detector = context.detector.lock();
  // Tested before the keywords because "auto" and "" are not in their table. This path makes no
  // beat update.
  if (is_resume_word(context_type)) {
    detector->resume_auto_detect();
    return "auto";
  }
  const std::optional<ContextType> forced = parse_context_keyword(to_lower_unicode(context_type));
  // Returns before any field is written, so an unknown word leaves an earlier override in force.
  if (!forced) return std::unexpected("Unknown: " + std::string(context_type));

  std::string reply(context_name(*forced));
  detector->set_manual_override(*forced);
  // The forced result goes to the audio now but is not stored in current_context; the next
  // detection does that.
  update_beat(forced_result(*forced, now_from(hooks)));
  return reply;
}

std::string resume_auto_detect(ContextState& context) {
  auto detector = context.detector.lock();
  detector->resume_auto_detect();
  return "auto";
}

}  // namespace dravelin
