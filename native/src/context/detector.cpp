// The detector's state operations and the five-stage classifier.
#include "context/detector.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <chrono>
#include <ctime>

namespace dravelin {

// The first matching row wins, so narrow rows must come before wide ones. "firefox: lofi beats -
// YouTube" fits both the music row and the "- YouTube" row, and gives Music only because that row
// stands earlier. The colon in the patterns is the separator that title_rule_text puts after the
// application name; with no anchor in front, "google-chrome: " also fits "chrome: ".
const std::array<TitleRule, 18> TITLE_RULES = {{
    {"(?i)(zoom|Meet|Teams): .*(Meeting|Call)", ContextType::Meeting},
    {"(?i)Spotify:", ContextType::Music},
    {"(?i)(Music|Tidal|VLC):", ContextType::Music},
    {"(?i)(chrome|edge|firefox): .*(YouTube.*Music|lofi|playlist|meditation)", ContextType::Music},
    {"(?i)(chrome|edge|firefox): .*- YouTube", ContextType::PassiveWatch},
    {"(?i)(chrome|edge|firefox): .*(Twitch|Netflix|Disney)", ContextType::PassiveWatch},
    {"(?i)(Code|Cursor|Terminal|iTerm2|kitty|Warp|Ghostty|JetBrains): ", ContextType::Coding},
    {"(?i)(chrome|edge|firefox): .*(GitHub|GitLab|Stack Overflow)", ContextType::Coding},
    {"(?i)(Xcode|Android Studio|Sublime|Emacs|Fleet): ", ContextType::Coding},
    {"(?i)(Notion|Obsidian|Word|Pages|LibreOffice|Scrivener|Typora|Craft): ", ContextType::Writing},
    {"(?i)(chrome|edge|firefox): .*(Google Docs|docs\\.google|Medium|Substack)",
     ContextType::Writing},
    {"(?i)(Figma|Photoshop|Illustrator|Blender|After Effects|Premiere|DaVinci|InDesign|"
     "Lightroom): ",
     ContextType::Creative},
    {"(?i)(chrome|edge|firefox): .*(Figma|Canva|Photopea)", ContextType::Creative},
    {"(?i)(chrome|edge|firefox): .*(Gmail|mail\\.google|Outlook)", ContextType::Communication},
    {"(?i)(Slack|Discord|Telegram|Signal|WhatsApp): ", ContextType::Communication},
    {"(?i)(Steam|EpicGames|Battle\\.net): ", ContextType::Gaming},
    {"(?i)(Calm|Headspace|Insight Timer|Medito): ", ContextType::Relaxation},
    {"(?i)(Kindle|Reader|Pocket|Instapaper|Readwise): ", ContextType::Writing},
}};

// This is wall-clock time, so a change of the system clock can shrink, stretch or reverse the gap
// that is_idle measures.
std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string to_lower_unicode(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative without the
    // cast.
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    // Full lower-casing maps ASCII exactly like this; skip ICU for the common case.
    out.reserve(text.size());
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  }
  // Bytes that are not valid UTF-8 become U+FFFD instead of making the conversion fail.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language. Turkish rules would turn
  // "I" into a dotless letter and disagree with the ASCII path above.
  unicode.toLower(icu::Locale::getRoot());
  unicode.toUTF8String(out);
  return out;
}

std::vector<CompiledTitleRule> compile_title_rules(std::span<const TitleRule> rules) {
  std::vector<CompiledTitleRule> compiled;
  compiled.reserve(rules.size());
  RE2::Options options;
  options.set_log_errors(false);
  for (const TitleRule& rule : rules) {
    auto regex = std::make_shared<const re2::RE2>(rule.pattern, options);
    // A pattern that does not compile is dropped without a log line, and the other rules keep
    // their order.
    if (!regex->ok()) continue;
    compiled.push_back({std::move(regex), rule.context});
  }
  return compiled;
}

std::span<const CompiledTitleRule> compiled_title_rules() {
  // Compiled on the first call and kept for the rest of the run, so the returned span stays valid
  // between calls.
  static const std::vector<CompiledTitleRule> kCompiled = compile_title_rules(TITLE_RULES);
  return kCompiled;
}

std::string title_rule_text(std::string_view app_name, std::string_view window_title) {
  std::string text;
  // Room for both parts and the two-byte separator: "Code" and "main.cpp" need 4 + 2 + 8 = 14
  // bytes.
  text.reserve(app_name.size() + 2 + window_title.size());
  text.append(app_name).append(": ").append(window_title);
  return text;
}

ContextType time_of_day_context(std::string_view lower_app, std::string_view lower_title,
                                std::int64_t now_ms) {
  // Floor division keeps times before 1970 on the right second.
  std::int64_t seconds = now_ms / 1000;
  // Division truncates toward zero: -1500 ms gives -1 with remainder -500, and the step down makes
  // it -2.
  if (now_ms % 1000 < 0) --seconds;
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  // localtime_r keeps whatever zone the process loaded first; reloading picks up a zone the
  // user changed while the program runs (the library only rereads the zone file when it did).
  tzset();
  // Without usable zone data the C library falls back to UTC; failing even that, call it day.
  if (localtime_r(&when, &local) == nullptr) return ContextType::Ambient;
  // Both ends are included, so day runs from 06:00 to 21:59 local time.
  if (local.tm_hour >= 6 && local.tm_hour <= 21) return ContextType::Ambient;

  // The searched words are lower-case, so the caller must pass text that is already lower-cased.
  const bool night_work = lower_app.find("terminal") != std::string_view::npos ||
                          lower_app.find("code") != std::string_view::npos ||
                          lower_title.find("github") != std::string_view::npos ||
                          lower_title.find("pull request") != std::string_view::npos ||
                          lower_app.find("steam") != std::string_view::npos ||
                          lower_app.find("game") != std::string_view::npos;
  return night_work ? ContextType::Ambient : ContextType::SleepPrep;
}

// Starting the idle clock at construction keeps a first detection soon afterwards from counting as
// idle.
ContextDetector::ContextDetector()
    : last_detection_ms(system_now_ms()),
      app_map(default_app_map()),
      domain_map(default_domain_map()) {}

ContextType ContextDetector::classify(std::string_view app_name, std::string_view window_title,
                                      const std::optional<std::string>& url, std::int64_t now_ms) {
  return classify(app_name, window_title, url, now_ms, compiled_title_rules());
}

// Each stage returns as soon as it has an answer, so a known address outranks the application
// name, and the hour counts only when nothing else fits. An address that matches nothing falls
// through to the later stages.
ContextType ContextDetector::classify(std::string_view app_name, std::string_view window_title,
                                      const std::optional<std::string>& url, std::int64_t now_ms,
                                      std::span<const CompiledTitleRule> rules) {
  // 1. Address.
  if (url) {
    const std::string lower_url = to_lower_unicode(*url);
    // Must come before the map walk, where the video site's own entry would answer PassiveWatch
    // for a music page too.
    if (lower_url.find(kVideoSiteDomain) != std::string::npos) {
      for (std::string_view word : kMusicWords) {
        if (lower_url.find(word) != std::string::npos) return ContextType::Music;
      }
    }
    auto domains = domain_map.lock();
    // An empty fragment would match any address, because find("") succeeds at position 0.
    for (const auto& [fragment, context] : *domains) {
      if (lower_url.find(fragment) != std::string::npos) return context;
    }
  }

  // 2. Exact application name.
  {
    // The braces release the map before the title rules run and before stage 4 locks it again.
    auto apps = app_map.lock();
    if (auto it = apps->find(std::string(app_name)); it != apps->end()) return it->second;
  }

  // 3. Title rules, in table order, searched anywhere in the rule text.
  const std::string rule_text = title_rule_text(app_name, window_title);
  for (const CompiledTitleRule& rule : rules) {
    if (re2::RE2::PartialMatch(rule_text, *rule.regex)) return rule.context;
  }

  // 4. Any application key inside the lower-cased name or title.
  const std::string lower_app = to_lower_unicode(app_name);
  const std::string lower_title = to_lower_unicode(window_title);
  {
    auto apps = app_map.lock();
    // When several keys fit, the first in the map's own iteration order decides. "Code - Insiders"
    // is no exact key, but its lower-cased form contains "code" and gives Coding here.
    for (const auto& [key, context] : *apps) {
      const std::string lower_key = to_lower_unicode(key);
      if (lower_app.find(lower_key) != std::string::npos ||
          lower_title.find(lower_key) != std::string::npos) {
        return context;
      }
    }
  }

  // 5. Time of day.
  return time_of_day_context(lower_app, lower_title, now_ms);
}

// The two fields are set one after the other, so callers hold the detector's lock to keep others
// from seeing the pair half changed.
void ContextDetector::set_manual_override(ContextType context) {
  manual_override.set(context);
  auto_detect_enabled.set(false);
}

void ContextDetector::resume_auto_detect() {
  manual_override.set(std::nullopt);
  auto_detect_enabled.set(true);
}

bool ContextDetector::is_idle(std::int64_t now_ms) {
  // Strictly greater, so a gap of exactly the limit is not idle, and neither is a negative gap.
  return now_ms - last_detection_ms.get() > kIdleLimitMs;
}

void ContextDetector::record_detection(std::int64_t now_ms) {
  last_detection_ms.set(now_ms);
}

std::shared_ptr<ContextState> ContextState::create(std::int64_t now_ms) {
  auto state = std::make_shared<ContextState>();
  // Replaces the constructor's system time with the caller's, so later gaps are measured on one
  // clock.
  state->detector.lock()->last_detection_ms.set(now_ms);
  return state;
}

}  // namespace dravelin
