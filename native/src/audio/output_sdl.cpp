// The SDL2 backend of the audio output seam (audio subsystem only).
//
// Device loss arrives as SDL_AUDIODEVICEREMOVED through an event watch on an SDL thread while
// SDL keeps the device's thread running; the stream then stops rendering by itself and reports
// the loss once. The device is never closed from inside the watch.
//
// SDL2 keeps a paused device's thread writing silence to the sound server, so pausing would
// leave the server's stream running (never corked) and the hardware awake. A stream at rest
// therefore closes its device, from a thread of its own since closing joins the output thread,
// and opens it again on the owner's wake().
#include <SDL2/SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "audio/output.h"

namespace dravelin::audio {
namespace {

// SDL's queries are not all thread-safe; every query and the start-up go through this lock.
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

std::optional<OutputDevice> default_output_device() {
  std::lock_guard guard(g_sdl_mutex);
  if (!ensure_audio_locked()) return std::nullopt;
  // Refreshes SDL's device list, which the name and spec queries below read.
  int count = SDL_GetNumAudioDevices(0);

  char* raw_name = nullptr;
  SDL_AudioSpec spec{};
  if (SDL_GetDefaultAudioInfo(&raw_name, &spec, 0) == 0) {
    std::optional<std::string> open_name;
    std::expected<std::string, std::string> name =
        std::unexpected(std::string("the device reports no name"));
    if (raw_name != nullptr) {
      open_name = raw_name;
      name = std::string(raw_name);
      SDL_free(raw_name);
    }
    return OutputDevice(std::move(open_name), std::move(name), config_from_spec(spec));
  }
  std::string default_info_error = SDL_GetError();
  if (count <= 0) return std::nullopt;

  // The driver cannot name its default device; with a single device that one is it,
  // otherwise SDL's default (no name) is opened.
  if (count == 1) {
    const char* listed = SDL_GetAudioDeviceName(0, 0);
    std::optional<std::string> open_name;
    std::expected<std::string, std::string> name =
        std::unexpected(backend_error(default_info_error));
    if (listed != nullptr) {
      open_name = listed;
      name = std::string(listed);
    }
    SDL_AudioSpec listed_spec{};
    std::expected<OutputConfig, std::string> config = sdl_fallback_config();
    if (SDL_GetAudioDeviceSpec(0, 0, &listed_spec) == 0 && listed_spec.freq > 0) {
      config = config_from_spec(listed_spec);
    }
    return OutputDevice(std::move(open_name), std::move(name), std::move(config));
  }
  return OutputDevice(std::nullopt, std::unexpected(backend_error(default_info_error)),
                      sdl_fallback_config());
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
  // Set once the device is gone: from then on the buffers are silence and no callback runs.
  std::atomic<bool> dead{false};
  bool watching = false;

  // What reopening needs: the device's name and the SDL_AudioSpec asked for.
  std::optional<std::string> open_name;
  SDL_AudioSpec want{};
  std::atomic<std::uint32_t> frames_per_buffer{0};

  // Release at rest. The callback notes the wake epoch it started from and, once it has been
  // at rest long enough, posts that epoch to `release_request`; the releaser thread closes the
  // device only if no wake() has bumped the epoch since. wake() and the releaser serialise on
  // `control`, so a wake either comes before the check (no release) or after the close
  // (reopens).
  std::mutex control;
  bool released = false;                          // under control
  std::atomic<std::uint32_t> wake_epoch{1};       // bumped by wake(), under control
  std::atomic<std::uint32_t> release_request{0};  // 0: none
  std::atomic<bool> stopping{false};
  std::thread releaser;
  // Output-thread only.
  std::uint64_t rest_frames = 0;
  std::uint32_t requested_epoch = 0;
  std::uint64_t release_after_frames = 0;

  // SDL's data callback: hands whole frames to the data callback; silence once dead.
  static void SDLCALL fill(void* userdata, Uint8* bytes, int len) {
    auto* self = static_cast<Impl*>(userdata);
    std::memset(bytes, 0, static_cast<std::size_t>(len));
    if (self->dead.load(std::memory_order_acquire)) return;
    std::size_t samples = static_cast<std::size_t>(len) / sizeof(float);
    samples -= samples % self->channels;
    if (samples == 0) return;
    // Read before the callback looks at its source: a wake after this read bumps the epoch.
    const std::uint32_t epoch = self->wake_epoch.load(std::memory_order_seq_cst);
    const Fill fill = self->on_data(std::span<float>(reinterpret_cast<float*>(bytes), samples));
    if (fill == Fill::kSound) {
      self->rest_frames = 0;
      return;
    }
    self->rest_frames += samples / self->channels;
    if (self->rest_frames >= self->release_after_frames && self->requested_epoch != epoch) {
      self->requested_epoch = epoch;
      self->release_request.store(epoch, std::memory_order_seq_cst);
      self->release_request.notify_one();
    }
  }

  // Event watch: our output device was removed. Runs on an SDL thread.
  static int SDLCALL watch(void* userdata, SDL_Event* event) {
    auto* self = static_cast<Impl*>(userdata);
    if (event->type != SDL_AUDIODEVICEREMOVED || event->adevice.iscapture != 0) return 0;
    SDL_AudioDeviceID id = self->id.load(std::memory_order_acquire);
    if (id == 0 || event->adevice.which != id) return 0;
    self->report_dead(std::string(kDeviceGone));
    return 0;
  }

  void report_dead(const std::string& description) {
    if (!dead.exchange(true, std::memory_order_acq_rel) && on_error) on_error(description);
  }

  // Opens the device as asked at build time (paused). Caller holds g_sdl_mutex.
  std::expected<void, std::string> open_locked() {
    SDL_AudioSpec have{};
    const char* name = open_name ? open_name->c_str() : nullptr;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
    if (device == 0) return std::unexpected(describe_sdl_error(SDL_GetError()));
    frames_per_buffer.store(have.samples);
    rest_frames = 0;
    id.store(device, std::memory_order_release);
    return {};
  }

  // The releaser thread: waits for a release request and closes the device if no wake came
  // in between. Never runs on the output thread, which closing the device joins.
  void release_loop() {
    for (;;) {
      release_request.wait(0, std::memory_order_seq_cst);
      if (stopping.load()) return;
      const std::uint32_t epoch = release_request.exchange(0, std::memory_order_seq_cst);
      std::lock_guard guard(control);
      if (released || dead.load() || epoch != wake_epoch.load()) continue;
      SDL_AudioDeviceID device = id.exchange(0);
      if (device == 0) continue;
      std::lock_guard sdl(g_sdl_mutex);
      SDL_CloseAudioDevice(device);
      released = true;
    }
  }

  ~Impl() {
    if (releaser.joinable()) {
      stopping.store(true);
      release_request.store(~0u);
      release_request.notify_one();
      releaser.join();
    }
    // The watch goes first: SDL_DelEventWatch waits for a watch in progress, so none runs
    // after this, and closing the device below joins its thread.
    if (watching) SDL_DelEventWatch(&Impl::watch, this);
    if (SDL_AudioDeviceID device = id.load(); device != 0) SDL_CloseAudioDevice(device);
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
  std::lock_guard guard(g_sdl_mutex);
  if (!ensure_audio_locked()) return std::unexpected(describe_sdl_error(SDL_GetError()));
  if (config.sample_rate == 0 || config.sample_rate > 0x7fffffff || config.channels == 0 ||
      config.channels > 255) {
    return std::unexpected(
        std::string("The requested stream configuration is not supported by the device."));
  }
  auto impl = std::make_unique<Impl>();
  impl->channels = config.channels;
  impl->on_data = std::move(on_data);
  impl->on_error = std::move(on_error);
  impl->open_name = device.open_name();
  impl->release_after_frames =
      static_cast<std::uint64_t>(kReleaseAfterSeconds * static_cast<double>(config.sample_rate));

  SDL_AudioSpec& want = impl->want;
  want.freq = static_cast<int>(config.sample_rate);
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(config.channels);
  want.samples = buffer_frames_for(config.sample_rate);
  want.callback = &Impl::fill;
  want.userdata = impl.get();

  // Watch before opening, so a loss right after the open is not missed.
  SDL_AddEventWatch(&Impl::watch, impl.get());
  impl->watching = true;
  if (auto opened = impl->open_locked(); !opened) return std::unexpected(opened.error());
  Impl* raw = impl.get();
  impl->releaser = std::thread([raw] { raw->release_loop(); });
  return OutputStream(std::move(impl));
}

std::expected<void, std::string> OutputStream::play() {
  SDL_AudioDeviceID id = impl_->id.load();
  SDL_PauseAudioDevice(id, 0);
  if (impl_->dead.load() || SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED) {
    return std::unexpected(
        std::string("the device associated with the stream is no longer available"));
  }
  return {};
}

void OutputStream::wake() {
  Impl& impl = *impl_;
  std::lock_guard guard(impl.control);
  impl.wake_epoch.fetch_add(1, std::memory_order_seq_cst);
  if (!impl.released || impl.dead.load()) return;
  std::expected<void, std::string> opened;
  {
    std::lock_guard sdl(g_sdl_mutex);
    opened = impl.open_locked();
  }
  if (!opened) {
    impl.report_dead(opened.error());
    return;
  }
  impl.released = false;
  SDL_PauseAudioDevice(impl.id.load(), 0);
}

bool OutputStream::device_open() const {
  return impl_->id.load() != 0;
}

std::uint32_t OutputStream::buffer_frames() const {
  return impl_->frames_per_buffer.load();
}

}  // namespace dravelin::audio
