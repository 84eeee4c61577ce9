/* Asks one X window to close the way a window manager's close button does: a WM_PROTOCOLS
 * client message carrying WM_DELETE_WINDOW. Usage: wm_delete <window id, decimal or 0x hex>.
 * Exits 0 once the message is flushed, 1 on a bad argument or X failure. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

static xcb_atom_t intern(xcb_connection_t *conn, const char *name) {
  xcb_intern_atom_reply_t *reply =
      xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, (uint16_t)strlen(name), name), NULL);
  xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
  free(reply);
  return atom;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: wm_delete <window>\n");
    return 1;
  }
  char *end = NULL;
  unsigned long window = strtoul(argv[1], &end, 0);
  if (end == argv[1] || *end != '\0' || window == 0) {
    fprintf(stderr, "wm_delete: bad window id %s\n", argv[1]);
    return 1;
  }
  xcb_connection_t *conn = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(conn)) {
    fprintf(stderr, "wm_delete: cannot open the display\n");
    return 1;
  }
  xcb_client_message_event_t event;
  memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = (xcb_window_t)window;
  event.type = intern(conn, "WM_PROTOCOLS");
  event.data.data32[0] = intern(conn, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_void_cookie_t cookie = xcb_send_event_checked(conn, 0, (xcb_window_t)window,
                                                    XCB_EVENT_MASK_NO_EVENT, (const char *)&event);
  xcb_generic_error_t *error = xcb_request_check(conn, cookie);
  int status = error ? 1 : 0;
  if (error) fprintf(stderr, "wm_delete: X error %d\n", error->error_code);
  free(error);
  xcb_disconnect(conn);
  return status;
}
