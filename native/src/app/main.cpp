// The executable's entry: prepares the web view's environment, then runs the application.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"

int main(int argc, char** argv) {
  using namespace dravelin::app;
  const std::string name(kBrowserArgsVariable);
  const std::string value(kBrowserArgsValue);
  // Replaces an inherited value rather than extending it.
  if (setenv(name.c_str(), value.c_str(), 1) != 0) {
    fatal_stop("failed to set " + name + " to " + value, std::strerror(errno));
  }
  return run(argc, argv);
}
