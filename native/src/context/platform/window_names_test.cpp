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

TEST(WindowNames, OwnWindowNeedsAKnownOwnName) {
  struct Case {
    std::string_view app, title, own;
    bool own_window;
  };
  const std::vector<Case> cases = {
      {"dravelin", "settings", "dravelin", true},
      {"firefox", "dravelin", "dravelin", true},
      {"firefox", "dravelin - notes", "dravelin", false},
      {"firefox", "", "", false},  // own name unknown: a blank title is not ours
      {"", "x", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.app) + " / " + std::string(c.title) + " / " + std::string(c.own));
    EXPECT_EQ(is_own_window<char>(c.app, c.title, c.own), c.own_window);
  }
}

}  // namespace
}  // namespace dravelin::platform
