// Self-checking test of the sign-in listener on Winsock, cross-compiled and run under Wine.
// Exit code 0 when every check passes. A real client on 127.0.0.1 drives the whole server
// thread: the no-content answer, a callback that arrives in pieces, the port held after it
// with latecomers told it is over (on ::1 too, where the listener holds it), and the closed port
// once the attempt is stopped.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "auth_server/loopback_server.h"

using namespace dravelin::auth_server;
using namespace std::chrono_literals;

namespace {

int g_failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++g_failures;
}

// A blocking client socket connected to port on 127.0.0.1 (or ::1), or INVALID_SOCKET when
// refused.
SOCKET connect_to(std::uint16_t port, bool v6 = false) {
  SOCKET s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_storage storage{};
  int size = 0;
  if (v6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(port);
    address->sin6_addr = in6addr_loopback;
    size = sizeof(sockaddr_in6);
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof(sockaddr_in);
  }
  if (connect(s, reinterpret_cast<const sockaddr*>(&storage), size) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  const DWORD wait_ms = 5000;  // a server that never answers fails the check, not the run
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms), sizeof wait_ms);
  return s;
}

// Whether another socket could bind 127.0.0.1:port, even asking to reuse the address.
bool port_can_be_taken(std::uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  BOOL reuse = TRUE;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  closesocket(s);
  return bound;
}

// Sends each piece in turn, pausing between them, then reads until the server closes.
std::string exchange(std::uint16_t port, const std::vector<std::string>& pieces, bool v6 = false) {
  SOCKET s = connect_to(port, v6);
  if (s == INVALID_SOCKET) return "<refused>";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    send(s, pieces[i].data(), static_cast<int>(pieces[i].size()), 0);
  }
  std::string answer;
  char buffer[1024];
  for (;;) {
    const int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  closesocket(s);
  return answer;
}

}  // namespace

int main() {
  auto state = make_loopback_state("c0ffee00c0ffee00c0ffee00c0ffee00");
  auto listener = LoopbackListener::open();
  check(listener.has_value(), "the listener opens on 127.0.0.1");
  if (!listener) return 1;
  const std::uint16_t port = listener->port();
  check(port != 0, "the system chose a port");
  const bool v6 = listener->holds_ipv6();
  std::printf("note the listener %s ::1\n", v6 ? "holds" : "has no");

  LoopbackTimings timings;
  timings.life = 20s;
  std::thread server(run_loopback_server, state, std::move(*listener), timings);

  check(exchange(port, {"OPTIONS /callback HTTP/1.1\r\n\r\n"}) == kNoContentReply,
        "a pre-flight request gets 204 No Content");
  check(!state->get().done, "the pre-flight leaves the attempt open");

  check(
      exchange(port, {"GET /call",
                      "back?token=abc&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n"}) ==
          build_reply(200, R"({"status":"ok"})"),
      "a callback sent in two pieces is accepted");
  auto record = state->get();
  check(record.token == "abc", "the callback's token is handed over");
  check(record.done && !record.error, "the attempt ends without error");

  // To the end of its hold the port stays the listener's.
  check(!port_can_be_taken(port), "no other socket can bind the port, even reusing the address");
  check(exchange(
            port,
            {"GET /callback?token=late&state=c0ffee00c0ffee00c0ffee00c0ffee00 HTTP/1.1\r\n\r\n"}) ==
            finished_reply(),
        "a late callback is told the sign-in is over");
  check(state->get().token == "abc", "the late callback's token is not taken");
  if (v6) {
    check(exchange(port, {"GET /favicon.ico HTTP/1.1\r\n\r\n"}, true) == finished_reply(),
          "a late request on ::1 is told the sign-in is over too");
  }

  {
    auto stopping = state->lock();
    stopping->done = true;
    stopping->released = true;
  }
  const auto start = std::chrono::steady_clock::now();
  server.join();
  check(std::chrono::steady_clock::now() - start < 5s, "the server ends soon after the release");
  check(exchange(port, {"GET / HTTP/1.1\r\n\r\n"}) == "<refused>",
        "the port is closed once the server has ended");

  std::printf("%d failure(s)\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
