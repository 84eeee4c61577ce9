// Test support for the store: a test fixture holding a freshly opened database in a private
// directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/testing/temp_dir.h"
#include "storage/database.h"

namespace dravelin::testing {

// A test with an open store in its own directory.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::filesystem::path db_path() const { return dir_.path() / "dravelin.db"; }

  // Runs SQL that the store itself would never run (fixtures, odd rows written by other tools).
  void exec(const std::string& sql);

  TempDir dir_;
  storage::Connection conn_;
};

}  // namespace dravelin::testing
