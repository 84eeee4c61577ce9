// The detection cycle and the manual override: the bodies of the commands detect_context,
// set_manual_override and resume_auto_detect. Each takes the detector's lock first and keeps it
// to the end; field locks are taken one at a time under it, and the beat update's own locks only
// while no field lock is held.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "context/context_type.h"
#include "context/detector.h"
#include "context/platform/active_window.h"

namespace dravelin {

// The application name of a forced result.
inline constexpr std::string_view kManualOverrideApp = "Manual Override";

// Reads the foreground window (platform::get_active_window by default).
using WindowReader = std::function<std::expected<platform::ActiveWindow, std::string>()>;

// Hands a result to the audio engine.
using BeatUpdate = std::function<void(const ContextInfo&)>;

// Seams for tests and tools; an empty member means the real one (system clock, real window).
struct DetectionHooks {
  Clock now_ms;
  WindowReader read_window;
};

// The context of an override keyword, compared after full Unicode lower-casing of `keyword`
// by the caller (e.g. "sleep" -> SleepPrep, "default" -> Ambient); no keyword gives Idle.
// Thread: any.
std::optional<ContextType> parse_context_keyword(std::string_view lower_keyword);

// One detection: reads the window, classifies it, lets the override or the idle rule replace
// the result, hands it to `update_beat` and stores it (not on the idle path). Never fails.
// Whether the sound may start (a discomfort cooldown forbids it) is `update_beat`'s concern.
// Thread: main (commands run one at a time).
ContextInfo detect_context(ContextState& context, const BeatUpdate& update_beat,
                           const DetectionHooks& hooks = {});

// Forces the context named by `context_type` (a keyword, any letter case) and updates the beat
// at once; "" or "auto" (ASCII case-insensitive) resumes automatic detection instead.
// Returns "auto" or the forced context's name; error "Unknown: <argument as received>", with
// nothing changed. Thread: main.
std::expected<std::string, std::string> set_manual_override(ContextState& context,
                                                            std::string_view context_type,
                                                            const BeatUpdate& update_beat,
                                                            const DetectionHooks& hooks = {});

// Clears the override and turns automatic detection back on; the audio follows at the next
// detection. Returns "auto". Thread: main.
std::string resume_auto_detect(ContextState& context);

}  // namespace dravelin
