// POSIX keeper of the sign-in ports: the hand-over through posix_spawn with inherited sockets,
// and the keeper's own body.
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/fmt/fmt.h>

#include "auth_server/held_ports.h"
#include "auth_server/loopback_server.h"
#include "auth_server/port_keeper.h"
#include "common/logging.h"

extern char** environ;

namespace dravelin::auth_server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstKeptFd = 3;

// The name the keeper shows in the process list: the program's.
constexpr std::string_view kKeeperName = "dravelin";

// The signals the program may have taken over; the keeper starts with each at its default.
constexpr int kResetSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};

std::string error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Starts the keeper with `sockets` as its descriptors 3, 4, ...; its process id or the error.
std::expected<pid_t, std::string> spawn_keeper(const std::vector<std::string>& args,
                                               const std::vector<int>& sockets) {
  // Every socket first moves above the numbers the keeper gets, so that no move onto 3, 4, ...
  // overwrites a socket still to be moved.
  const int lowest_free = kFirstKeptFd + static_cast<int>(sockets.size());
  std::vector<int> moved;
  const auto close_moved = [&] {
    for (const int fd : moved) ::close(fd);
  };
  for (const int fd : sockets) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest_free);
    if (high < 0) {
      const int err = errno;
      close_moved();
      return std::unexpected("dup: " + error_text(err));
    }
    moved.push_back(high);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Nothing of the program's standard streams: a terminal or a pipe that a caller reads to its
  // end must not stay open for the whole hold.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  for (std::size_t i = 0; i < moved.size(); ++i) {
    posix_spawn_file_actions_adddup2(&actions, moved[i], kFirstKeptFd + static_cast<int>(i));
  }
  // No other descriptor of the program (its display connection, store, log, web view's pipes),
  // and no folder of its in use.
  posix_spawn_file_actions_addclosefrom_np(&actions, lowest_free);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int sig : kResetSignals) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A session of its own: a terminal's hang-up or Ctrl+C after the program ended is not meant
  // for it.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // This very executable, even when its file was replaced or removed since it started.
  const int err = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_moved();
  if (err != 0) return std::unexpected("spawn: " + error_text(err));
  return pid;
}

// The port a listening TCP socket on loopback is bound to, when `fd` is one of `family`.
std::optional<std::uint16_t> listening_port(int fd, int family) {
  int listening = 0;
  socklen_t len = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening == 0) {
    return std::nullopt;
  }
  sockaddr_storage bound{};
  len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0 ||
      bound.ss_family != family) {
    return std::nullopt;
  }
  if (family == AF_INET6) {
    const auto& addr = reinterpret_cast<const sockaddr_in6&>(bound);
    if (!IN6_IS_ADDR_LOOPBACK(&addr.sin6_addr)) return std::nullopt;
    return ntohs(addr.sin6_port);
  }
  const auto& addr = reinterpret_cast<const sockaddr_in&>(bound);
  if (addr.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return std::nullopt;
  return ntohs(addr.sin_port);
}

// One port to keep: the milliseconds left of its hold and how many sockets hold it.
struct KeptPort {
  std::int64_t hold_ms = 0;
  int sockets = 0;
};

std::optional<KeptPort> parse_kept_port(std::string_view arg) {
  const std::size_t colon = arg.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  KeptPort kept;
  const char* end = arg.data() + colon;
  // Never longer than a hold the program itself gives a port.
  constexpr auto kLongest = std::chrono::milliseconds(kPortHold).count();
  if (auto [p, ec] = std::from_chars(arg.data(), end, kept.hold_ms);
      ec != std::errc() || p != end || kept.hold_ms < 0 || kept.hold_ms > kLongest) {
    return std::nullopt;
  }
  const char* count_end = arg.data() + arg.size();
  if (auto [p, ec] = std::from_chars(end + 1, count_end, kept.sockets);
      ec != std::errc() || p != count_end || kept.sockets < 1 || kept.sockets > 2) {
    return std::nullopt;
  }
  return kept;
}

}  // namespace

HandOver hand_over_held_ports() {
  const std::vector<held_ports::Entry> held = held_ports::take_for_exit();
  if (held.empty()) return {};
  const auto now = Clock::now();
  std::vector<std::string> args = {"dravelin", std::string(kPortKeeperArgument)};
  std::vector<int> sockets;
  for (const held_ports::Entry& entry : held) {
    int count = 0;
    for (const std::intptr_t handle : entry.handles) {
      if (handle == -1) continue;
      sockets.push_back(static_cast<int>(handle));
      ++count;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(entry.until - now);
    args.push_back(fmt::format("{}:{}", left.count(), count));
  }
  const auto pid = spawn_keeper(args, sockets);
  if (!pid) return {.error = pid.error(), .held = {}};
  HandOver done;
  for (const held_ports::Entry& entry : held) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(entry.until - now);
    done.held.push_back(
        fmt::format("[dravelin:auth] sign-in port {} stays held for {} s after exit (process {})",
                    entry.port, left.count(), *pid));
  }
  return done;
}

void log_hand_over(const HandOver& hand_over) {
  if (hand_over.error) {
    log::error(log::kAuthServer, "[dravelin:auth] could not keep the sign-in ports after exit: {}",
               *hand_over.error);
  }
  for (const std::string& line : hand_over.held) log::info(log::kAuthServer, "{}", line);
}

int run_port_keeper(std::span<const std::string_view> args) {
  // Started through /proc/self/exe, it would show as "exe" (ps, top, ss, pgrep): it shows under
  // the program's name, so that the person can find it.
  ::prctl(PR_SET_NAME, kKeeperName.data());
  // The program always passes at least one port.
  if (args.empty()) return 2;
  std::vector<KeptPort> kept;
  int total = 0;
  for (const std::string_view arg : args) {
    const auto port = parse_kept_port(arg);
    if (!port) return 2;
    kept.push_back(*port);
    total += port->sockets;
  }
  // Nothing but the sockets it was given, whatever else the starter left open.
  ::close_range(static_cast<unsigned>(kFirstKeptFd + total), ~0U, 0);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<LoopbackListener> listeners;
  std::vector<LoopbackTimings> timings;
  int fd = kFirstKeptFd;
  for (const KeptPort& port : kept) {
    LoopbackListener::Handles handles{-1, -1};
    const auto v4 = listening_port(fd, AF_INET);
    if (!v4) return 2;
    handles[0] = fd++;
    if (port.sockets == 2) {
      const auto v6 = listening_port(fd, AF_INET6);
      if (v6 != v4) return 2;
      handles[1] = fd++;
    }
    for (const std::intptr_t handle : handles) {
      if (handle == -1) continue;
      const int flags = ::fcntl(static_cast<int>(handle), F_GETFL, 0);
      ::fcntl(static_cast<int>(handle), F_SETFL, flags | O_NONBLOCK);
      ::fcntl(static_cast<int>(handle), F_SETFD, FD_CLOEXEC);
    }
    listeners.push_back(LoopbackListener::from_handles(handles, *v4));
    LoopbackTimings t;
    t.life = std::chrono::nanoseconds(0);
    t.hold = std::chrono::milliseconds(port.hold_ms);
    timings.push_back(t);
  }

  std::vector<std::thread> servers;
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    // An attempt already over: every request is told so and no token is taken.
    auto state = make_loopback_state("");
    state->lock()->done = true;
    servers.emplace_back(run_loopback_server, state, std::move(listeners[i]), timings[i]);
  }
  for (std::thread& server : servers) server.join();
  return 0;
}

}  // namespace dravelin::auth_server
