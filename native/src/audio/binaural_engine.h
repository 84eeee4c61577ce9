// The binaural tone generator: two sine tones (carrier minus and plus half the beat) rendered
// into the default output device, with a gain that glides toward its target.
//
// The engine and its render callback share five cells, each behind its own lock, always
// taken in this order: params, current_gain, target_gain, phase_left, phase_right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/beat.h"
#include "audio/output.h"
#include "common/locked.h"

namespace dravelin {

// The state shared between the engine (main thread) and its render callback (output thread).
struct EngineCells {
  // All cells start from `profile`: both gains at its volume, both phases at 0. Thread: any.
  explicit EngineCells(const BeatProfile& profile);

  Locked<BeatProfile> params;
  Locked<float> current_gain;  // written only on the output thread
  Locked<float> target_gain;
  Locked<float> phase_left;   // radians, written only by render_buffer
  Locked<float> phase_right;  // radians, written only by render_buffer
};

// Fills `samples` (interleaved, `channels` per frame; a trailing partial frame is left as is)
// with one buffer of the two tones, moving the gain along its glide frame by frame and keeping
// both phases across calls. One channel gets (L + R) * 0.5; two or more get L, R and zeros. All
// arithmetic in 32-bit floats. Allocates nothing, logs nothing, takes only the cells' locks. A fade
// to zero ends with a short ramp to exactly zero; from then on, until the target rises again, the
// buffers are silence and the result is kAtRest (the output may be released). Thread: the output
// thread (or any one thread when driven by hand).
audio::Fill render_buffer(EngineCells& cells, std::span<float> samples, std::uint16_t channels,
                          float sample_rate);

namespace audio {
// fmod(phase, 2π) in single precision, bit for bit, cheaply for the phases the render loop
// produces (0 to 4π). Thread: any.
float wrap_phase(float phase);
}  // namespace audio

// Reports a failed stream: the diagnostic line "Stream error: " + description and the same
// text at error level in the application log. Changes no state.
// Thread: the output library's thread.
void on_stream_error(const std::string& description);

class BinauralEngine {
 public:
  // Opens the default output device at its default rate and channel count and starts playing
  // `profile` at once (no fade-in), writing its progress to the diagnostic log. Failure: one
  // of "No output device found", "Failed to get default config: ...", "Failed to build
  // stream: ...", "Failed to play: ..."; nothing is left open and nothing is logged besides the
  // diagnostic lines written so far. Thread: main.
  static std::expected<BinauralEngine, std::string> create(const BeatProfile& profile);

  // An engine without an output stream: nothing plays and nothing is opened; render() fills
  // caller buffers the way the output thread would (tests, benchmarks). Thread: any.
  static BinauralEngine detached(const BeatProfile& profile, float sample_rate,
                                 std::uint16_t channels);

  // Moving hands over the stream and the cells; the render callback never refers to the
  // engine object itself. Thread: main.
  BinauralEngine(BinauralEngine&&) noexcept = default;
  BinauralEngine& operator=(BinauralEngine&&) noexcept = default;
  // Stops the stream and waits for the output thread (about half a second; not at all for a
  // lost device), then drops the engine's share of the cells. Thread: main.
  ~BinauralEngine();

  // Replaces the parameters; the gain glides to the profile's volume. Every profile the engine
  // takes (here and at creation) is held to 0..0.25 and 100..400 Hz, NaN to silence. Waits for
  // a buffer in progress, so a change never lands mid-buffer; phases carry on. An output
  // released at rest is opened again first when the volume is above 0 (as in set_volume and
  // fade_in). Thread: main.
  void update_params(const BeatProfile& profile);
  // Replaces the parameters as update_params does but leaves the gain target where it is, so a
  // silenced engine follows the beat without being heard (an output at rest stays released).
  // Thread: main.
  void retune(const BeatProfile& profile);
  // Sets the gain target to `volume` clamped to 0..0.25; the parameters keep their volume.
  // Thread: main.
  void set_volume(float volume);
  // Glides back to the volume held in the parameters. Thread: main.
  void fade_in();
  // Glides to 0. Once there the output device is released until the gain target rises again.
  // Thread: main.
  void fade_out();

  // Renders one buffer by hand into `samples`, as the output thread does. Meant for detached
  // engines; on a playing engine it would advance the shared phases. Thread: one at a time.
  audio::Fill render(std::span<float> samples);

  // Copies of the shared cells, each read under its lock. Thread: any.
  BeatProfile params() const;
  float current_gain() const;
  float target_gain() const;

  // The stream's rate and channel count, fixed at creation. Thread: any.
  float sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }
  // Whether an output stream is attached (false for a detached engine). Thread: any.
  bool has_stream() const { return stream_.has_value(); }
  // Whether the output device is open now (false at rest and for a detached engine).
  // Thread: any.
  bool output_open() const;
  // Frames per buffer the output device asked for (0 for a detached engine). Thread: any.
  std::uint32_t buffer_frames() const;
  // Why the output stream cannot play, while it cannot (its device lost, or not to be opened
  // again); none otherwise and for a detached engine. The next gain rise above 0
  // (update_params, set_volume, fade_in) tries the device again. Thread: any.
  std::optional<std::string> stream_failure() const;

 private:
  BinauralEngine(std::optional<audio::OutputStream> stream, std::shared_ptr<EngineCells> cells,
                 float sample_rate, std::uint16_t channels);
  // Opens a released output again when the new gain target is above 0. Thread: main.
  void wake_output(float target);

  std::optional<audio::OutputStream> stream_;
  std::shared_ptr<EngineCells> cells_;
  float sample_rate_ = 0.0f;
  std::uint16_t channels_ = 0;
};

}  // namespace dravelin
