// The command harness: the shared states over an in-memory store, and the call helpers.
#include "commands/testing/command_harness.h"

namespace dravelin::testing {

CommandHarness::CommandHarness() {
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  // The commands' tests are about replies and state, not the file: an in-memory store with the
  // same schema spares each harness the file's creation and syncs.
  auto conn = storage::open_database(":memory:");
  EXPECT_TRUE(conn.has_value());
  storage = std::make_shared<StorageState>(std::move(*conn));
  audio = std::make_shared<AudioState>();
  context = ContextState::create();
  safety = std::make_shared<SafetyState>([this] { return now_ms; });
  server = std::make_shared<AuthServerState>();
  auth = std::make_shared<DesktopAuthState>();
  registry.manage(storage);
  registry.manage(audio);
  registry.manage(context);
  registry.manage(safety);
  registry.manage(auth);
  registry.manage(server);
}

Answer CommandHarness::call(std::string_view name, std::string_view args) {
  Answer answer;
  const bool known =
      dispatch_command(name, args, registry, app, [&](bool ok, const nlohmann::ordered_json& v) {
        answer.ok = ok;
        answer.json = v.dump();
        ++answer.calls;
      });
  EXPECT_TRUE(known) << name;
  EXPECT_EQ(answer.calls, 1) << name;
  return answer;
}

nlohmann::ordered_json CommandHarness::ok(std::string_view name, std::string_view args) {
  Answer answer = call(name, args);
  EXPECT_TRUE(answer.ok) << name << " -> " << answer.json;
  return nlohmann::ordered_json::parse(answer.json);
}

void CommandHarness::give_engine(const BeatProfile& profile) {
  audio->engine.set(BinauralEngine::detached(profile, 48000.0f, 2));
  audio->profile.set(profile);
}

float CommandHarness::target_gain() {
  auto engine = audio->engine.lock();
  return *engine ? (*engine)->target_gain() : -1.0f;
}

UserPrefs CommandHarness::prefs() {
  return *load_prefs(*storage->conn.lock());
}

}  // namespace dravelin::testing
