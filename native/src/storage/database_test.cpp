// Opening the store: the schema as created, reopening, and the two failure prefixes.
#include "storage/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "storage/mappings.h"
#include "storage/prefs.h"
#include "storage/statements.h"
#include "storage/testing/store_test.h"

namespace dravelin::storage {
namespace {

using testing::FileStoreTest;
using testing::StoreTest;
using testing::TempDir;

// Returns name and SQL text of each schema object in rowid order, which here is the order of
// creation. The NOT NULL filter drops the indexes SQLite makes itself for the TEXT primary key and
// the UNIQUE pair: they have no SQL text, and a null pointer must not reach the std::string
// constructor below.
std::vector<std::pair<std::string, std::string>> schema_rows(sqlite3* db) {
  std::vector<std::pair<std::string, std::string>> rows;
  sqlite3_stmt* stmt = nullptr;
  // EXPECT rather than ASSERT, because ASSERT needs a void function. If the prepare fails, stmt
  // stays null; stepping it gives no row and finalizing it does nothing, so the caller gets an
  // empty list.
  EXPECT_EQ(sqlite3_prepare_v2(db,
                               "SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL "
                               "ORDER BY rowid",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // The text pointers last only until the next step or the finalize, so both are copied into
    // strings here.
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                      reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  }
  sqlite3_finalize(stmt);
  return rows;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, which a comparison with the expected bytes then shows.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using SchemaTest = StoreTest;
using StoreFileTest = FileStoreTest;

// SQLite keeps each CREATE text as written, only dropping "IF NOT EXISTS" and the
// indentation before the first keyword, so every inner line shows here unchanged.
TEST_F(SchemaTest, SqliteMasterHoldsTheStatementsAsWritten) {
  // The order counts, since the vectors are compared element by element. SQLite adds
  // sqlite_sequence itself when the first AUTOINCREMENT table is created, hence its place right
  // after context_mappings and its different spelling.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"user_prefs",
       "CREATE TABLE user_prefs (\n"
       "                key TEXT PRIMARY KEY,\n"
       "                value TEXT NOT NULL\n"
       "            )"},
      {"context_mappings",
       "CREATE TABLE context_mappings (\n"
       "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
       "                pattern TEXT NOT NULL,\n"
       "                pattern_type TEXT NOT NULL DEFAULT 'app',\n"
       "                context_type TEXT NOT NULL,\n"
       "                beat_type TEXT NOT NULL,\n"
       "                beat_frequency REAL NOT NULL,\n"
       "                enabled INTEGER NOT NULL DEFAULT 1,\n"
       "                created_at INTEGER NOT NULL DEFAULT (unixepoch()),\n"
       "                UNIQUE(pattern, pattern_type)\n"
       "            )"},
      {"sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
      {"usage_logs",
       "CREATE TABLE usage_logs (\n"
       "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
       "                context_type TEXT NOT NULL,\n"
       "                beat_type TEXT NOT NULL,\n"
       "                app_name TEXT NOT NULL,\n"
       "                duration_secs INTEGER NOT NULL,\n"
       "                timestamp INTEGER NOT NULL DEFAULT (unixepoch())\n"
       "            )"},
      {"idx_usage_timestamp", "CREATE INDEX idx_usage_timestamp ON usage_logs(timestamp)"},
  };
  EXPECT_EQ(schema_rows(conn_.get()), expected);
}

TEST_F(SchemaTest, BatchTextFramesItsStatements) {
  // Leading line break, 12-space indentation, trailing line break plus 12 spaces.
  EXPECT_TRUE(sql::kSchema.starts_with("\n            CREATE TABLE IF NOT EXISTS user_prefs (\n"));
  // The batch ends in white space after the last semicolon. SQLite prepares that to a null
  // statement, which run_batch takes as its end and not as an error.
  EXPECT_TRUE(sql::kSchema.ends_with(
      "\n\n            CREATE INDEX IF NOT EXISTS idx_usage_timestamp ON usage_logs(timestamp);"
      "\n            "));
}

TEST_F(StoreFileTest, ReopeningKeepsRowsAndSchema) {
  ASSERT_TRUE(save_pref(conn_, "volume", "0.1").has_value());
  auto before = schema_rows(conn_.get());
  // Assigning an empty Connection closes the old handle, so what follows can only come from the
  // file. The schema rows had to be read before this.
  conn_ = Connection();

  auto reopened = open_database(db_path());
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  // Opening ran the whole schema batch a second time; equal rows show that it neither recreated
  // nor altered an object.
  EXPECT_EQ(schema_rows(reopened->get()), before);
  auto prefs = load_prefs(*reopened);
  ASSERT_TRUE(prefs.has_value());
  // An exact float comparison: the stored text "0.1" must convert to the same 32-bit value as the
  // literal 0.1f.
  EXPECT_EQ(prefs->volume, 0.1f);
}

TEST_F(StoreFileTest, DeletedFileGivesAnEmptyStore) {
  ASSERT_TRUE(save_pref(conn_, "volume", "0.2").has_value());
  conn_ = Connection();
  // The connection is closed before its file goes, so open_database has to create a new file and
  // build the schema from nothing. The volume of 0.2 saved above must then be gone.
  std::filesystem::remove(db_path());

  auto reopened = open_database(db_path());
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  auto prefs = load_prefs(*reopened);
  ASSERT_TRUE(prefs.has_value());
  EXPECT_EQ(*prefs, UserPrefs{});
}

TEST(OpenDatabase, FileThatIsNoDatabaseFailsMigrationAndStaysUntouched) {
  TempDir dir;
  const auto path = dir.path() / "dravelin.db";
  // The alphabet repeated over 4096 bytes (byte 26 is 'A' again), so the file does not start with
  // SQLite's header. sqlite3_open_v2 does not read the file yet; the first schema statement does,
  // which is why the error carries the migration prefix and not the open one.
  std::string bytes(4096, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 26);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened as a database.
  std::ofstream(path, std::ios::binary) << bytes;

  auto opened = open_database(path);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "Migration failed: file is not a database");
  EXPECT_EQ(read_file(path), bytes);
}

TEST(OpenDatabase, OpenFailuresCarryTheOpenPrefix) {
  TempDir dir;
  struct Case {
    const char* name;
    std::filesystem::path path;
    const char* error;
  };
  // SQLITE_OPEN_CREATE creates a missing file but not a missing directory. The NUL case passes the
  // length 6 explicitly, because a string built from the bare literal would stop at the NUL and
  // hold just "a".
  const Case cases[] = {
      {"missing directory", dir.path() / "missing" / "dravelin.db",
       "Failed to open database: unable to open database file"},
      {"a directory", dir.path(), "Failed to open database: unable to open database file"},
      {"inner NUL", dir.path() / std::string("a\0b.db", 6),
       "Failed to open database: the path contains a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_database(c.path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), c.error);
  }
  // Had the path reached SQLite as a C string, it would have ended at the NUL and a database named
  // "a" would have been created.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));
}

TEST(OpenDatabase, TableWithAnotherLayoutIsLeftAndOperationsReportSqlite) {
  TempDir other;
  const auto path = other.path() / "dravelin.db";
  {
    // The inner block closes this connection before the file is opened again, so the second
    // opening meets the changed table as stored.
    auto first = open_database(path);
    ASSERT_TRUE(first.has_value());
    sqlite3_exec(first->get(), "DROP TABLE user_prefs; CREATE TABLE user_prefs (k TEXT)", nullptr,
                 nullptr, nullptr);
  }
  // CREATE TABLE IF NOT EXISTS looks at the table's name and not at its columns, so the migration
  // succeeds and the mismatch shows only when an operation names a missing column.
  auto opened = open_database(path);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto prefs = load_prefs(*opened);
  ASSERT_FALSE(prefs.has_value());
  EXPECT_EQ(prefs.error(), "no such column: key");
  // The failed operation leaves the connection usable.
  EXPECT_EQ(save_pref(*opened, "volume", "1").error(), "table user_prefs has no column named key");
}

// Each statement's lines after the first follow a line break and 17 spaces.
std::string statement(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) {
    // The separator goes in front of every line but the first, so the text has no trailing break:
    // "a" and "b" become "a", a line break, 17 spaces, "b".
    if (!text.empty()) text += "\n                 ";
    text += line;
  }
  return text;
}

// Trace callback: for SQLITE_TRACE_STMT the third argument is the statement about to run.
// sqlite3_sql gives its text as prepared, with ?1 and the like in place of the bound values, so
// the expected texts don't depend on the data.
int record_statement(unsigned /*type*/, void* context, void* stmt, void* /*unused*/) {
  static_cast<std::vector<std::string>*>(context)->push_back(
      sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  return 0;
}

using StatementTextTest = StoreTest;

TEST_F(StatementTextTest, OperationsRunTheirStatementsAsStored) {
  std::vector<std::string> seen;
  // The event fires when a statement starts to run, so one that is merely prepared leaves no
  // entry.
  sqlite3_trace_v2(conn_.get(), SQLITE_TRACE_STMT, record_statement, &seen);
  // The operations return different expected types; reducing each to a bool lets one table hold
  // them all.
  struct Case {
    const char* name;
    std::function<bool()> run;
    std::string sql;
  };
  const ContextMapping mapping{.id = std::nullopt,
                               .pattern = "p",
                               .pattern_type = "app",
                               .context_type = "Coding",
                               .beat_type = "Beta",
                               .beat_frequency = 15.0f,
                               .enabled = true};
  const UsageLog log{.id = std::nullopt,
                     .context_type = "Coding",
                     .beat_type = "Beta",
                     .app_name = "code",
                     .duration_secs = 1,
                     .timestamp = 2};
  const Case cases[] = {
      {"load_prefs", [&] { return load_prefs(conn_).has_value(); },
       "SELECT key, value FROM user_prefs"},
      {"save_pref", [&] { return save_pref(conn_, "k", "v").has_value(); },
       statement({"INSERT INTO user_prefs (key, value) VALUES (?1, ?2)",
                  "ON CONFLICT(key) DO UPDATE SET value = ?2"})},
      {"get_mappings", [&] { return get_mappings(conn_).has_value(); },
       statement({"SELECT id, pattern, pattern_type, context_type, beat_type, beat_frequency, "
                  "enabled",
                  "FROM context_mappings ORDER BY pattern_type, pattern"})},
      {"save_mapping", [&] { return save_mapping(conn_, mapping).has_value(); },
       statement({"INSERT INTO context_mappings (pattern, pattern_type, context_type, beat_type, "
                  "beat_frequency, enabled)",
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                  "ON CONFLICT(pattern, pattern_type) DO UPDATE SET",
                  "context_type = ?3, beat_type = ?4, beat_frequency = ?5, enabled = ?6"})},
      {"delete_mapping", [&] { return delete_mapping(conn_, 1).has_value(); },
       "DELETE FROM context_mappings WHERE id = ?1"},
      {"log_usage", [&] { return log_usage(conn_, log).has_value(); },
       statement({"INSERT INTO usage_logs (context_type, beat_type, app_name, duration_secs, "
                  "timestamp)",
                  "VALUES (?1, ?2, ?3, ?4, ?5)"})},
      {"get_usage_stats", [&] { return get_usage_stats(conn_, 7).has_value(); },
       statement({"SELECT context_type, SUM(duration_secs) as total", "FROM usage_logs",
                  "WHERE timestamp > ?1", "GROUP BY context_type", "ORDER BY total DESC"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the entries of earlier cases would still be in the list.
    seen.clear();
    ASSERT_TRUE(c.run());
    // Comparing with a one-element list also checks that the operation ran exactly one statement;
    // an extra query would fail here.
    EXPECT_EQ(seen, std::vector<std::string>{c.sql});
  }
}

}  // namespace
}  // namespace dravelin::storage
