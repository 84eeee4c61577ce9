// The system random source on Linux: the getrandom system call.
#include "config/system_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace dravelin::config {

std::uint64_t system_random_u64() {
  unsigned char bytes[sizeof(std::uint64_t)];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // A kernel without getrandom (before 3.17) is not a supported system; a nonce
      // that is not random would silently defeat the page's policy, so stop.
      std::abort();
    }
  }
  std::uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace dravelin::config
