// The executable's entry: makes the standard streams safe, prepares the web view's
// environment, then runs the application.
#include <string>

#include "app/app.h"
#include "app/environment.h"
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
  if (auto set = replace_environment_variable(name, value); !set) {
    fatal_stop("failed to set " + name + " to " + value, set.error());
  }
  return run(argc, argv);
}
