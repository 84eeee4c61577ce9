// Small helpers over the SQLite C API shared by the store operations.
#include "storage/sqlite_util.h"

#include <limits>

#include "common/utf8.h"

namespace dravelin::storage::detail {

// SQLite owns the returned text and may overwrite it on the next call on this connection, hence
// the copy. The null check matters because std::string cannot be built from a null pointer.
std::string last_error(sqlite3* db) {
  const char* message = sqlite3_errmsg(db);
  return message != nullptr ? std::string(message) : std::string("out of memory");
}

Statement::~Statement() {
  // A moved-from Statement has a null stmt_, so only the last holder finalizes the handle.
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

std::expected<void, std::string> Statement::bind_text(int index, std::string_view text) {
  // SQLite takes the length as an int, so a larger size would be narrowed by the cast below. The
  // check runs before any SQLite call, so the connection has no error to report and the text comes
  // from the code itself.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(std::string(sqlite3_errstr(SQLITE_TOOBIG)));
  }
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    return std::unexpected(last_error(db_));
  }
  return {};
}

std::expected<void, std::string> Statement::bind_i64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
    return std::unexpected(last_error(db_));
  }
  return {};
}

std::expected<void, std::string> Statement::bind_double(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) {
    return std::unexpected(last_error(db_));
  }
  return {};
}

std::expected<bool, std::string> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error(db_));
}

std::expected<void, std::string> Statement::run() {
  // Rows that do turn up are stepped past and dropped; the loop ends only at completion or at the
  // first error.
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

int Statement::column_type(int index) const {
  return sqlite3_column_type(stmt_, index);
}

std::expected<std::string, std::string> Statement::column_text(int index, std::string_view name) {
  // The type is read first because sqlite3_column_text may convert the value, after which the
  // reported type is undefined.
  int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_TEXT) return std::unexpected(unexpected_type_message(type, name));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (text == nullptr) return std::unexpected(last_error(db_));  // out of memory
  // The byte count is asked for after the text, so it describes that UTF-8 form, and it keeps any
  // embedded NUL that a plain C string copy would cut at.
  std::string value(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
  if (!utf8::is_valid(value)) {
    return std::unexpected("invalid UTF-8 text in column " + std::string(name));
  }
  return value;
}

std::expected<std::int64_t, std::string> Statement::column_i64(int index, std::string_view name) {
  int type = sqlite3_column_type(stmt_, index);
  // Without this check SQLite would convert silently, and a TEXT value such as 'abc' would read as
  // 0.
  if (type != SQLITE_INTEGER) return std::unexpected(unexpected_type_message(type, name));
  return sqlite3_column_int64(stmt_, index);
}

std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return std::unexpected(last_error(db));
  }
  // SQLite reports success with a null handle when the text is blank or only a comment.
  if (stmt == nullptr) return std::unexpected(std::string("no statement to run"));
  return Statement(db, stmt);
}

std::string unexpected_type_message(int storage_class, std::string_view column) {
  // NULL is the starting name, so SQLITE_NULL needs no case of its own.
  const char* name = "NULL";
  switch (storage_class) {
    case SQLITE_INTEGER:
      name = "INTEGER";
      break;
    case SQLITE_FLOAT:
      name = "REAL";
      break;
    case SQLITE_TEXT:
      name = "TEXT";
      break;
    case SQLITE_BLOB:
      name = "BLOB";
      break;
    default:
      break;
  }
  return "unexpected " + std::string(name) + " value in column " + std::string(column);
}

}  // namespace dravelin::storage::detail
