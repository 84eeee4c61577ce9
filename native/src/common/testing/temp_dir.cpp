// A private temporary directory for tests, made with the standard library alone so that every
// platform's tests can use it.
#include "common/testing/temp_dir.h"

#include <random>
#include <string>
#include <system_error>

namespace dravelin::testing {

TempDir::TempDir(std::string_view prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  // create_directory reports an existing name as false rather than an error, so a name another
  // process took first is simply skipped.
  for (;;) {
    std::filesystem::path candidate =
        base / (std::string(prefix) + "-" + std::to_string(random() % 1'000'000'000'000ULL));
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace dravelin::testing
