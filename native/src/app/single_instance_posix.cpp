// POSIX backend of the session lock: flock(2) on a lock file, and a Unix-domain stream socket
// beside it on which the running copy takes the requests of later starts.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/single_instance.h"
#include "common/private_files.h"

namespace dravelin::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kLockName[] = "instance.lock";
constexpr char kSocketName[] = "instance.sock";
constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kAnswer = "ok\n";
// How long the running copy waits for a request's bytes, and how long a later start waits
// for the answer on each try.
constexpr std::chrono::milliseconds kRequestWait{1000};
constexpr std::chrono::milliseconds kAnswerWait{1000};
constexpr std::chrono::milliseconds kRetryPause{50};

std::string error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Why `dir` is not a folder of `user`'s alone, looked at without following a link; nothing
// when it is.
std::optional<std::string> not_private_to(const fs::path& dir, uid_t user) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return dir.string() + ": " + error_text(errno);
  if (S_ISLNK(info.st_mode)) return dir.string() + " is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return dir.string() + " is not a folder";
  if (info.st_uid != user) {
    return dir.string() + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return dir.string() + " is open to other users (mode " + mode + ")";
  }
  return std::nullopt;
}

// The socket address of `path`; nothing when the path does not fit.
std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits until `fd` is readable or `deadline` passes; returns whether it is readable.
bool readable_by(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Asks the copy listening on `socket_path` to show its window, giving up at `deadline`. The
// error says why it could not be asked or did not answer.
std::optional<std::string> ask_to_show(const fs::path& socket_path, Clock::time_point deadline) {
  const auto address = socket_address(socket_path);
  if (!address) return "socket path too long: " + socket_path.string();
  // Non-blocking: a copy whose backlog is full makes the connect fail at once instead of
  // holding this start up.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return "socket: " + error_text(errno);
  std::optional<std::string> error;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    error = "connect " + socket_path.string() + ": " + error_text(errno);
  } else {
    send_text(fd, kRequest);
    std::array<char, 16> reply{};
    ssize_t got = 0;
    if (readable_by(fd, std::min(deadline, Clock::now() + kAnswerWait))) {
      got = ::recv(fd, reply.data(), reply.size(), 0);
    }
    if (std::string_view(reply.data(), got > 0 ? static_cast<std::size_t>(got) : 0) != kAnswer) {
      error = "the running copy did not answer on " + socket_path.string();
    }
  }
  ::close(fd);
  return error;
}

// Listens on `socket_path`, replacing whatever a copy that ended left there (the caller holds
// the lock, so no live copy uses it). Only the user may connect.
int listen_at(const fs::path& socket_path, std::string& error) {
  const auto address = socket_address(socket_path);
  if (!address) {
    error = "socket path too long: " + socket_path.string();
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "socket: " + error_text(errno);
    return -1;
  }
  ::unlink(socket_path.c_str());
  // The socket file is made with the mask already tight: a chmod by name after the bind could
  // be sent through a link put there in between.
  const mode_t mask = ::umask(0177);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
  const int bind_error = errno;
  ::umask(mask);
  if (!bound || ::listen(fd, 8) != 0) {
    error = "listen on " + socket_path.string() + ": " + error_text(bound ? errno : bind_error);
    ::close(fd);
    return -1;
  }
  return fd;
}

class PosixSessionLock final : public SessionLock {
 public:
  // Takes `lock_fd` (locked) and `listen_fd` (-1 when later starts cannot be heard).
  PosixSessionLock(int lock_fd, int listen_fd, fs::path socket_path)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
    if (listen_fd_ < 0) return;
    if (::pipe2(wake_.data(), O_CLOEXEC) != 0) {
      wake_ = {-1, -1};
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }

  ~PosixSessionLock() override {
    if (thread_.joinable()) {
      const char stop = 1;
      (void)!::write(wake_[1], &stop, 1);
      thread_.join();
    }
    for (const int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      ::unlink(socket_path_.c_str());
    }
    ::close(lock_fd_);  // lets the lock go
  }

  PosixSessionLock(const PosixSessionLock&) = delete;
  PosixSessionLock& operator=(const PosixSessionLock&) = delete;

  void on_show_request(std::function<void()> show) override {
    bool asked_before = false;
    {
      std::lock_guard guard(mutex_);
      show_ = show;
      asked_before = std::exchange(pending_, false);
    }
    if (asked_before && show) show();
  }

 private:
  // The listening thread: one connection at a time, each with a bounded wait for its request.
  void serve() {
    for (;;) {
      std::array<pollfd, 2> fds{{{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      answer(conn);
      ::close(conn);
    }
  }

  void answer(int conn) {
    std::array<char, 16> request{};
    if (!readable_by(conn, Clock::now() + kRequestWait)) return;
    const ssize_t got = ::recv(conn, request.data(), request.size(), 0);
    if (got <= 0 || std::string_view(request.data(), static_cast<std::size_t>(got)) != kRequest) {
      return;
    }
    std::function<void()> show;
    {
      std::lock_guard guard(mutex_);
      if (show_) {
        show = show_;
      } else {
        pending_ = true;
      }
    }
    if (show) show();
    send_text(conn, kAnswer);
  }

  int lock_fd_;
  int listen_fd_;
  fs::path socket_path_;
  std::array<int, 2> wake_{-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::function<void()> show_;  // guarded by mutex_
  bool pending_ = false;        // a request came before show_ was set; guarded by mutex_
};

}  // namespace

SessionDir session_lock_dir(const fs::path& data_dir, std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return {data_dir, {}};
  const uid_t user = ::geteuid();
  if (auto why = not_private_to(runtime, user)) {
    return {data_dir, "the session's runtime folder " + *why};
  }
  const fs::path dir = fs::path(runtime) / std::string(identifier);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return {data_dir, "create " + dir.string() + ": " + error_text(errno)};
  }
  if (auto why = not_private_to(dir, user)) return {data_dir, std::move(*why)};
  return {dir, {}};
}

SessionClaim claim_session(const fs::path& dir, std::chrono::milliseconds patience,
                           IfRunning if_running) {
  using Outcome = SessionClaim::Outcome;
  if (auto made = make_private_dir(dir); !made) {
    return {Outcome::kFailed, nullptr, "create " + dir.string() + ": " + made.error()};
  }
  const fs::path lock_path = dir / kLockName;
  const fs::path socket_path = dir / kSocketName;
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    return {Outcome::kFailed, nullptr, "open " + lock_path.string() + ": " + error_text(errno)};
  }
  const auto deadline = Clock::now() + patience;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      std::string error;
      const int listen_fd = listen_at(socket_path, error);
      return {Outcome::kRunningCopy,
              std::make_unique<PosixSessionLock>(lock_fd, listen_fd, socket_path), error};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string error = "lock " + lock_path.string() + ": " + error_text(errno);
      ::close(lock_fd);
      return {Outcome::kFailed, nullptr, std::move(error)};
    }
    if (if_running == IfRunning::kLeave) {
      ::close(lock_fd);
      return {Outcome::kTaken, nullptr, {}};
    }
    auto asked = ask_to_show(socket_path, deadline);
    if (!asked) {
      ::close(lock_fd);
      return {Outcome::kHandedOver, nullptr, {}};
    }
    if (Clock::now() >= deadline) {
      ::close(lock_fd);
      return {Outcome::kNoAnswer, nullptr, std::move(*asked)};
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace dravelin::app
