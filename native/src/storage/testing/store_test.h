// Test support for the store: test fixtures holding a freshly opened database, in memory or in
// a private directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/testing/temp_dir.h"
#include "storage/database.h"

namespace dravelin::testing {

// A test with an open store held in memory: for every test where the file is not the point.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Where the store is opened; an in-memory database unless a fixture needs a file.
  virtual std::filesystem::path location() const { return ":memory:"; }

  // Runs SQL that the store itself would never run (fixtures, odd rows written by other tools).
  void exec(const std::string& sql);

  storage::Connection conn_;
};

// A test with an open store in a file of its own directory: for reopening, deleting the file
// and sharing it between processes.
class FileStoreTest : public StoreTest {
 protected:
  std::filesystem::path db_path() const { return dir_.path() / "dravelin.db"; }
  std::filesystem::path location() const override { return db_path(); }

  TempDir dir_;
};

}  // namespace dravelin::testing
