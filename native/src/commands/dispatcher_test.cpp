// The dispatcher: exact names, argument decoding and refusal, missing states, and the reply
// shapes as the interface receives them.
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <set>

#include "commands/testing/command_harness.h"

namespace dravelin {
namespace {

using testing::Answer;
using testing::CommandHarness;

// The table is compared through its JSON form. The key lists are arrays, so their order counts:
// swapping `key` and `value` of save_pref fails here, although both would still be present. A new
// command or argument has to be entered in this text as well.
TEST(CommandTable, HoldsTheTwentyNineCommandsWithTheirArgumentKeys) {
  const nlohmann::ordered_json want = nlohmann::ordered_json::parse(R"({
    "get_status": [], "set_manual_override": ["contextType"], "resume_auto_detect": [],
    "set_volume": ["volume"], "set_carrier_frequency": ["freq"], "toggle_playback": [],
    "detect_context": [], "get_prefs": [], "save_pref": ["key", "value"], "get_mappings": [],
    "save_mapping": ["mapping"], "delete_mapping": ["id"], "get_usage_stats": ["days"],
    "log_usage": ["log"], "accept_safety_warning": [], "is_safety_accepted": [],
    "acknowledge_safety": ["readAndUnderstood", "noListedConditions"],
    "get_safety_status": [], "discomfort_stop": [], "enable_gamma": [],
    "confirm_gamma_warning": [], "get_session_info": [], "tick_session": [],
    "set_desktop_auth": ["token"], "clear_desktop_auth": [], "start_auth_server": ["state"],
    "poll_auth_server": [], "stop_auth_server": [], "ping_audio": []})");
  EXPECT_EQ(command_table_json(), want);
  // The set drops repeated names, so a size of 29 shows that the names are unique. The address
  // comparison catches a repetition too: find_command returns the first match, so a second row of
  // that name would not get its own address back.
  std::set<std::string_view> names;
  for (const CommandSpec& command : command_table()) {
    names.insert(command.name);
    EXPECT_EQ(find_command(command.name), &command);
    EXPECT_NE(command.invoker, nullptr);
  }
  EXPECT_EQ(names.size(), 29u);
}

TEST(Dispatch, LeavesNamesThatAreNoCommandToTheShell) {
  // Near misses of one real name: other case, a space or newline at an end, a letter too few, a
  // hyphen for the underscore. The test fails if the lookup trims, folds case or matches prefixes.
  const char* names[] = {"Get_status",  "GET_STATUS", "get_status ",
                         " get_status", "get_statu",  "get_status\n",
                         "get-status",  "",           "plugin:event|listen"};
  CommandHarness h;
  for (std::string_view name : names) {
    SCOPED_TRACE(std::string(name));
    bool called = false;
    EXPECT_FALSE(dispatch_command(name, "{}", h.registry, h.app,
                                  [&](bool, const nlohmann::ordered_json&) { called = true; }));
    EXPECT_FALSE(called);
  }
  // An embedded NUL is part of the name, not its end.
  EXPECT_FALSE(dispatch_command(std::string_view("get_status\0", 11), "{}", h.registry, h.app,
                                [](bool, const nlohmann::ordered_json&) {}));
}

// Each row must be refused before the body runs, with an error string naming command and key.
TEST(Dispatch, RefusesMissingNullAndIllTypedArguments) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // The `id` rows go one past each end of signed 64 bits. 9223372036854775808 still fits an
  // unsigned 64-bit number and is quoted digit by digit; -9223372036854775809 fits no 64-bit
  // integer, is parsed as a double and is quoted as -9.223372036854776e+18. Of the repeated keys
  // near the end, `id` is an argument and is named, while `x` is not, so only the command is
  // named.
  const Case cases[] = {
      {"set_volume", R"({})",
       "invalid args `volume` for command `set_volume`: missing required key `volume`"},
      {"set_volume", R"({"volume":null})",
       "invalid args `volume` for command `set_volume`: null is not allowed, expected a number"},
      {"set_volume", R"({"volume":"0.1"})",
       R"(invalid args `volume` for command `set_volume`: expected a number, got string "0.1")"},
      {"set_volume", R"({"Volume":0.1})",
       "invalid args `volume` for command `set_volume`: missing required key `volume`"},
      {"set_carrier_frequency", R"({"freq":true})",
       "invalid args `freq` for command `set_carrier_frequency`: expected a number, got boolean "
       "true"},
      {"set_manual_override", R"({})",
       "invalid args `contextType` for command `set_manual_override`: missing required key "
       "`contextType`"},
      {"set_manual_override", R"({"contextType":3})",
       "invalid args `contextType` for command `set_manual_override`: expected a string, got "
       "number 3"},
      {"save_pref", R"({"value":"x"})",
       "invalid args `key` for command `save_pref`: missing required key `key`"},
      {"save_pref", R"({"key":"volume"})",
       "invalid args `value` for command `save_pref`: missing required key `value`"},
      {"save_pref", R"({"key":"volume","value":0.1})",
       "invalid args `value` for command `save_pref`: expected a string, got number 0.1"},
      {"delete_mapping", R"({"id":3.5})",
       "invalid args `id` for command `delete_mapping`: expected a signed 64-bit integer without "
       "fraction or exponent, got number 3.5"},
      {"delete_mapping", R"({"id":3.0})",
       "invalid args `id` for command `delete_mapping`: expected a signed 64-bit integer without "
       "fraction or exponent, got number 3.0"},
      {"delete_mapping", R"({"id":1e2})",
       "invalid args `id` for command `delete_mapping`: expected a signed 64-bit integer without "
       "fraction or exponent, got number 100.0"},
      {"delete_mapping", R"({"id":9223372036854775808})",
       "invalid args `id` for command `delete_mapping`: expected a signed 64-bit integer without "
       "fraction or exponent, got number 9223372036854775808"},
      {"delete_mapping", R"({"id":-9223372036854775809})",
       "invalid args `id` for command `delete_mapping`: expected a signed 64-bit integer without "
       "fraction or exponent, got number -9.223372036854776e+18"},
      {"delete_mapping", R"({"id":"3"})",
       "invalid args `id` for command `delete_mapping`: expected a signed 64-bit integer without "
       "fraction or exponent, got string \"3\""},
      {"get_usage_stats", R"({"days":7.5})",
       "invalid args `days` for command `get_usage_stats`: expected a signed 64-bit integer "
       "without fraction or exponent, got number 7.5"},
      {"get_usage_stats", R"({"days":null})",
       "invalid args `days` for command `get_usage_stats`: null is not allowed, expected a signed "
       "64-bit integer without fraction or exponent"},
      {"acknowledge_safety", R"({"readAndUnderstood":true})",
       "invalid args `noListedConditions` for command `acknowledge_safety`: missing required key "
       "`noListedConditions`"},
      {"acknowledge_safety", R"({"readAndUnderstood":1,"noListedConditions":true})",
       "invalid args `readAndUnderstood` for command `acknowledge_safety`: expected true or false, "
       "got number 1"},
      {"acknowledge_safety", R"({"readAndUnderstood":true,"noListedConditions":"true"})",
       "invalid args `noListedConditions` for command `acknowledge_safety`: expected true or "
       "false, got string \"true\""},
      {"set_desktop_auth", R"({"token":null})",
       "invalid args `token` for command `set_desktop_auth`: null is not allowed, expected a "
       "string"},
      {"start_auth_server", R"({"state":["s"]})",
       R"(invalid args `state` for command `start_auth_server`: expected a string, got array ["s"])"},
      {"save_mapping", R"({"mapping":null})",
       "invalid args `mapping` for command `save_mapping`: null is not allowed, expected a "
       "ContextMapping object or array"},
      {"save_mapping",
       R"({"mapping":{"pattern_type":"app","context_type":"Coding","beat_type":"Beta","beat_frequency":15,"enabled":true}})",
       "invalid args `mapping` for command `save_mapping`: missing field `pattern`"},
      {"save_mapping", R"({"mapping":[null,"code","app","Coding","Beta",15]})",
       "invalid args `mapping` for command `save_mapping`: invalid length 6, expected struct "
       "ContextMapping with 7 elements"},
      {"save_mapping", R"({"mapping":[null,"code","app","Coding","Beta",15,true,1]})",
       "invalid args `mapping` for command `save_mapping`: invalid length 8, expected struct "
       "ContextMapping with 7 elements"},
      {"save_mapping",
       R"({"mapping":{"pattern":"a","pattern":"b","pattern_type":"app","context_type":"Coding","beat_type":"Beta","beat_frequency":15,"enabled":true}})",
       "invalid args `mapping` for command `save_mapping`: duplicate field `pattern`"},
      {"log_usage", R"({"log":[null,"Coding","Beta","code",60]})",
       "invalid args `log` for command `log_usage`: invalid length 5, expected struct UsageLog "
       "with 6 elements"},
      {"log_usage", R"({"log":[null,"Coding","Beta","code",60,1,2]})",
       "invalid args `log` for command `log_usage`: invalid length 7, expected struct UsageLog "
       "with 6 elements"},
      {"log_usage", R"({"log":"Coding"})",
       "invalid args `log` for command `log_usage`: invalid type: string \"Coding\", expected "
       "struct UsageLog"},
      {"delete_mapping", R"({"id":1,"id":2})",
       "invalid args `id` for command `delete_mapping`: duplicate field `id`"},
      {"get_status", R"({"x":1,"x":2})",
       "invalid args for command `get_status`: duplicate field `x`"},
      {"get_status", R"([])",
       "invalid args for command `get_status`: expected an object, got array []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    CommandHarness h;
    const Answer answer = h.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    // The answer is JSON text, so the plain message is dumped to get the same quotes and escapes.
    // The whole text is compared, not just its start.
    EXPECT_EQ(answer.json, nlohmann::ordered_json(c.error).dump());
    // Nothing ran: no preference was written, no audio cell or auth state changed.
    EXPECT_EQ(h.prefs(), UserPrefs{});
    // A handler that ran in spite of the refusal could leave its mark in the volume, the sign-in
    // token or the server slot, so these must still hold their starting values.
    EXPECT_EQ(h.audio->volume.get(), kDefaultVolume);
    EXPECT_FALSE(h.auth->token.get().has_value());
    EXPECT_FALSE(h.server->current.get());
  }
}

// Every argument of every command, taken away, set to null and given the wrong JSON type, while
// the other arguments stay valid.
TEST(Dispatch, RefusesEachArgumentKeyMissingNullOrIllTyped) {
  // One valid value per argument key, shared by the commands; this works because no key is used
  // with two types. A new argument key has to be added here, since looking up a key in a const
  // JSON object requires that it exists.
  const nlohmann::ordered_json valid = nlohmann::ordered_json::parse(R"({
    "contextType": "coding", "volume": 0.1, "freq": 200, "key": "k", "value": "v",
    "mapping": [null, "code", "app", "Coding", "Beta", 15, true], "id": 1, "days": 1,
    "log": [null, "Coding", "Beta", "code", 60, 1], "readAndUnderstood": true,
    "noListedConditions": true, "token": "t", "state": "s"})");
  // Several wrong values sit close to acceptable ones: the text "0.1" for a number, 1.5 for an
  // integer, the text "true" for a boolean. They catch a decoder that converts instead of
  // refusing.
  const auto wrong_type = [](ArgType type) -> nlohmann::ordered_json {
    switch (type) {
      case ArgType::kText:
        return 42;
      case ArgType::kFloat32:
        return "0.1";
      case ArgType::kInt64:
        return 1.5;
      case ArgType::kBool:
        return "true";
      case ArgType::kMapping:
        return "code";
      case ArgType::kUsageLog:
        return 7;
    }
    return nullptr;
  };
  CommandHarness h;
  int checked = 0;
  for (const CommandSpec& command : command_table()) {
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    for (const ParamSpec& param : command.params) {
      // Start from a complete, valid call. Each variant below changes one member of a copy, so a
      // refusal can only come from that member.
      if (param.kind == ParamKind::kArgument) args[std::string(param.name)] = valid[param.name];
    }
    for (const ParamSpec& param : command.params) {
      if (param.kind != ParamKind::kArgument) continue;
      const std::string key(param.name);
      const std::string prefix =
          "invalid args `" + key + "` for command `" + std::string(command.name) + "`: ";
      struct Variant {
        const char* what;
        std::optional<nlohmann::ordered_json> value;  // none: member removed
        const char* detail;
      };
      // The wrong-type row has an empty detail because its wording depends on the type; there only
      // the prefix with key and command is checked. Missing and null are separate rows, as they
      // must give separate messages.
      const Variant variants[] = {{"missing", std::nullopt, "missing required key"},
                                  {"null", nlohmann::ordered_json(nullptr), "null is not allowed"},
                                  {"wrong type", wrong_type(param.arg), ""}};
      for (const Variant& v : variants) {
        SCOPED_TRACE(std::string(command.name) + " " + key + " " + v.what);
        nlohmann::ordered_json sent = args;
        if (v.value) {
          sent[key] = *v.value;
        } else {
          sent.erase(key);
        }
        const Answer answer = h.call(command.name, sent.dump());
        EXPECT_FALSE(answer.ok);
        const std::string error = nlohmann::ordered_json::parse(answer.json).get<std::string>();
        EXPECT_TRUE(error.starts_with(prefix + v.detail)) << error;
        ++checked;
      }
    }
  }
  // Three variants for each of 13 keys make 39. Without the count, a table whose loops found no
  // arguments would pass unnoticed.
  EXPECT_EQ(checked, 3 * 13);  // the thirteen argument keys of the table
  EXPECT_EQ(h.prefs(), UserPrefs{});
  EXPECT_FALSE(h.server->current.get());
}

TEST(Dispatch, RefusesTextThatIsNotJsonWithAnAnswerTheBridgeCanSend) {
  // The texts fail in different ways: an object that breaks off, a stray byte outside a string, an
  // invalid byte inside one, a second value after the first, and a literal cut short. The parser's
  // message may quote the broken bytes, and the dispatcher has to make that text valid before
  // answering.
  const char* texts[] = {R"({"volume":)", "\xab&", "{\"volume\":\"\xff\"}", "{} {}", "nul"};
  CommandHarness h;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // call() serialises the answer; a reply quoting invalid UTF-8 would throw there.
    const Answer answer = h.call("set_volume", text);
    EXPECT_FALSE(answer.ok);
    // Text that cannot be parsed belongs to no single argument, so the message names only the
    // command. What follows the prefix is left open.
    EXPECT_TRUE(answer.json.starts_with(R"("invalid args for command `set_volume`: )"))
        << answer.json;
  }
}

// The JSON library copies and writes values by recursion: an argument nested far enough would
// overflow the stack inside the dispatcher. Depth is counted on the text, strings excluded.
TEST(Dispatch, RefusesArgumentsNestedDeeperThanTheLimitAndStillAnswers) {
  // The outer object is level 1, so the loops start at 1 and add depth - 1 brackets: nested(129,
  // ...) has one object and 128 arrays. With `{"a":` as opening text the innermost object has no
  // value and is not valid JSON; the depth error must be reported all the same.
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string text = R"({"mapping":)";
    for (std::size_t i = 1; i < depth; ++i) text += open;
    for (std::size_t i = 1; i < depth; ++i) text += close;
    return text + "}";
  };
  struct Case {
    std::string what;
    std::string text;
    bool too_deep;
  };
  // 128 levels pass and 129 are refused, which fixes the limit on both sides. In the string case
  // 100000 brackets count for nothing, and the escaped quote after them must not be taken for the
  // end of the string. The unclosed case shows that the limit applies before the missing ends are
  // noticed.
  const Case cases[] = {
      {"arrays 100000 deep", nested(100000, "[", "]"), true},
      {"objects 100000 deep", nested(100000, R"({"a":)", "}"), true},
      {"arrays 129 deep", nested(129, "[", "]"), true},
      {"arrays 128 deep", nested(128, "[", "]"), false},
      {"brackets inside strings", R"({"mapping":")" + std::string(100000, '[') + R"(\""})", false},
      {"unclosed 100000 deep", nested(100000, "[", ""), true},
  };
  CommandHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer answer = h.call("save_mapping", c.text);
    EXPECT_FALSE(answer.ok);
    // The cases within the limit are refused as well, because neither value is a mapping; only the
    // message tells them apart from the depth refusals.
    const bool refused_for_depth =
        answer.json ==
        R"("invalid args for command `save_mapping`: nested deeper than 128 levels")";
    EXPECT_EQ(refused_for_depth, c.too_deep) << answer.json.substr(0, 200);
  }
  EXPECT_TRUE(h.call("get_mappings", "{}").ok);
}

TEST(Dispatch, AcceptsEveryWellFormedArgumentAndIgnoresUnknownMembers) {
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  };
  // The two delete_mapping rows with long numbers are the ends of signed 64 bits, -2^63 and 2^63 -
  // 1, and must both be taken. The empty text of get_status counts as {}. `extra`, `unused` and
  // `other` are unknown members, at the top level and inside a record, and are passed over. The
  // object form of log_usage leaves out the first field, which the array form gives as null.
  const Case cases[] = {
      {"set_volume", R"({"volume":1})", "null"},  // an integer is a number too; clamped
      {"set_volume", R"({"volume":1e-2,"extra":[1,2]})", "null"},
      {"delete_mapping", R"({"id":3})", "null"},
      {"delete_mapping", R"({"id":-9223372036854775808})", "null"},
      {"delete_mapping", R"({"id":9223372036854775807})", "null"},
      {"get_usage_stats", R"({"days":0})", "[]"},
      {"get_status", "", nullptr},
      {"get_session_info", R"({"unused":null})",
       R"({"session_active":false,"elapsed_seconds":0,"remaining_seconds":5400,"break_required":false})"},
      {"set_manual_override", R"({"contextType":""})", R"("auto")"},
      {"save_pref", R"({"key":"","value":""})", "null"},
      {"log_usage", R"({"log":[null,"Coding","Beta","code",60,1700000000]})", "null"},
      {"log_usage",
       R"({"log":{"context_type":"Coding","beat_type":"Beta","app_name":"code","duration_secs":60,"timestamp":1700000000,"other":1}})",
       "null"},
      {"save_mapping", R"({"mapping":[null,"code","app","Coding","Beta",15,true]})", "null"},
      {"resume_auto_detect", "{}", R"("auto")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    CommandHarness h;
    const Answer answer = h.call(c.command, c.args);
    EXPECT_TRUE(answer.ok) << answer.json;
    // Rows with a null pointer ask only for success; that is not the same as the text "null",
    // which is a reply to be compared.
    if (c.reply) {
      EXPECT_EQ(answer.json, c.reply);
    }
  }
}

TEST(Dispatch, NamesAStateThatIsNotRegistered) {
  // No state is registered, so the first state in fetch order is the one reported: toggle_playback
  // takes audio, then safety, and the message names audio.
  StateRegistry empty;
  testing::FakeApp app;
  std::string error;
  // The result is true although the call fails: the name is known and the call has been answered.
  // False is kept for unknown names.
  EXPECT_TRUE(dispatch_command("toggle_playback", "{}", empty, app,
                               [&](bool ok, const nlohmann::ordered_json& v) {
                                 EXPECT_FALSE(ok);
                                 error = v.get<std::string>();
                               }));
  EXPECT_EQ(error,
            "state not managed for field `audio` on command `toggle_playback`: AudioState is not "
            "registered");
  // Arguments are fetched in order: a bad first argument is reported before a missing state.
  EXPECT_TRUE(dispatch_command(
      "delete_mapping", R"({"id":"x"})", empty, app,
      [&](bool, const nlohmann::ordered_json& v) { error = v.get<std::string>(); }));
  EXPECT_TRUE(error.starts_with("invalid args `id`")) << error;
}

TEST(StateRegistry, KeepsTheFirstValuePerType) {
  // manage takes the first value of a type and answers false for a second one and for an empty
  // pointer. The last two checks show that the refusals left no trace: the first object is still
  // the registered one, and SafetyState is still unregistered.
  StateRegistry registry;
  auto first = std::make_shared<DesktopAuthState>();
  EXPECT_EQ(registry.try_state<DesktopAuthState>(), nullptr);
  EXPECT_TRUE(registry.manage(first));
  EXPECT_FALSE(registry.manage(std::make_shared<DesktopAuthState>()));
  EXPECT_FALSE(registry.manage(std::shared_ptr<SafetyState>()));
  EXPECT_EQ(registry.try_state<DesktopAuthState>(), first);
  EXPECT_EQ(registry.try_state<SafetyState>(), nullptr);
}

TEST(Replies, KeepRecordKeyOrderAndPlainErrorStrings) {
  CommandHarness h;
  // The replies are compared as text, not as parsed JSON, so the order of the members and the way
  // numbers are written count. A whole number in a fractional field keeps its point, as in 0.0,
  // and the volume reads 0.025 with no digits from a widened float.
  EXPECT_EQ(h.call("get_status").json,
            R"({"context_type":"Ambient","app_name":"","window_title":"","url":null,)"
            R"("beat_type":"None","beat_frequency":0.0,"volume":0.025,"carrier_frequency":200.0,)"
            R"("is_playing":false,"is_paused":false,"auto_detect_enabled":true,)"
            R"("manual_override":null,"audio_error":null,"transport_state":"idle"})");
  EXPECT_EQ(h.call("get_prefs").json,
            R"({"volume":0.025,"carrier_frequency":200.0,"detection_interval_secs":3,)"
            R"("auto_start":true,"minimize_to_tray":true,"telemetry_opt_in":false,)"
            R"("safety_warning_accepted":false,"onboarding_completed":false})");
  EXPECT_EQ(h.call("get_safety_status").json,
            R"({"acknowledged":false,"read_and_understood":false,"no_listed_conditions":false,)"
            R"("requires_reack":true,"continuous_play_seconds":0,"break_required":false,)"
            R"("break_remaining_seconds":0,"gamma_enabled":false,"gamma_confirmed":false,)"
            R"("discomfort_active":false,"discomfort_remaining_seconds":0,)"
            R"("max_session_seconds":5400})");
  // From here on the calls change the state of the shared harness. This one has to stay after
  // get_safety_status, which expects that nothing is acknowledged yet.
  EXPECT_EQ(
      h.call("acknowledge_safety", R"({"readAndUnderstood":true,"noListedConditions":true})").json,
      R"({"accepted":true,"read_and_understood":true,"no_listed_conditions":true,)"
      R"("timestamp":1700000000000,"app_version":"0.2.13"})");
  // The mapping is sent without an id; the list that follows shows it with id 1. The frequency 0.1
  // must come back as 0.1, without extra digits.
  h.ok(
      "save_mapping",
      R"({"mapping":{"pattern":"code","pattern_type":"app","context_type":"Coding","beat_type":"Beta","beat_frequency":0.1,"enabled":true}})");
  EXPECT_EQ(h.call("get_mappings").json,
            R"([{"id":1,"pattern":"code","pattern_type":"app","context_type":"Coding",)"
            R"("beat_type":"Beta","beat_frequency":0.1,"enabled":true}])");
  // The timestamp 9000000000 lies far in the future, so both entries are newer than the start of a
  // one-day window.
  h.ok("log_usage", R"({"log":[null,"Coding","Beta","code",60,9000000000]})");
  h.ok("log_usage", R"({"log":[7,"Writing","Alpha","doc",90,9000000000]})");
  // The expected order is not the order of logging: Writing with 90 seconds was logged second and
  // comes before Coding with 60.
  EXPECT_EQ(h.call("get_usage_stats", R"({"days":1})").json, R"([["Writing",90],["Coding",60]])");
  // The safety text is acknowledged by now, yet gamma is still refused: it needs a confirmation of
  // its own, which this test has not given. The error is a bare JSON string, not an object.
  const Answer refused = h.call("enable_gamma");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("Gamma band requires secondary safety confirmation")");
}

}  // namespace
}  // namespace dravelin
