// Where the diagnostic log's lines go: its file and standard error. Each call is one
// open/write/close or one write, so that lines from several threads never interleave and no
// descriptor stays open between lines. Every failure is silent: the log must never stop the
// program.
#pragma once

#include <string_view>

namespace dravelin {

// Appends `text` to the file at `path`, creating it (mode 0600) when missing. The name is opened
// without following a link: a link or anything else that is no plain file of ours there is
// replaced by a new file first, and the call then returns true. Thread: any.
bool append_to_file(const char* path, std::string_view text);

// Empties the file at `path`, creating it (mode 0600) when missing, and writes `text` to it;
// opened as append_to_file opens it, and returns true in the same case. Thread: any.
bool replace_file(const char* path, std::string_view text);

// Writes `text` to standard error in one piece. A closed standard error, or a pipe whose reader
// is gone, loses it without ending the program. Thread: any.
void write_standard_error(std::string_view text);

}  // namespace dravelin
