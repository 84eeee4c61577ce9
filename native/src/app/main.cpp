// The executable's entry: makes the standard streams safe, prepares the web view's
// environment, then runs the application.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/std_streams.h"

int main(int argc, char** argv) {
  using namespace dravelin::app;
  // First of all: the toolkit's display connection and the log file must never take the
  // place of a closed standard stream.
  if (auto guarded = guard_standard_streams(); !guarded) {
    fatal_stop("failed to open the null device for a closed standard stream", guarded.error());
  }
  const std::string name(kBrowserArgsVariable);
  const std::string value(kBrowserArgsValue);
  // Replaces an inherited value rather than extending it.
  if (setenv(name.c_str(), value.c_str(), 1) != 0) {
    fatal_stop("failed to set " + name + " to " + value, std::strerror(errno));
  }
  return run(argc, argv);
}
