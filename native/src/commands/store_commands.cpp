// Preference, mapping and usage commands: each locks the store for exactly one operation and
// answers with its result or the database's message.
#include "commands/autostart.h"
#include "commands/handlers.h"
#include "storage/database.h"
#include "storage/mappings.h"
#include "storage/prefs.h"

namespace dravelin::commands {

// The lock is a temporary that ends with the statement loading the preferences, so the JSON is
// built with the store unlocked.
Reply get_prefs(StorageState& storage) {
  auto prefs = load_prefs(*storage.conn.lock());
  if (!prefs) return std::unexpected(std::move(prefs.error()));
  return prefs->to_json();
}

// The value is saved first and an error returns early, so a failed save leaves the autostart entry
// alone. Only the exact text "false" turns autostart off; "0" or an empty value counts as on. The
// store lock is already released when the entry is synced.
Reply save_pref(const std::string& key, const std::string& value, StorageState& storage) {
  if (auto saved = storage::save_pref(*storage.conn.lock(), key, value); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  // The stored choice and the login autostart entry must agree; read as load_prefs does.
  if (key == kAutoStartKey) sync_autostart(value != "false", current_executable_path());
  return nullptr;
}

Reply get_mappings(StorageState& storage) {
  auto mappings = storage::get_mappings(*storage.conn.lock());
  if (!mappings) return std::unexpected(std::move(mappings.error()));
  // Starting from an explicit array makes an empty result [] instead of null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ContextMapping& mapping : *mappings) list.push_back(mapping.to_json());
  return list;
}

Reply save_mapping(const ContextMapping& mapping, StorageState& storage) {
  if (auto saved = storage::save_mapping(*storage.conn.lock(), mapping); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return nullptr;
}

// Success is answered with null, which does not tell whether a mapping was removed.
Reply delete_mapping(std::int64_t id, StorageState& storage) {
  if (auto deleted = storage::delete_mapping(*storage.conn.lock(), id); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  return nullptr;
}

Reply get_usage_stats(std::int64_t days, StorageState& storage) {
  auto stats = storage::get_usage_stats(*storage.conn.lock(), days);
  if (!stats) return std::unexpected(std::move(stats.error()));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // The braced pair is appended as a two-element array, [context, seconds], which keeps the order
  // the store returned.
  for (const auto& [context, seconds] : *stats) list.push_back({context, seconds});
  return list;
}

Reply log_usage(const UsageLog& log, StorageState& storage) {
  if (auto logged = storage::log_usage(*storage.conn.lock(), log); !logged) {
    return std::unexpected(std::move(logged.error()));
  }
  return nullptr;
}

}  // namespace dravelin::commands
