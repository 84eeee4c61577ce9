// Test support: checks on what the program leaves behind for others to see: a file's permission
// bits, and whether a text (a log, a line) holds a character that a terminal, a line reader or a
// text viewer would act on instead of showing.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

namespace dravelin::testing {

// The permission bits (with set-id and sticky) of `path` itself, a link not followed; 0 when it
// cannot be looked at.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Whether `text` holds a control byte other than the line feed that ends each line, DEL, or a C1
// control in its UTF-8 form.
inline bool has_control_byte(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Whether `text` holds, in UTF-8, a format character that reorders or hides the text around it
// (bidirectional embeddings, overrides, isolates and marks, or U+FEFF).
inline bool has_reordering_character(std::string_view text) {
  for (const std::string_view mark :
       {"\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
        "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9", "\xE2\x80\x8E",
        "\xE2\x80\x8F", "\xD8\x9C", "\xEF\xBB\xBF"}) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace dravelin::testing
