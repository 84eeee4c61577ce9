// StateRegistry: the program's shared states, one value per type, looked up by type.
// Start-up registers each state once; every command fetches the ones it takes from here.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace dravelin {

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // Registers `state` as the value of type T. The first registration of a type wins: a second
  // one (or a null pointer) is refused and returns false. Thread: any.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    if (!state) return false;
    std::lock_guard guard(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The registered value of type T, or null when none was registered. Thread: any.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard guard(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    // any_cast checks the stored type: a mismatch would give null, never a reinterpreted value.
    const auto* state = std::any_cast<std::shared_ptr<T>>(&it->second);
    return state != nullptr ? *state : nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> states_;  // each holds a std::shared_ptr<T>
};

}  // namespace dravelin
