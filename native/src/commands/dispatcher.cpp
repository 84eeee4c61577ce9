// The command table and the dispatch path: exact name lookup, the argument decoding rules,
// the handler call through the row's invoker and exactly one answer.
#include "commands/dispatcher.h"

#include <array>
#include <exception>

#include "audio/audio_state.h"
#include "commands/command_row.h"
#include "commands/handlers.h"
#include "common/json_strict.h"
#include "context/detector.h"
#include "storage/database.h"

namespace dravelin {
namespace {

using Json = nlohmann::ordered_json;

// These phrases become part of the error text that the interface receives, and the tests compare
// that text whole, so a change of wording is a change of behaviour. The two record phrases appear
// only in the refusal of null, because from_json words the other errors of a record itself.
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
  // The replace handler keeps dump from throwing on invalid UTF-8, which would hide the argument
  // error behind a general failure. Indent -1 keeps the text on one line.
  std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Text over 40 bytes is cut to 37 and given three dots, so at most 40 are shown. The cut counts
  // bytes and may split a character; valid_utf8 mends that before the answer is sent.
  if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
  return std::string(value.type_name()) + " " + shown;
}

std::string null_refused(ArgType type) {
  return "null is not allowed, expected " + std::string(expected_text(type));
}

std::string wrong_type(ArgType type, const Json& value) {
  return "expected " + std::string(expected_text(type)) + ", got " + describe(value);
}

}  // namespace

namespace command_row {

// Decoders report only the detail. The key and the command are put around it here, so that errors
// found while decoding and duplicate keys found by parse_args read alike.
std::string argument_error(const CommandSpec& command, std::string_view key,
                           std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command.name) +
         "`: " + std::string(detail);
}

// The pointer refers into `args` and is valid only while that object lives unchanged;
// dispatch_command keeps it for the whole invoker call. A member that is null counts as present
// and is refused later by its decoder, so absence and null give different errors.
std::expected<const Json*, std::string> argument_member(const CommandSpec& command,
                                                        const Json& args, std::string_view key) {
  const auto member = args.find(key);
  if (member == args.end()) {
    return std::unexpected(
        argument_error(command, key, "missing required key `" + std::string(key) + "`"));
  }
  return &*member;
}

std::string missing_state_error(const CommandSpec& command, std::string_view field,
                                std::string_view type_name) {
  return "state not managed for field `" + std::string(field) + "` on command `" +
         std::string(command.name) + "`: " + std::string(type_name) + " is not registered";
}

std::expected<std::string, std::string> decode_text(const Json& value) {
  if (value.is_null()) return std::unexpected(null_refused(ArgType::kText));
  if (!value.is_string()) return std::unexpected(wrong_type(ArgType::kText, value));
  return value.get<std::string>();
}

// Integers pass too, since is_number covers both forms: 1 becomes 1.0f. The value is read as a
// double and then narrowed, and no range is checked here.
std::expected<float, std::string> decode_float32(const Json& value) {
  if (value.is_null()) return std::unexpected(null_refused(ArgType::kFloat32));
  if (!value.is_number()) return std::unexpected(wrong_type(ArgType::kFloat32, value));
  return static_cast<float>(value.get<double>());
}

// json_to_i64 gives nothing for a value that is not an integer in range, and a wrong type and a
// wrong number get the same message. By then the number is already parsed, so 1e2 is refused as
// "got number 100.0".
std::expected<std::int64_t, std::string> decode_int64(const Json& value) {
  if (value.is_null()) return std::unexpected(null_refused(ArgType::kInt64));
  const auto number = json_to_i64(value);
  if (!number) return std::unexpected(wrong_type(ArgType::kInt64, value));
  return *number;
}

std::expected<bool, std::string> decode_bool(const Json& value) {
  if (value.is_null()) return std::unexpected(null_refused(ArgType::kBool));
  if (!value.is_boolean()) return std::unexpected(wrong_type(ArgType::kBool, value));
  return value.get<bool>();
}

// Null is caught here so that it reads the same as for the other types. The record's own errors,
// such as a missing field or a wrong array length, pass through from from_json unchanged.
std::expected<ContextMapping, std::string> decode_mapping(const Json& value) {
  if (value.is_null()) return std::unexpected(null_refused(ArgType::kMapping));
  return ContextMapping::from_json(value);
}

std::expected<UsageLog, std::string> decode_usage_log(const Json& value) {
  if (value.is_null()) return std::unexpected(null_refused(ArgType::kUsageLog));
  return UsageLog::from_json(value);
}

}  // namespace command_row

namespace {

// The safety state joins the playback, volume and detection commands because the break and the
// discomfort cooldown govern what they may start.
constexpr std::array<CommandSpec, 29> kCommands = {
    command<&commands::get_status>("get_status", {"audio", "context"}),
    command<&commands::set_manual_override>("set_manual_override",
                                            {"contextType", "audio", "context", "safety"}),
    command<&commands::resume_auto_detect>("resume_auto_detect", {"context"}),
    command<&commands::set_volume>("set_volume", {"volume", "audio", "safety"}),
    command<&commands::set_carrier_frequency>("set_carrier_frequency", {"freq", "audio", "safety"}),
    command<&commands::toggle_playback>("toggle_playback", {"audio", "safety"}),
    command<&commands::detect_context>("detect_context", {"audio", "context", "safety"}),
    command<&commands::get_prefs>("get_prefs", {"storage"}),
    command<&commands::save_pref>("save_pref", {"key", "value", "storage"}),
    command<&commands::get_mappings>("get_mappings", {"storage"}),
    command<&commands::save_mapping>("save_mapping", {"mapping", "storage"}),
    command<&commands::delete_mapping>("delete_mapping", {"id", "storage"}),
    command<&commands::get_usage_stats>("get_usage_stats", {"days", "storage"}),
    command<&commands::log_usage>("log_usage", {"log", "storage"}),
    command<&commands::accept_safety_warning>("accept_safety_warning", {"storage"}),
    command<&commands::is_safety_accepted>("is_safety_accepted", {"storage"}),
    command<&commands::acknowledge_safety>(
        "acknowledge_safety", {"readAndUnderstood", "noListedConditions", "safety", "storage"}),
    command<&commands::get_safety_status>("get_safety_status", {"safety", "storage"}),
    command<&commands::discomfort_stop>("discomfort_stop", {"audio", "safety", "storage"}),
    command<&commands::enable_gamma>("enable_gamma", {"safety", "storage"}),
    command<&commands::confirm_gamma_warning>("confirm_gamma_warning", {"safety"}),
    command<&commands::get_session_info>("get_session_info", {"safety"}),
    command<&commands::tick_session>("tick_session", {"app", "audio", "safety"}),
    command<&commands::set_desktop_auth>("set_desktop_auth", {"token", "auth"}),
    command<&commands::clear_desktop_auth>("clear_desktop_auth", {"auth"}),
    command<&commands::start_auth_server>("start_auth_server", {"state", "server"}),
    command<&commands::poll_auth_server>("poll_auth_server", {"server"}),
    command<&commands::stop_auth_server>("stop_auth_server", {"server"}),
    command<&commands::ping_audio>("ping_audio"),
};

// The first member name of a JSON Pointer ("/mapping/x" -> "mapping"), unescaped.
std::string first_segment(std::string_view pointer) {
  // The pointer must not be empty, as its leading slash is removed unchecked; parse_args calls
  // this only for a non-empty path.
  pointer.remove_prefix(1);
  // The cut comes before the unescaping, so that an escaped slash is not taken for a separator:
  // "/a~1b/c" gives "a~1b" and then "a/b". Without a further slash, find returns npos and the
  // whole rest is kept.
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
  // Blank text is no JSON value, so it is turned into an empty object before the parser sees it.
  if (blank == std::string_view::npos) return Json::object();
  auto parsed = parse_json_strict(text);
  if (!parsed) {
    const JsonParseError& error = parsed.error();
    if (error.kind == JsonParseError::Kind::kDuplicateKey) {
      // An empty path means that the key is repeated in the argument object itself, so the key is
      // the argument. Otherwise the repetition lies inside an argument, which the path's first
      // segment names: `pattern` twice inside `mapping` is reported against `mapping`.
      const std::string key = error.path.empty() ? error.key : first_segment(error.path);
      for (const ParamSpec& param : command.params) {
        if (param.kind == ParamKind::kArgument && param.name == key) {
          return std::unexpected(command_row::argument_error(command, key, error.message));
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

// The bridge serialises every answer, and the JSON library refuses to write invalid UTF-8 (a
// parser message quoting a stray byte of the argument text, a window title with broken bytes).
// Such a value is rewritten with each invalid sequence replaced by U+FFFD.
Json valid_utf8(Json value) {
  // This dump only tests the value and its text is dropped. The strict default handler throws
  // type_error at invalid UTF-8; a valid value goes back unchanged.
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

// Comparing string views compares length and bytes, so a NUL inside the name counts as a
// character. The first match wins, which is why names must be unique.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// ordered_json keeps members in the order of insertion, which gives the table order. A command
// without arguments still gets a member, with an empty array.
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

  // The answer is collected here and sent only after the try block. With `respond` inside it, an
  // exception thrown by `respond` would be caught and answered a second time.
  Reply result;
  try {
    auto args = parse_args(*command, args_json);
    if (!args) {
      result = std::unexpected(std::move(args.error()));
    } else {
      result = command->invoker(*command, *args, registry, app);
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
