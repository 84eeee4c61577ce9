// Store benchmarks: the per-context usage totals of the last 7 days over a usage log of one
// million records spread across a year, built once per run in a private temporary directory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "storage/database.h"
#include "storage/mappings.h"

namespace dravelin::storage {
namespace {

// Times get_usage_stats against a log that is filled once and afterwards only read. The first call
// of fixture() makes a temporary directory, opens a database in it and inserts kRows records;
// later calls hand back the same connection, so repeated runs of the benchmark share one fill. The
// benchmark's argument is passed on as the number of days, and a failed query ends the measurement
// with its error.
constexpr int kRows = 1'000'000;
constexpr std::int64_t kYear = 365 * 86400;

// The fixture database: created on first use, removed when the program ends.
class UsageFixture {
 public:
  UsageFixture() {
    // mkdtemp replaces the six X in place, so the pattern must be a writable string and afterwards
    // holds the name of the directory really made.
    std::string pattern = (std::filesystem::temp_directory_path() / "dravelin-bench-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary directory");
    dir_ = pattern;
    auto opened = open_database(dir_ / "dravelin.db");
    if (!opened) fail(opened.error());
    conn_ = std::move(*opened);
    fill();
  }
  ~UsageFixture() {
    // Members are destroyed only after this body, so the connection is replaced here, before the
    // database's directory is removed.
    conn_ = Connection();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  Connection& conn() { return conn_; }

 private:
  [[noreturn]] static void fail(const std::string& why) {
    std::fprintf(stderr, "store_bench: %s\n", why.c_str());
    std::exit(1);
  }

  void exec(const char* sql) {
    if (sqlite3_exec(conn_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      fail(sqlite3_errmsg(conn_.get()));
    }
  }

  // One transaction for the whole fill; the program itself never batches writes.
  void fill() {
    constexpr std::array<const char*, 12> kContexts = {
        "Coding",     "Writing", "Creative", "PassiveWatch", "Communication", "Meeting",
        "Relaxation", "Music",   "Idle",     "SleepPrep",    "Gaming",        "Ambient"};
    const std::int64_t now =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
            .time_since_epoch()
            .count();
    std::mt19937_64 random(42);
    // Ages are spread evenly over 365 days, so about 1,000,000 * 7 / 365, or some 19,000 records,
    // are younger than 7 days.
    std::uniform_int_distribution<std::int64_t> age(0, kYear);
    std::uniform_int_distribution<std::size_t> context(0, kContexts.size() - 1);
    std::uniform_int_distribution<std::int64_t> duration(1, 3600);

    exec("BEGIN");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn_.get(),
                           "INSERT INTO usage_logs (context_type, beat_type, app_name, "
                           "duration_secs, timestamp) VALUES (?1, 'Beta', 'code', ?2, ?3)",
                           -1, &stmt, nullptr) != SQLITE_OK) {
      fail(sqlite3_errmsg(conn_.get()));
    }
    for (int i = 0; i < kRows; ++i) {
      // SQLITE_STATIC makes SQLite keep the pointer without copying; the names are string literals
      // and outlive the statement.
      sqlite3_bind_text(stmt, 1, kContexts[context(random)], -1, SQLITE_STATIC);
      sqlite3_bind_int64(stmt, 2, duration(random));
      sqlite3_bind_int64(stmt, 3, now - age(random));
      if (sqlite3_step(stmt) != SQLITE_DONE) fail(sqlite3_errmsg(conn_.get()));
      // A statement that has been stepped must be reset before new values can be bound in the next
      // round.
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    exec("COMMIT");
  }

  std::filesystem::path dir_;
  Connection conn_;
};

UsageFixture& fixture() {
  static UsageFixture instance;
  return instance;
}

void BM_UsageStatsLastDays(benchmark::State& state) {
  // Fetched ahead of the timed loop, so building the fixture does not count in the result.
  Connection& conn = fixture().conn();
  const std::int64_t days = state.range(0);
  for (auto _ : state) {
    auto totals = get_usage_stats(conn, days);
    if (!totals) {
      state.SkipWithError(totals.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(totals->data());
  }
  state.counters["usage_rows"] = kRows;
}
BENCHMARK(BM_UsageStatsLastDays)->Arg(7)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dravelin::storage
