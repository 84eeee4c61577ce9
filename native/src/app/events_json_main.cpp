// Prints the names of the events the program sends to the interface, as a JSON array, so that
// the interface's typed event contract can be checked against them.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "commands/handlers.h"
#include "tray/tray.h"

int main() {
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  for (std::string_view name : dravelin::tray::kTrayEvents) names.push_back(name);
  names.push_back(dravelin::commands::kBreakRequiredEvent);
  std::cout << names.dump(2) << "\n";
  return 0;
}
