// The binaural engine: creation on the default output device, the render callback with its
// gain glide, the gain operations and the stream-error report.
#include "audio/binaural_engine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/diag_log.h"
#include "common/float_format.h"
#include "common/logging.h"

namespace dravelin {
namespace {

constexpr float kTwoPi = 6.2831855f;
// A glide stops once the gain is this close to its target.
constexpr float kGlideEpsilon = 0.0001f;
// A glide to zero would otherwise creep on for about 11 s at the default volume and never
// reach it, keeping the output device busy with near-silence. Below this gain (about -46 dB
// full scale, some 3 s into a fade from the default volume) it ends with a short linear ramp
// to exactly zero instead, and the engine is at rest.
constexpr float kRestGain = 0.005f;
constexpr float kRestRampSeconds = 0.1f;

// The profile as the engine may play it: whatever a caller hands over, the gain stays within the
// listening limit and the tones stay finite.
BeatProfile playable(BeatProfile profile) {
  profile.volume = clamp_volume(profile.volume);
  profile.carrier_frequency = clamp_carrier_frequency(profile.carrier_frequency);
  if (!std::isfinite(profile.beat_frequency)) profile.beat_frequency = 0.0f;
  return profile;
}

// The two tones, one frame at a time: each sample is the sine of its phase at the frame's gain,
// and each phase then moves on by its increment, wrapped to [0, 2π).
struct Tones {
  float phase_left;
  float phase_right;
  float left_inc;
  float right_inc;
  float gain;
  float gain_step;

  std::pair<float, float> next() {
    gain = std::max(0.0f, gain + gain_step);
    const float left = std::sin(phase_left) * gain;
    phase_left = audio::wrap_phase(phase_left + left_inc);
    const float right = std::sin(phase_right) * gain;
    phase_right = audio::wrap_phase(phase_right + right_inc);
    return {left, right};
  }
};

}  // namespace

float audio::wrap_phase(float phase) {
  // A phase in [0, 2π) plus an increment below 2π lands in [0, 4π). There fmod's quotient is 0
  // or 1, and subtracting 2π from a number between 2π and 4π is exact (the two are within a
  // factor of two of each other), so this gives fmod's result to the bit without its division,
  // which was a third of the render time. Anything else goes to fmod itself.
  if (phase >= 0.0f && phase < kTwoPi) return phase;
  if (phase >= kTwoPi && phase < 2.0f * kTwoPi) return phase - kTwoPi;
  return std::fmod(phase, kTwoPi);
}

EngineCells::EngineCells(const BeatProfile& profile)
    : params(playable(profile)),
      current_gain(playable(profile).volume),
      target_gain(playable(profile).volume),
      phase_left(0.0f),
      phase_right(0.0f) {}

audio::Fill render_buffer(EngineCells& cells, std::span<float> samples, std::uint16_t channels,
                          float sample_rate) {
  if (channels == 0) return audio::Fill::kSound;
  const std::size_t frames = samples.size() / channels;

  auto params = cells.params.lock();
  auto current = cells.current_gain.lock();
  const float target = cells.target_gain.get();

  const float previous = *current;
  const float diff = target - previous;
  if (previous == 0.0f && std::fabs(diff) <= kGlideEpsilon) {
    std::fill_n(samples.begin(), frames * channels, 0.0f);
    return audio::Fill::kAtRest;
  }

  // The glide is an exponential with a 2 s time constant, taken exactly over the buffer's
  // length so that it ends in the same place whatever the buffer size; the frames in between
  // follow a straight line to that point, so a large buffer does not turn the glide into
  // audible steps. Below kRestGain a fade to zero ramps down to exactly zero instead.
  float gain_step = 0.0f;
  if (frames > 0 && target == 0.0f && previous <= kRestGain) {
    gain_step = -kRestGain / (kRestRampSeconds * sample_rate);
    *current = std::max(0.0f, previous + static_cast<float>(frames) * gain_step);
  } else if (frames > 0 && std::fabs(diff) > kGlideEpsilon) {
    const float remaining = std::exp(-static_cast<float>(frames) / (sample_rate + sample_rate));
    *current = target - diff * remaining;
    gain_step = (*current - previous) / static_cast<float>(frames);
  }

  const float left_inc =
      ((params->carrier_frequency - params->beat_frequency * 0.5f) * kTwoPi) / sample_rate;
  const float right_inc =
      ((params->carrier_frequency + params->beat_frequency * 0.5f) * kTwoPi) / sample_rate;

  auto phase_left = cells.phase_left.lock();
  auto phase_right = cells.phase_right.lock();
  Tones tones{*phase_left, *phase_right, left_inc, right_inc, previous, gain_step};
  float* out = samples.data();
  // One loop per layout, so the per-frame work has no branch on the channel count.
  if (channels == 1) {
    for (std::size_t i = 0; i < frames; ++i) {
      const auto [left, right] = tones.next();
      out[i] = (left + right) * 0.5f;
    }
  } else if (channels == 2) {
    for (std::size_t i = 0; i < frames; ++i, out += 2) {
      const auto [left, right] = tones.next();
      out[0] = left;
      out[1] = right;
    }
  } else {
    for (std::size_t i = 0; i < frames; ++i, out += channels) {
      const auto [left, right] = tones.next();
      out[0] = left;
      out[1] = right;
      std::fill_n(out + 2, channels - 2, 0.0f);
    }
  }
  *phase_left = tones.phase_left;
  *phase_right = tones.phase_right;
  return audio::Fill::kSound;
}

void on_stream_error(const std::string& description) {
  write_diag_log("Stream error: " + description);
  log::error(log::kBinaural, "[dravelin:audio] Stream error: {}", description);
}

BinauralEngine::BinauralEngine(std::optional<audio::OutputStream> stream,
                               std::shared_ptr<EngineCells> cells, float sample_rate,
                               std::uint16_t channels)
    : stream_(std::move(stream)),
      cells_(std::move(cells)),
      sample_rate_(sample_rate),
      channels_(channels) {}

BinauralEngine::~BinauralEngine() {
  // The stream (and with it the output thread) must end before the cells are let go.
  stream_.reset();
}

std::expected<BinauralEngine, std::string> BinauralEngine::create(const BeatProfile& profile) {
  write_diag_log("BinauralEngine::new called");
  write_diag_log("host=" + audio::host_name());

  std::optional<audio::OutputDevice> device = audio::default_output_device();
  if (!device) return std::unexpected(std::string("No output device found"));
  const auto& name = device->name();
  write_diag_log("device=" + (name ? *name : name.error()));

  const auto& config = device->default_config();
  if (!config) return std::unexpected("Failed to get default config: " + config.error());
  write_diag_log("stream config: " + std::to_string(config->sample_rate) + " Hz, " +
                 std::to_string(config->channels) + " channels");

  auto cells = std::make_shared<EngineCells>(profile);
  const float sample_rate = static_cast<float>(config->sample_rate);
  const std::uint16_t channels = config->channels;
  auto stream = audio::OutputStream::build(
      *device, *config,
      [cells, channels, sample_rate](std::span<float> samples, bool after_gap) {
        // A device opened again after a loss would otherwise start at the gain the lost one
        // was cut off at: a click. From silence the gain takes its usual glide.
        if (after_gap) cells->current_gain.set(0.0f);
        return render_buffer(*cells, samples, channels, sample_rate);
      },
      &on_stream_error);
  if (!stream) return std::unexpected("Failed to build stream: " + stream.error());
  write_diag_log("stream built ok");

  if (auto played = stream->play(); !played) {
    return std::unexpected("Failed to play: " + played.error());
  }
  const float volume = cells->params.get().volume;
  write_diag_log("stream.play() called, vol=" + format_fixed(volume, 3));
  return BinauralEngine(std::move(*stream), std::move(cells), sample_rate, channels);
}

BinauralEngine BinauralEngine::detached(const BeatProfile& profile, float sample_rate,
                                        std::uint16_t channels) {
  return BinauralEngine(std::nullopt, std::make_shared<EngineCells>(profile), sample_rate,
                        channels);
}

void BinauralEngine::update_params(const BeatProfile& profile) {
  const BeatProfile held = playable(profile);
  {
    auto params = cells_->params.lock();
    *params = held;
    cells_->target_gain.set(held.volume);
  }
  wake_output(held.volume);
}

void BinauralEngine::retune(const BeatProfile& profile) {
  auto params = cells_->params.lock();
  *params = playable(profile);
}

void BinauralEngine::set_volume(float volume) {
  const float target = clamp_volume(volume);
  cells_->target_gain.set(target);
  wake_output(target);
}

void BinauralEngine::fade_in() {
  float target = 0.0f;
  {
    auto params = cells_->params.lock();
    target = params->volume;
    cells_->target_gain.set(target);
  }
  wake_output(target);
}

void BinauralEngine::fade_out() {
  cells_->target_gain.set(0.0f);
}

void BinauralEngine::wake_output(float target) {
  // Called with no cell held: reopening or keeping the device waits for a buffer in progress.
  if (target > 0.0f && stream_) stream_->wake();
}

bool BinauralEngine::output_open() const {
  return stream_ && stream_->device_open();
}

std::uint32_t BinauralEngine::buffer_frames() const {
  return stream_ ? stream_->buffer_frames() : 0;
}

std::optional<std::string> BinauralEngine::stream_failure() const {
  return stream_ ? stream_->failure() : std::nullopt;
}

audio::Fill BinauralEngine::render(std::span<float> samples) {
  return render_buffer(*cells_, samples, channels_, sample_rate_);
}

BeatProfile BinauralEngine::params() const {
  return cells_->params.get();
}
float BinauralEngine::current_gain() const {
  return cells_->current_gain.get();
}
float BinauralEngine::target_gain() const {
  return cells_->target_gain.get();
}

}  // namespace dravelin
