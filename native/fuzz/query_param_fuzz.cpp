// Fuzzes the sign-in listener's request handling: lossy UTF-8 decoding, query parameter
// decoding and the judging of a callback. Any crash, sanitizer report or broken invariant fails.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth_server/loopback_server.h"
#include "common/utf8.h"

namespace {

using namespace dravelin::auth_server;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = dravelin::utf8::repair(bytes.substr(0, kReceiveBufferSize));
  check(dravelin::utf8::is_valid(text));

  for (std::string_view name : {"token", "state"}) {
    const auto value = query_param(text, name);
    if (value) check(dravelin::utf8::is_valid(*value));
  }

  auto state = make_loopback_state("s1");
  const std::string reply = handle_request(text, *state);
  const auto record = state->get();
  if (record.done) {
    check(reply == build_reply(200, R"({"status":"ok"})"));
    check(record.token && !record.token->empty());
  } else {
    check(!record.token);
    check(reply == kNoContentReply || reply == build_reply(400, R"({"error":"state_mismatch"})") ||
          reply == build_reply(400, R"({"error":"missing_token"})"));
  }
  return 0;
}
