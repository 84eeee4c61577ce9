// The audio output seam: the default output device, its configuration and a running f32 output
// stream. One backend file implements it (SDL2 on every platform we build); nothing here names
// the backend, so core code can include this header freely.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dravelin::audio {

// Sample formats a device can report as its own.
enum class SampleFormat : std::uint8_t { I8, U8, I16, U16, I32, F32 };

// The format's short name: "I8", "U8", "I16", "U16", "I32", "F32". Thread: any.
std::string_view sample_format_name(SampleFormat format);

// A device's default output configuration.
struct OutputConfig {
  std::uint32_t sample_rate = 0;  // hertz, never 0 in a configuration handed out
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;
};

// The device-loss description: the text of a stream error after an unplugged device, and of
// a configuration or build request on a device that has gone.
inline constexpr std::string_view kDeviceGone =
    "The requested device is no longer available. For example, it has been unplugged.";

// The default output device as found at one moment. A plain value: holding one opens nothing,
// so "releasing" it is just dropping it.
class OutputDevice {
 public:
  // For the backend: the result of reading its name, and the result of reading its default
  // configuration.
  OutputDevice(std::expected<std::string, std::string> name,
               std::expected<OutputConfig, std::string> config)
      : name_(std::move(name)), config_(std::move(config)) {}

  // The device's name, or the reason it cannot be read. Thread: any.
  const std::expected<std::string, std::string>& name() const { return name_; }
  // Its default configuration (rate above 0, at least one channel), or the output library's
  // description of why there is none. Thread: any.
  const std::expected<OutputConfig, std::string>& default_config() const { return config_; }

 private:
  std::expected<std::string, std::string> name_;
  std::expected<OutputConfig, std::string> config_;
};

// Name of the audio host (driver) in use, e.g. "pulseaudio", or "none" when the audio
// subsystem cannot start. Starts the subsystem on first use. Thread: any (serialised inside).
std::string host_name();

// The host's default output device, or none when the host has no output device (or cannot
// start at all). Each call asks the host again, so a device plugged in later is found.
// Thread: any (serialised inside).
std::optional<OutputDevice> default_output_device();

// What a data callback says about the buffer it just filled.
enum class Fill : std::uint8_t {
  kSound,   // something to play
  kAtRest,  // silence, and every later buffer will be silence until the owner wakes the stream
};

// Fills one buffer of interleaved f32 samples (length a whole number of frames). `after_gap`
// is true for the first buffer of a device opened again by wake(): whatever played before was
// cut off (a loss) or had ended (a release), so the source should start from silence rather
// than jump back in. Runs on the stream's own thread; must not allocate, log or block on I/O.
using DataCallback = std::function<Fill(std::span<float> samples, bool after_gap)>;
// Reports that the stream cannot play (the description of the error): its device was lost, or
// could not be opened again. Runs once per outage, on an output-library thread or inside
// wake(); no data callback runs until a wake() has opened a device again.
using ErrorCallback = std::function<void(const std::string& description)>;

// A running (once played) output stream on the host's default output: where the host lets a
// stream follow its default (a sound server), the stream moves with it when the person picks
// another output. Destroying it stops the stream and waits for its thread; a lost device is
// not waited for.
//
// A stream whose data callback has been at rest for a moment releases its device by itself
// (from a thread of its own, never from the callback), so the sound server can idle and
// suspend the hardware; wake() opens it again. A lost device (unplugged, or the sound server
// gone) leaves the stream silent but alive: wake() opens the default device again, once there
// is one.
class OutputStream {
 public:
  // Opens the default output with exactly `config`'s rate and channel count (those of `device`,
  // the default as found just before) and f32 samples, a buffer of
  // about a tenth to a fifth of a second (few wake-ups of the output thread), paused. Failure:
  // the output library's description of the error. Thread: main (the owner's thread).
  static std::expected<OutputStream, std::string> build(const OutputDevice& device,
                                                        const OutputConfig& config,
                                                        DataCallback on_data,
                                                        ErrorCallback on_error);

  // Starts calling the data callback. Failure: the description of the error. Thread: owner.
  std::expected<void, std::string> play();

  // To be called after the data callback's source may have left rest: keeps a device that is
  // about to be released, or opens a released or lost one again and plays it. A device that
  // cannot be opened is reported through the error callback (once per outage) and tried again
  // at the next wake(). Never waits for a lost device to close. Call it with none of the data
  // callback's locks held: releasing the device waits for a callback in progress.
  // Thread: owner.
  void wake();

  // Whether the device is open right now (false while released at rest). Thread: any.
  bool device_open() const;

  // Why the stream cannot play, while it cannot: the description of the loss or of the last
  // failed open. None while it plays or rests normally. Thread: any.
  std::optional<std::string> failure() const;

  // Frames per buffer that the device asked for at the last open (0 before). Thread: any.
  std::uint32_t buffer_frames() const;

  OutputStream(OutputStream&&) noexcept;
  OutputStream& operator=(OutputStream&&) noexcept;
  ~OutputStream();

  struct Impl;

 private:
  explicit OutputStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Tests only: a hook every stream's releaser thread runs after it has taken a request and
// before it acts on the stop flag it took with it. The hook gets a probe that tells whether a
// stop has been asked for since. Empty: none. Thread: any, before the streams it concerns
// are built.
using ReleaserHook = std::function<void(const std::function<bool()>& stop_requested)>;
void set_releaser_hook_for_testing(ReleaserHook hook);

// Tests only: a hook a stream runs each time it has opened a device again (in wake()), before
// the device plays. The hook gets a probe that tells whether the output library already counts
// that device as lost. Empty: none. Thread: any, before the wake() it concerns.
using ReopenHook = std::function<void(const std::function<bool()>& device_lost)>;
void set_reopen_hook_for_testing(ReopenHook hook);

}  // namespace dravelin::audio
