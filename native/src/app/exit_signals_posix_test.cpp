// The exit signals in child processes of the test: each ends its process by the signal that
// came, after the work before the end ran; a signal ignored before the watch stays ignored; and
// when the work before the end hangs, a second signal ends the process at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "app/exit_signals.h"
#include "common/testing/wait.h"

namespace dravelin::app {
namespace {

using namespace std::chrono_literals;

// What the work before the end does in the child.
enum class Work : std::uint8_t { kReturns, kHangs };

struct Case {
  const char* name;
  int ignored_first;  // set to SIG_IGN before the watch starts; 0: none
  Work work;
  int first;   // the first signal sent
  int second;  // sent once the work has begun; 0: none
  int ends_by;
};

constexpr Case kCases[] = {
    {"SIGTERM ends by SIGTERM", 0, Work::kReturns, SIGTERM, 0, SIGTERM},
    {"SIGINT ends by SIGINT", 0, Work::kReturns, SIGINT, 0, SIGINT},
    {"SIGHUP ends by SIGHUP", 0, Work::kReturns, SIGHUP, 0, SIGHUP},
    {"an ignored SIGHUP stays ignored", SIGHUP, Work::kReturns, SIGTERM, 0, SIGTERM},
    {"a second SIGTERM ends a hung hand-over", 0, Work::kHangs, SIGTERM, SIGTERM, SIGTERM},
    {"SIGINT after SIGTERM ends a hung hand-over", 0, Work::kHangs, SIGTERM, SIGINT, SIGINT},
};

// The child: watches the signals with a work that writes one byte to `report` when it begins,
// then says it is ready and waits to be ended.
[[noreturn]] void run_child(const Case& c, int report) {
  if (c.ignored_first != 0) ::signal(c.ignored_first, SIG_IGN);
  const auto watched = on_exit_signals([&c, report] {
    const char began = 'w';
    (void)!::write(report, &began, 1);
    if (c.work == Work::kHangs) {
      for (;;) ::pause();
    }
  });
  const char ready = watched ? 'r' : 'f';
  (void)!::write(report, &ready, 1);
  for (;;) ::pause();
}

// Reads one byte from `fd` within `timeout`; 0 when none came.
char read_byte(int fd, std::chrono::milliseconds timeout) {
  char byte = 0;
  testing::wait_until([&] { return ::read(fd, &byte, 1) == 1; }, timeout);
  return byte;
}

// Whether process `pid` ignores `sig`, as its status says.
bool ignores(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("SigIgn:")) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (sig - 1)) & 1U;
    }
  }
  return false;
}

TEST(ExitSignals, EachEndsItsProcessByTheSignalAfterTheWork) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_NONBLOCK), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      run_child(c, report[1]);
    }
    ::close(report[1]);
    ASSERT_EQ(read_byte(report[0], 10s), 'r');
    if (c.ignored_first != 0) {
      EXPECT_TRUE(ignores(child, c.ignored_first));
      ASSERT_EQ(::kill(child, c.ignored_first), 0);
    }

    ASSERT_EQ(::kill(child, c.first), 0);
    if (c.second != 0) {
      ASSERT_EQ(read_byte(report[0], 10s), 'w') << "the work did not begin";
      ASSERT_EQ(::kill(child, c.second), 0);
    }
    int status = 0;
    const bool ended =
        testing::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10s);
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "still running 10 s after its last signal";
    } else {
      EXPECT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.ends_by) << strsignal(WTERMSIG(status));
      if (c.second == 0) {
        EXPECT_EQ(read_byte(report[0], 1s), 'w') << "the work did not run";
      }
    }
    ::close(report[0]);
  }
}

}  // namespace
}  // namespace dravelin::app
