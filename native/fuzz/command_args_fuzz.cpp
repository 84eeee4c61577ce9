// Fuzzes the dispatcher's argument path: the first byte picks a command, the rest is the raw
// argument text. No state is registered, so every command stops after decoding its arguments
// (arguments precede states in every parameter list) and nothing is changed or started.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/dispatcher.h"

namespace {

class NullApp : public dravelin::AppHandle {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void exit(int) override {}
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto table = dravelin::command_table();
  const dravelin::CommandSpec& command = table[data[0] % table.size()];
  if (command.params.empty()) return 0;  // would run its body: not an argument-decoding case
  const std::string_view args(reinterpret_cast<const char*>(data + 1), size - 1);

  dravelin::StateRegistry registry;
  NullApp app;
  int answers = 0;
  const bool known = dravelin::dispatch_command(
      command.name, args, registry, app, [&](bool ok, const nlohmann::ordered_json& value) {
        ++answers;
        check(!ok);
        check(value.is_string());
        const auto& text = value.get_ref<const std::string&>();
        check(text.starts_with("invalid args") || text.starts_with("state not managed"));
        (void)value.dump();  // the reply must serialise
      });
  check(known && answers == 1);
  return 0;
}
