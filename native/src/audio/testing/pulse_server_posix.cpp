// The private PulseAudio server of the functional tests, and its child processes.
#include "audio/testing/pulse_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace dravelin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::optional<fs::path>& out) {
  pid_ = ::fork();
  if (pid_ != 0) return;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (out) {
    FILE* f = std::fopen(out->c_str(), "wb");
    if (f != nullptr) ::dup2(::fileno(f), STDOUT_FILENO);
  }
  if (FILE* null = std::fopen("/dev/null", "wb"); null != nullptr) {
    ::dup2(::fileno(null), STDERR_FILENO);
    if (!out) ::dup2(::fileno(null), STDOUT_FILENO);
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  kill();
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int ChildProcess::wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_quietly(std::vector<std::string> argv) {
  return ChildProcess(std::move(argv)).wait();
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<float> read_samples(const fs::path& path, std::uintmax_t from) {
  const std::string bytes = read_bytes(path);
  if (from >= bytes.size()) return {};
  std::vector<float> samples((bytes.size() - from) / sizeof(float));
  std::memcpy(samples.data(), bytes.data() + from, samples.size() * sizeof(float));
  return samples;
}

PulseServer::PulseServer(const fs::path& dir) : dir_(dir), socket_((dir / "native").string()) {
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "run");
  fs::permissions(dir_ / "run", fs::perms::owner_all);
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
  server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "pulseaudio", "--daemonize=no", "-n", "--system=false", "--disallow-exit",
      "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
      "--load=module-null-sink sink_name=" + std::string(kSink) +
          " rate=48000 channels=2 format=float32le"});
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(100ms);
    if (fs::exists(socket_) && run_quietly({"pactl", "info"}) == 0) return true;
  }
  return false;
}

void PulseServer::kill() {
  if (server_) server_->kill();
  server_.reset();
  // A killed server leaves its socket behind; a new one replaces it.
  std::error_code ignored;
  fs::remove(socket_, ignored);
}

bool PulseServer::unplug() {
  return run_quietly({"pactl", "unload-module", "module-null-sink"}) == 0;
}

bool PulseServer::add_sink(const std::string& name) {
  return run_quietly({"pactl", "load-module", "module-null-sink", "sink_name=" + name,
                      "format=float32le", "rate=48000", "channels=2"}) == 0;
}

bool PulseServer::set_default_sink(const std::string& name) {
  return run_quietly({"pactl", "set-default-sink", name}) == 0;
}

std::size_t PulseServer::streams() const {
  const fs::path out = dir_ / ("inputs_" + std::to_string(::getpid()) + ".txt");
  ChildProcess({"pactl", "list", "short", "sink-inputs"}, out).wait();
  const std::string text = read_bytes(out);
  fs::remove(out);
  std::size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

std::unique_ptr<ChildProcess> PulseServer::record_monitor(const fs::path& file,
                                                          const std::string& sink) const {
  // A file left by an earlier recording would pass for this one's first samples.
  std::error_code ignored;
  fs::remove(file, ignored);
  auto recorder = std::make_unique<ChildProcess>(
      std::vector<std::string>{"parec", "--raw", "--format=float32le", "--rate=48000",
                               "--channels=2", "--latency-msec=20",
                               "--device=" + sink + ".monitor"},
      file);
  for (int i = 0; i < 100 && (!fs::exists(file) || fs::file_size(file) == 0); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  return recorder;
}

std::optional<std::chrono::milliseconds> wait_until_heard(const fs::path& file, std::uintmax_t from,
                                                          std::chrono::milliseconds timeout,
                                                          double rms) {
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
    at += i * sizeof(float);
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

}  // namespace dravelin::testing
