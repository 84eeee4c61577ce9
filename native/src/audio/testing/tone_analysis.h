// Test helper: finds the strongest sine tone in one channel of an interleaved f32 recording,
// to a small fraction of a hertz, with its peak amplitude.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace dravelin::testing {

struct Tone {
  double frequency = 0.0;  // hertz
  double amplitude = 0.0;  // peak
};

// Hann-windowed spectrum of one channel, evaluated at any frequency (a zoomed DFT).
class ChannelSpectrum {
 public:
  ChannelSpectrum(std::span<const float> interleaved, std::size_t channels, std::size_t channel,
                  double sample_rate)
      : rate_(sample_rate) {
    const std::size_t frames = interleaved.size() / channels;
    samples_.resize(frames);
    const double pi = std::acos(-1.0);
    for (std::size_t i = 0; i < frames; ++i) {
      double w =
          0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(frames - 1));
      samples_[i] = w * interleaved[i * channels + channel];
      window_sum_ += w;
    }
  }

  // Peak amplitude of a sine at `frequency` hertz.
  double amplitude_at(double frequency) const {
    const double pi = std::acos(-1.0);
    const std::complex<double> step = std::polar(1.0, -2.0 * pi * frequency / rate_);
    std::complex<double> rot = 1.0, sum = 0.0;
    for (std::size_t i = 0; i < samples_.size(); ++i) {
      sum += samples_[i] * rot;
      rot *= step;
      if ((i & 1023) == 1023) rot /= std::abs(rot);  // keep the rotator on the unit circle
    }
    return 2.0 * std::abs(sum) / window_sum_;
  }

  // The strongest tone between `low` and `high` hertz: a coarse scan, then a golden-section
  // search around the best bin.
  Tone strongest(double low, double high) const {
    const double coarse = 0.25;
    double best_f = low, best_a = -1.0;
    for (double f = low; f <= high; f += coarse) {
      if (double a = amplitude_at(f); a > best_a) best_a = a, best_f = f;
    }
    double a = best_f - coarse, b = best_f + coarse;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = amplitude_at(c), fd = amplitude_at(d);
    while (b - a > 1e-5) {
      if (fc > fd) {
        b = d, d = c, fd = fc, c = b - g * (b - a), fc = amplitude_at(c);
      } else {
        a = c, c = d, fc = fd, d = a + g * (b - a), fd = amplitude_at(d);
      }
    }
    const double f = (a + b) / 2.0;
    return Tone{f, amplitude_at(f)};
  }

 private:
  std::vector<double> samples_;
  double window_sum_ = 0.0;
  double rate_;
};

// The longest stretch of an interleaved recording without a dropout. A dropout is a run of at
// least two frames that are exactly zero in every channel: what a sound server writes while its
// client is late (a loaded machine), or a device before it is started. A tone's own zero
// crossings never fall on two frames of both ears at once.
inline std::span<const float> longest_unbroken(std::span<const float> interleaved,
                                               std::size_t channels) {
  const std::size_t frames = interleaved.size() / channels;
  const auto silent = [&](std::size_t frame) {
    for (std::size_t c = 0; c < channels; ++c) {
      if (interleaved[frame * channels + c] != 0.0f) return false;
    }
    return true;
  };
  std::size_t best_start = 0, best_length = 0, start = 0;
  const auto close_stretch = [&](std::size_t end) {
    if (end > start && end - start > best_length) best_start = start, best_length = end - start;
  };
  for (std::size_t i = 0; i < frames; ++i) {
    if (!silent(i)) continue;
    std::size_t run_end = i;
    while (run_end < frames && silent(run_end)) ++run_end;
    if (run_end - i >= 2) {
      close_stretch(i);
      start = run_end;
    }
    i = run_end;
  }
  close_stretch(frames);
  return interleaved.subspan(best_start * channels, best_length * channels);
}

}  // namespace dravelin::testing
