// X11 backend of the display-connection watch. GDK's own handler for a lost X connection
// ends the process with only a toolkit message on standard error; this one replaces it
// (the handler is process-wide) so the log says why the program ended.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <functional>
#include <utility>

#include "common/logging.h"
#include "shell/display_connection.h"

namespace dravelin::shell {
namespace {

std::function<void()>* g_before_exit = nullptr;

// Xlib calls this when a request fails at the connection level; it must not return.
int on_display_lost(Display* display) {
  // Before the log line: a write to a standard output nobody reads may block for good.
  if (g_before_exit != nullptr && *g_before_exit) (*g_before_exit)();
  log::error(log::kLib, "[dravelin:shell] lost the connection to the display {} — exiting",
             log::escaped(display ? DisplayString(display) : "(unknown)"));
  log::flush();
  _exit(1);
}

}  // namespace

void watch_display_connection(std::function<void()> before_exit) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  g_before_exit = new std::function<void()>(std::move(before_exit));  // for the process's life
  XSetIOErrorHandler(on_display_lost);
}

}  // namespace dravelin::shell
