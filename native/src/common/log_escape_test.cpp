// The log's escaping: outside text as one readable, unambiguous piece of a line, cut with a mark
// when long.
#include "common/log_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/testing/checks.h"

namespace dravelin::log {
namespace {

using testing::has_control_byte;
using testing::has_reordering_character;

TEST(LoggedText, OutsideTextIsEscapedReadablyAndUnambiguously) {
  struct Case {
    std::string_view text;
    std::string_view logged;
  };
  static constexpr Case kCases[] = {
      {"main.cpp - Code", "main.cpp - Code"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA7",
       "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA7"},
      {"x\n[2001-01-01][00:00:00][dravelin_lib][INFO] forged",
       "x\\n[2001-01-01][00:00:00][dravelin_lib][INFO] forged"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\x1B[2J\x1B]0;owned\x07", "\\u{1b}[2J\\u{1b}]0;owned\\u{7}"},
      {std::string_view("nul\0del\x7F", 8), "nul\\u{0}del\\u{7f}"},
      {"c1 \xC2\x85 \xC2\x9B csi", "c1 \\u{85} \\u{9b} csi"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", "line\\u{2028}sep\\u{2029}"},
      // Format characters that would show the line in another order, or hide part of it.
      {"invoice \xE2\x80\xAE"
       "fdp.exe",
       "invoice \\u{202e}fdp.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD|"
       "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "\\u{202a}\\u{202b}\\u{202c}\\u{202d}|\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xEF\xBB\xBF"
       "end",
       "\\u{200e}\\u{200f}\\u{61c}\\u{feff}end"},
      // Their neighbours stay as they are: Arabic letters, the zero-width joiner, an em dash.
      {"\xD8\xB9\xD8\xB1 \xE2\x80\x8D \xE2\x80\x94", "\xD8\xB9\xD8\xB1 \xE2\x80\x8D \xE2\x80\x94"},
      // A literal backslash sequence stays distinguishable from an escaped control.
      {"C:\\path\\n", "C:\\\\path\\\\n"},
      // Bytes that are not UTF-8 (a lone C1 byte, a cut sequence) show as bytes.
      {"\x9B"
       "31m \xE2\x82 \xFF",
       "\\x9b31m \\xe2\\x82 \\xff"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(escaped(c.text), c.logged);
    EXPECT_FALSE(has_control_byte(escaped(c.text)));
    EXPECT_FALSE(has_reordering_character(escaped(c.text)));
    EXPECT_FALSE(has_control_byte(without_controls(c.text)));
    EXPECT_FALSE(has_reordering_character(without_controls(c.text)));
  }
  // The last guard escapes the same controls and leaves backslashes alone.
  EXPECT_EQ(without_controls("a\\n\nb\x1B"), "a\\n\\nb\\u{1b}");
}

TEST(LoggedText, LongTextIsCutAtACharacterWithAMark) {
  struct Case {
    std::string text;
    std::size_t kept;  // bytes of the escaped form before the mark
  };
  const std::string e_acute = "\xC3\xA9";
  const Case cases[] = {
      {std::string(kMaxOutsideTextBytes, 'a'), kMaxOutsideTextBytes},  // fits: no mark
      {std::string(kMaxOutsideTextBytes + 1, 'a'), kMaxOutsideTextBytes},
      {std::string(1 << 20, 'a'), kMaxOutsideTextBytes},
      // Two-byte characters from an odd start: never half a character.
      {"b" +
           [&] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += e_acute;
             return s;
           }(),
       kMaxOutsideTextBytes - 1},
      // Escapes are never split either: 42 whole "\u{1b}" (6 bytes each) fit in 256.
      {std::string(100, '\x1B'), 42 * 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    const std::string logged = escaped(c.text);
    const std::string mark = "\xE2\x80\xA6[cut from " + std::to_string(c.text.size()) + " bytes]";
    if (logged.size() == c.kept) {
      EXPECT_EQ(logged.find("[cut from"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(logged.ends_with(mark)) << logged;
    const std::string_view kept(logged.data(), logged.size() - mark.size());
    EXPECT_EQ(kept.size(), c.kept);
    EXPECT_TRUE(c.text.starts_with(kept) || kept.starts_with("\\u{1b}")) << kept;
  }
  EXPECT_EQ(escaped("abcdef", 4), "abcd\xE2\x80\xA6[cut from 6 bytes]");
}

}  // namespace
}  // namespace dravelin::log
