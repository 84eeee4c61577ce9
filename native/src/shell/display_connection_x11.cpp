// X11 backend of the display-connection watch. GDK's own handler for a lost X connection
// ends the process with only a toolkit message on standard error; this one replaces it
// (the handler is process-wide) so the log says why the program ended.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "common/logging.h"
#include "shell/display_connection.h"

namespace dravelin::shell {
namespace {

// Xlib calls this when a request fails at the connection level; it must not return.
int on_display_lost(Display* display) {
  log::error(log::kLib, "[dravelin:shell] lost the connection to the display {} — exiting",
             log::escaped(display ? DisplayString(display) : "(unknown)"));
  log::flush();
  _exit(1);
}

}  // namespace

void watch_display_connection() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  XSetIOErrorHandler(on_display_lost);
}

}  // namespace dravelin::shell
