// The decoded parameters of one command call, as the dispatcher hands them to a handler: the
// shared states and argument values in the order of the command's parameter list.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "commands/app_handle.h"
#include "storage/records.h"

namespace dravelin {

using ArgValue =
    std::variant<std::monostate, std::string, float, std::int64_t, bool, ContextMapping, UsageLog>;

class CallContext {
 public:
  explicit CallContext(AppHandle& app) : app_(app) {}

  AppHandle& app() const { return app_; }

  // The state fetched for parameter `index`. Thread: main.
  template <class T>
  T& state(std::size_t index) const {
    assert(index < states_.size() && states_[index]);
    return *static_cast<T*>(states_[index].get());
  }

  // The argument decoded for parameter `index`. Thread: main.
  template <class T>
  const T& arg(std::size_t index) const {
    assert(index < args_.size());
    return std::get<T>(args_[index]);
  }

  // Filled by the dispatcher, one slot per parameter.
  void push_state(std::shared_ptr<void> state) {
    states_.push_back(std::move(state));
    args_.emplace_back();
  }
  void push_arg(ArgValue value) {
    states_.emplace_back();
    args_.push_back(std::move(value));
  }
  void push_app() {
    states_.emplace_back();
    args_.emplace_back();
  }

 private:
  AppHandle& app_;
  std::vector<std::shared_ptr<void>> states_;
  std::vector<ArgValue> args_;
};

}  // namespace dravelin
