// The registry of held sign-in ports.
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

void extend(std::uint64_t id, std::chrono::steady_clock::time_point until) {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  if (auto it = r.entries.find(id); it != r.entries.end()) it->second.until = until;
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
