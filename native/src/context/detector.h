// The detector: the state kept between two detections (current result, idle clock, override,
// the built-in application and address tables) and the classifier that turns an application
// name, a window title and an optional address into an activity context.
#pragma once

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/locked.h"
#include "context/context_type.h"

namespace dravelin {

// Milliseconds since the Unix epoch, from whatever clock the caller chooses. Tests inject one.
using Clock = std::function<std::int64_t()>;

// The system clock in milliseconds since the Unix epoch (UTC). Thread: any.
std::int64_t system_now_ms();

// Application name (exact, case-sensitive key) -> context; address fragment -> context.
// Iteration order is unspecified and nothing relies on it.
using AppMap = std::unordered_map<std::string, ContextType>;
using DomainMap = std::unordered_map<std::string, ContextType>;

// The 145 built-in application names, inserted context by context. Thread: any.
AppMap default_app_map();
// The 31 built-in address fragments (lower-case host names). Thread: any.
DomainMap default_domain_map();

// The general video-sharing site's fragment in the domain map; with a music word in the same
// address it means Music rather than watching.
inline constexpr std::string_view kVideoSiteDomain = "youtube.com";

// Address words that turn the video-sharing site into Music, in the order they are tried.
inline constexpr std::array<std::string_view, 8> kMusicWords = {
    "music", "playlist", "asmr", "meditation", "relaxing", "sleep", "lofi", "ambient"};

// One title rule: a case-insensitive pattern searched anywhere in the rule text.
struct TitleRule {
  std::string_view pattern;
  ContextType context;
};

// The eighteen title rules, tried in this order.
extern const std::array<TitleRule, 18> TITLE_RULES;

// A title rule with its pattern compiled.
struct CompiledTitleRule {
  std::shared_ptr<const re2::RE2> regex;
  ContextType context;
};

// Compiles `rules` in order; a rule whose pattern does not compile is left out silently.
// Thread: any.
std::vector<CompiledTitleRule> compile_title_rules(std::span<const TitleRule> rules);

// TITLE_RULES compiled once for the whole process (same result as compiling per call).
// Thread: any.
std::span<const CompiledTitleRule> compiled_title_rules();

// The text the title rules are searched in: "<app>: <title>", the shape the rules are written
// for (an application name, a colon and a blank, then the page or document). Thread: any.
std::string title_rule_text(std::string_view app_name, std::string_view window_title);

// Full Unicode lower-casing (root locale) of UTF-8 text; invalid bytes become U+FFFD.
// Thread: any.
std::string to_lower_unicode(std::string_view text);

// Idle limit: a detection more than this many milliseconds after the last normal one is Idle.
inline constexpr std::int64_t kIdleLimitMs = 300000;

// The detection state. The detector as a whole sits behind ContextState::detector's lock; each
// field has its own lock on top, taken one at a time while the detector lock is held.
struct ContextDetector {
  // last_detection_ms starts at the system clock; ContextState::create sets the given time.
  ContextDetector();

  Locked<std::optional<ContextInfo>> current_context;
  Locked<std::int64_t> last_detection_ms;
  Locked<AppMap> app_map;
  Locked<DomainMap> domain_map;
  Locked<std::optional<ContextType>> manual_override;
  Locked<bool> auto_detect_enabled{true};

  // Decides the context of an application name, window title and optional address in five
  // stages: address, exact name, title rules, name/title substrings, time of day (local hour
  // of `now_ms`). Never fails. Takes one field lock at a time. Thread: the detector-lock holder.
  ContextType classify(std::string_view app_name, std::string_view window_title,
                       const std::optional<std::string>& url, std::int64_t now_ms);
  // As above with the given compiled rules (e.g. compiled afresh for this call).
  ContextType classify(std::string_view app_name, std::string_view window_title,
                       const std::optional<std::string>& url, std::int64_t now_ms,
                       std::span<const CompiledTitleRule> rules);

  // Forces `context`, then turns automatic detection off, each under its own lock.
  void set_manual_override(ContextType context);
  // Clears the override, then turns automatic detection on, each under its own lock.
  void resume_auto_detect();
  // True when `now_ms` is more than kIdleLimitMs after last_detection_ms.
  bool is_idle(std::int64_t now_ms);
  // Sets last_detection_ms to `now_ms`.
  void record_detection(std::int64_t now_ms);
};

// Context of the time-of-day stage for the local hour of `now_ms` (the process's time zone,
// TZ honoured): Ambient from 06:00 to 21:59, otherwise Ambient when a night word occurs in the
// lower-cased name or title, SleepPrep when none does. Thread: any.
ContextType time_of_day_context(std::string_view lower_app, std::string_view lower_title,
                                std::int64_t now_ms);

// The shared detection state, created once at start-up and kept for the whole run.
struct ContextState {
  // A fresh state: no address, no current context, no override, automatic detection on, the
  // built-in tables, last_detection_ms = `now_ms`. Thread: any.
  static std::shared_ptr<ContextState> create(std::int64_t now_ms = system_now_ms());

  // The address handed to the address stage; nothing sets it in this program.
  std::shared_ptr<Locked<std::optional<std::string>>> browser_url =
      std::make_shared<Locked<std::optional<std::string>>>();
  Locked<ContextDetector> detector;
};

}  // namespace dravelin
