// POSIX backend of the exit signals: the handler gives each of them back its default action and
// writes the signal's number to a pipe; a thread waiting on the pipe does the work and then ends
// the process by the signal itself.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/exit_signals.h"

namespace dravelin::app {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_wake_fd = -1;  // the pipe's writing end, set before any handler is installed
pid_t g_pid = -1;    // this process: a child between its fork and its exec shares the pipe

void on_signal(int sig) {
  if (::getpid() != g_pid) return;
  const int saved = errno;
  // Only the first request runs the work before the end: should that work hang (a log write
  // into a pipe nobody reads), the next SIGTERM, SIGINT or SIGHUP ends the process at once.
  // sigaction is async-signal-safe.
  for (const int other : kSignals) {
    struct sigaction current {};
    if (::sigaction(other, nullptr, &current) == 0 && current.sa_handler == on_signal) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      ::sigaction(other, &dfl, nullptr);
    }
  }
  const auto byte = static_cast<unsigned char>(sig);
  (void)!::write(g_wake_fd, &byte, 1);
  errno = saved;
}

[[noreturn]] void end_by(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);  // not reached: the default action of each of these ends the process
}

}  // namespace

std::expected<void, std::string> on_exit_signals(std::function<void()> before_exit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  g_wake_fd = fds[1];
  g_pid = ::getpid();
  std::thread([read_fd = fds[0], before_exit = std::move(before_exit)] {
    unsigned char sig = 0;
    ssize_t got;
    do {
      got = ::read(read_fd, &sig, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) {
      before_exit();
      end_by(sig);
    }
  }).detach();

  for (const int sig : kSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    // Two requests at once: the second waits for the first's handler, then finds the default.
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    if (::sigaction(sig, &action, nullptr) != 0) {
      return std::unexpected(std::string(std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace dravelin::app
