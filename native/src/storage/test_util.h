// Test helpers for the store: a private temporary directory and a freshly opened database.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "storage/database.h"

namespace dravelin::storage::testing {

// A directory of its own under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dravelin-store-XXXXXX");
    path_ = mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern)
                                               : std::filesystem::path();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A test with an open store in its own directory.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    auto opened = open_database(db_path());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    conn_ = std::move(*opened);
  }

  std::filesystem::path db_path() const { return dir_.path() / "dravelin.db"; }

  // Runs SQL that the store itself would never run (fixtures, odd rows written by other tools).
  void exec(const std::string& sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(conn_.get(), sql.c_str(), nullptr, nullptr, &error);
    std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }

  TempDir dir_;
  Connection conn_;
};

}  // namespace dravelin::storage::testing
