// The log's escaping of outside text and of whole messages.
#include "common/log_escape.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/utf8.h"

namespace dravelin::log {
namespace {

void append_hex(std::string& out, std::uint32_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out.push_back(buf[--n]);
}

// Whether the character `cp` is written as \u{..}: a control character (C0, DEL, C1), a line
// or paragraph separator, or a format character that reorders or hides the text around it.
bool needs_escape(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case 0x2028:  // line separator
    case 0x2029:  // paragraph separator
    case 0x200E:  // left-to-right mark
    case 0x200F:  // right-to-left mark
    case 0x061C:  // Arabic letter mark
    case 0xFEFF:  // zero-width no-break space (byte order mark)
      return true;
    default:
      // Embeddings and overrides (U+202A..U+202E), isolates (U+2066..U+2069).
      return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
  }
}

// Puts the escaped form of the character (or invalid bytes) `piece`, whose code point is `cp`,
// in `out`; leaves `out` empty when the character stands for itself.
void escape_of(std::string_view piece, std::optional<char32_t> cp, bool backslash,
               std::string& out) {
  out.clear();
  if (!cp) {
    for (const char byte : piece) {
      out += "\\x";
      if (static_cast<unsigned char>(byte) < 0x10) out.push_back('0');
      append_hex(out, static_cast<unsigned char>(byte));
    }
    return;
  }
  switch (*cp) {
    case '\\':
      if (backslash) out = "\\\\";
      return;
    case '\n':
      out = "\\n";
      return;
    case '\r':
      out = "\\r";
      return;
    case '\t':
      out = "\\t";
      return;
    default:
      break;
  }
  if (needs_escape(*cp)) {
    out = "\\u{";
    append_hex(out, *cp);
    out.push_back('}');
  }
}

// Escapes `text` (see escaped() and without_controls()), stopping before `max_bytes` of output
// would be passed and marking the cut. Runs of printable ASCII, most of any text, are copied
// whole.
std::string escape_text(std::string_view text, bool backslash, std::size_t max_bytes) {
  const auto plain = [backslash](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F && !(backslash && byte == '\\');
  };
  std::string out;
  out.reserve(std::min(text.size(), max_bytes) + 8);
  std::string escape;
  std::string_view rest = text;
  while (!rest.empty()) {
    // Never scans past what can still be written: a 1 MiB title costs what its cut part does.
    const std::size_t room = max_bytes - out.size();
    std::size_t run = 0;
    while (run < rest.size() && run <= room && plain(rest[run])) ++run;
    std::string_view written = rest.substr(0, run);
    std::size_t taken = run;
    if (run == 0) {
      const utf8::Sequence seq = utf8::decode_first(rest);
      escape_of(rest.substr(0, seq.length), seq.code_point, backslash, escape);
      written = escape.empty() ? rest.substr(0, seq.length) : std::string_view(escape);
      taken = seq.length;
    }
    if (out.size() + written.size() > max_bytes) {
      // ASCII can be cut anywhere; an escape or a character is kept whole or left out.
      if (run > 0) out.append(rest.substr(0, max_bytes - out.size()));
      out.append(kCutMark).append(std::to_string(text.size())).append(" bytes]");
      break;
    }
    out.append(written);
    rest.remove_prefix(taken);
  }
  return out;
}

}  // namespace

std::string escaped(std::string_view text, std::size_t max_bytes) {
  return escape_text(text, true, max_bytes);
}

std::string without_controls(std::string_view text) {
  return escape_text(text, false, std::string_view::npos);
}

}  // namespace dravelin::log
