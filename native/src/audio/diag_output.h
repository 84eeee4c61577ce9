// Where the diagnostic log's lines go: its file and standard error. Each call is one
// open/write/close or one write, so that lines from several threads never interleave and no
// descriptor stays open between lines. Every failure is silent: the log must never stop the
// program.
#pragma once

#include <cstddef>
#include <string_view>

namespace dravelin {

// Empties the file at `path`, creating it (mode 0600) when missing, and writes `text` to it.
// The name is opened without following a link: a link or anything else that is no plain file
// of ours there is replaced by a new file first, and the call then returns true. Thread: any.
bool replace_file(const char* path, std::string_view text);

// Appends `text` to the file at `path`, opened as replace_file opens it (and returns true in
// the same case), unless the file would then pass `cap` bytes: it is then emptied first and
// starts with `fresh_start` (its header line), so it never holds more than `cap` bytes once
// `fresh_start` and `text` fit in it. Writers on several threads or processes take turns on the
// file, so only one of them starts it afresh. Thread: any.
bool append_to_file_capped(const char* path, std::string_view text, std::size_t cap,
                           std::string_view fresh_start);

// Writes `text` to standard error in one piece. A closed standard error, or a pipe whose reader
// is gone, loses it without ending the program. Thread: any.
void write_standard_error(std::string_view text);

}  // namespace dravelin
