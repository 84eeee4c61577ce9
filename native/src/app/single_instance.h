// One running copy per user session. The running copy holds an exclusive lock on a file in the
// session's runtime folder (the data folder when the session has none, or one that is not the
// user's alone) and listens on a local socket beside it; a later start finds the lock taken, asks
// the running copy through the socket to show its window, and ends. No session bus is needed. The
// lock belongs to the process that holds it, and the system drops it when that process ends in any
// way, so a killed copy never keeps a new one from starting.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace dravelin::app {

// Where the lock and the socket live, and why the session's runtime folder was passed over.
struct SessionDir {
  std::filesystem::path path;
  // Empty when the runtime folder is used or the session has none; else why it was not used
  // (for one warning in the log).
  std::string passed_over;
};

// The folder of the lock and the socket: <$XDG_RUNTIME_DIR>/<identifier> (made 0700 when
// missing) when that variable names an absolute path and both folders are the user's alone
// (owned by the user, not a link, no access for the group or others); else `data_dir` itself.
// A folder that another user owns, shares or could have planted would let that user hold the
// lock (so this copy never starts) or answer in this copy's place. Thread: any.
SessionDir session_lock_dir(const std::filesystem::path& data_dir, std::string_view identifier);

// The running copy's hold on the session: the locked file and the listening socket. Later
// starts are answered until it is destroyed or the process ends.
class SessionLock {
 public:
  virtual ~SessionLock() = default;

  // From now on every later start's request runs `show`, on the lock's own thread (hand the
  // work to the main loop from there). When a request came before, `show` runs once right
  // away, on the calling thread. Thread: any.
  virtual void on_show_request(std::function<void()> show) = 0;
};

// What a start found when it claimed the session.
struct SessionClaim {
  enum class Outcome {
    kRunningCopy,  // this process is the running copy; `lock` holds the session
    kHandedOver,   // another copy runs and has been asked to show its window
    kNoAnswer,     // another copy holds the lock but did not answer; `detail` says why
    kFailed,       // the lock could not be taken or looked at; `detail` says why
    kTaken,        // another copy holds the lock and was left alone (IfRunning::kLeave)
  };
  Outcome outcome = Outcome::kFailed;
  std::unique_ptr<SessionLock> lock;
  std::string detail;
};

// What a start does when another copy holds the session.
enum class IfRunning {
  kHandOver,  // ask it to show its window
  kLeave,     // nothing: report kTaken at once (a start that must be the only copy)
};

// Claims the session in `dir` (created private to the user when missing): takes the lock and
// starts listening, or, when another copy holds the lock, asks it to show its window. A copy
// that is just starting or just ending may not answer at once: the claim tries again for
// `patience` (taking the lock as soon as an ending copy has let it go) before it reports
// kNoAnswer. With IfRunning::kLeave a held lock is reported as kTaken right away. Thread: any;
// blocks for at most about `patience`, whatever the socket does (a copy that never reads, a full
// backlog).
SessionClaim claim_session(const std::filesystem::path& dir,
                           std::chrono::milliseconds patience = std::chrono::seconds(3),
                           IfRunning if_running = IfRunning::kHandOver);

}  // namespace dravelin::app
