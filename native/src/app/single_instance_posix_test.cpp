// The session lock with real lock files, sockets and processes: the first claim holds the
// session, later ones hand over to it, a request made before the running copy listens is kept,
// a killed holder leaves nothing that blocks, and a holder that does not answer is reported.
#include "app/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/testing/temp_dir.h"

namespace dravelin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = SessionClaim::Outcome;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(SessionLockDir, IsTheRuntimeFolderWhenTheSessionHasOneElseTheDataFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved ? saved : "";
  struct Case {
    const char* runtime;  // null: unset
    fs::path want;
  };
  const Case cases[] = {
      {"/run/user/1000", "/run/user/1000/com.example.app"},
      {nullptr, "/data/com.example.app"},
      {"", "/data/com.example.app"},
      {"relative/run", "/data/com.example.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtime ? c.runtime : "(unset)");
    if (c.runtime) {
      ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(session_lock_dir("/data/com.example.app", "com.example.app"), c.want);
  }
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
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

  const SessionClaim stuck = claim_session(dir, 300ms);
  EXPECT_EQ(stuck.outcome, Outcome::kNoAnswer);
  EXPECT_NE(stuck.detail.find("instance.sock"), std::string::npos) << stuck.detail;

  std::thread release([held] {
    std::this_thread::sleep_for(300ms);
    ::close(held);
  });
  const SessionClaim taken = claim_session(dir, 30s);
  release.join();
  EXPECT_EQ(taken.outcome, Outcome::kRunningCopy) << taken.detail;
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
