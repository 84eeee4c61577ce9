// Where the diagnostic log's lines go: its file and standard error. Each call is one
// open/write/close or one write, so that lines from several threads never interleave and no
// descriptor stays open between lines. Every failure is silent: the log must never stop the
// program.
#pragma once

#include <string_view>

namespace dravelin {

// Appends `text` to the file at `path`, creating it (mode 0644) when missing. Thread: any.
void append_to_file(const char* path, std::string_view text);

// Empties the file at `path`, creating it (mode 0644) when missing, and writes `text` to it.
// Thread: any.
void replace_file(const char* path, std::string_view text);

// Writes `text` to standard error in one piece. A closed standard error, or a pipe whose reader
// is gone, loses it without ending the program. Thread: any.
void write_standard_error(std::string_view text);

}  // namespace dravelin
