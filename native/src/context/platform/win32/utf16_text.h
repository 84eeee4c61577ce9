// UTF-16 text helpers of the Win32 window reader: decoding to UTF-8 and White_Space trimming.
// Plain standard C++, so they are tested on any platform.
#pragma once

#include <string>
#include <string_view>

#include "common/utf8.h"

namespace dravelin::platform {

// UTF-16 code units to UTF-8; every unpaired surrogate becomes U+FFFD.
inline std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  auto put = [&out](char32_t c) { utf8::append(out, c); };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      put(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(unit);
    }
  }
  return out;
}

// Whether `unit` has the Unicode White_Space property (every such character is in the BMP and
// none is a surrogate, so a single UTF-16 unit decides).
constexpr bool is_white_space(char16_t unit) {
  return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85 || unit == 0xA0 ||
         unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 || unit == 0x2029 ||
         unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

// `units` without White_Space at either end.
constexpr std::u16string_view trim_white_space(std::u16string_view units) {
  while (!units.empty() && is_white_space(units.front())) units.remove_prefix(1);
  while (!units.empty() && is_white_space(units.back())) units.remove_suffix(1);
  return units;
}

}  // namespace dravelin::platform
