/*
 * Checks the permission list, the open-URL pattern and the embedded link-click script through
 * their public functions. The list is tested from three sides: single calls through acl_check, a
 * tally of the whole compiled list, and a second list built for another window. The compiled list
 * is shared by the process but constant, so the tests do not depend on their order. Refusal texts
 * are written out in full, so rewording a message in acl.cpp fails here too. The script test reads
 * a source file and needs the build to define DRAVELIN_CONFIG_SOURCE_DIR as a string path.
 */
#include "config/acl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace dravelin::config {
namespace {

// Runs every row through acl_check, and so against the real compiled list. Rows with `allowed`
// false must also produce the exact refusal text for their operation.
TEST(Acl, ChecksEachCallByOperationWindowAndOrigin) {
  struct Case {
    std::string_view op;
    std::string_view window;
    bool local;
    bool allowed;
  };
  // The refused rows matter as much as the granted ones: adding a set to kGranted that brings in,
  // say, "set_title" turns a row red. A newly granted operation that has no row here is still
  // caught by the count in the next test.
  const Case cases[] = {
      // What the interface uses.
      {"plugin:window|show", "main", true, true},
      {"plugin:window|hide", "main", true, true},
      {"plugin:window|close", "main", true, true},
      {"plugin:window|set_focus", "main", true, true},
      {"plugin:window|is_visible", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|unlisten", "main", true, true},
      {"plugin:shell|open", "main", true, true},
      {"plugin:process|exit", "main", true, true},
      // Granted but unused.
      {"plugin:app|version", "main", true, true},
      {"plugin:notification|notify", "main", true, true},
      {"plugin:deep-link|get_current", "main", true, true},
      {"plugin:menu|set_as_windows_menu_for_nsapp", "main", true, true},
      // Window and web view setters, creation.
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|set_position", "main", true, false},
      {"plugin:window|set_always_on_top", "main", true, false},
      {"plugin:window|create", "main", true, false},
      {"plugin:webview|create_webview", "main", true, false},
      {"plugin:webview|set_webview_size", "main", true, false},
      // Process restart, running programs, the URL scheme's registration.
      {"plugin:process|restart", "main", true, false},
      {"plugin:shell|execute", "main", true, false},
      {"plugin:shell|spawn", "main", true, false},
      {"plugin:deep-link|register", "main", true, false},
      {"plugin:deep-link|unregister", "main", true, false},
      {"plugin:deep-link|is_registered", "main", true, false},
      // Self-update and logging.
      {"plugin:updater|check", "main", true, false},
      {"plugin:updater|download", "main", true, false},
      {"plugin:updater|install", "main", true, false},
      {"plugin:updater|download_and_install", "main", true, false},
      {"plugin:log|log", "main", true, false},
      // Another origin or another window gets nothing, not even what "main" may do.
      {"plugin:window|show", "main", false, false},
      {"plugin:shell|open", "main", false, false},
      {"plugin:event|listen", "main", false, false},
      {"plugin:window|show", "settings", true, false},
      {"plugin:window|show", "Main", true, false},
      {"plugin:window|show", "main2", true, false},
      {"plugin:window|show", "", true, false},
      // Near misses of granted names.
      {"plugin:window|show ", "main", true, false},
      {"plugin:Window|show", "main", true, false},
      {"plugin:window|", "main", true, false},
      {"plugin:", "main", true, false},
      // Application commands are not on the list and pass.
      {"get_status", "main", true, true},
      {"toggle_playback", "main", true, true},
  };
  for (const Case& c : cases) {
    // All rows share the same assertions, so the trace is what tells which operation, label and
    // origin failed. The quotes make an empty label or a stray space visible.
    SCOPED_TRACE(std::string(c.op) + " from '" + std::string(c.window) +
                 (c.local ? "' local" : "' remote"));
    const auto result = acl_check(c.op, c.window, c.local);
    if (c.allowed) {
      // The streamed part is evaluated only when the expectation fails. That matters because
      // error() may not be called on a result that holds a value.
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      // ASSERT rather than EXPECT, since the next line calls error(), which requires a failed
      // result. It leaves the whole test, so later rows are not run after such a failure.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "Command " + std::string(c.op) + " not allowed by ACL");
    }
  }
}

// The sets hold 118 names in all; three of them occur twice, which leaves 115 entries. A change to
// kGranted usually means updating the total, the count for its service and perhaps the list of
// repeats.
TEST(Acl, GrantsExactly115OperationsToMainForLocalContent) {
  const auto& entries = AccessControlList::compiled().entries();
  EXPECT_EQ(entries.size(), 115u);

  std::map<std::string, std::size_t> per_service;
  std::set<std::string> granted_twice;
  for (const auto& [op, grants] : entries) {
    SCOPED_TRACE(op);
    ASSERT_TRUE(op.starts_with("plugin:"));
    const std::size_t bar = op.find('|');
    ASSERT_NE(bar, std::string::npos);
    // 7 is the length of "plugin:". In "plugin:window|show" the bar is at index 13, so substr(7,
    // 6) yields "window".
    ++per_service[op.substr(7, bar - 7)];
    // Checks each grant, not just the first, so a repeated operation cannot carry a second grant
    // for another window or origin.
    for (const Grant& grant : grants) EXPECT_EQ(grant, (Grant{OriginKind::kLocal, "main"}));
    if (grants.size() > 1) granted_twice.insert(op);
  }
  const std::map<std::string, std::size_t> expected_services = {
      {"app", 8},           {"event", 4},   {"image", 5},   {"menu", 22},   {"path", 8},
      {"resources", 1},     {"tray", 12},   {"webview", 4}, {"window", 32}, {"deep-link", 1},
      {"notification", 16}, {"process", 1}, {"shell", 1},
  };
  EXPECT_EQ(per_service, expected_services);
  // These are the operations that a default set and a separate allow set both name. Their grants
  // are equal, so the repeat changes the number of grants but not the outcome of a check.
  const std::set<std::string> expected_twice = {"plugin:event|emit", "plugin:event|listen",
                                                "plugin:window|is_visible"};
  EXPECT_EQ(granted_twice, expected_twice);
}

// Shows that the label comes from the constructor argument and that "main" has no built-in
// standing: the same sets give "main" nothing when resolved for "other".
TEST(Acl, ListBuiltForAnotherWindowRefusesMain) {
  const AccessControlList list(granted_permission_sets(), "other");
  EXPECT_TRUE(list.check("plugin:window|show", "other", true).has_value());
  EXPECT_EQ(list.check("plugin:window|show", "main", true).error(),
            "Command plugin:window|show not allowed by ACL");
}

TEST(OpenUrl, AcceptsWebMailAndPhoneAddressesOnly) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/sign-in?state=abc", true},
      {"http://localhost:5173/", true},
      {"mailto:someone@example.com", true},
      {"tel:0123456789", true},
      {"javascript:alert(1)", false},
      {"JAVASCRIPT:alert(1)", false},
      {"/etc/passwd", false},
      {"file:///etc/passwd", false},
      {"C:\\Windows\\system32\\calc.exe", false},
      {"https://", false},
      {"https://a", false},  // the pattern needs one character after the first word character
      {"ftp://example.com", false},
      {" https://example.com", false},
      {"", false},
  };
  // The pattern is spelled out instead of taken from kOpenUrlPattern, so changing the constant
  // fails this test as well.
  const std::string refusal =
      "Scoped command argument at position 0 was found, but failed regex validation "
      R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto result = check_open_url(c.url);
    if (c.allowed) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), refusal);
    }
  }
}

TEST(LinkClickScript, IsTheWholeSourceFile) {
  // Binary mode keeps line endings as they are on disk; translated ones would make the comparison
  // fail on Windows.
  std::ifstream in(std::filesystem::path(DRAVELIN_CONFIG_SOURCE_DIR) / "link_click.js",
                   std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as an empty string, so a wrong path stops here with a clear
  // failure.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(link_click_script(), file);
  // Reads one byte past the view, so the embedded array must hold a zero terminator that the size
  // symbol does not count.
  EXPECT_EQ(link_click_script().data()[link_click_script().size()], '\0');
}

}  // namespace
}  // namespace dravelin::config
