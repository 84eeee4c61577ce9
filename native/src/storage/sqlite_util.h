// Small helpers over the SQLite C API shared by the store operations: a prepared statement
// that finalizes itself, and column reads that check the storage class. Every failure text is
// SQLite's message, copied right after the failing call. Internal to the storage module.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace dravelin::storage::detail {

// SQLite's message for the connection's last failure. Call it straight after the failing call.
std::string last_error(sqlite3* db);

// A prepared statement, finalized when dropped. Move-only.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // Binds ?index. Text is copied by SQLite, so the view may die afterwards.
  std::expected<void, std::string> bind_text(int index, std::string_view text);
  std::expected<void, std::string> bind_i64(int index, std::int64_t value);
  std::expected<void, std::string> bind_double(int index, double value);

  // Steps once: true when a row is ready, false when the statement is done.
  std::expected<bool, std::string> step();

  // Steps a statement that yields no rows to completion.
  std::expected<void, std::string> run();

  // Column readers. A value of another storage class (or text that is not UTF-8) is an error
  // naming the column; `name` is the column's name as the query selects it.
  std::expected<std::string, std::string> column_text(int index, std::string_view name);
  std::expected<std::int64_t, std::string> column_i64(int index, std::string_view name);

  // The column's storage class (SQLITE_INTEGER, SQLITE_FLOAT, ...).
  int column_type(int index) const;
  sqlite3_stmt* get() const noexcept { return stmt_; }
  sqlite3* db() const noexcept { return db_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Prepares one statement. A text holding no statement is an error.
std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql);

// The error text for a column value of an unexpected storage class.
std::string unexpected_type_message(int storage_class, std::string_view column);

}  // namespace dravelin::storage::detail
