// Test support: a private temporary directory, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string_view>

namespace dravelin::testing {

// A fresh directory of its own under the system's temporary directory, named
// "<prefix>-<random>", removed with its contents when this object goes away. Creating it throws
// std::filesystem::filesystem_error when the temporary directory cannot be written.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "dravelin-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace dravelin::testing
