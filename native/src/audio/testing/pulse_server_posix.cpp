// The private PulseAudio server of the functional tests.
#include "audio/testing/pulse_server.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "common/testing/wait.h"

namespace dravelin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<float> read_samples(const fs::path& path, std::uintmax_t from) {
  const std::string bytes = read_file(path);
  // An offset at or past the end gives an empty result, and the early return also keeps the
  // unsigned subtraction below from wrapping round.
  if (from >= bytes.size()) return {};
  // The division drops a sample still being written: 10 bytes from offset 0 give 2 floats, and the
  // last 2 bytes are left out.
  std::vector<float> samples((bytes.size() - from) / sizeof(float));
  std::memcpy(samples.data(), bytes.data() + from, samples.size() * sizeof(float));
  return samples;
}

// The environment changes below hold for the whole process and the destructor does not undo them,
// so construct this before anything in the process opens PulseAudio or SDL audio.
PulseServer::PulseServer(const fs::path& dir) : dir_(dir), socket_((dir / "native").string()) {
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "run");
  fs::permissions(dir_ / "run", fs::perms::owner_all);
  // With autospawn off, a client that finds no server fails instead of launching a daemon of its
  // own. The temporary stream closes at the end of the statement, so the file is complete before
  // any client reads it.
  std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
  // Everything the server and its clients look at stays inside the scratch folder.
  ::setenv("HOME", (dir_ / "home").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir_ / "home").c_str(), 1);
  ::setenv("PULSE_RUNTIME_PATH", (dir_ / "run").c_str(), 1);
  ::setenv("PULSE_STATE_PATH", (dir_ / "home").c_str(), 1);
  ::setenv("PULSE_CLIENTCONFIG", (dir_ / "client.conf").c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
}

PulseServer::~PulseServer() {
  server_.reset();
}

bool PulseServer::start() {
  // With -n the default startup script is skipped, so only the modules loaded here exist; the idle
  // time of -1 keeps the server up while no client is connected.
  server_ = std::make_unique<Child>(
      std::vector<std::string>{
          "pulseaudio", "--daemonize=no", "-n", "--system=false", "--disallow-exit",
          "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
          "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
          "--load=module-null-sink sink_name=" + std::string(kSink) +
              " rate=48000 channels=2 format=float32le"},
      std::map<std::string, std::string>{}, "/dev/null", "/dev/null");
  // The socket file alone does not prove that the server answers, so pactl must also get a reply.
  // Checking the file first avoids running pactl while there is nothing to connect to.
  return wait_until([&] { return fs::exists(socket_) && run({"pactl", "info"}).code == 0; }, 10s);
}

void PulseServer::kill() {
  if (server_) server_->kill();
  server_.reset();
  // A killed server leaves its socket behind; a new one replaces it.
  std::error_code ignored;
  // Were the old socket left, the file check in start() would pass before the new server had made
  // its own. The error code overload keeps a missing socket from throwing.
  fs::remove(socket_, ignored);
}

bool PulseServer::unplug() {
  // Unloading by module name rather than by index takes the sinks from add_sink() along with
  // kSink.
  return run({"pactl", "unload-module", "module-null-sink"}).code == 0;
}

bool PulseServer::add_sink(const std::string& name) {
  return run({"pactl", "load-module", "module-null-sink", "sink_name=" + name, "format=float32le",
              "rate=48000", "channels=2"})
             .code == 0;
}

bool PulseServer::set_default_sink(const std::string& name) {
  return run({"pactl", "set-default-sink", name}).code == 0;
}

std::size_t PulseServer::streams() const {
  const std::string text = run({"pactl", "list", "short", "sink-inputs"}).out;
  if (text.empty()) return 0;
  // Lines are newlines plus one, which relies on run() giving the output without its final
  // newline: two streams joined by one newline count as 2. Empty output has to return earlier, or
  // it would count as 1.
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

std::unique_ptr<Child> PulseServer::record_monitor(const fs::path& file,
                                                   const std::string& sink) const {
  // A file left by an earlier recording would pass for this one's first samples.
  std::error_code ignored;
  fs::remove(file, ignored);
  auto recorder = std::make_unique<Child>(
      std::vector<std::string>{"parec", "--raw", "--format=float32le", "--rate=48000",
                               "--channels=2", "--latency-msec=20",
                               "--device=" + sink + ".monitor"},
      std::map<std::string, std::string>{}, file, "/dev/null");
  // The result of the wait is dropped, so after a timeout the caller still gets the recorder and
  // must check the file itself. The existence check comes first because file_size throws on a
  // missing file.
  wait_until([&] { return fs::exists(file) && fs::file_size(file) > 0; }, 10s);
  return recorder;
}

std::optional<std::chrono::milliseconds> wait_until_heard(const fs::path& file, std::uintmax_t from,
                                                          std::chrono::milliseconds timeout,
                                                          double rms) {
  // 48000 / 100 * 2 = 960 samples, or 3840 bytes. Rounding `from` down to a multiple of that, such
  // as 5000 to 3840, keeps each read on a whole sample and on the first channel.
  constexpr std::size_t kWindow = PulseServer::kRate / 100 * PulseServer::kChannels;
  const auto start = std::chrono::steady_clock::now();
  // Whole windows only: the next read starts where the last whole window ended.
  std::uintmax_t at = from - from % (kWindow * sizeof(float));
  while (std::chrono::steady_clock::now() - start < timeout) {
    const std::vector<float> samples = read_samples(file, at);
    std::size_t i = 0;
    for (; i + kWindow <= samples.size(); i += kWindow) {
      double sum = 0.0;
      for (std::size_t j = i; j < i + kWindow; ++j) sum += double(samples[j]) * samples[j];
      if (std::sqrt(sum / kWindow) > rms) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
      }
    }
    // Only the windows already judged are skipped: of 2000 samples read, i stops at 1920, and the
    // other 80 are read again once more have arrived.
    at += i * sizeof(float);
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

}  // namespace dravelin::testing
