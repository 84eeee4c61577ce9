// The store's database: the one SQLite connection, how it is opened and brought to the schema,
// and the shared state that keeps it behind its lock for the life of the process.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "common/locked.h"

struct sqlite3;

namespace dravelin {
namespace storage {

// Owns one SQLite connection and closes it when dropped. Move-only; an empty Connection holds
// no handle. Not thread-safe: the connection is opened without SQLite's own mutex, so every use
// must hold the lock of StorageState::conn.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) noexcept : db_(db) {}
  ~Connection();
  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The raw handle, still owned by this object. Thread: the holder of the connection's lock.
  [[nodiscard]] sqlite3* get() const noexcept { return db_; }
  explicit operator bool() const noexcept { return db_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
};

// Opens (creating when missing) the database file at `path` and runs the schema batch. On
// failure the connection is closed and the text is "Failed to open database: " or
// "Migration failed: " followed by SQLite's message. Thread: any (start-up calls it once).
std::expected<Connection, std::string> open_database(const std::filesystem::path& path);

}  // namespace storage

// The store shared by every command: one connection behind one lock, never closed while the
// program runs. Callers lock `conn` for exactly one store operation and release it before using
// the result.
struct StorageState {
  explicit StorageState(storage::Connection connection) : conn(std::move(connection)) {}

  Locked<storage::Connection> conn;
};

}  // namespace dravelin
