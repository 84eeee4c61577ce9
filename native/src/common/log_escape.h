// How text reaches a log line: outside text (window titles, program names, addresses,
// arguments) escaped so that one call stays one readable line, no terminal or viewer acts on
// what it holds, and a long value is cut at a character with a mark. The log's outputs
// (logging.cpp) apply the same escapes to whole messages as a last guard.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dravelin::log {

// How much of one piece of outside text a line carries: bytes of its escaped form.
inline constexpr std::size_t kMaxOutsideTextBytes = 256;

// The mark that stands where a text was cut, followed by its length and " bytes]".
inline constexpr std::string_view kCutMark = "\xE2\x80\xA6[cut from ";

// Text from outside the program (a window title, a program name, an address, an argument) as a
// log line carries it: a backslash is doubled; line feed, carriage return and tab become \n, \r
// and \t; every other control character (C0, DEL, C1), the line and paragraph separators and the
// format characters that reorder or hide text (the bidirectional embeddings, overrides and
// isolates U+202A..U+202E and U+2066..U+2069, the marks U+200E, U+200F and U+061C, and U+FEFF)
// become \u{..} with the code point in hex (ESC is \u{1b}); a byte that is not UTF-8 becomes
// \x.. . What passes `max_bytes` is left out, cut at a character, and the mark
// "…[cut from N bytes]" (N: the length of `text`) stands in its place. Thread: any.
std::string escaped(std::string_view text, std::size_t max_bytes = kMaxOutsideTextBytes);

// `text` with control characters, separators, reordering format characters and bytes that are
// not UTF-8 escaped as escaped() does, and nothing else changed (backslashes stay as they are):
// the last guard that keeps any message on one line and in its own order. Thread: any.
std::string without_controls(std::string_view text);

}  // namespace dravelin::log
