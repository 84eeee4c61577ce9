/*
 * Checks the UTF-8 functions with tables of byte strings, each row run under a trace that
 * identifies it on failure. Validity and repair share one table, so the two cannot disagree about
 * what is well-formed; encoding and decoding share another, so each row is tested in both
 * directions. The last table covers cutting a text to a byte limit.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace dravelin::utf8 {
namespace {

// "R" in an expected repair stands for one U+FFFD.
std::string with_replacements(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    if (c == 'R') {
      out.append(kReplacement);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

TEST(Utf8, ChecksAndRepairsEachMaximalInvalidPart) {
  struct Case {
    const char* name;
    std::string_view bytes;
    const char* repaired;  // nullptr: valid, repaired to itself
  };
  // The expected R count follows where decode_first gives up. In E0 80 AF the 80 is below the A0
  // that E0 requires, so E0 alone is invalid and the two continuation bytes then fail one by one:
  // RRR. In F0 9F 8E every byte fits until the text ends, so all three make one R. The embedded
  // zero needs an explicit length, since a plain literal would end at it.
  const Case kCases[] = {
      {"empty", "", nullptr},
      {"ascii", "/home/a/.local/share", nullptr},
      {"two-byte", "/d\xC3\xA9j\xC3\xA0", nullptr},
      {"three-byte", "\xE2\x82\xAC 5", nullptr},
      {"four-byte", "/\xF0\x9F\x8E\xA7", nullptr},
      {"last code point", "\xF4\x8F\xBF\xBF", nullptr},
      {"embedded zero", std::string_view("a\0b", 3), nullptr},
      {"invalid lead byte", "a\xFFz", "aRz"},
      {"lone continuation", "\x80", "R"},
      {"lead byte at the end", "/\xC3", "/R"},
      {"truncated three-byte", "\xE2\x82x", "Rx"},
      {"truncated four-byte", "\xF0\x9F\x8E", "R"},
      {"broken after one byte", "\xE2(\xA1", "R(R"},
      {"overlong two-byte", "\xC0\xAF", "RR"},
      {"overlong three-byte", "\xE0\x80\xAF", "RRR"},
      {"overlong four-byte", "\xF0\x80\x80\xAF", "RRRR"},
      {"surrogate", "\xED\xA0\x80", "RRR"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "RRRR"},
      {"lead byte past F4", "\xF5\x80", "RR"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool valid = c.repaired == nullptr;
    EXPECT_EQ(is_valid(c.bytes), valid);
    const std::string repaired = repair(c.bytes);
    EXPECT_EQ(repaired, valid ? std::string(c.bytes) : with_replacements(c.repaired));
    // Holds for every row: repaired text must itself pass the check.
    EXPECT_TRUE(is_valid(repaired));
  }
}

TEST(Utf8, EncodesAndDecodesEveryLength) {
  struct Case {
    char32_t code_point;
    std::string_view bytes;
  };
  // Mostly the edges where the length changes: 0x7FF is the last two-byte character and 0x800 the
  // first of three bytes.
  constexpr Case kCases[] = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<unsigned>(c.code_point));
    // The leading x shows that append adds to the string instead of replacing it; the tail below
    // shows that decoding stops after one character.
    std::string out = "x";
    append(out, c.code_point);
    EXPECT_EQ(out.substr(1), c.bytes);
    const Sequence seq = decode_first(std::string(c.bytes) + "tail");
    EXPECT_EQ(seq.length, c.bytes.size());
    EXPECT_EQ(seq.code_point, c.code_point);
  }
}

TEST(Utf8, PrefixNeverSplitsACharacter) {
  struct Case {
    std::string_view text;
    std::size_t max_bytes;
    std::string_view want;
  };
  // For the four-byte character with a limit of 3, the cut steps back over A7, 8E and 9F to 0,
  // leaving nothing. A limit equal to the text's size cuts nothing.
  constexpr Case kCases[] = {
      {"abcdefghij", 8, "abcdefgh"},
      {"abc", 8, "abc"},
      {"abcdefg\xC3\xA9", 8, "abcdefg"},  // the character spans bytes 8 and 9
      {"abcdef\xC3\xA9", 8, "abcdef\xC3\xA9"},
      {"\xF0\x9F\x8E\xA7", 3, ""},
      {"abc", 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(prefix(c.text, c.max_bytes), c.want);
  }
}

}  // namespace
}  // namespace dravelin::utf8
