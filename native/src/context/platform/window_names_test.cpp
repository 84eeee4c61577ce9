#include "context/platform/window_names.h"

#include <gtest/gtest.h>

namespace dravelin::platform {
namespace {

TEST(WindowNames, ExeSuffixIsStrippedRepeatedlyAndCaseSensitively) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"Code.exe", "Code"},
      {"Spotify.exe", "Spotify"},
      {"a.exe.exe", "a"},
      {"x.exe.exe", "x"},
      {"setup.EXE", "setup.EXE"},
      {"Tool.EXE", "Tool.EXE"},
      {".exe", ""},
      {"exe", "exe"},
      {"my.exe.app", "my.exe.app"},
      {"firefox", "firefox"},
      {"", ""}};
  for (const auto& [name, stripped] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(strip_exe_suffix<char>(name), stripped);
  }
  EXPECT_EQ(strip_exe_suffix<char16_t>(u"Zoom.exe.exe"), u"Zoom");
}

TEST(WindowNames, ExecutableStemDropsFolderAndLastExtension) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/usr/bin/dravelin", "dravelin"},
      {"C:\\Program Files\\Dravelin\\Dravelin.exe", "Dravelin"},
      {"/opt/app/tool.tar.gz", "tool.tar"},
      {"/home/u/.hidden", ".hidden"},
      {"plain", "plain"},
      {"", ""}};
  for (const auto& [path, stem] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(executable_stem<char>(path), stem);
  }
}

}  // namespace
}  // namespace dravelin::platform
