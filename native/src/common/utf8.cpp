// UTF-8 checking, decoding and repair.
#include "common/utf8.h"

#include <algorithm>

namespace dravelin::utf8 {
namespace {

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

Sequence decode_first(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {1, char32_t{lead}};
  std::size_t need;
  char32_t cp;
  // The second byte's range also rules out overlong forms (E0, F0), surrogates (ED) and values
  // past U+10FFFF (F4) as early as possible, so such a lead byte alone is the invalid part.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {1, std::nullopt};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= text.size()) return {i, std::nullopt};
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < lo || byte > hi) return {i, std::nullopt};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (byte & 0x3F);
  }
  return {need, cp};
}

bool is_valid(std::string_view text) {
  while (!text.empty()) {
    const Sequence seq = decode_first(text);
    if (!seq.code_point) return false;
    text.remove_prefix(seq.length);
  }
  return true;
}

std::string repair(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Sequence seq = decode_first(bytes);
    if (seq.code_point) {
      out.append(bytes.substr(0, seq.length));
    } else {
      out.append(kReplacement);
    }
    bytes.remove_prefix(seq.length);
  }
  return out;
}

std::string_view prefix(std::string_view text, std::size_t max_bytes) {
  std::size_t end = std::min(max_bytes, text.size());
  while (end > 0 && end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) {
    --end;
  }
  return text.substr(0, end);
}

}  // namespace dravelin::utf8
