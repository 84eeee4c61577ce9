// The command dispatcher: the one path from the interface's calls to the command bodies.
// The 29 commands are one table of data: name, parameters in fetch order (shared states and
// argument keys with their decoding), and the invoker that fetches them and runs the handler.
// Each row is made from its handler's own signature (command_row.h), so the two cannot
// disagree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "commands/reply.h"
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
  ParamKind kind = ParamKind::kArgument;
  std::string_view name;  // argument key, state parameter name, or "app" for the app handle
  ArgType arg = ArgType::kText;
  StateType state = StateType::kAudio;
};

// The most parameters one command takes; a row with more does not compile.
inline constexpr std::size_t kMaxCommandParams = 6;

// A command's parameters in fetch order, held inside its row so that the table is one
// constant with no storage beside it.
class ParamList {
 public:
  constexpr const ParamSpec* begin() const { return items_.data(); }
  constexpr const ParamSpec* end() const { return items_.data() + size_; }
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const ParamSpec& operator[](std::size_t index) const { return items_[index]; }

  constexpr void push_back(const ParamSpec& param) { items_[size_++] = param; }

 private:
  std::array<ParamSpec, kMaxCommandParams> items_{};
  std::size_t size_ = 0;
};

struct CommandSpec;

// Fetches a command's parameters (argument members, shared states, the application handle) in
// the order of its parameter list and runs its handler with them. The first parameter that
// cannot be fetched ends the call with its error, and the handler does not run. One is
// generated per row from the handler's signature (command_row.h). Thread: main.
using CommandInvoker = Reply (*)(const CommandSpec& command, const nlohmann::ordered_json& args,
                                 StateRegistry& registry, AppHandle& app);

struct CommandSpec {
  std::string_view name;
  ParamList params;  // in fetch order, one per parameter of the handler
  CommandInvoker invoker;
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
