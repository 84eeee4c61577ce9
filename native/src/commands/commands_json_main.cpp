// Prints the command table as JSON (command name -> argument keys in fetch order), so that the
// web interface's typed command contract can be checked against it.
#include <iostream>

#include "commands/dispatcher.h"

int main() {
  std::cout << dravelin::command_table_json().dump(2) << "\n";
  return 0;
}
