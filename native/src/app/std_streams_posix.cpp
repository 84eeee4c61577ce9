// POSIX backend of the standard-stream guard.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/std_streams.h"

namespace dravelin::app {

std::expected<void, std::string> guard_standard_streams() {
  // In ascending order: with the lower ones open, the lowest free number is the one closed.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (opened != fd) {
      const bool moved = ::dup2(opened, fd) == fd;
      const int err = errno;
      ::close(opened);
      if (!moved) return std::unexpected(std::string(std::strerror(err)));
    }
  }
  return {};
}

}  // namespace dravelin::app
