// The executable's entry: makes new files private and the standard streams safe, keeps the
// environment it was started with for the programs it starts for the user, prepares the web
// view's environment, then runs the application.
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/environment.h"
#include "app/std_streams.h"
#include "auth_server/port_keeper.h"
#include "common/private_files.h"

int main(int argc, char** argv) {
  using namespace dravelin::app;
  // Before anything is created: the store's journal files, the logs and the web view's
  // storage (written by the web engine and its helper processes, which inherit this) are the
  // user's alone.
  dravelin::restrict_new_files();
  // Started by an ending copy of the program to keep its sign-in ports: nothing else of it.
  if (argc >= 2 && std::string_view(argv[1]) == dravelin::auth_server::kPortKeeperArgument) {
    return run_port_keeper_process(argc, argv);
  }
  capture_startup_environment();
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
