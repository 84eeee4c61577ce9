/* The soak benchmark's stand-in desktop: one mapped window per application process given on the
 * command line (its _NET_WM_PID set to that process), and, for each line "<index> <title>" read
 * from standard input, that window renamed to the title and made the root's
 * _NET_ACTIVE_WINDOW, as a window manager would. Without a window manager on the display the
 * program's window reader then sees what a user switching windows would show it.
 *   soak_windows PID...   (reads lines until end of input) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

static xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
  xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
  free(reply);
  return atom;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: soak_windows PID...\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "soak_windows: cannot open the display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t active = intern(c, "_NET_ACTIVE_WINDOW");
  const xcb_atom_t wm_pid = intern(c, "_NET_WM_PID");
  const xcb_atom_t wm_name = intern(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = intern(c, "UTF8_STRING");

  const int count = argc - 1;
  xcb_window_t* windows = calloc((size_t)count, sizeof *windows);
  for (int i = 0; i < count; ++i) {
    const uint32_t pid = (uint32_t)strtoul(argv[i + 1], NULL, 10);
    windows[i] = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, windows[i], screen->root, (int16_t)(10 + 30 * i),
                      (int16_t)(400 + 20 * i), 240, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, NULL);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, windows[i], wm_pid, XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    xcb_map_window(c, windows[i]);
  }
  xcb_flush(c);
  printf("ready\n");
  fflush(stdout);

  char line[1024];
  while (fgets(line, sizeof line, stdin) != NULL) {
    char* title = NULL;
    const long index = strtol(line, &title, 10);
    if (index < 0 || index >= count || title == NULL) continue;
    while (*title == ' ') ++title;
    title[strcspn(title, "\n")] = '\0';
    const xcb_window_t w = windows[index];
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wm_name, utf8, 8, (uint32_t)strlen(title),
                        title);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        (uint32_t)strlen(title), title);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, active, XCB_ATOM_WINDOW, 32, 1, &w);
    xcb_flush(c);
  }
  free(windows);
  xcb_disconnect(c);
  return 0;
}
