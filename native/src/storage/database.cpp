// The store's database: opening the one connection and bringing it to the schema.
#include "storage/database.h"

#include <sqlite3.h>

#include <string_view>
#include <utility>

#include "storage/sqlite_util.h"
#include "storage/statements.h"

namespace dravelin::storage {
namespace {

// Runs the schema batch one statement at a time, outside any transaction, so each statement
// commits by itself and the first failure stops the rest.
std::expected<void, std::string> run_batch(sqlite3* db, std::string_view batch) {
  const char* next = batch.data();
  const char* end = batch.data() + batch.size();
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &raw, &tail) != SQLITE_OK) {
      return std::unexpected(detail::last_error(db));
    }
    if (raw == nullptr) break;  // only white space left
    detail::Statement stmt(db, raw);
    if (auto done = stmt.run(); !done) return done;
    next = tail;
  }
  return {};
}

}  // namespace

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

std::expected<Connection, std::string> open_database(const std::filesystem::path& path) {
  // SQLite wants UTF-8 file names on every platform.
  const std::u8string utf8 = path.u8string();
  const std::string file(utf8.begin(), utf8.end());
  // SQLite takes a NUL-terminated name; an inner NUL would silently open another file.
  if (file.find('\0') != std::string::npos) {
    return std::unexpected(std::string("Failed to open database: the path contains a NUL byte"));
  }

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(
      file.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owning the handle at once closes it on every failure path below.
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    std::string message = raw != nullptr ? detail::last_error(raw) : sqlite3_errstr(rc);
    return std::unexpected("Failed to open database: " + message);
  }
  if (sqlite3_extended_result_codes(raw, 1) != SQLITE_OK ||
      sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) {
    return std::unexpected("Failed to open database: " + detail::last_error(raw));
  }
  if (auto migrated = run_batch(raw, sql::kSchema); !migrated) {
    return std::unexpected("Migration failed: " + migrated.error());
  }
  return conn;
}

}  // namespace dravelin::storage
