// The program's connection to the display server. Losing it ends the process (the end of an X
// session usually reaches the program this way, often before any SIGTERM); this makes sure the
// end does what must outlive the program and is explained in the log rather than silent.
#pragma once

#include <functional>

namespace dravelin::shell {

// From now on, when the connection to the display is lost (the server went away), runs
// `before_exit` first, then logs an error line naming the display, flushes the logs and ends the
// process with exit code 1. Call after the toolkit opened its display. Thread: main, once.
void watch_display_connection(std::function<void()> before_exit);

}  // namespace dravelin::shell
