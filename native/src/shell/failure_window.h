// The small message window of a program that cannot run: a title, a text the user can select
// and copy, and a Close button. A tray program has no terminal, so this is where a failed start
// tells its user what went wrong.
#pragma once

#include <string>

namespace dravelin::shell {

// Shows the window (modal, centred, above the others) and returns once the user has closed
// it. Returns at once when no display can be used. It runs the toolkit's own loop while it is
// shown, so call it when nothing else of the program is left to run. Thread: main.
void show_failure_window(const std::string& title, const std::string& text);

}  // namespace dravelin::shell
