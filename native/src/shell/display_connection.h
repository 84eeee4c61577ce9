// The program's connection to the display server. Losing it ends the process; this makes
// sure the end is explained in the log rather than silent.
#pragma once

namespace dravelin::shell {

// From now on, when the connection to the display is lost (the server went away), logs an
// error line naming the display, flushes the logs and ends the process with exit code 1.
// Call after the toolkit opened its display. Thread: main, once.
void watch_display_connection();

}  // namespace dravelin::shell
