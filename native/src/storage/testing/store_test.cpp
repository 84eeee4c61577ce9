// The store test fixture: opening the database and running raw SQL.
#include "storage/testing/store_test.h"

#include <sqlite3.h>

namespace dravelin::testing {

void StoreTest::SetUp() {
  auto opened = storage::open_database(location());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  conn_ = std::move(*opened);
}

void StoreTest::exec(const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(conn_.get(), sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

}  // namespace dravelin::testing
