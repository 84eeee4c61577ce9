// The process's standard streams. A program started with one of them closed would otherwise
// hand that descriptor number to the first file or socket it opens, and every later write to
// the stream would land there.
#pragma once

#include <expected>
#include <string>

namespace dravelin::app {

// Opens the null device onto each of standard input, output and error that is closed, so that
// those three numbers are never reused. Must run before anything opens a file. Fails with the
// system's error text when the null device cannot be opened. Thread: main, at entry.
std::expected<void, std::string> guard_standard_streams();

}  // namespace dravelin::app
