// Context mappings and the usage log against a real database file.
#include "storage/mappings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <string>
#include <vector>

#include "storage/statements.h"
#include "storage/testing/store_test.h"

namespace dravelin::storage {
namespace {

using Totals = std::vector<std::pair<std::string, std::int64_t>>;

// Builds a mapping whose id is unset, so the table chooses it. The context type is fixed at
// "Coding"; a test that needs another id or context type changes the returned record before saving
// it.
ContextMapping mapping(std::string pattern, std::string type, std::string beat = "Beta",
                       float frequency = 15.0f, bool enabled = true) {
  return ContextMapping{.id = std::nullopt,
                        .pattern = std::move(pattern),
                        .pattern_type = std::move(type),
                        .context_type = "Coding",
                        .beat_type = std::move(beat),
                        .beat_frequency = frequency,
                        .enabled = enabled};
}

// Wraps the storage calls on the base fixture's conn_, so saves, listings and raw SQL in one test
// all see the same database. UsageTest below inherits these helpers.
class MappingsTest : public testing::StoreTest {
 protected:
  std::vector<ContextMapping> list() {
    auto mappings = get_mappings(conn_);
    // The streamed operand is evaluated only when the expectation fails, so error() is not touched
    // on an expected that holds a value.
    EXPECT_TRUE(mappings.has_value()) << mappings.error();
    // After a recorded failure the test goes on with an empty list. Callers that index with at()
    // then get an exception instead of reading past the end.
    return mappings.value_or(std::vector<ContextMapping>{});
  }

  void save(const ContextMapping& m) {
    auto saved = save_mapping(conn_, m);
    // ASSERT returns from this helper only, not from the calling test, which carries on after the
    // failure is recorded.
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }

  // Runs a query and returns the first column of its first row as text, or an empty string when
  // there is no row. SQLite converts numbers to text here, which is why expected values are
  // strings such as "1" or "200.0".
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn_.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    std::string value;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      // The text belongs to the statement and dies with sqlite3_finalize, so it is copied into the
      // string first.
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return value;
  }
};

TEST_F(MappingsTest, EmptyTableListsNothing) {
  EXPECT_TRUE(list().empty());
}

TEST_F(MappingsTest, UpsertKeepsRowAndIdPerPatternAndType) {
  save(mapping("Code", "app", "Beta"));
  const std::int64_t first_id = *list().at(0).id;
  // Same pair with another beat and an unrelated id: replaced in place.
  ContextMapping again = mapping("Code", "app", "Alpha", 10.0f, false);
  again.id = first_id + 100;
  save(again);

  auto rows = list();
  ASSERT_EQ(rows.size(), 1u);
  // The row keeps the id it got on the first save; the one carried by the second record, 100
  // higher, has no effect.
  EXPECT_EQ(rows[0].id, first_id);
  EXPECT_EQ(rows[0].beat_type, "Alpha");
  EXPECT_EQ(rows[0].beat_frequency, 10.0f);
  EXPECT_FALSE(rows[0].enabled);

  // Case and type both distinguish pairs.
  save(mapping("code", "app"));
  save(mapping("Code", "window"));
  // The three rows are Code/app from above, code/app and Code/window.
  EXPECT_EQ(list().size(), 3u);
}

// Rows are saved out of order so that insertion order cannot produce the expected list. Byte order
// puts B (0x42) before _ (0x5F), a (0x61) and b (0x62), and é last because its UTF-8 form starts
// with 0xC3. The type sorts first by the same rule, so "App" comes before "app".
TEST_F(MappingsTest, ListsByTypeThenPatternByteWise) {
  for (const char* p : {"b", "a", "B", "_", "é"}) save(mapping(p, "window"));
  for (const char* p : {"z", "A"}) save(mapping(p, "app"));
  save(mapping("x", "App"));
  std::vector<std::string> order;
  for (const auto& m : list()) order.push_back(m.pattern_type + ":" + m.pattern);
  EXPECT_EQ(order, (std::vector<std::string>{"App:x", "app:A", "app:z", "window:B", "window:_",
                                             "window:a", "window:b", "window:é"}));
}

TEST_F(MappingsTest, DeletedIdsAreNeverHandedOutAgain) {
  save(mapping("a", "app"));
  save(mapping("b", "app"));
  auto rows = list();
  // The highest id is the telling one to delete: a plain SQLite rowid is picked as the current
  // maximum plus one, which would hand this same number out again.
  const std::int64_t highest = *rows.at(1).id;
  ASSERT_TRUE(delete_mapping(conn_, highest).has_value());
  save(mapping("c", "app"));
  rows = list();
  ASSERT_EQ(rows.size(), 2u);
  // The listing is sorted by pattern, so after the delete row 0 is "a" and row 1 is the new "c".
  EXPECT_GT(*rows[1].id, highest);
}

// A delete that matches no row still reports success, so callers cannot use the result to learn
// whether the id existed.
TEST_F(MappingsTest, DeletingAnUnknownIdChangesNothing) {
  save(mapping("a", "app"));
  for (std::int64_t id : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{999},
                          std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(delete_mapping(conn_, id).has_value());
  }
  EXPECT_EQ(list().size(), 1u);
}

// The same number has two text forms. 0.1f widened to double is 0.10000000149011612, which SQLite
// prints with 15 significant digits, while the JSON form gives the shortest decimal that
// identifies the float, 0.1. The values 10.5 and 200 are exact in binary and look alike in both.
TEST_F(MappingsTest, FrequencyIsStoredAsTheWidenedFloatAndListsShortest) {
  struct Case {
    float frequency;
    const char* stored;
    const char* listed;
  };
  const Case cases[] = {
      {0.1f, "0.100000001490116", "0.1"},
      {10.5f, "10.5", "10.5"},
      {200.0f, "200.0", "200.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    // The table is emptied for each case, so at(0) and the one-row queries below can only see the
    // row just saved.
    exec("DELETE FROM context_mappings");
    save(mapping("p", "app", "Beta", c.frequency));
    EXPECT_EQ(scalar("SELECT typeof(beat_frequency) FROM context_mappings"), "real");
    EXPECT_EQ(scalar("SELECT beat_frequency FROM context_mappings"), c.stored);
    // The 17-digit literal names the widened double exactly, so SQL equality holds for the 0.1f
    // case and for no other. It shows that the column keeps full precision even though its text
    // form is cut to 15 digits.
    EXPECT_EQ(scalar("SELECT beat_frequency = 0.10000000149011612 FROM context_mappings"),
              c.frequency == 0.1f ? "1" : "0");
    EXPECT_EQ(list().at(0).to_json()["beat_frequency"].dump(), c.listed);
  }
}

TEST_F(MappingsTest, StoresAnyTextsAsTheyCome) {
  ContextMapping odd = mapping("", "neither", "", 0.0f, false);
  // The length of 40 covers the 34 characters before the NUL, the NUL itself, "tail" and the
  // literal's own terminating NUL. Without an explicit length the string would stop at the first
  // NUL.
  odd.pattern = std::string("'; DROP TABLE context_mappings; --\0tail", 40);
  odd.context_type = "NotAContext";
  save(odd);
  auto rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].pattern, odd.pattern);
  EXPECT_EQ(rows[0].context_type, "NotAContext");
  EXPECT_EQ(scalar("SELECT enabled FROM context_mappings"), "0");
  // The record saved here sets no creation time, so the row's value must come from the storage
  // side. The check only asks for a plausible Unix time in seconds.
  EXPECT_EQ(scalar("SELECT created_at > 1600000000 FROM context_mappings"), "1");
}

TEST_F(MappingsTest, ValuesWrittenByOtherToolsAreReadOrRefused) {
  // The first two fields are SQL literals pasted into the INSERT, quotes included, which lets a
  // case choose the storage class. The read_ fields are compared only when no error is expected.
  struct Case {
    const char* frequency;
    const char* enabled;
    const char* error;  // empty: reads fine
    float read_frequency;
    bool read_enabled;
  };
  // For enabled, any nonzero integer in the 32-bit range reads as true, down to -2147483648, while
  // 2147483648 is one past the top and is refused. 1.5 stays REAL because INTEGER affinity
  // converts a real only when nothing is lost.
  const Case cases[] = {
      {"12", "5", "", 12.0f, true},
      {"0.25", "-2147483648", "", 0.25f, true},
      {"1.5", "0", "", 1.5f, false},
      {"'fast'", "1", "unexpected TEXT value in column beat_frequency", 0, false},
      {"x'01'", "1", "unexpected BLOB value in column beat_frequency", 0, false},
      {"1", "2147483648", "integer value 2147483648 out of range in column enabled", 0, false},
      {"1", "1.0", "", 1.0f, true},  // INTEGER affinity turns 1.0 into 1
      {"1", "1.5", "unexpected REAL value in column enabled", 0, false},
      {"1", "'yes'", "unexpected TEXT value in column enabled", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.frequency) + ", " + c.enabled);
    exec("DELETE FROM context_mappings");
    // Raw SQL goes around save_mapping, which takes a typed record and could not write these
    // values. Leaving out pattern_type lets the column default show.
    exec(std::string("INSERT INTO context_mappings (pattern, context_type, beat_type, "
                     "beat_frequency, enabled) VALUES ('p', 'C', 'B', ") +
         c.frequency + ", " + c.enabled + ")");
    auto rows = get_mappings(conn_);
    if (*c.error != '\0') {
      // One unreadable value fails the whole listing; the row is not skipped.
      ASSERT_FALSE(rows.has_value());
      EXPECT_EQ(rows.error(), c.error);
    } else {
      ASSERT_TRUE(rows.has_value()) << rows.error();
      EXPECT_EQ(rows->at(0).beat_frequency, c.read_frequency);
      EXPECT_EQ(rows->at(0).enabled, c.read_enabled);
      EXPECT_EQ(rows->at(0).pattern_type, "app");  // the column default
    }
  }
}

// Adds the usage log to the mapping helpers. Queries pass a fixed now, so cutoffs are the same on
// every run; one test below uses the real clock instead.
class UsageTest : public MappingsTest {
 protected:
  static constexpr std::int64_t kNow = 1'700'000'000;

  void log(const char* context, std::int64_t duration, std::int64_t timestamp) {
    // The id of 999 is a decoy: the table numbers the rows itself, as the id check further down
    // shows.
    auto logged = log_usage(conn_, UsageLog{.id = 999,
                                            .context_type = context,
                                            .beat_type = "Beta",
                                            .app_name = "code",
                                            .duration_secs = duration,
                                            .timestamp = timestamp});
    ASSERT_TRUE(logged.has_value()) << logged.error();
  }

  Totals stats(std::int64_t days, std::int64_t now = kNow) {
    auto totals = get_usage_stats(conn_, days, now);
    EXPECT_TRUE(totals.has_value()) << totals.error();
    return totals.value_or(Totals{});
  }
};

// The cutoff is now minus days times 86400, and a record counts only if its timestamp is greater.
// There is no upper bound, so records ahead of now count too.
TEST_F(UsageTest, CutoffIsStrictlyAfterNowMinusDays) {
  constexpr std::int64_t kDay = 86400;
  log("Coding", 10, kNow - 7 * kDay);      // exactly at the 7-day cutoff
  log("Coding", 20, kNow - 7 * kDay + 1);  // one second after it
  log("Writing", 5, kNow);                 // this very second
  log("Music", 7, kNow + 1);               // one second ahead
  log("Idle", 0, kNow + 3 * kDay);         // far ahead, no duration

  struct Case {
    std::int64_t days;
    Totals totals;
  };
  // With 7 days the record exactly at the cutoff drops out and Coding is 20; with 8 days it is 30.
  // With 0 days the cutoff is now, which excludes Writing. With -2 it lies two days ahead, leaving
  // only Idle, and with -3 it equals Idle's own time, leaving nothing. The int64 extremes saturate
  // to everything and nothing. Totals come largest first, and a zero sum is still listed.
  const Case cases[] = {
      {7, {{"Coding", 20}, {"Music", 7}, {"Writing", 5}, {"Idle", 0}}},
      {8, {{"Coding", 30}, {"Music", 7}, {"Writing", 5}, {"Idle", 0}}},
      {0, {{"Music", 7}, {"Idle", 0}}},
      {-2, {{"Idle", 0}}},
      {-3, {}},
      {std::numeric_limits<std::int64_t>::max(),
       {{"Coding", 30}, {"Music", 7}, {"Writing", 5}, {"Idle", 0}}},
      {std::numeric_limits<std::int64_t>::min(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(stats(c.days), c.totals);
  }
}

TEST_F(UsageTest, EmptyLogAndRecordsStoredAsGiven) {
  EXPECT_TRUE(stats(7).empty());
  // Negative durations and millisecond stamps are stored unchanged; ids are the table's.
  log("Coding", -30, kNow * 1000);
  log("Coding", 10, kNow * 1000);
  // The sum is -30 + 10 = -20. A millisecond stamp is about a thousand times kNow, so it lies past
  // the cutoff.
  EXPECT_EQ(stats(1), (Totals{{"Coding", -20}}));
  EXPECT_EQ(scalar("SELECT group_concat(id) FROM usage_logs"), "1,2");
}

// The call without a now argument reads the clock itself. The records sit an hour and 30 days
// back, far from the 7-day edge, so a slow run cannot change the result.
TEST_F(UsageTest, RealClockCountsOnlyRecentRecords) {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                 .time_since_epoch()
                 .count();
  log("Coding", 60, now - 3600);
  log("Writing", 60, now - 30 * 86400);
  auto totals = get_usage_stats(conn_, 7);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(*totals, (Totals{{"Coding", 60}}));
}

// Both records share a context, so they fall into one sum, and the int64 maximum plus 1 does not
// fit. SQLite's sum() raises an error for integers in that case, and the error must reach the
// caller as text.
TEST_F(UsageTest, SumOverflowIsSqliteError) {
  log("Coding", std::numeric_limits<std::int64_t>::max(), kNow);
  log("Coding", 1, kNow);
  auto totals = get_usage_stats(conn_, 1, kNow);
  ASSERT_FALSE(totals.has_value());
  EXPECT_EQ(totals.error(), "integer overflow");
}

TEST(UsageCutoff, SaturatesWhereTheDifferenceDoesNotFit) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t now;
    std::int64_t days;
    std::int64_t cutoff;
  };
  // kMax / 86400 is the largest day count whose product with 86400 still fits, leaving 55807 over.
  // From now = 86400 the difference fits and is exact; from now = -86400 it would land 30592 below
  // kMin, so it is clamped. That pair tests the subtraction, while the rows with kMax or kMin days
  // test the multiplication.
  const Case cases[] = {
      {1000, 0, 1000},
      {1000, 1, 1000 - 86400},
      {1000, -1, 1000 + 86400},
      {0, kMax, kMin},
      {0, kMin, kMax},
      {kMin + 10, 1, kMin},
      {kMax - 10, -1, kMax},
      {86400, kMax / 86400, 86400 - (kMax / 86400) * 86400},
      {-86400, kMax / 86400, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.now) + " - " + std::to_string(c.days) + " days");
    EXPECT_EQ(usage_cutoff(c.now, c.days), c.cutoff);
  }
}

TEST_F(UsageTest, CutoffQueryUsesTheTimestampIndex) {
  sqlite3_stmt* stmt = nullptr;
  // The plan is taken from the same SQL constant that the storage code provides, so a change to
  // the query is checked here. No parameter needs binding, because the plan is only described and
  // the query does not run.
  const std::string sql = "EXPLAIN QUERY PLAN " + std::string(sql::kUsageStats);
  ASSERT_EQ(sqlite3_prepare_v2(conn_.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  std::string plan;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Column 3 of EXPLAIN QUERY PLAN holds the readable detail text.
    plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    plan += '\n';
  }
  sqlite3_finalize(stmt);
  // The "(timestamp>?)" part matters: it means the index is searched from the cutoff onwards, not
  // merely walked from end to end.
  EXPECT_NE(plan.find("USING INDEX idx_usage_timestamp (timestamp>?)"), std::string::npos) << plan;
}

}  // namespace
}  // namespace dravelin::storage
