// The diagnostic log writer and its start-up recreation.
#include "audio/diag_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "common/utf8.h"
#include "common/version.h"

namespace dravelin {
namespace {

// Set once, read without a lock.
std::atomic<const std::string*> g_diag_path{nullptr};

// Paths dropped by the test reset. A writer on another thread may still be reading one, so they
// are kept (and stay reachable) until the process ends.
std::vector<std::unique_ptr<const std::string>>& retired_paths() {
  static std::vector<std::unique_ptr<const std::string>> retired;
  return retired;
}

// Writes all of `text` to `fd`, giving up silently on any error.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes to a descriptor that may be a pipe nobody reads any more: the SIGPIPE that write raises
// there would end the program, so it is held back on this thread and discarded.
void write_without_sigpipe(int fd, std::string_view text) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  write_all(fd, text);
  if (!sigismember(&previous, SIGPIPE)) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      const timespec no_wait{};
      sigtimedwait(&pipe_only, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
}

void set_diag_log_path(std::string path) {
  const std::string* expected = nullptr;
  auto* fresh = new std::string(std::move(path));
  if (!g_diag_path.compare_exchange_strong(expected, fresh)) delete fresh;
}

}  // namespace

void write_diag_log(std::string_view message) {
  std::string line;
  line.reserve(kDiagTag.size() + message.size() + 1);
  line.append(kDiagTag).append(message).push_back('\n');
  write_to_stderr(line);

  const std::string* path = g_diag_path.load(std::memory_order_acquire);
  if (path == nullptr) return;
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, line);
  ::close(fd);
}

void write_to_stderr(std::string_view line) {
  // One write per line so lines from the main and the output thread never interleave.
  write_without_sigpipe(STDERR_FILENO, line);
}

void recreate_diag_log(const std::filesystem::path& data_dir) {
  // The header goes to the file itself; only the remembered path is the lossy text.
  const std::filesystem::path file = data_dir / kDiagLogFileName;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    write_all(fd, diag_log_header(std::chrono::system_clock::now()) + "\n");
    ::close(fd);
  }
  set_diag_log_path(utf8::repair(file.string()));
}

std::optional<std::string> diag_log_path() {
  const std::string* path = g_diag_path.load(std::memory_order_acquire);
  if (path == nullptr) return std::nullopt;
  return *path;
}

std::string diag_log_header(std::chrono::system_clock::time_point now) {
  return "=== Dravelin v" + std::string(kVersion) + " started at " + format_diag_time(now) + " ===";
}

std::string format_diag_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::size_t len = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, len);
  if (frac != 0) {
    char digits[16];
    if (frac % 1'000'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%03lld", static_cast<long long>(frac / 1'000'000));
    } else if (frac % 1'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(frac / 1'000));
    } else {
      std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(frac));
    }
    out += digits;
  }
  out += 'Z';
  return out;
}

void reset_diag_log_path_for_testing() {
  if (const std::string* old = g_diag_path.exchange(nullptr, std::memory_order_acq_rel)) {
    retired_paths().emplace_back(old);
  }
}

}  // namespace dravelin
