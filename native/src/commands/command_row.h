// Command rows made from their handlers' own signatures.
//
// `command<&commands::set_volume>("set_volume", {"volume", "audio", "safety"})` reads the
// handler's parameter types: a reference to one of the shared states is fetched from the
// registry as exactly that type, `AppHandle&` is the application handle, and every other
// parameter is an argument member decoded by its C++ type. The names are checked against the
// signature while the table compiles: one name per parameter, and each state under its own
// name, so a row whose names are swapped or miscounted does not build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "commands/reply.h"
#include "commands/state_registry.h"
#include "storage/records.h"

namespace dravelin {

struct AudioState;
struct ContextState;
struct StorageState;
struct SafetyState;
struct AuthServerState;
struct DesktopAuthState;

namespace command_row {

using Json = nlohmann::ordered_json;

// "invalid args `<key>` for command `<name>`: <detail>". Thread: any.
std::string argument_error(const CommandSpec& command, std::string_view key,
                           std::string_view detail);

// The member `key` of the argument object, or the argument error for a missing key.
// Thread: any.
std::expected<const Json*, std::string> argument_member(const CommandSpec& command,
                                                        const Json& args, std::string_view key);

// "state not managed for field `<field>` on command `<name>`: <Type> is not registered".
// Thread: any.
std::string missing_state_error(const CommandSpec& command, std::string_view field,
                                std::string_view type_name);

// The decoding rules of ArgType, one per C++ type. The error is the detail after the argument
// error's prefix. Thread: any.
std::expected<std::string, std::string> decode_text(const Json& value);
std::expected<float, std::string> decode_float32(const Json& value);
std::expected<std::int64_t, std::string> decode_int64(const Json& value);
std::expected<bool, std::string> decode_bool(const Json& value);
std::expected<ContextMapping, std::string> decode_mapping(const Json& value);
std::expected<UsageLog, std::string> decode_usage_log(const Json& value);

// Never defined and never run: a row check that fails calls one of these, which is not
// allowed while the table is evaluated at compile time, so the compiler stops with the
// function's name in its message.
void state_parameter_named_differently_from_its_type();
void app_handle_parameter_not_named_app();
void argument_parameter_without_a_key();

// The shared states a handler may take: the parameter name each goes by and the type name
// the missing-state error shows.
struct StateName {
  bool is_state = false;
  StateType type = StateType::kAudio;
  std::string_view field;
  std::string_view type_name;
};
template <class T>
inline constexpr StateName kStateName{};
template <>
inline constexpr StateName kStateName<AudioState>{true, StateType::kAudio, "audio", "AudioState"};
template <>
inline constexpr StateName kStateName<ContextState>{true, StateType::kContext, "context",
                                                    "ContextState"};
template <>
inline constexpr StateName kStateName<StorageState>{true, StateType::kStorage, "storage",
                                                    "StorageState"};
template <>
inline constexpr StateName kStateName<SafetyState>{true, StateType::kSafety, "safety",
                                                   "SafetyState"};
template <>
inline constexpr StateName kStateName<AuthServerState>{true, StateType::kServer, "server",
                                                       "AuthServerState"};
template <>
inline constexpr StateName kStateName<DesktopAuthState>{true, StateType::kAuth, "auth",
                                                        "DesktopAuthState"};

// What every parameter fetch of one call may use.
struct FetchScope {
  const CommandSpec& command;
  const Json& args;
  StateRegistry& registry;
  AppHandle& app;
};

// How a handler parameter of C++ type P is described and fetched: `spec` checks its name and
// describes it, `fetch` obtains the value that `pass` hands to the handler. Types not listed
// below cannot be command parameters.
template <class P>
struct Param {
  static constexpr bool kSupported = false;
};

// A reference to anything but a listed state or the application handle is refused here.
template <class S>
struct Param<S&> {
  static constexpr bool kSupported = kStateName<S>.is_state;
  using Held = std::shared_ptr<S>;

  static consteval ParamSpec spec(std::string_view name) {
    if (name != kStateName<S>.field) state_parameter_named_differently_from_its_type();
    return ParamSpec{ParamKind::kState, name, ArgType::kText, kStateName<S>.type};
  }
  static std::expected<Held, std::string> fetch(const FetchScope& scope, std::string_view name) {
    Held state = scope.registry.try_state<S>();
    if (!state) {
      return std::unexpected(missing_state_error(scope.command, name, kStateName<S>.type_name));
    }
    return state;
  }
  static S& pass(const Held& held) { return *held; }
};

template <>
struct Param<AppHandle&> {
  static constexpr bool kSupported = true;
  using Held = AppHandle*;

  static consteval ParamSpec spec(std::string_view name) {
    if (name != "app") app_handle_parameter_not_named_app();
    return ParamSpec{ParamKind::kAppHandle, name, ArgType::kText, StateType::kAudio};
  }
  static std::expected<Held, std::string> fetch(const FetchScope& scope, std::string_view) {
    return &scope.app;
  }
  static AppHandle& pass(Held held) { return *held; }
};

template <ArgType Type, class Value, auto Decode>
struct ArgumentParam {
  static constexpr bool kSupported = true;
  using Held = Value;

  static consteval ParamSpec spec(std::string_view key) {
    if (key.empty()) argument_parameter_without_a_key();
    return ParamSpec{ParamKind::kArgument, key, Type, StateType::kAudio};
  }
  static std::expected<Held, std::string> fetch(const FetchScope& scope, std::string_view key) {
    auto member = argument_member(scope.command, scope.args, key);
    if (!member) return std::unexpected(std::move(member.error()));
    auto value = Decode(**member);
    if (!value) return std::unexpected(argument_error(scope.command, key, value.error()));
    return std::move(*value);
  }
  static const Value& pass(const Held& held) { return held; }
};

template <>
struct Param<const std::string&> : ArgumentParam<ArgType::kText, std::string, &decode_text> {};
template <>
struct Param<std::string_view> : ArgumentParam<ArgType::kText, std::string, &decode_text> {};
template <>
struct Param<float> : ArgumentParam<ArgType::kFloat32, float, &decode_float32> {};
template <>
struct Param<std::int64_t> : ArgumentParam<ArgType::kInt64, std::int64_t, &decode_int64> {};
template <>
struct Param<bool> : ArgumentParam<ArgType::kBool, bool, &decode_bool> {};
template <>
struct Param<const ContextMapping&>
    : ArgumentParam<ArgType::kMapping, ContextMapping, &decode_mapping> {};
template <>
struct Param<const UsageLog&> : ArgumentParam<ArgType::kUsageLog, UsageLog, &decode_usage_log> {};

// Fetches one parameter into `slot`; on failure leaves the error in `error`.
template <class P>
bool fetch_into(const FetchScope& scope, std::string_view name,
                std::optional<typename Param<P>::Held>& slot, std::string& error) {
  auto value = Param<P>::fetch(scope, name);
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  slot.emplace(std::move(*value));
  return true;
}

template <class F>
struct Handler {
  static_assert(!std::is_same_v<F, F>, "a command handler is a plain function returning Reply");
};

template <class... P>
struct Handler<Reply (*)(P...)> {
  static_assert((Param<P>::kSupported && ...),
                "a command parameter is a shared state by reference, AppHandle&, or an argument "
                "of type const std::string&, std::string_view, float, std::int64_t, bool, "
                "const ContextMapping& or const UsageLog&");
  static_assert(sizeof...(P) <= kMaxCommandParams, "raise kMaxCommandParams");
  static constexpr std::size_t kArity = sizeof...(P);

  template <auto Fn>
  static consteval CommandSpec row(std::string_view name,
                                   [[maybe_unused]] std::span<const std::string_view> names) {
    CommandSpec spec{name, {}, &invoke<Fn>};
    std::size_t index = 0;
    (spec.params.push_back(Param<P>::spec(names[index++])), ...);
    return spec;
  }

  // The row's invoker. The parameters are fetched left to right and the first failure is the
  // answer, so errors come in parameter order.
  template <auto Fn>
  static Reply invoke(const CommandSpec& command, const Json& args, StateRegistry& registry,
                      AppHandle& app) {
    return invoke_in_order<Fn>(FetchScope{command, args, registry, app},
                               std::index_sequence_for<P...>{});
  }

  template <auto Fn, std::size_t... I>
  static Reply invoke_in_order(const FetchScope& scope, std::index_sequence<I...>) {
    [[maybe_unused]] std::tuple<std::optional<typename Param<P>::Held>...> held;
    std::string error;
    const bool fetched =
        (fetch_into<P>(scope, scope.command.params[I].name, std::get<I>(held), error) && ...);
    if (!fetched) return std::unexpected(std::move(error));
    return Fn(Param<P>::pass(*std::get<I>(held))...);
  }
};

}  // namespace command_row

// The row of a command with parameters: `names` gives each handler parameter's name in order
// (argument key, state field such as "audio", or "app"). Compile time only.
template <auto Fn, std::size_t N>
consteval CommandSpec command(std::string_view name, const std::string_view (&names)[N]) {
  using H = command_row::Handler<decltype(Fn)>;
  static_assert(N == H::kArity, "a command row names each parameter of its handler exactly once");
  return H::template row<Fn>(name, names);
}

// The row of a command whose handler takes no parameters. Compile time only.
template <auto Fn>
consteval CommandSpec command(std::string_view name) {
  using H = command_row::Handler<decltype(Fn)>;
  static_assert(H::kArity == 0, "a command row names each parameter of its handler exactly once");
  return H::template row<Fn>(name, {});
}

}  // namespace dravelin
