// Test support for the commands: every shared state registered over a private in-memory store,
// a fake application handle that records events, an injectable clock, and a call helper that
// returns the reply as JSON text. Test-only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_state.h"
#include "auth_server/loopback_server.h"
#include "commands/app_handle.h"
#include "commands/desktop_auth_state.h"
#include "commands/dispatcher.h"
#include "commands/safety_state.h"
#include "commands/state_registry.h"
#include "common/testing/temp_dir.h"
#include "context/detector.h"
#include "storage/database.h"
#include "storage/prefs.h"

namespace dravelin::testing {

class FakeApp : public AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    events.emplace_back(std::string(event), payload.dump());
  }
  void exit(int code) override { exit_code = code; }

  std::vector<std::pair<std::string, std::string>> events;  // event, payload as JSON text
  int exit_code = -1;
};

// The answer to one call: whether it resolved, and its value as JSON text.
struct Answer {
  bool ok = false;
  std::string json;
  int calls = 0;
};

class CommandHarness {
 public:
  static constexpr std::int64_t kStartMs = 1'700'000'000'000;

  // Points XDG_CONFIG_HOME at the scratch area, so the autostart entry never lands in the
  // real home.
  CommandHarness();

  // Dispatches `name` with the argument text and returns the single answer.
  Answer call(std::string_view name, std::string_view args = "{}");

  // The reply of a call that must resolve, parsed.
  nlohmann::ordered_json ok(std::string_view name, std::string_view args = "{}");

  // Gives the audio state a running engine without an output device.
  void give_engine(const BeatProfile& profile = {15.0f, 200.0f, 0.025f, BeatType::Beta});

  // The engine's gain target, or -1 without an engine.
  float target_gain();

  UserPrefs prefs();

  void advance_secs(std::int64_t secs) { now_ms += secs * 1000; }
  std::int64_t now_secs() const { return now_ms / 1000; }

  TempDir dir;
  std::int64_t now_ms = kStartMs;
  StateRegistry registry;
  FakeApp app;
  std::shared_ptr<StorageState> storage;
  std::shared_ptr<AudioState> audio;
  std::shared_ptr<ContextState> context;
  std::shared_ptr<SafetyState> safety;
  std::shared_ptr<AuthServerState> server;
  std::shared_ptr<DesktopAuthState> auth;
};

}  // namespace dravelin::testing
