// POSIX backend of the diagnostic log's output: plain descriptors, and SIGPIPE held back on the
// writing thread.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include "audio/diag_output.h"

namespace dravelin {
namespace {

// Writes all of `text` to `fd`, giving up silently on any error.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_to_new_descriptor(const char* path, int flags, std::string_view text) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) return;
  write_all(fd, text);
  ::close(fd);
}

}  // namespace

void append_to_file(const char* path, std::string_view text) {
  write_to_new_descriptor(path, O_APPEND, text);
}

void replace_file(const char* path, std::string_view text) {
  write_to_new_descriptor(path, O_TRUNC, text);
}

void append_to_file_capped(const char* path, std::string_view text, std::size_t cap,
                           std::string_view fresh_start) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND, 0644);
  if (fd < 0) return;
  // The size check and the emptying go together: another writer waits for both.
  ::flock(fd, LOCK_EX);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) + text.size() > cap &&
      ::ftruncate(fd, 0) == 0) {
    write_all(fd, fresh_start);
  }
  write_all(fd, text);
  ::close(fd);  // also releases the lock
}

// Standard error may be a pipe nobody reads any more: the SIGPIPE that write raises there would
// end the program, so it is held back on this thread and discarded.
void write_standard_error(std::string_view text) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  write_all(STDERR_FILENO, text);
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

}  // namespace dravelin
