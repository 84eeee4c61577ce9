// The command table and the dispatch path: exact name lookup, parameter fetching with the
// argument decoding rules, the handler call and exactly one answer.
#include "commands/dispatcher.h"

#include <array>
#include <exception>

#include "audio/audio_state.h"
#include "commands/command_context.h"
#include "commands/handlers.h"
#include "common/json_strict.h"
#include "context/detector.h"
#include "storage/database.h"

namespace dravelin {
namespace {

using Json = nlohmann::ordered_json;

constexpr ParamSpec state_param(std::string_view name, StateType state) {
  return ParamSpec{ParamKind::kState, name, ArgType::kText, state};
}
constexpr ParamSpec arg_param(std::string_view key, ArgType type) {
  return ParamSpec{ParamKind::kArgument, key, type, StateType::kAudio};
}

constexpr ParamSpec kAudio = state_param("audio", StateType::kAudio);
constexpr ParamSpec kContext = state_param("context", StateType::kContext);
constexpr ParamSpec kStorage = state_param("storage", StateType::kStorage);
constexpr ParamSpec kSafety = state_param("safety", StateType::kSafety);
constexpr ParamSpec kServer = state_param("server", StateType::kServer);
constexpr ParamSpec kAuth = state_param("auth", StateType::kAuth);
constexpr ParamSpec kApp = ParamSpec{ParamKind::kAppHandle, "", ArgType::kText, StateType::kAudio};

// Parameter lists, in fetch order. The safety state joins the playback, volume and detection
// commands because the break and the discomfort cooldown govern what they may start.
constexpr ParamSpec kGetStatus[] = {kAudio, kContext};
constexpr ParamSpec kSetManualOverride[] = {arg_param("contextType", ArgType::kText), kAudio,
                                            kContext, kSafety};
constexpr ParamSpec kContextOnly[] = {kContext};
constexpr ParamSpec kSetVolume[] = {arg_param("volume", ArgType::kFloat32), kAudio, kSafety};
constexpr ParamSpec kSetCarrier[] = {arg_param("freq", ArgType::kFloat32), kAudio, kSafety};
constexpr ParamSpec kTogglePlayback[] = {kAudio, kSafety};
constexpr ParamSpec kDetectContext[] = {kAudio, kContext, kSafety};
constexpr ParamSpec kStorageOnly[] = {kStorage};
constexpr ParamSpec kSavePref[] = {arg_param("key", ArgType::kText),
                                   arg_param("value", ArgType::kText), kStorage};
constexpr ParamSpec kSaveMapping[] = {arg_param("mapping", ArgType::kMapping), kStorage};
constexpr ParamSpec kDeleteMapping[] = {arg_param("id", ArgType::kInt64), kStorage};
constexpr ParamSpec kGetUsageStats[] = {arg_param("days", ArgType::kInt64), kStorage};
constexpr ParamSpec kLogUsage[] = {arg_param("log", ArgType::kUsageLog), kStorage};
constexpr ParamSpec kAcknowledgeSafety[] = {arg_param("readAndUnderstood", ArgType::kBool),
                                            arg_param("noListedConditions", ArgType::kBool),
                                            kSafety, kStorage};
constexpr ParamSpec kSafetyStorage[] = {kSafety, kStorage};
constexpr ParamSpec kDiscomfortStop[] = {kAudio, kSafety, kStorage};
constexpr ParamSpec kSafetyOnly[] = {kSafety};
constexpr ParamSpec kTickSession[] = {kApp, kAudio, kSafety};
constexpr ParamSpec kSetDesktopAuth[] = {arg_param("token", ArgType::kText), kAuth};
constexpr ParamSpec kAuthOnly[] = {kAuth};
constexpr ParamSpec kStartAuthServer[] = {arg_param("state", ArgType::kText), kServer};
constexpr ParamSpec kServerOnly[] = {kServer};

using S = std::string;

const std::array<CommandSpec, 29> kCommands = {{
    {"get_status", kGetStatus,
     [](CallContext& c) {
       return commands::get_status(c.state<AudioState>(0), c.state<ContextState>(1));
     }},
    {"set_manual_override", kSetManualOverride,
     [](CallContext& c) {
       return commands::set_manual_override(c.arg<S>(0), c.state<AudioState>(1),
                                            c.state<ContextState>(2), c.state<SafetyState>(3));
     }},
    {"resume_auto_detect", kContextOnly,
     [](CallContext& c) { return commands::resume_auto_detect(c.state<ContextState>(0)); }},
    {"set_volume", kSetVolume,
     [](CallContext& c) {
       return commands::set_volume(c.arg<float>(0), c.state<AudioState>(1),
                                   c.state<SafetyState>(2));
     }},
    {"set_carrier_frequency", kSetCarrier,
     [](CallContext& c) {
       return commands::set_carrier_frequency(c.arg<float>(0), c.state<AudioState>(1),
                                              c.state<SafetyState>(2));
     }},
    {"toggle_playback", kTogglePlayback,
     [](CallContext& c) {
       return commands::toggle_playback(c.state<AudioState>(0), c.state<SafetyState>(1));
     }},
    {"detect_context", kDetectContext,
     [](CallContext& c) {
       return commands::detect_context(c.state<AudioState>(0), c.state<ContextState>(1),
                                       c.state<SafetyState>(2));
     }},
    {"get_prefs", kStorageOnly,
     [](CallContext& c) { return commands::get_prefs(c.state<StorageState>(0)); }},
    {"save_pref", kSavePref,
     [](CallContext& c) {
       return commands::save_pref(c.arg<S>(0), c.arg<S>(1), c.state<StorageState>(2));
     }},
    {"get_mappings", kStorageOnly,
     [](CallContext& c) { return commands::get_mappings(c.state<StorageState>(0)); }},
    {"save_mapping", kSaveMapping,
     [](CallContext& c) {
       return commands::save_mapping(c.arg<ContextMapping>(0), c.state<StorageState>(1));
     }},
    {"delete_mapping", kDeleteMapping,
     [](CallContext& c) {
       return commands::delete_mapping(c.arg<std::int64_t>(0), c.state<StorageState>(1));
     }},
    {"get_usage_stats", kGetUsageStats,
     [](CallContext& c) {
       return commands::get_usage_stats(c.arg<std::int64_t>(0), c.state<StorageState>(1));
     }},
    {"log_usage", kLogUsage,
     [](CallContext& c) {
       return commands::log_usage(c.arg<UsageLog>(0), c.state<StorageState>(1));
     }},
    {"accept_safety_warning", kStorageOnly,
     [](CallContext& c) { return commands::accept_safety_warning(c.state<StorageState>(0)); }},
    {"is_safety_accepted", kStorageOnly,
     [](CallContext& c) { return commands::is_safety_accepted(c.state<StorageState>(0)); }},
    {"acknowledge_safety", kAcknowledgeSafety,
     [](CallContext& c) {
       return commands::acknowledge_safety(c.arg<bool>(0), c.arg<bool>(1), c.state<SafetyState>(2),
                                           c.state<StorageState>(3));
     }},
    {"get_safety_status", kSafetyStorage,
     [](CallContext& c) {
       return commands::get_safety_status(c.state<SafetyState>(0), c.state<StorageState>(1));
     }},
    {"discomfort_stop", kDiscomfortStop,
     [](CallContext& c) {
       return commands::discomfort_stop(c.state<AudioState>(0), c.state<SafetyState>(1),
                                        c.state<StorageState>(2));
     }},
    {"enable_gamma", kSafetyStorage,
     [](CallContext& c) {
       return commands::enable_gamma(c.state<SafetyState>(0), c.state<StorageState>(1));
     }},
    {"confirm_gamma_warning", kSafetyOnly,
     [](CallContext& c) { return commands::confirm_gamma_warning(c.state<SafetyState>(0)); }},
    {"get_session_info", kSafetyOnly,
     [](CallContext& c) { return commands::get_session_info(c.state<SafetyState>(0)); }},
    {"tick_session", kTickSession,
     [](CallContext& c) {
       return commands::tick_session(c.app(), c.state<AudioState>(1), c.state<SafetyState>(2));
     }},
    {"set_desktop_auth", kSetDesktopAuth,
     [](CallContext& c) {
       return commands::set_desktop_auth(c.arg<S>(0), c.state<DesktopAuthState>(1));
     }},
    {"clear_desktop_auth", kAuthOnly,
     [](CallContext& c) { return commands::clear_desktop_auth(c.state<DesktopAuthState>(0)); }},
    {"start_auth_server", kStartAuthServer,
     [](CallContext& c) {
       return commands::start_auth_server(c.arg<S>(0), c.state<AuthServerState>(1));
     }},
    {"poll_auth_server", kServerOnly,
     [](CallContext& c) { return commands::poll_auth_server(c.state<AuthServerState>(0)); }},
    {"stop_auth_server", kServerOnly,
     [](CallContext& c) { return commands::stop_auth_server(c.state<AuthServerState>(0)); }},
    {"ping_audio", {}, [](CallContext&) { return commands::ping_audio(); }},
}};

std::string_view state_type_name(StateType state) {
  switch (state) {
    case StateType::kAudio:
      return "AudioState";
    case StateType::kContext:
      return "ContextState";
    case StateType::kStorage:
      return "StorageState";
    case StateType::kSafety:
      return "SafetyState";
    case StateType::kServer:
      return "AuthServerState";
    case StateType::kAuth:
      return "DesktopAuthState";
  }
  return "";
}

std::shared_ptr<void> fetch_state(StateRegistry& registry, StateType state) {
  switch (state) {
    case StateType::kAudio:
      return registry.try_state<AudioState>();
    case StateType::kContext:
      return registry.try_state<ContextState>();
    case StateType::kStorage:
      return registry.try_state<StorageState>();
    case StateType::kSafety:
      return registry.try_state<SafetyState>();
    case StateType::kServer:
      return registry.try_state<AuthServerState>();
    case StateType::kAuth:
      return registry.try_state<DesktopAuthState>();
  }
  return nullptr;
}

std::string_view expected_text(ArgType type) {
  switch (type) {
    case ArgType::kText:
      return "a string";
    case ArgType::kFloat32:
      return "a number";
    case ArgType::kInt64:
      return "a signed 64-bit integer without fraction or exponent";
    case ArgType::kBool:
      return "true or false";
    case ArgType::kMapping:
      return "a ContextMapping object or array";
    case ArgType::kUsageLog:
      return "a UsageLog object or array";
  }
  return "";
}

// A short description of what was sent, e.g. "number 3.5" or "string \"abc\"".
std::string describe(const Json& value) {
  std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
  return std::string(value.type_name()) + " " + shown;
}

std::expected<ArgValue, std::string> decode_arg(const Json& value, ArgType type) {
  if (value.is_null()) {
    return std::unexpected("null is not allowed, expected " + std::string(expected_text(type)));
  }
  const auto wrong = [&] {
    return std::unexpected("expected " + std::string(expected_text(type)) + ", got " +
                           describe(value));
  };
  switch (type) {
    case ArgType::kText:
      if (!value.is_string()) return wrong();
      return ArgValue(value.get<std::string>());
    case ArgType::kFloat32:
      if (!value.is_number()) return wrong();
      return ArgValue(static_cast<float>(value.get<double>()));
    case ArgType::kInt64: {
      const auto number = json_to_i64(value);
      if (!number) return wrong();
      return ArgValue(*number);
    }
    case ArgType::kBool:
      if (!value.is_boolean()) return wrong();
      return ArgValue(value.get<bool>());
    case ArgType::kMapping: {
      auto mapping = ContextMapping::from_json(value);
      if (!mapping) return std::unexpected(std::move(mapping.error()));
      return ArgValue(std::move(*mapping));
    }
    case ArgType::kUsageLog: {
      auto log = UsageLog::from_json(value);
      if (!log) return std::unexpected(std::move(log.error()));
      return ArgValue(std::move(*log));
    }
  }
  return wrong();
}

std::string arg_error(const CommandSpec& command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command.name) +
         "`: " + std::string(detail);
}

// The first member name of a JSON Pointer ("/mapping/x" -> "mapping"), unescaped.
std::string first_segment(std::string_view pointer) {
  pointer.remove_prefix(1);
  pointer = pointer.substr(0, pointer.find('/'));
  std::string out;
  for (std::size_t i = 0; i < pointer.size(); ++i) {
    if (pointer[i] == '~' && i + 1 < pointer.size()) {
      out += pointer[i + 1] == '1' ? '/' : '~';
      ++i;
    } else {
      out += pointer[i];
    }
  }
  return out;
}

// The argument object of a call, or the argument error that refuses it.
std::expected<Json, std::string> parse_args(const CommandSpec& command, std::string_view text) {
  const std::string prefix = "invalid args for command `" + std::string(command.name) + "`: ";
  const auto blank = text.find_first_not_of(" \t\r\n");
  if (blank == std::string_view::npos) return Json::object();
  auto parsed = parse_json_strict(text);
  if (!parsed) {
    const JsonParseError& error = parsed.error();
    if (error.kind == JsonParseError::Kind::kDuplicateKey) {
      const std::string key = error.path.empty() ? error.key : first_segment(error.path);
      for (const ParamSpec& param : command.params) {
        if (param.kind == ParamKind::kArgument && param.name == key) {
          return std::unexpected(arg_error(command, key, error.message));
        }
      }
      return std::unexpected(prefix + error.message);
    }
    return std::unexpected(prefix + error.message);
  }
  if (parsed->is_null()) return Json::object();
  if (!parsed->is_object()) {
    return std::unexpected(prefix + "expected an object, got " + describe(*parsed));
  }
  return std::move(*parsed);
}

std::expected<void, std::string> fetch_params(const CommandSpec& command, const Json& args,
                                              StateRegistry& registry, CallContext& call) {
  for (const ParamSpec& param : command.params) {
    switch (param.kind) {
      case ParamKind::kAppHandle:
        call.push_app();
        break;
      case ParamKind::kState: {
        std::shared_ptr<void> state = fetch_state(registry, param.state);
        if (!state) {
          return std::unexpected("state not managed for field `" + std::string(param.name) +
                                 "` on command `" + std::string(command.name) + "`: " +
                                 std::string(state_type_name(param.state)) + " is not registered");
        }
        call.push_state(std::move(state));
        break;
      }
      case ParamKind::kArgument: {
        const auto member = args.find(param.name);
        if (member == args.end()) {
          return std::unexpected(arg_error(
              command, param.name, "missing required key `" + std::string(param.name) + "`"));
        }
        auto value = decode_arg(*member, param.arg);
        if (!value) return std::unexpected(arg_error(command, param.name, value.error()));
        call.push_arg(std::move(*value));
        break;
      }
    }
  }
  return {};
}

// The bridge serialises every answer, and the JSON library refuses to write invalid UTF-8 (a
// parser message quoting a stray byte of the argument text, a window title with broken bytes).
// Such a value is rewritten with each invalid sequence replaced by U+FFFD.
Json valid_utf8(Json value) {
  try {
    (void)value.dump();
    return value;
  } catch (const Json::type_error&) {
    return Json::parse(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

}  // namespace

std::span<const CommandSpec> command_table() {
  return kCommands;
}

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

nlohmann::ordered_json command_table_json() {
  Json table = Json::object();
  for (const CommandSpec& command : kCommands) {
    Json keys = Json::array();
    for (const ParamSpec& param : command.params) {
      if (param.kind == ParamKind::kArgument) keys.push_back(param.name);
    }
    table[std::string(command.name)] = std::move(keys);
  }
  return table;
}

bool dispatch_command(std::string_view name, std::string_view args_json, StateRegistry& registry,
                      AppHandle& app, const Responder& respond) {
  const CommandSpec* command = find_command(name);
  if (command == nullptr) return false;

  CommandResult result;
  try {
    auto args = parse_args(*command, args_json);
    CallContext call(app);
    if (!args) {
      result = std::unexpected(std::move(args.error()));
    } else if (auto fetched = fetch_params(*command, *args, registry, call); !fetched) {
      result = std::unexpected(std::move(fetched.error()));
    } else {
      result = command->handler(call);
    }
  } catch (const std::exception& e) {
    // No exception leaves the dispatcher: the call is answered with what went wrong.
    result = std::unexpected("command `" + std::string(command->name) + "` failed: " + e.what());
  }
  if (result) {
    respond(true, valid_utf8(std::move(*result)));
  } else {
    respond(false, valid_utf8(Json(result.error())));
  }
  return true;
}

}  // namespace dravelin
