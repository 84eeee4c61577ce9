// The store's SQL, kept exactly as the database sees it: the schema batch and one statement per
// store operation. Inner lines carry their indentation on purpose; sqlite_master keeps the
// schema text byte for byte.
#pragma once

#include <string_view>

namespace dravelin::storage::sql {

// Four conditional statements, run one by one when the database is opened.
inline constexpr std::string_view kSchema = R"(
            CREATE TABLE IF NOT EXISTS user_prefs (
                key TEXT PRIMARY KEY,
                value TEXT NOT NULL
            );

            CREATE TABLE IF NOT EXISTS context_mappings (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                pattern TEXT NOT NULL,
                pattern_type TEXT NOT NULL DEFAULT 'app',
                context_type TEXT NOT NULL,
                beat_type TEXT NOT NULL,
                beat_frequency REAL NOT NULL,
                enabled INTEGER NOT NULL DEFAULT 1,
                created_at INTEGER NOT NULL DEFAULT (unixepoch()),
                UNIQUE(pattern, pattern_type)
            );

            CREATE TABLE IF NOT EXISTS usage_logs (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                context_type TEXT NOT NULL,
                beat_type TEXT NOT NULL,
                app_name TEXT NOT NULL,
                duration_secs INTEGER NOT NULL,
                timestamp INTEGER NOT NULL DEFAULT (unixepoch())
            );

            CREATE INDEX IF NOT EXISTS idx_usage_timestamp ON usage_logs(timestamp);
            )";

// There is no ORDER BY, so callers must not depend on the order of the rows.
inline constexpr std::string_view kLoadPrefs = "SELECT key, value FROM user_prefs";

// ?2 serves both the insert and the update, so it is bound once. Saving the same key twice leaves
// one row with the later value.
inline constexpr std::string_view kSavePref =
    "INSERT INTO user_prefs (key, value) VALUES (?1, ?2)\n"
    "                 ON CONFLICT(key) DO UPDATE SET value = ?2";

// Column readers go by position, from id at 0 to enabled at 6, so reordering this list means
// changing them too. Text sorts by byte value, which puts Zed before app.
inline constexpr std::string_view kGetMappings =
    "SELECT id, pattern, pattern_type, context_type, beat_type, beat_frequency, enabled\n"
    "                 FROM context_mappings ORDER BY pattern_type, pattern";

// The conflict target must match the table's UNIQUE(pattern, pattern_type). Saving an existing
// pair again updates four columns and keeps the row's id and created_at.
inline constexpr std::string_view kSaveMapping =
    "INSERT INTO context_mappings (pattern, pattern_type, context_type, beat_type, beat_frequency, "
    "enabled)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "                 ON CONFLICT(pattern, pattern_type) DO UPDATE SET\n"
    "                 context_type = ?3, beat_type = ?4, beat_frequency = ?5, enabled = ?6";

// An id that matches no row deletes nothing and is still a success for SQLite.
inline constexpr std::string_view kDeleteMapping = "DELETE FROM context_mappings WHERE id = ?1";

// The timestamp is always supplied here, so the column's unixepoch() default does not apply.
inline constexpr std::string_view kLogUsage =
    "INSERT INTO usage_logs (context_type, beat_type, app_name, duration_secs, timestamp)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5)";

// The bound is exclusive: a row stamped exactly ?1 is left out. Coding rows of 10 and 20 seconds
// and one Writing row of 25 give Coding 30, then Writing 25. A context with no row in the range is
// absent rather than zero.
inline constexpr std::string_view kUsageStats =
    "SELECT context_type, SUM(duration_secs) as total\n"
    "                 FROM usage_logs\n"
    "                 WHERE timestamp > ?1\n"
    "                 GROUP BY context_type\n"
    "                 ORDER BY total DESC";

}  // namespace dravelin::storage::sql
