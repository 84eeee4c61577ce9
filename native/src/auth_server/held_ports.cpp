// The registry of held sign-in ports, and the listener's side of it (the same on every OS).
#include "auth_server/held_ports.h"

#include <map>
#include <mutex>

namespace dravelin::auth_server::held_ports {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::uint64_t, Entry> entries;
  std::uint64_t next_id = 1;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: listener threads outlive main()
  return *r;
}

}  // namespace

std::uint64_t add(const Entry& entry) {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  const std::uint64_t id = r.next_id++;
  r.entries.emplace(id, entry);
  return id;
}

void remove(std::uint64_t id) {
  if (id == 0) return;
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  r.entries.erase(id);
}

std::vector<Entry> take_for_exit() {
  Registry& r = registry();
  r.mutex.lock();  // never unlocked: the process is ending
  const auto now = std::chrono::steady_clock::now();
  std::vector<Entry> held;
  for (const auto& [id, entry] : r.entries) {
    if (entry.until > now) held.push_back(entry);
  }
  return held;
}

}  // namespace dravelin::auth_server::held_ports

namespace dravelin::auth_server {

void LoopbackListener::hold_until(std::chrono::steady_clock::time_point until) {
  if (hold_id_ == 0 && handles_[0] != -1) hold_id_ = held_ports::add({handles_, port_, until});
}

LoopbackListener LoopbackListener::from_handles(Handles handles, std::uint16_t port) {
  LoopbackListener listener;
  listener.handles_ = handles;
  listener.port_ = port;
  return listener;
}

}  // namespace dravelin::auth_server
