// The command dispatcher: the one path from the interface's calls to the command bodies.
// The 29 commands are one table of data: name, parameters in fetch order (shared states and
// argument keys with their decoding), and the handler.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "commands/state_registry.h"

namespace dravelin {

// Answers one call exactly once: ok=true resolves it with `value`; ok=false rejects it, and
// `value` is then the error message as a JSON string.
using Responder = std::function<void(bool ok, const nlohmann::ordered_json& value)>;

// How a command parameter is obtained.
enum class ParamKind : std::uint8_t {
  kArgument,   // a member of the argument object, decoded by its ArgType
  kState,      // a shared state fetched from the registry
  kAppHandle,  // the application handle
};

// Decoding rules for argument members. null is never accepted.
enum class ArgType : std::uint8_t {
  kText,      // JSON string, as sent
  kFloat32,   // any JSON number, converted to a 32-bit float
  kInt64,     // JSON integer written without fraction or exponent, within signed 64 bits
  kBool,      // true or false only
  kMapping,   // ContextMapping record: object form or array of its seven field values
  kUsageLog,  // UsageLog record: object form or array of its six field values
};

// The shared states a command can take, by their parameter names.
enum class StateType : std::uint8_t {
  kAudio,    // "audio": AudioState
  kContext,  // "context": ContextState
  kStorage,  // "storage": StorageState
  kSafety,   // "safety": SafetyState
  kServer,   // "server": AuthServerState
  kAuth,     // "auth": DesktopAuthState
};

struct ParamSpec {
  ParamKind kind;
  std::string_view name;  // argument key or state parameter name; empty for the app handle
  ArgType arg = ArgType::kText;
  StateType state = StateType::kAudio;
};

// The decoded parameters of one call, handed to the handler (defined in command_context.h).
class CallContext;

using CommandResult = std::expected<nlohmann::ordered_json, std::string>;
using CommandHandler = CommandResult (*)(CallContext&);

struct CommandSpec {
  std::string_view name;
  std::span<const ParamSpec> params;  // in fetch order
  CommandHandler handler;
};

// The 29 commands, in the order of the interface's documentation. Thread: any.
std::span<const CommandSpec> command_table();

// The command whose name is exactly `name` (byte-for-byte, case-sensitive), or null. Thread: any.
const CommandSpec* find_command(std::string_view name);

// The table as JSON: {"<command>": ["<argument key>", ...], ...} in table order, argument keys
// in fetch order. States and the app handle are not listed. Thread: any.
nlohmann::ordered_json command_table_json();

// Dispatches one call of the interface. `args_json` is the raw text of the argument object
// (empty text counts as {}); a duplicated key or text that is not one JSON object is an
// argument error. Returns false, without calling `respond`, when `name` is no command;
// otherwise fetches the parameters in order, runs the handler and calls `respond` exactly once,
// then returns true. Thread: main.
bool dispatch_command(std::string_view name, std::string_view args_json, StateRegistry& registry,
                      AppHandle& app, const Responder& respond);

}  // namespace dravelin
