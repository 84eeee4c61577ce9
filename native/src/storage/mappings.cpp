// Store operations on context mappings and the usage log.
#include "storage/mappings.h"

#include <chrono>
#include <limits>

#include "storage/sqlite_util.h"
#include "storage/statements.h"

namespace dravelin::storage {
namespace {

// Mapping frequencies come back as the 32-bit value they were stored from; an INTEGER (written
// by another tool) converts too.
std::expected<float, std::string> column_f32(detail::Statement& stmt, int index,
                                             std::string_view name) {
  // NULL, TEXT and BLOB end in the error. Narrowing the double undoes the widening done by
  // save_mapping: 0.10000000149011612 becomes 0.1f again.
  switch (stmt.column_type(index)) {
    case SQLITE_FLOAT:
      return static_cast<float>(sqlite3_column_double(stmt.get(), index));
    case SQLITE_INTEGER:
      return static_cast<float>(sqlite3_column_int64(stmt.get(), index));
    default:
      return std::unexpected(detail::unexpected_type_message(stmt.column_type(index), name));
  }
}

// The enabled flag: an INTEGER within 32 bits, on when not 0.
std::expected<bool, std::string> column_flag(detail::Statement& stmt, int index,
                                             std::string_view name) {
  auto value = stmt.column_i64(index, name);
  if (!value) return std::unexpected(std::move(value.error()));
  // 2 and -1 both count as on, while 2147483648 is an error, not a flag.
  if (*value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected("integer value " + std::to_string(*value) + " out of range in column " +
                           std::string(name));
  }
  return *value != 0;
}

// The column numbers follow the SELECT list of kGetMappings: id is 0, the four texts are 1 to 4,
// beat_frequency is 5 and enabled is 6. A change to that list must be made here too. The first
// column that cannot be read ends the row with its error.
std::expected<ContextMapping, std::string> read_mapping(detail::Statement& stmt) {
  ContextMapping m;
  auto id = stmt.column_i64(0, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  m.id = *id;
  // The two arrays run in parallel: entry i is read from column i + 1, so i = 2 puts column 3 into
  // context_type. Keep both in the same order.
  std::string* texts[] = {&m.pattern, &m.pattern_type, &m.context_type, &m.beat_type};
  constexpr std::string_view kTextColumns[] = {"pattern", "pattern_type", "context_type",
                                               "beat_type"};
  for (int i = 0; i < 4; ++i) {
    auto text = stmt.column_text(i + 1, kTextColumns[i]);
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  auto frequency = column_f32(stmt, 5, "beat_frequency");
  if (!frequency) return std::unexpected(std::move(frequency.error()));
  m.beat_frequency = *frequency;
  auto enabled = column_flag(stmt, 6, "enabled");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  m.enabled = *enabled;
  return m;
}

}  // namespace

std::expected<std::vector<ContextMapping>, std::string> get_mappings(Connection& conn) {
  auto stmt = detail::prepare(conn.get(), sql::kGetMappings);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<ContextMapping> mappings;
  for (;;) {
    // A step has three outcomes: an error, true for a row to read, and false once the rows are
    // used up.
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto mapping = read_mapping(*stmt);
    if (!mapping) return std::unexpected(std::move(mapping.error()));
    mappings.push_back(std::move(*mapping));
  }
  return mappings;
}

std::expected<void, std::string> save_mapping(Connection& conn, const ContextMapping& mapping) {
  auto stmt = detail::prepare(conn.get(), sql::kSaveMapping);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // The numbers match ?1 to ?6 in kSaveMapping. The statement uses ?3 to ?6 twice, for the insert
  // and for the update on conflict, and one bind serves both places. A failed bind returns before
  // run, so nothing is written.
  if (auto ok = stmt->bind_text(1, mapping.pattern); !ok) return ok;
  if (auto ok = stmt->bind_text(2, mapping.pattern_type); !ok) return ok;
  if (auto ok = stmt->bind_text(3, mapping.context_type); !ok) return ok;
  if (auto ok = stmt->bind_text(4, mapping.beat_type); !ok) return ok;
  // Widening keeps the 32-bit value exactly (0.1f is stored as 0.10000000149011612).
  if (auto ok = stmt->bind_double(5, static_cast<double>(mapping.beat_frequency)); !ok) return ok;
  if (auto ok = stmt->bind_i64(6, mapping.enabled ? 1 : 0); !ok) return ok;
  return stmt->run();
}

std::expected<void, std::string> delete_mapping(Connection& conn, std::int64_t id) {
  auto stmt = detail::prepare(conn.get(), sql::kDeleteMapping);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto ok = stmt->bind_i64(1, id); !ok) return ok;
  return stmt->run();
}

std::expected<void, std::string> log_usage(Connection& conn, const UsageLog& log) {
  auto stmt = detail::prepare(conn.get(), sql::kLogUsage);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto ok = stmt->bind_text(1, log.context_type); !ok) return ok;
  if (auto ok = stmt->bind_text(2, log.beat_type); !ok) return ok;
  if (auto ok = stmt->bind_text(3, log.app_name); !ok) return ok;
  if (auto ok = stmt->bind_i64(4, log.duration_secs); !ok) return ok;
  // The time is bound even when it is 0, so the column's unixepoch() default does not come into
  // play.
  if (auto ok = stmt->bind_i64(5, log.timestamp); !ok) return ok;
  return stmt->run();
}

// For now_secs 1000000 and 7 days the span is 604800 and the cutoff 395200. Negative days put the
// cutoff after now.
std::int64_t usage_cutoff(std::int64_t now_secs, std::int64_t days) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t span = 0;
  std::int64_t cutoff = 0;
  // Many days back reaches the earliest time; many days ahead the latest.
  if (__builtin_mul_overflow(days, std::int64_t{86400}, &span)) return days > 0 ? kMin : kMax;
  // The product can fit and the difference still not: -106751991167300 days at now_secs 1700000000
  // would pass the largest value, so the result is kMax.
  if (__builtin_sub_overflow(now_secs, span, &cutoff)) return span > 0 ? kMin : kMax;
  return cutoff;
}

std::expected<std::vector<std::pair<std::string, std::int64_t>>, std::string> get_usage_stats(
    Connection& conn, std::int64_t days) {
  // Floor drops the fraction of a second, since records are stamped in whole seconds.
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return get_usage_stats(conn, days, now.time_since_epoch().count());
}

std::expected<std::vector<std::pair<std::string, std::int64_t>>, std::string> get_usage_stats(
    Connection& conn, std::int64_t days, std::int64_t now_secs) {
  auto stmt = detail::prepare(conn.get(), sql::kUsageStats);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // The query keeps timestamp > ?1, so with 0 days a record stamped exactly now_secs is left out.
  // The error is wrapped anew because the bind's result type differs from this function's.
  if (auto ok = stmt->bind_i64(1, usage_cutoff(now_secs, days)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Stays empty when no record is newer than the cutoff, as GROUP BY then yields no rows; that is
  // a success, not an error.
  std::vector<std::pair<std::string, std::int64_t>> totals;
  for (;;) {
    // SQLite computes the sums while stepping, so a SUM that overflows 64 bits comes back as an
    // error here.
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto context = stmt->column_text(0, "context_type");
    if (!context) return std::unexpected(std::move(context.error()));
    auto total = stmt->column_i64(1, "total");
    if (!total) return std::unexpected(std::move(total.error()));
    totals.emplace_back(std::move(*context), *total);
  }
  return totals;
}

}  // namespace dravelin::storage
