// The store against other processes: a writer holding the file's lock, and a writer killed in
// the middle of its work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "storage/database.h"
#include "storage/mappings.h"
#include "storage/prefs.h"
#include "storage/testing/store_test.h"

namespace dravelin::storage {
namespace {

using testing::FileStoreTest;

// A forked child running `body`; killed and reaped when dropped, so a failing test never leaves
// it behind.
class Child {
 public:
  template <class Body>
  explicit Child(Body body) {
    pid_ = fork();
    if (pid_ == 0) {
      body();
      _exit(0);
    }
  }
  ~Child() { kill_and_wait(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

  void kill_and_wait() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  void close_write() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

using LockedFileTest = FileStoreTest;

TEST_F(LockedFileTest, WriterWaitsFiveSecondsThenGetsSqliteBusyMessage) {
  Pipe ready;
  const std::string path = db_path().string();
  Child holder([&] {
    ready.close_read();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(1);
    if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(2);
    char byte = 'L';
    if (write(ready.fds[1], &byte, 1) != 1) _exit(3);
    pause();  // holds the lock until killed
  });
  ASSERT_TRUE(holder.started());
  ready.close_write();
  char byte = 0;
  ASSERT_EQ(read(ready.fds[0], &byte, 1), 1) << "the lock holder did not start";

  const auto start = std::chrono::steady_clock::now();
  auto saved = save_pref(conn_, "volume", "0.2");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(4900));

  // The connection stays usable once the other process lets go.
  holder.kill_and_wait();
  EXPECT_TRUE(save_pref(conn_, "volume", "0.2").has_value());
  EXPECT_EQ(load_prefs(conn_)->volume, 0.2f);
}

// The child writes a distinct preference and mapping per step and reports each step only after
// both calls returned. Whatever it reported must survive SIGKILL at any point.
TEST(KilledWriterTest, EveryReportedWriteSurvivesAndTheFileStaysIntact) {
  testing::TempDir dir;
  const auto path = dir.path() / "dravelin.db";
  std::int64_t next_start = 0;
  // Several rounds, each killed after a different number of steps, so the kill lands at
  // different points of a write.
  for (int reports_before_kill : {15, 40, 80}) {
    SCOPED_TRACE(reports_before_kill);
    Pipe progress;
    const std::int64_t start = next_start;
    Child writer([&] {
      progress.close_read();
      auto conn = open_database(path);
      if (!conn) _exit(1);
      for (std::int64_t i = start;; ++i) {
        const std::string n = std::to_string(i);
        if (!save_pref(*conn, "step_" + n, n)) _exit(2);
        if (!save_pref(*conn, "last_step", n)) _exit(3);
        ContextMapping m{.id = std::nullopt,
                         .pattern = "app_" + n,
                         .pattern_type = "app",
                         .context_type = "Coding",
                         .beat_type = "Beta",
                         .beat_frequency = static_cast<float>(i),
                         .enabled = i % 2 == 0};
        if (!save_mapping(*conn, m)) _exit(4);
        if (write(progress.fds[1], &i, sizeof i) != sizeof i) _exit(5);
      }
    });
    ASSERT_TRUE(writer.started());
    progress.close_write();

    std::vector<std::int64_t> reported;
    std::int64_t step = 0;
    while (static_cast<int>(reported.size()) < reports_before_kill &&
           read(progress.fds[0], &step, sizeof step) == sizeof step) {
      reported.push_back(step);
    }
    writer.kill_and_wait();
    // Reports written before the kill are still in the pipe.
    while (read(progress.fds[0], &step, sizeof step) == sizeof step) reported.push_back(step);
    ASSERT_GE(static_cast<int>(reported.size()), reports_before_kill);
    next_start = reported.back() + 1;

    auto conn = open_database(path);
    ASSERT_TRUE(conn.has_value()) << conn.error();
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(conn->get(), "PRAGMA integrity_check", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
    sqlite3_finalize(stmt);

    std::set<std::string> keys;
    std::string last_step;
    ASSERT_EQ(
        sqlite3_prepare_v2(conn->get(), "SELECT key, value FROM user_prefs", -1, &stmt, nullptr),
        SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string key = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      std::string value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      if (key == "last_step") last_step = value;
      keys.insert(key + "=" + value);
    }
    sqlite3_finalize(stmt);
    auto mappings = get_mappings(*conn);
    ASSERT_TRUE(mappings.has_value()) << mappings.error();
    std::set<std::string> patterns;
    for (const auto& m : *mappings) {
      ASSERT_EQ(m.pattern, "app_" + std::to_string(static_cast<std::int64_t>(m.beat_frequency)));
      patterns.insert(m.pattern);
    }

    for (std::int64_t i = 0; i <= reported.back(); ++i) {
      const std::string n = std::to_string(i);
      ASSERT_TRUE(keys.contains("step_" + n + "=" + n)) << "lost preference of step " << i;
      ASSERT_TRUE(patterns.contains("app_" + n)) << "lost mapping of step " << i;
    }
    // The overwritten key holds the last reported step, or a later one whose report the kill
    // cut off.
    ASSERT_FALSE(last_step.empty());
    EXPECT_GE(std::stoll(last_step), reported.back());
  }
}

}  // namespace
}  // namespace dravelin::storage
