// Test support: a private PulseAudio server whose only sink is a null sink, recorded from its
// monitor with parec, that a test can kill and start again as a crashing sound server would.
// Everything it points at stays inside one scratch folder. Test-only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/child_process.h"

namespace dravelin::testing {

// The f32 samples of a raw recording from byte `from` on (whole samples only).
std::vector<float> read_samples(const std::filesystem::path& path, std::uintmax_t from = 0);

// The private server. Constructing it points this process's PulseAudio clients and SDL at it
// (environment variables); start() starts it with one null sink, kSink. Its sinks hold f32
// samples, so a recording from a monitor is what the clients played, bit for bit.
class PulseServer {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr const char* kSink = "dravelin_null";

  explicit PulseServer(const std::filesystem::path& dir);
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  ~PulseServer();

  // Starts the server (again, after kill()) on the same socket, with its null sink, and waits
  // up to 10 s until it answers. Returns whether it does.
  bool start();
  // Kills the server with SIGKILL, as a crash would, and waits until it is gone.
  void kill();
  // Unloads every null sink: the output device is unplugged.
  bool unplug();
  // Adds another null sink (48 kHz stereo) named `name`.
  bool add_sink(const std::string& name);
  // Makes `name` the server's default sink, as a person choosing another output does.
  bool set_default_sink(const std::string& name);
  // The number of playback streams the server has from its clients.
  std::size_t streams() const;
  // Records the monitor of `sink` into `file` (raw f32, 48 kHz, stereo) until the returned
  // process is dropped or the server ends; returns once parec delivers (or after 10 s).
  std::unique_ptr<Child> record_monitor(const std::filesystem::path& file,
                                        const std::string& sink = kSink) const;

 private:
  std::filesystem::path dir_;
  std::string socket_;
  std::unique_ptr<Child> server_;
};

// Waits, polling every 10 ms for up to `timeout`, until the recording in `file` holds a 10 ms
// window whose RMS (both channels) passes `rms` at or after byte `from`. Returns the time that
// took, or nothing.
std::optional<std::chrono::milliseconds> wait_until_heard(const std::filesystem::path& file,
                                                          std::uintmax_t from,
                                                          std::chrono::milliseconds timeout,
                                                          double rms = 1e-4);

}  // namespace dravelin::testing
