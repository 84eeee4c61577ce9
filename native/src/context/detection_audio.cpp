// The detection commands as the command handlers call them: the beat update goes to the
// shared AudioState.
#include "audio/audio_state.h"
#include "context/detection.h"

namespace dravelin {

// The lambda may capture by reference because the inner detect_context calls it before returning
// and does not keep it.
ContextInfo detect_context(AudioState& audio, ContextState& context, bool allow_engine_create,
                           const DetectionHooks& hooks) {
  return detect_context(
      context,
      [&](const ContextInfo& info) { audio.update_beat_for_context(info, allow_engine_create); },
      hooks);
}

std::expected<std::string, std::string> set_manual_override(AudioState& audio,
                                                            ContextState& context,
                                                            std::string_view context_type,
                                                            bool allow_engine_create,
                                                            const DetectionHooks& hooks) {
  // The audio is reached only when a keyword is accepted; "auto", "" and unknown words return
  // without calling the lambda, so allow_engine_create has no effect for them.
  return set_manual_override(
      context, context_type,
      [&](const ContextInfo& info) { audio.update_beat_for_context(info, allow_engine_create); },
      hooks);
}

}  // namespace dravelin
