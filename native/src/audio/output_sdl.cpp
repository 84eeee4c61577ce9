// The SDL2 backend of the audio output seam (audio subsystem only).
//
// Every stream opens SDL's default device (no name). Through PulseAudio that is a stream
// connected to no sink in particular, which the server moves whenever the person picks another
// default output; a stream opened on a named sink would be pinned to it (SDL then connects with
// PA_STREAM_DONT_MOVE). It also survives a restarted server: SDL's device list comes from its
// first connection to the sound server and is never refreshed once that server has gone (a
// device's number in it may name another device on a restarted server), while the default is
// resolved afresh by the server at each open.
//
// Device loss arrives as SDL_AUDIODEVICEREMOVED through an event watch on an SDL thread while
// SDL keeps the device's thread running; the stream then stops rendering by itself and reports
// the loss once. The device is never closed from inside the watch.
//
// SDL2 keeps a paused device's thread writing silence to the sound server, so pausing would
// leave the server's stream running (never corked) and the hardware awake. A stream at rest
// therefore closes its device, from a thread of its own since closing joins the output thread,
// and opens it again on the owner's wake().
//
// A lost device (the sound server went away, or the sink did) is not the end of the stream: the
// next wake() opens a device again, and the sound rises from silence there rather than
// starting at the gain it had when it was cut off.
//
// SDL2 documents none of its device calls as safe from several threads, and its close writes
// the table of open devices that an open (under SDL's own lock) also writes: every SDL call
// here, closes included, holds g_sdl_mutex. Closing a device joins its thread, which SDL lets
// sleep for a buffer and then two more "to drain": about half a second. A lost device has
// nothing left to drain, so it is closed by a process-wide closer thread and its owner does not
// wait for it.
#include <SDL2/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "audio/output.h"

namespace dravelin::audio {
namespace {

// Every SDL call goes through this lock: the start-up, each query, open, pause and close, and
// the event watches.
std::mutex g_sdl_mutex;
bool g_sdl_ready = false;

// Starts SDL's audio subsystem once it can (a failed start is tried again on the next call,
// so a sound server that comes up later is found). Caller holds g_sdl_mutex.
bool ensure_audio_locked() {
  if (g_sdl_ready) return true;
  // SDL would otherwise turn SIGINT/SIGTERM into events that nobody reads here.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Dravelin");
  g_sdl_ready = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  return g_sdl_ready;
}

// Closes devices whose sound no longer matters (lost ones), one after the other, on a thread
// of its own. Each device must be paused first, so that no data callback runs into a stream
// that may be gone by the time the device is closed. At process exit (a normal return from
// main; the program itself ends with _Exit) the closes still queued are finished first, so no
// close is cut off halfway through SDL.
class DeviceCloser {
 public:
  // Thread: any.
  static void close_later(SDL_AudioDeviceID device) {
    DeviceCloser& closer = instance();
    std::lock_guard guard(closer.mutex_);
    closer.queue_.push_back(device);
    if (!closer.thread_.joinable()) closer.thread_ = std::thread([&closer] { closer.run(); });
    closer.queued_.notify_one();
  }

  DeviceCloser() = default;
  DeviceCloser(const DeviceCloser&) = delete;
  DeviceCloser& operator=(const DeviceCloser&) = delete;
  ~DeviceCloser() {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    queued_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static DeviceCloser& instance() {
    static DeviceCloser closer;
    return closer;
  }

  void run() {
    for (;;) {
      SDL_AudioDeviceID device = 0;
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        device = queue_.back();
        queue_.pop_back();
      }
      std::lock_guard sdl(g_sdl_mutex);
      SDL_CloseAudioDevice(device);
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::vector<SDL_AudioDeviceID> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Test hook run by every releaser between taking a request and acting on the stop flag.
std::mutex g_releaser_hook_mutex;
ReleaserHook g_releaser_hook;

ReleaserHook releaser_hook() {
  std::lock_guard guard(g_releaser_hook_mutex);
  return g_releaser_hook;
}

ReopenHook g_reopen_hook;

ReopenHook reopen_hook() {
  std::lock_guard guard(g_releaser_hook_mutex);
  return g_reopen_hook;
}

std::string backend_error(std::string_view text) {
  return "A backend-specific error has occurred: " + std::string(text);
}

// SDL's error text as the output seam's description of it, copied at once after the call.
std::string describe_sdl_error(const char* raw) {
  std::string_view text = raw != nullptr ? raw : "";
  struct Row {
    std::string_view needle;
    std::string_view description;
  };
  static constexpr Row kRows[] = {
      {"No such device", kDeviceGone},
      {"Too many open audio devices", "Adding a new stream ID would cause an overflow"},
      {"Unsupported number of audio channels",
       "The requested stream configuration is not supported by the device."},
      {"Unsupported audio format",
       "The requested stream configuration is not supported by the device."},
      {"is invalid", "The requested device does not support this capability (invalid argument)"},
  };
  for (const Row& row : kRows) {
    if (text.find(row.needle) != std::string_view::npos) return std::string(row.description);
  }
  return backend_error(text);
}

SampleFormat format_from_sdl(SDL_AudioFormat format) {
  switch (format) {
    case AUDIO_S8:
      return SampleFormat::I8;
    case AUDIO_U8:
      return SampleFormat::U8;
    case AUDIO_S16LSB:
    case AUDIO_S16MSB:
      return SampleFormat::I16;
    case AUDIO_U16LSB:
    case AUDIO_U16MSB:
      return SampleFormat::U16;
    case AUDIO_S32LSB:
    case AUDIO_S32MSB:
      return SampleFormat::I32;
    default:
      return SampleFormat::F32;
  }
}

std::expected<OutputConfig, std::string> config_from_spec(const SDL_AudioSpec& spec) {
  // Some servers (PipeWire) report a rate of 0: no stream can be built from that.
  if (spec.freq <= 0) return std::unexpected(backend_error("the device reports no sample rate"));
  if (spec.channels == 0) return std::unexpected(backend_error("the device reports no channels"));
  return OutputConfig{static_cast<std::uint32_t>(spec.freq), spec.channels,
                      format_from_sdl(spec.format)};
}

// SDL's own choice for a driver that cannot tell its device's format (disk, dummy): the
// SDL_AUDIO_FREQUENCY and SDL_AUDIO_CHANNELS variables, else 22050 Hz stereo, as SDL itself
// opens such a device when asked for its defaults.
OutputConfig sdl_fallback_config() {
  OutputConfig config{22050, 2, SampleFormat::F32};
  if (const char* rate = std::getenv("SDL_AUDIO_FREQUENCY"); rate != nullptr && std::atoi(rate) > 0)
    config.sample_rate = static_cast<std::uint32_t>(std::atoi(rate));
  if (const char* ch = std::getenv("SDL_AUDIO_CHANNELS");
      ch != nullptr && std::atoi(ch) > 0 && std::atoi(ch) <= 8)
    config.channels = static_cast<std::uint16_t>(std::atoi(ch));
  return config;
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::F32:
      return "F32";
  }
  return "F32";
}

std::string host_name() {
  std::lock_guard guard(g_sdl_mutex);
  if (!ensure_audio_locked()) return "none";
  const char* name = SDL_GetCurrentAudioDriver();
  return name != nullptr ? name : "none";
}

namespace {

// The default output device as SDL sees it now. Caller holds g_sdl_mutex with the subsystem
// started.
std::optional<OutputDevice> default_output_device_locked() {
  // Refreshes SDL's device list, which the name and spec queries below read.
  int count = SDL_GetNumAudioDevices(0);

  char* raw_name = nullptr;
  SDL_AudioSpec spec{};
  if (SDL_GetDefaultAudioInfo(&raw_name, &spec, 0) == 0) {
    std::expected<std::string, std::string> name =
        std::unexpected(std::string("the device reports no name"));
    if (raw_name != nullptr) {
      name = std::string(raw_name);
      SDL_free(raw_name);
    }
    return OutputDevice(std::move(name), config_from_spec(spec));
  }
  std::string default_info_error = SDL_GetError();
  if (count <= 0) return std::nullopt;

  // The driver cannot name its default device; with a single device that one is it.
  if (count == 1) {
    const char* listed = SDL_GetAudioDeviceName(0, 0);
    std::expected<std::string, std::string> name =
        std::unexpected(backend_error(default_info_error));
    if (listed != nullptr) name = std::string(listed);
    SDL_AudioSpec listed_spec{};
    std::expected<OutputConfig, std::string> config = sdl_fallback_config();
    if (SDL_GetAudioDeviceSpec(0, 0, &listed_spec) == 0 && listed_spec.freq > 0) {
      config = config_from_spec(listed_spec);
    }
    return OutputDevice(std::move(name), std::move(config));
  }
  return OutputDevice(std::unexpected(backend_error(default_info_error)), sdl_fallback_config());
}

}  // namespace

std::optional<OutputDevice> default_output_device() {
  std::lock_guard guard(g_sdl_mutex);
  if (!ensure_audio_locked()) return std::nullopt;
  return default_output_device_locked();
}

void set_releaser_hook_for_testing(ReleaserHook hook) {
  std::lock_guard guard(g_releaser_hook_mutex);
  g_releaser_hook = std::move(hook);
}

void set_reopen_hook_for_testing(ReopenHook hook) {
  std::lock_guard guard(g_releaser_hook_mutex);
  g_reopen_hook = std::move(hook);
}

namespace {

// Frames per buffer for a rate: the largest power of two not above a fifth of a second. Through
// PulseAudio that is about a dozen wake-ups of the output thread per second (SDL's default of
// 4096 frames at 48 kHz woke it about three times as often), while a change of gain or pitch
// is still heard within a few tenths of a second. Closing the device drops what is queued,
// so an immediate stop does not wait for the buffer either. SDL's own SDL_AUDIO_SAMPLES, when
// set, still wins, as it does for any SDL program.
Uint16 buffer_frames_for(std::uint32_t rate) {
  if (const char* chosen = SDL_getenv("SDL_AUDIO_SAMPLES")) {
    const int frames = SDL_atoi(chosen);
    if (frames > 0 && frames <= 32768) return static_cast<Uint16>(frames);
  }
  std::uint32_t frames = 256;
  while (frames * 2 <= rate / 5 && frames * 2 <= 32768) frames *= 2;
  return static_cast<Uint16>(frames);
}

// At-rest audio rendered before the device is let go: long enough for the server to have
// played out what was queued before (the end of a fade), so releasing cuts off only silence.
constexpr double kReleaseAfterSeconds = 0.5;

}  // namespace

struct OutputStream::Impl {
  std::atomic<SDL_AudioDeviceID> id{0};
  std::uint16_t channels = 1;
  DataCallback on_data;
  ErrorCallback on_error;
  // Set once the open device is lost: from then on its buffers are silence and no data callback
  // runs. Cleared by the open that replaces it, before the new device is known to the watch.
  std::atomic<bool> lost{false};
  // Whether the current outage (a loss, or failed opens) went to on_error already: once each.
  std::atomic<bool> outage_reported{false};
  // Set by an open that replaces a device, for the first buffer of the new one.
  std::atomic<bool> after_gap{false};

  // The format asked for.
  SDL_AudioSpec want{};
  std::atomic<std::uint32_t> frames_per_buffer{0};

  // Why the stream cannot play now, if it cannot. Its own lock: get_status reads it while the
  // releaser may be closing a device under control.
  mutable std::mutex failure_mutex;
  std::optional<std::string> failure;

  // The owner's wake() and the releaser serialise on `control`, so a wake either comes before a
  // release (no release) or after the close (reopens). Taken before g_sdl_mutex.
  std::mutex control;
  bool released = false;  // under control: no device open (at rest, or after a loss)
  std::atomic<std::uint32_t> wake_epoch{1};  // bumped by wake(), under control

  // Requests to the releaser thread, taken with the stop flag under one lock and one predicate.
  // The output thread posts a release request (the wake epoch it rendered at rest from) once it
  // has been at rest long enough; a loss posts the retirement of the lost device.
  std::mutex requests;
  std::condition_variable requests_posted;
  std::uint32_t release_request = 0;  // 0: none
  bool retire_request = false;
  bool stopping = false;
  std::thread releaser;

  // Output-thread only (and the open, while no device runs).
  std::uint64_t rest_frames = 0;
  std::uint32_t requested_epoch = 0;
  std::uint64_t release_after_frames = 0;

  // SDL's data callback: hands whole frames to the data callback; silence once lost.
  static void SDLCALL fill(void* userdata, Uint8* bytes, int len) {
    auto* self = static_cast<Impl*>(userdata);
    std::memset(bytes, 0, static_cast<std::size_t>(len));
    if (self->lost.load(std::memory_order_acquire)) return;
    std::size_t samples = static_cast<std::size_t>(len) / sizeof(float);
    samples -= samples % self->channels;
    if (samples == 0) return;
    // Read before the callback looks at its source: a wake after this read bumps the epoch.
    const std::uint32_t epoch = self->wake_epoch.load(std::memory_order_seq_cst);
    const bool gap = self->after_gap.exchange(false, std::memory_order_acq_rel);
    const Fill fill =
        self->on_data(std::span<float>(reinterpret_cast<float*>(bytes), samples), gap);
    if (fill == Fill::kSound) {
      self->rest_frames = 0;
      return;
    }
    self->rest_frames += samples / self->channels;
    if (self->rest_frames >= self->release_after_frames && self->requested_epoch != epoch) {
      self->requested_epoch = epoch;
      {
        std::lock_guard guard(self->requests);
        self->release_request = epoch;
      }
      self->requests_posted.notify_one();
    }
  }

  // Event watch: a device was removed. Runs on an SDL thread (often the output thread itself),
  // so it takes no lock that a device close waits behind.
  static int SDLCALL watch(void* userdata, SDL_Event* event) {
    if (event->type != SDL_AUDIODEVICEREMOVED || event->adevice.iscapture != 0) return 0;
    static_cast<Impl*>(userdata)->mark_lost(event->adevice.which);
    return 0;
  }

  // The device `device` is gone: when it is ours and not known lost yet, rendering stops, the
  // loss is reported and the releaser retires it. Thread: any (an SDL thread, or the open).
  void mark_lost(SDL_AudioDeviceID device) {
    if (device == 0 || id.load(std::memory_order_acquire) != device) return;
    if (lost.exchange(true, std::memory_order_acq_rel)) return;
    report(std::string(kDeviceGone));
    {
      std::lock_guard guard(requests);
      retire_request = true;
    }
    requests_posted.notify_one();
  }

  // Records why the stream cannot play and reports it, once per outage. Thread: any.
  void report(const std::string& description) {
    {
      std::lock_guard guard(failure_mutex);
      failure = description;
    }
    if (!outage_reported.exchange(true) && on_error) on_error(description);
  }

  // Opens SDL's default device (paused). The first open fails when the device is gone at once;
  // an open that replaces a device starts a new outage count, so a loss at any moment from
  // here on is reported: the flags are cleared before the device's number is published to the
  // watch, and a loss before that is found by asking SDL afterwards. Caller holds g_sdl_mutex
  // (and control once the stream is built).
  std::expected<void, std::string> open_locked(bool first) {
    if (!ensure_audio_locked()) return std::unexpected(describe_sdl_error(SDL_GetError()));
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) return std::unexpected(describe_sdl_error(SDL_GetError()));
    frames_per_buffer.store(have.samples);
    rest_frames = 0;
    lost.store(false, std::memory_order_release);
    {
      std::lock_guard guard(failure_mutex);
      failure.reset();
    }
    outage_reported.store(false);
    after_gap.store(!first, std::memory_order_release);
    id.store(device, std::memory_order_release);
    // A loss before the number was published posted its event to nobody, but SDL has marked
    // the device stopped all the same.
    if (SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED) {
      if (first) {
        id.store(0, std::memory_order_release);
        SDL_PauseAudioDevice(device, 1);
        DeviceCloser::close_later(device);
        return std::unexpected(std::string(kDeviceGone));
      }
      mark_lost(device);
    }
    return {};
  }

  // Closes the device and waits for its thread. Caller holds control (or is the destructor).
  static void close_now(SDL_AudioDeviceID device) {
    std::lock_guard sdl(g_sdl_mutex);
    SDL_CloseAudioDevice(device);
  }

  // Takes a lost device out of use without waiting for it: paused (no callback into us from
  // here on), then closed by the closer thread. Caller holds control (or is the destructor).
  void retire_lost() {
    if (!lost.load()) return;
    SDL_AudioDeviceID device = id.exchange(0);
    if (device == 0) return;
    {
      std::lock_guard sdl(g_sdl_mutex);
      SDL_PauseAudioDevice(device, 1);
    }
    DeviceCloser::close_later(device);
    released = true;
  }

  // Opens a device again and plays it; a failure is reported (once per outage) and leaves the
  // stream released. Caller holds control.
  void reopen() {
    std::lock_guard sdl(g_sdl_mutex);
    if (std::expected<void, std::string> opened = open_locked(/*first=*/false); !opened) {
      report(opened.error());
      return;
    }
    released = false;
    if (const ReopenHook hook = reopen_hook()) {
      const SDL_AudioDeviceID device = id.load();
      // Runs under g_sdl_mutex, as the probe's SDL call must.
      hook([device] { return SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED; });
    }
    SDL_PauseAudioDevice(id.load(), 0);
  }

  // The releaser thread: closes the device once it has rested since the last wake, and retires
  // a lost one. Never runs on the output thread, which closing the device joins.
  void release_loop() {
    for (;;) {
      std::uint32_t epoch = 0;
      bool retire = false;
      bool stop = false;
      {
        std::unique_lock lock(requests);
        requests_posted.wait(lock,
                             [this] { return stopping || release_request != 0 || retire_request; });
        epoch = std::exchange(release_request, 0);
        retire = std::exchange(retire_request, false);
        stop = stopping;
      }
      if (const ReleaserHook hook = releaser_hook()) {
        hook([this] {
          std::lock_guard guard(requests);
          return stopping;
        });
      }
      if (stop) return;
      std::lock_guard guard(control);
      if (retire) retire_lost();
      if (epoch == 0 || released || lost.load() || epoch != wake_epoch.load()) continue;
      SDL_AudioDeviceID device = id.exchange(0);
      if (device == 0) continue;
      close_now(device);
      released = true;
    }
  }

  ~Impl() {
    if (releaser.joinable()) {
      {
        std::lock_guard guard(requests);
        stopping = true;
      }
      requests_posted.notify_one();
      releaser.join();
    }
    // The watch goes first: SDL_DelEventWatch waits for a watch in progress, so none runs
    // after this, and closing the device below joins its thread.
    {
      std::lock_guard sdl(g_sdl_mutex);
      SDL_DelEventWatch(&Impl::watch, this);
    }
    if (lost.load()) {
      retire_lost();
    } else if (SDL_AudioDeviceID device = id.exchange(0); device != 0) {
      close_now(device);
    }
  }
};

OutputStream::OutputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputStream::OutputStream(OutputStream&&) noexcept = default;
OutputStream& OutputStream::operator=(OutputStream&&) noexcept = default;
OutputStream::~OutputStream() = default;

std::expected<OutputStream, std::string> OutputStream::build(const OutputDevice& device,
                                                             const OutputConfig& config,
                                                             DataCallback on_data,
                                                             ErrorCallback on_error) {
  if (config.sample_rate == 0 || config.sample_rate > 0x7fffffff || config.channels == 0 ||
      config.channels > 255) {
    return std::unexpected(
        std::string("The requested stream configuration is not supported by the device."));
  }
  auto impl = std::make_unique<Impl>();
  impl->channels = config.channels;
  impl->on_data = std::move(on_data);
  impl->on_error = std::move(on_error);
  (void)device;  // SDL's default device is opened (see the top of the file)
  impl->release_after_frames =
      static_cast<std::uint64_t>(kReleaseAfterSeconds * static_cast<double>(config.sample_rate));

  SDL_AudioSpec& want = impl->want;
  want.freq = static_cast<int>(config.sample_rate);
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(config.channels);
  want.samples = buffer_frames_for(config.sample_rate);
  want.callback = &Impl::fill;
  want.userdata = impl.get();

  std::expected<void, std::string> opened;
  {
    // Released before a failed stream is dropped: dropping one takes this lock too. Watched
    // from before the first open, for the stream's whole life.
    std::lock_guard guard(g_sdl_mutex);
    if (ensure_audio_locked()) SDL_AddEventWatch(&Impl::watch, impl.get());
    opened = impl->open_locked(/*first=*/true);
  }
  if (!opened) return std::unexpected(opened.error());
  Impl* raw = impl.get();
  impl->releaser = std::thread([raw] { raw->release_loop(); });
  return OutputStream(std::move(impl));
}

std::expected<void, std::string> OutputStream::play() {
  const SDL_AudioDeviceID id = impl_->id.load();
  bool stopped = false;
  {
    std::lock_guard sdl(g_sdl_mutex);
    SDL_PauseAudioDevice(id, 0);
    stopped = SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED;
  }
  if (impl_->lost.load() || stopped) {
    return std::unexpected(
        std::string("the device associated with the stream is no longer available"));
  }
  return {};
}

void OutputStream::wake() {
  Impl& impl = *impl_;
  std::lock_guard guard(impl.control);
  impl.wake_epoch.fetch_add(1, std::memory_order_seq_cst);
  impl.retire_lost();
  if (impl.released) impl.reopen();
}

bool OutputStream::device_open() const {
  return impl_->id.load() != 0;
}

std::uint32_t OutputStream::buffer_frames() const {
  return impl_->frames_per_buffer.load();
}

std::optional<std::string> OutputStream::failure() const {
  std::lock_guard guard(impl_->failure_mutex);
  return impl_->failure;
}

}  // namespace dravelin::audio
