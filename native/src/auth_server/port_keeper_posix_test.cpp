// The keeper of the sign-in ports, its body run in a child of the test with the listener's
// sockets as its descriptors 3 and 4, as the program passes them.
#include "auth_server/port_keeper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth_server/loopback_server.h"
#include "auth_server/testing/loopback_client.h"
#include "common/testing/wait.h"

namespace dravelin::auth_server {
namespace {

using namespace std::chrono_literals;

const std::string kLateCallback =
    "GET /callback?token=late&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n";

// Runs the keeper's body in a child with `fds` moved to 3, 4, ... (-1 entries: /dev/null in
// their place) and returns its process id.
pid_t start_keeper(const std::vector<int>& fds, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  std::vector<int> high;
  for (const int fd : fds) {
    high.push_back(fd >= 0 ? ::fcntl(fd, F_DUPFD, 100) : ::open("/dev/null", O_RDONLY));
  }
  for (std::size_t i = 0; i < high.size(); ++i) ::dup2(high[i], 3 + static_cast<int>(i));
  const std::vector<std::string_view> views(args.begin(), args.end());
  ::_exit(run_port_keeper(views));
}

// The child's exit code, or 128+signal, once it has ended; nothing when it did not end within
// `limit` (a hang guard).
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  const bool ended =
      dravelin::testing::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The sockets the program passes on, as the keeper gets them.
std::vector<int> sockets_of(const LoopbackListener& listener) {
  std::vector<int> fds;
  for (const std::intptr_t handle : listener.handles()) {
    if (handle != -1) fds.push_back(static_cast<int>(handle));
  }
  return fds;
}

// Once the program has let go of its sockets the keeper alone holds the port, on both
// addresses, and tells every caller the sign-in is over without taking a token. (A long hold,
// so a slow machine cannot see it end midway; the keeper is then stopped as its owner would.)
TEST(PortKeeper, HoldsThePortTellingEveryCallerItIsOver) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener.has_value()) << listener.error();
  const std::uint16_t port = listener->port();
  const std::vector<int> fds = sockets_of(*listener);
  const pid_t keeper = start_keeper(fds, {"600000:" + std::to_string(fds.size())});
  ASSERT_GT(keeper, 0);
  listener->close();

  EXPECT_FALSE(testing::port_can_be_taken(port));
  std::vector<const char*> addresses = {"127.0.0.1"};
  if (fds.size() == 2) addresses.push_back("::1");
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    EXPECT_EQ(testing::exchange(port, kLateCallback, address), finished_reply());
    EXPECT_EQ(testing::exchange(port, "OPTIONS /callback HTTP/1.1\r\n\r\n", address),
              finished_reply());
  }
  EXPECT_FALSE(testing::port_can_be_taken(port));
  // Serving, it shows under the program's name, whatever its executable's file is called.
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(keeper) + "/comm"), name);
  EXPECT_EQ(name, "dravelin");
  ::kill(keeper, SIGTERM);
  EXPECT_EQ(wait_exit(keeper, 30s), 128 + SIGTERM);
  EXPECT_TRUE(testing::nothing_listens(port));
}

// At the end of its hold the keeper ends by itself, with 0, and the port is free on both
// addresses.
TEST(PortKeeper, EndsWithTheHold) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener.has_value()) << listener.error();
  const std::uint16_t port = listener->port();
  const std::vector<int> fds = sockets_of(*listener);
  const auto start = std::chrono::steady_clock::now();
  const pid_t keeper = start_keeper(fds, {"300:" + std::to_string(fds.size())});
  ASSERT_GT(keeper, 0);
  listener->close();
  EXPECT_EQ(wait_exit(keeper, 30s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(testing::port_is_free(port));
}

// What the program never passes ends the keeper at once with 2: no port at all, arguments of
// another form, a hold longer than the program's own, or a descriptor that is not a listening
// loopback socket.
TEST(PortKeeper, RefusesWhatTheProgramNeverPasses) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener.has_value()) << listener.error();
  const int v4 = static_cast<int>(listener->handles()[0]);
  struct Case {
    const char* why;
    std::vector<int> fds;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"no arguments", {v4}, {}},
      {"no count", {v4}, {"1000"}},
      {"three sockets for one port", {v4}, {"1000:3"}},
      {"a negative hold", {v4}, {"-5:1"}},
      {"text", {v4}, {"soon:1"}},
      {"a hold a millisecond past ten minutes", {v4}, {"600001:1"}},
      {"a hold of 10^12 ms", {v4}, {"1000000000000:1"}},
      {"the largest signed 64-bit hold", {v4}, {"9223372036854775807:1"}},
      {"the largest unsigned 64-bit hold", {v4}, {"18446744073709551615:1"}},
      {"a good port and a bad one", {v4}, {"1000:1", "soon:1"}},
      {"not a socket", {-1}, {"1000:1"}},
      {"a second socket missing", {v4, -1}, {"1000:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const pid_t keeper = start_keeper(c.fds, c.args);
    ASSERT_GT(keeper, 0);
    EXPECT_EQ(wait_exit(keeper, 30s), 2);
  }
}

}  // namespace
}  // namespace dravelin::auth_server
