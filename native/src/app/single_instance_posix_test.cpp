// The session lock with real lock files, sockets and processes: the first claim holds the
// session, later ones hand over to it, a request made before the running copy listens is kept,
// a killed holder leaves nothing that blocks, and a holder that does not answer is reported.
#include "app/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/checks.h"
#include "common/testing/temp_dir.h"

namespace dravelin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = SessionClaim::Outcome;
using testing::mode_of;

// Sets XDG_RUNTIME_DIR (unsets it for null) for the life of the object.
class RuntimeDirVariable {
 public:
  explicit RuntimeDirVariable(const char* value) {
    if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) saved_ = saved;
    if (value) {
      ::setenv("XDG_RUNTIME_DIR", value, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  ~RuntimeDirVariable() {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  RuntimeDirVariable(const RuntimeDirVariable&) = delete;
  RuntimeDirVariable& operator=(const RuntimeDirVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// A socket listening at `path` with room for `backlog` waiting connections; -1 on failure.
int listen_on(const fs::path& path, int backlog = 8) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// The runtime folder holds the lock and the socket only when it and the program's folder in it
// are the user's alone; otherwise the data folder does, and the reason is given for the log.
TEST(SessionLockDir, TheRuntimeFolderOnlyWhenItIsOursElseTheDataFolderWithTheReason) {
  constexpr char kId[] = "com.example.app";
  struct Case {
    const char* name;
    // Prepares <tmp>/run (the runtime folder) and what is in it; returns the variable's value
    // (null: unset), or nothing when the case cannot be set up here.
    std::function<std::optional<std::string>(const fs::path& run)> prepare;
    bool runtime_used;
    const char* reason;  // a part of the reason given; empty: none
  };
  const auto private_run = [](const fs::path& run) {
    fs::create_directory(run);
    ::chmod(run.c_str(), 0700);
  };
  const Case cases[] = {
      {"ours, made now",
       [&](const fs::path& run) -> std::optional<std::string> {
         private_run(run);
         return run.string();
       },
       true, ""},
      {"ours, 0700 already",
       [&](const fs::path& run) -> std::optional<std::string> {
         private_run(run);
         fs::create_directory(run / kId);
         ::chmod((run / kId).c_str(), 0700);
         return run.string();
       },
       true, ""},
      {"another user's, 0777",
       [&](const fs::path& run) -> std::optional<std::string> {
         if (::geteuid() != 0) return std::nullopt;  // only root can give a folder away
         private_run(run);
         fs::create_directory(run / kId);
         ::chmod((run / kId).c_str(), 0777);
         if (::chown((run / kId).c_str(), 65534, 65534) != 0) return std::nullopt;
         return run.string();
       },
       false, "belongs to another user (uid 65534)"},
      {"ours, but open to others",
       [&](const fs::path& run) -> std::optional<std::string> {
         private_run(run);
         fs::create_directory(run / kId);
         ::chmod((run / kId).c_str(), 0755);
         return run.string();
       },
       false, "is open to other users (mode 0755)"},
      {"a link to a private folder",
       [&](const fs::path& run) -> std::optional<std::string> {
         private_run(run);
         fs::create_directory(run.parent_path() / "elsewhere");
         ::chmod((run.parent_path() / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(run.parent_path() / "elsewhere", run / kId);
         return run.string();
       },
       false, "is a symbolic link"},
      {"a shared 1777 runtime folder",
       [&](const fs::path& run) -> std::optional<std::string> {
         fs::create_directory(run);
         ::chmod(run.c_str(), 01777);
         return run.string();
       },
       false, "runtime folder"},
      {"a plain file",
       [&](const fs::path& run) -> std::optional<std::string> {
         private_run(run);
         std::ofstream(run / kId) << "x";
         return run.string();
       },
       false, "is not a folder"},
      {"unset", [](const fs::path&) -> std::optional<std::string> { return "(unset)"; }, false, ""},
      {"relative", [](const fs::path&) -> std::optional<std::string> { return "relative/run"; },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const fs::path run = tmp.path() / "run";
    const fs::path data = tmp.path() / "data";
    const std::optional<std::string> value = c.prepare(run);
    if (!value) {
      std::cout << "[  SKIPPED ] " << c.name << ": needs root\n";
      continue;
    }
    RuntimeDirVariable variable(*value == "(unset)" ? nullptr : value->c_str());
    std::error_code ec;
    const bool existed = fs::symlink_status(run / kId, ec).type() != fs::file_type::not_found;
    const SessionDir dir = session_lock_dir(data, kId);
    EXPECT_EQ(dir.path, c.runtime_used ? run / kId : data);
    if (*c.reason) {
      EXPECT_NE(dir.passed_over.find(c.reason), std::string::npos) << dir.passed_over;
    } else {
      EXPECT_EQ(dir.passed_over, "");
    }
    // Either way this copy holds the session there, and nothing is made where it was not used.
    const SessionClaim claim = claim_session(dir.path);
    EXPECT_EQ(claim.outcome, Outcome::kRunningCopy) << claim.detail;
    if (!c.runtime_used) {
      EXPECT_EQ(fs::symlink_status(run / kId, ec).type() != fs::file_type::not_found, existed);
      EXPECT_FALSE(fs::exists(run / kId / "instance.lock"));
      EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere" / "instance.lock"));
    }
    EXPECT_EQ(mode_of(dir.path), 0700u);
  }
}

TEST(SessionClaim, TheFirstHoldsTheSessionAndLaterStartsHandOverToIt) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "run" / "com.example.app";
  SessionClaim first = claim_session(dir);
  ASSERT_EQ(first.outcome, Outcome::kRunningCopy) << first.detail;
  ASSERT_NE(first.lock, nullptr);
  EXPECT_EQ(first.detail, "");
  // Private to the user: the folder (and the one made above it), the lock file and the socket.
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
  EXPECT_EQ(mode_of(dir / "instance.lock"), 0600u);
  EXPECT_EQ(mode_of(dir / "instance.sock") & 0777, 0600u);

  // A request that comes before the running copy can show anything is kept for it, once.
  SessionClaim early = claim_session(dir);
  EXPECT_EQ(early.outcome, Outcome::kHandedOver) << early.detail;
  EXPECT_EQ(early.lock, nullptr);
  std::atomic<int> shown{0};
  first.lock->on_show_request([&] { ++shown; });
  EXPECT_EQ(shown, 1);

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const SessionClaim later = claim_session(dir);
    EXPECT_EQ(later.outcome, Outcome::kHandedOver) << later.detail;
  }
  EXPECT_EQ(shown, 4);
  // A start that must be the only copy leaves the running one alone.
  EXPECT_EQ(claim_session(dir, 3s, IfRunning::kLeave).outcome, Outcome::kTaken);
  EXPECT_EQ(shown, 4);

  // Once the running copy lets go, the next start holds the session, over the socket it left.
  first.lock.reset();
  SessionClaim next = claim_session(dir);
  EXPECT_EQ(next.outcome, Outcome::kRunningCopy) << next.detail;
  EXPECT_EQ(next.detail, "");
}

// A copy killed outright leaves its lock file and socket behind; neither blocks a new start.
TEST(SessionClaim, AKilledHolderNeverBlocksANewStart) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "session";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    SessionClaim claim = claim_session(dir);
    const char outcome = static_cast<char>('0' + static_cast<int>(claim.outcome));
    (void)!::write(ready[1], &outcome, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char outcome = 0;
  ASSERT_EQ(::read(ready[0], &outcome, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(outcome, '0' + static_cast<int>(Outcome::kRunningCopy));

  // While it lives, a start hands over to it.
  EXPECT_EQ(claim_session(dir).outcome, Outcome::kHandedOver);

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(fs::exists(dir / "instance.lock"));
  EXPECT_TRUE(fs::exists(dir / "instance.sock"));
  const SessionClaim after = claim_session(dir);
  EXPECT_EQ(after.outcome, Outcome::kRunningCopy) << after.detail;
  EXPECT_EQ(after.detail, "");
  // And it answers later starts itself.
  EXPECT_EQ(claim_session(dir).outcome, Outcome::kHandedOver);
}

// A copy that ends while a start waits on it is replaced by that start.
TEST(SessionClaim, AStartWaitingOnAnEndingCopyTakesTheSession) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "session";
  fs::create_directories(dir);
  // Someone holds the lock without listening (a copy that is ending, or stuck).
  const int held = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const SessionClaim stuck = claim_session(dir, 100ms);
  EXPECT_EQ(stuck.outcome, Outcome::kNoAnswer);
  EXPECT_NE(stuck.detail.find("instance.sock"), std::string::npos) << stuck.detail;

  // Now it ends while the start waits on it: it takes the start's request, lets the lock go and
  // closes the connection unanswered.
  const int listener = listen_on(dir / "instance.sock");
  ASSERT_GE(listener, 0);
  std::thread ending([&] {
    pollfd asked{listener, POLLIN, 0};
    if (::poll(&asked, 1, 30'000) == 1) {  // a hang guard
      const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      ::close(held);
      if (conn >= 0) ::close(conn);
    }
  });
  const SessionClaim taken = claim_session(dir, 30s);
  ending.join();
  ::close(listener);
  EXPECT_EQ(taken.outcome, Outcome::kRunningCopy) << taken.detail;
  EXPECT_EQ(taken.detail, "");
}

// Whatever the running copy's socket does, a later start gives up after about its patience, not
// before it and not long after it: a copy that never takes connections (its backlog full) or one
// that takes them and never reads. The patience is far from the default 3 s, so a claim that
// ignores it fails either bound.
TEST(SessionClaim, ALaterStartNeverWaitsLongOnASocketThatDoesNotAnswer) {
  for (const bool accepts : {false, true}) {
    SCOPED_TRACE(accepts ? "accepts and never reads" : "never accepts, backlog full");
    testing::TempDir tmp;
    const fs::path dir = tmp.path() / "session";
    fs::create_directories(dir);
    const int held = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const int listener = listen_on(dir / "instance.sock", 0);
    ASSERT_GE(listener, 0);
    const sockaddr_un address = address_of(dir / "instance.sock");
    std::vector<int> clients;
    std::atomic<bool> stop{false};
    std::thread taker;
    if (accepts) {
      taker = std::thread([&] {
        while (!stop) {
          pollfd ready{listener, POLLIN, 0};
          if (::poll(&ready, 1, 20) <= 0) continue;
          const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
          if (conn >= 0) clients.push_back(conn);  // kept open, never read
        }
      });
    } else {
      for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          ::close(fd);
          break;
        }
        clients.push_back(fd);
      }
    }
    constexpr auto kPatience = 400ms;
    const auto t0 = std::chrono::steady_clock::now();
    const SessionClaim claim = claim_session(dir, kPatience);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(claim.outcome, Outcome::kNoAnswer) << claim.detail;
    EXPECT_GE(took, kPatience);
    // Past the patience by one pause between tries at most; the rest is a loaded machine's.
    EXPECT_LT(took, kPatience + 1500ms)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    stop = true;
    if (taker.joinable()) taker.join();
    for (const int fd : clients) ::close(fd);
    ::close(listener);
    ::close(held);
  }
}

TEST(SessionClaim, AFolderThatCannotBeMadeIsReportedNotFatal) {
  testing::TempDir tmp;
  const fs::path file = tmp.path() / "plain";
  { std::ofstream(file) << "x"; }
  const SessionClaim claim = claim_session(file / "session");
  EXPECT_EQ(claim.outcome, Outcome::kFailed);
  EXPECT_EQ(claim.lock, nullptr);
  EXPECT_NE(claim.detail.find("plain"), std::string::npos) << claim.detail;
}

}  // namespace
}  // namespace dravelin::app
