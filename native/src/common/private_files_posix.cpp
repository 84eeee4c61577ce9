// POSIX backend of the program's private files: a file-mode mask of 077, folders made 0700,
// a walk that tightens what is there by descriptor (never through a link), and files opened
// with O_NOFOLLOW.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ranges>
#include <vector>

#include "common/private_files.h"

namespace dravelin {
namespace {

constexpr mode_t kPrivateMask = 077;
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Deeper than this the walk stops: the program's own trees are a few levels deep.
constexpr int kMaxWalkDepth = 32;

// The mask the process started with, or -1 before restrict_new_files. Read in a child after
// fork, so a lock-free atomic.
std::atomic<int> g_startup_mask{-1};
static_assert(std::atomic<int>::is_always_lock_free);

std::string error_text(int error) {
  return std::strerror(error);
}

// The group's and others' bits of `mode` that a private entry must not have.
bool too_open(mode_t mode) {
  return (mode & kPrivateMask) != 0;
}

// Tightens the entries below the open folder `dir` (which it closes), `depth` levels down.
std::size_t tighten_below(int dir, int depth) {
  std::size_t changed = 0;
  DIR* stream = ::fdopendir(dir);
  if (stream == nullptr) {
    ::close(dir);
    return 0;
  }
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(stream)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat info {};
    if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != me) continue;
    if (S_ISDIR(info.st_mode)) {
      const int child = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      if (too_open(info.st_mode) && ::fchmod(child, info.st_mode & 07700) == 0) ++changed;
      if (depth < kMaxWalkDepth) {
        changed += tighten_below(child, depth + 1);
      } else {
        ::close(child);
      }
    } else if (S_ISREG(info.st_mode) && too_open(info.st_mode)) {
      // Never through a link: one swapped in since the stat above is refused, not followed.
      if (::fchmodat(dir, name, info.st_mode & 07700, AT_SYMLINK_NOFOLLOW) == 0) ++changed;
    }
  }
  ::closedir(stream);
  return changed;
}

// Opens `path` for writing without following a link; on success `info` describes the file.
int open_no_follow(const char* path, int flags, struct stat& info) {
  // O_NONBLOCK: a FIFO planted at the name must not hang the open.
  const int fd = ::open(path, flags | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool is_own_plain_file(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

}  // namespace

void restrict_new_files() {
  const mode_t previous = ::umask(kPrivateMask);
  int expected = -1;
  g_startup_mask.compare_exchange_strong(expected, static_cast<int>(previous));
}

void restore_startup_file_mask() {
  const int mask = g_startup_mask.load(std::memory_order_relaxed);
  if (mask >= 0) ::umask(static_cast<mode_t>(mask));
}

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = dir; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) break;
    if (errno != ENOENT) return std::unexpected(error_text(errno));
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (const auto& folder : std::views::reverse(missing)) {  // outermost first
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return std::unexpected(error_text(errno));
    }
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return std::unexpected(error_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(error_text(ENOTDIR));
  return {};
}

std::size_t tighten_private_tree(const std::filesystem::path& root) {
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  std::size_t changed = 0;
  struct stat info {};
  if (::fstat(dir, &info) != 0 || info.st_uid != ::geteuid()) {
    ::close(dir);
    return 0;
  }
  if (too_open(info.st_mode) && ::fchmod(dir, info.st_mode & 07700) == 0) ++changed;
  return changed + tighten_below(dir, 1);
}

bool tighten_private_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || !too_open(info.st_mode)) {
    return false;
  }
  return ::fchmodat(AT_FDCWD, path.c_str(), info.st_mode & 07700, AT_SYMLINK_NOFOLLOW) == 0;
}

std::expected<PrivateFile, std::string> PrivateFile::open(const std::filesystem::path& path,
                                                          Mode mode) {
  const int flags = O_CREAT | (mode == Mode::kAppend ? O_APPEND : 0);
  struct stat info {};
  int fd = open_no_follow(path.c_str(), flags, info);
  if (fd >= 0 && is_own_plain_file(info)) {
    // A file left by an older version may still be readable by others.
    if (too_open(info.st_mode)) ::fchmod(fd, info.st_mode & 07700);
    if (mode == Mode::kTruncate && ::ftruncate(fd, 0) != 0) {
      const int saved = errno;
      ::close(fd);
      return std::unexpected(error_text(saved));
    }
    return PrivateFile(fd, false);
  }
  // ELOOP: a symbolic link; ENXIO: a FIFO without a reader; an open descriptor: a file that is
  // not ours alone. Anything else (no folder, no permission) is a plain failure.
  const int why = fd >= 0 ? 0 : errno;
  if (fd >= 0) ::close(fd);
  if (why != 0 && why != ELOOP && why != ENXIO) return std::unexpected(error_text(why));
  // Removing the name never touches what a link points at, nor another name of the file.
  if (::unlink(path.c_str()) != 0) return std::unexpected(error_text(errno));
  fd = open_no_follow(path.c_str(), O_CREAT | O_EXCL | (flags & O_APPEND), info);
  if (fd < 0) return std::unexpected(error_text(errno));
  return PrivateFile(fd, true);
}

void PrivateFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::expected<void, std::string> PrivateFile::write(std::string_view text) {
  if (handle_ < 0) return std::unexpected(error_text(EBADF));
  while (!text.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(error_text(n < 0 ? errno : EIO));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::uint64_t PrivateFile::size() const {
  struct stat info {};
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

void PrivateFile::lock() {
  if (handle_ < 0) return;
  while (::flock(static_cast<int>(handle_), LOCK_EX) != 0 && errno == EINTR) {
  }
}

std::expected<void, std::string> PrivateFile::truncate() {
  if (handle_ < 0) return std::unexpected(error_text(EBADF));
  if (::ftruncate(static_cast<int>(handle_), 0) != 0) return std::unexpected(error_text(errno));
  return {};
}

}  // namespace dravelin
