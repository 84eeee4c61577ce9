// Test support: child processes that die with the test, for every test that starts a server,
// a tool or the program itself. Test-only; POSIX.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dravelin::testing {

// Starts `argv` with the current environment plus `env` (K=V entries override), standard output
// and error to the given files (appended to; empty: inherited), in `cwd` (empty: this
// process's), in a process group of its own, keeping only `keep_fd` of this process's other
// descriptors open. The child dies with the test (PR_SET_PDEATHSIG). Returns its process id, or
// -1 when it could not be started.
pid_t spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& env = {},
            const std::filesystem::path& out = {}, const std::filesystem::path& err = {},
            int keep_fd = -1, const std::filesystem::path& cwd = {});

// Ends the child `pid` and its process group as a polite stop would: SIGTERM, then SIGKILL when
// it is still there after `patience`. Reaps it; its exit code, or 128+signal.
int end_child(pid_t pid, std::chrono::milliseconds patience = std::chrono::seconds(5));

// A child process (see spawn). Dropping it ends it with end_child, so that the servers a test
// started leave no socket or lock file behind.
class Child {
 public:
  // Fails the test when the child cannot be started.
  Child(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
        std::filesystem::path out = {}, std::filesystem::path err = {},
        std::filesystem::path cwd = {});
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  // Waits for the exit; returns the exit code, 128+signal for a signal, or nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Ends the child: SIGTERM, SIGKILL after a few seconds (see end_child).
  void stop();
  // Ends the child at once with SIGKILL, as a crash would.
  void kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs `argv` to completion and returns its standard output (trailing newlines dropped) and exit
// code (-1 when it did not end within `timeout`; it is then ended).
struct RunResult {
  int code = -1;
  std::string out;
};
RunResult run(const std::vector<std::string>& argv,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Reads a whole file as bytes, or empty text when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace dravelin::testing
