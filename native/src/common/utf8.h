// UTF-8 text: checking, decoding one character, repair of invalid bytes and encoding. The
// one rule for what counts as well-formed (no overlong forms, no surrogates, nothing past
// U+10FFFF) that the store, the sign-in listener and the diagnostic log share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dravelin::utf8 {

// U+FFFD REPLACEMENT CHARACTER, encoded.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The first character of a text, or the bytes that stand in for one.
struct Sequence {
  // Bytes taken: the whole character, or else the maximal invalid part (at least 1), which a
  // repair replaces by one U+FFFD.
  std::size_t length = 0;
  // The character; nothing when those bytes are not valid UTF-8.
  std::optional<char32_t> code_point;
};

// Decodes the character at the start of `text`, which must not be empty. Thread: any.
Sequence decode_first(std::string_view text);

// True when `text` is well-formed UTF-8. Thread: any.
bool is_valid(std::string_view text);

// `bytes` as UTF-8 text, each maximal invalid part replaced by one U+FFFD (so "\xE2\x82" gives
// one replacement and a surrogate's three bytes give three). Thread: any.
std::string repair(std::string_view bytes);

// The first bytes of `text` (at most `max_bytes`), cut back so no character is split.
// Thread: any.
std::string_view prefix(std::string_view text, std::size_t max_bytes);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF) to `out`. Thread: any.
inline void append(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace dravelin::utf8
