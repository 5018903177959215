// The X server's cursor for the tests, and the other X calls they make, kept apart: Xlib's macros
// clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace quorvel_shell_tests {

namespace {
Display* display() {
  static Display* x = [] {
    Display* d = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0;
    if (d && !XFixesQueryExtension(d, &event_base, &error_base)) {
      XCloseDisplay(d);
      d = nullptr;
    }
    return d;
  }();
  return x;
}
}  // namespace

bool x_cursor_available() { return display() != nullptr; }

bool x_cursor_is(int width, int height, int xhot, int yhot) {
  XFixesCursorImage* image = display() ? XFixesGetCursorImage(display()) : nullptr;
  if (!image) return false;
  bool same = image->width == width && image->height == height && image->xhot == xhot && image->yhot == yhot;
  XFree(image);
  return same;
}

// As another client would (`xdotool windowclose`): on a connection of its own.
bool destroy_window_from_another_client(unsigned long window) {
  Display* other = XOpenDisplay(nullptr);
  if (!other) return false;
  XDestroyWindow(other, window);
  XCloseDisplay(other);
  return true;
}

}  // namespace quorvel_shell_tests
