// Where the diagnostic log's lines go: its file and standard error. Each call is one
// open/write/close or one write, so that lines from several threads never interleave and no
// descriptor stays open between lines. Every failure is silent: the log must never stop the
// program.
#pragma once

#include <cstddef>
#include <string_view>

namespace dravelin {

// Appends `text` to the file at `path`, creating it (mode 0644) when missing. Thread: any.
void append_to_file(const char* path, std::string_view text);

// Empties the file at `path`, creating it (mode 0644) when missing, and writes `text` to it.
// Thread: any.
void replace_file(const char* path, std::string_view text);

// Appends `text` to the file at `path` as append_to_file does, unless the file would then pass
// `cap` bytes: it is then emptied first and starts with `fresh_start` (its header line), so it
// never holds more than `cap` bytes once `fresh_start` and `text` fit in it. Writers on several
// threads or processes take turns on the file, so only one of them starts it afresh.
// Thread: any.
void append_to_file_capped(const char* path, std::string_view text, std::size_t cap,
                           std::string_view fresh_start);

// Writes `text` to standard error in one piece. A closed standard error, or a pipe whose reader
// is gone, loses it without ending the program. Thread: any.
void write_standard_error(std::string_view text);

}  // namespace dravelin
