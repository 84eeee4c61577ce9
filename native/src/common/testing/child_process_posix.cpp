// Child processes of the tests.
#include "common/testing/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/testing/temp_dir.h"
#include "common/testing/wait.h"

extern char** environ;

namespace dravelin::testing {
namespace {

// Going through a map leaves one entry per name: with HOME=/a inherited and HOME=/b in `extra`,
// the child gets HOME=/b alone. Inherited entries without an equals sign are dropped.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : extra) all[key] = value;
  std::vector<std::string> out;
  for (const auto& [key, value] : all) out.push_back(key + "=" + value);
  return out;
}

// A child ended by SIGKILL (9) gives 137, in the way shells report it.
int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& out, const std::filesystem::path& err, int keep_fd,
            const std::filesystem::path& cwd) {
  // Both pointer arrays are built before the fork, so the child needs no allocation, which could
  // hang if another thread held the allocator's lock at that moment. They borrow from `argv` and
  // `environment`, which must stay alive until the exec.
  auto environment = merged_environment(env);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Die with the test, whatever way it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died before prctl took effect, no death signal would ever come; a changed parent
    // id shows that case.
    if (getppid() != parent) _exit(127);
    // A group of its own lets end_child and Child::kill reach the child's own children through the
    // negative pid without hitting the test itself.
    setpgid(0, 0);
    auto redirect = [](const std::filesystem::path& path, int fd) {
      if (path.empty()) return;
      const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (file >= 0) {
        dup2(file, fd);
        close(file);
      }
    };
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    redirect(out, STDOUT_FILENO);
    redirect(err, STDERR_FILENO);
    // The default keep_fd of -1 matches no descriptor, so it spares none in this range.
    // Descriptors 0 to 2 stay open for the redirected or inherited streams.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keep_fd) close(fd);
    }
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Each signal goes to the group and to the pid, because a child that has not yet reached setpgid
// has no group of its own to signal.
int end_child(pid_t pid, std::chrono::milliseconds patience) {
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  // Seen ended but not reaped yet, so that its process group id still names its group.
  const auto ended = [pid] {
    // With WNOHANG, waitid succeeds even when nothing has ended, and si_pid then stays 0; only a
    // match with `pid` means an exit. A failing waitid also counts as ended, so the wait does not
    // use up `patience` for nothing.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == pid;
  };
  wait_until(ended, patience);
  // Whatever the group still holds (the child itself after `patience`) goes at once.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return exit_code(status);
}

Child::Child(std::vector<std::string> argv, std::map<std::string, std::string> env,
             std::filesystem::path out, std::filesystem::path err, std::filesystem::path cwd) {
  pid_ = spawn(argv, env, out, err, -1, cwd);
  // This failure does not abort the test: the object lives on with a pid of -1, on which wait,
  // stop and kill do nothing.
  EXPECT_GT(pid_, 0) << "cannot start " << argv.front();
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) {
  // Leaves the moved-from object's destructor nothing to stop, so the child survives the move.
  other.pid_ = -1;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = exit_code(status);
      return status_;
    }
    // Tested after waitpid, so even a zero timeout looks at the child once. A waitpid error gives
    // the same empty result as a time-out.
    if (done < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Child::stop() {
  // Once the child is reaped its pid may belong to another process, so it must not be signalled
  // again.
  if (pid_ <= 0 || status_) return;
  status_ = end_child(pid_);
}

void Child::kill() {
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = exit_code(status);
}

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  // Declared before the child, so the directory is removed only after the child is gone.
  TempDir dir;
  const auto out = dir.path() / "out";
  Child child(argv, {}, out, {});
  RunResult result;
  result.code = child.wait(timeout).value_or(-1);
  // Does nothing if the wait saw the exit. After a time-out it ends the child before the output is
  // read, and the code stays -1.
  child.kill();
  result.out = read_file(out);
  while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  return result;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace dravelin::testing
