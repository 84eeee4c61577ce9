// The SDL2 backend of the audio output seam (audio subsystem only).
//
// Device loss arrives as SDL_AUDIODEVICEREMOVED through an event watch on an SDL thread while
// SDL keeps the device's thread running; the stream then stops rendering by itself and reports
// the loss once. The device is never closed from inside the watch.
#include <SDL2/SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

struct OutputStream::Impl {
  std::atomic<SDL_AudioDeviceID> id{0};
  std::uint16_t channels = 1;
  DataCallback on_data;
  ErrorCallback on_error;
  // Set once the device is gone: from then on the buffers are silence and no callback runs.
  std::atomic<bool> dead{false};
  bool watching = false;

  // SDL's data callback: hands whole frames to the data callback; silence once dead.
  static void SDLCALL fill(void* userdata, Uint8* bytes, int len) {
    auto* self = static_cast<Impl*>(userdata);
    std::memset(bytes, 0, static_cast<std::size_t>(len));
    if (self->dead.load(std::memory_order_acquire)) return;
    std::size_t samples = static_cast<std::size_t>(len) / sizeof(float);
    samples -= samples % self->channels;
    if (samples == 0) return;
    self->on_data(std::span<float>(reinterpret_cast<float*>(bytes), samples));
  }

  // Event watch: our output device was removed. Runs on an SDL thread.
  static int SDLCALL watch(void* userdata, SDL_Event* event) {
    auto* self = static_cast<Impl*>(userdata);
    if (event->type != SDL_AUDIODEVICEREMOVED || event->adevice.iscapture != 0) return 0;
    SDL_AudioDeviceID id = self->id.load(std::memory_order_acquire);
    if (id == 0 || event->adevice.which != id) return 0;
    if (!self->dead.exchange(true, std::memory_order_acq_rel) && self->on_error) {
      self->on_error(std::string(kDeviceGone));
    }
    return 0;
  }

  ~Impl() {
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

  SDL_AudioSpec want{};
  want.freq = static_cast<int>(config.sample_rate);
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(config.channels);
  want.samples = 0;  // SDL's default buffer size
  want.callback = &Impl::fill;
  want.userdata = impl.get();
  SDL_AudioSpec have{};

  // Watch before opening, so a loss right after the open is not missed.
  SDL_AddEventWatch(&Impl::watch, impl.get());
  impl->watching = true;
  const char* name = device.open_name() ? device.open_name()->c_str() : nullptr;
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
  if (id == 0) return std::unexpected(describe_sdl_error(SDL_GetError()));
  impl->id.store(id, std::memory_order_release);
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

}  // namespace dravelin::audio
