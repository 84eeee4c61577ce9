// POSIX backend of the diagnostic log's output: the program's private file for the log, a plain
// descriptor for standard error, and SIGPIPE held back on the writing thread.
#include <pthread.h>
#include <unistd.h>
#include <csignal>

#include "audio/diag_output.h"
#include "common/private_files.h"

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

}  // namespace

bool replace_file(const char* path, std::string_view text) {
  auto file = PrivateFile::open(path, PrivateFile::Mode::kTruncate);
  if (!file) return false;
  (void)file->write(text);
  return file->replaced_other();
}

bool append_to_file_capped(const char* path, std::string_view text, std::size_t cap,
                           std::string_view fresh_start) {
  auto file = PrivateFile::open(path, PrivateFile::Mode::kAppend);
  if (!file) return false;
  // The size check and the emptying go together: another writer waits for both.
  file->lock();
  if (file->size() + text.size() > cap && file->truncate()) (void)file->write(fresh_start);
  (void)file->write(text);
  return file->replaced_other();  // closing also releases the lock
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
