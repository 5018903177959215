#include "shell/x11_glue.hpp"

#include <atomic>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <xkbcommon/xkbcommon.h>

namespace shell::x11 {
namespace {

char32_t dead_mark(KeySym sym) {
  switch (sym) {
    case 0xfe50: return U'`';
    case 0xfe51: return U'\u00b4';
    case 0xfe52: return U'^';
    case 0xfe53: return U'~';
    case 0xfe54: return U'\u00af';
    case 0xfe55: return U'\u02d8';
    case 0xfe56: return U'\u02d9';
    case 0xfe57: return U'\u00a8';
    case 0xfe58: return U'\u02da';
    case 0xfe59: return U'\u02dd';
    case 0xfe5a: return U'\u02c7';
    case 0xfe5b: return U'\u00b8';
    case 0xfe5c: return U'\u02db';
    default: return 0;
  }
}

bool wm_info(SDL_Window* window, SDL_SysWMinfo& info) {
  SDL_VERSION(&info.version);
  return SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

std::optional<XKey> key_event(const SDL_SysWMmsg& msg) {
  if (msg.subsystem != SDL_SYSWM_X11) return std::nullopt;
  XEvent ev = msg.msg.x11.event;
  if (ev.type != KeyPress && ev.type != KeyRelease) return std::nullopt;
  XKey out;
  out.press = ev.type == KeyPress;
  out.keycode = ev.xkey.keycode;
  char buf[32];
  KeySym sym = 0;
  XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
  out.keysym = static_cast<std::uint32_t>(sym);
  if (sym >= 0xfe50 && sym <= 0xfe8f) {
    out.dead = true;
    out.dead_character = dead_mark(sym);
  } else {
    out.character = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
  }
  return out;
}

void init_threads() {
  static const bool done = XInitThreads() != 0;
  (void)done;
}

bool window_handles(SDL_Window* window, RawWindowHandle& wh, RawDisplayHandle& dh) {
  SDL_SysWMinfo info;
  if (!wm_info(window, info)) return false;
  wh.kind = RawWindowHandle::Xlib;
  wh.window = info.info.x11.window;
  dh.kind = RawDisplayHandle::Xlib;
  dh.display = info.info.x11.display;
  dh.screen = DefaultScreen(info.info.x11.display);
  XWindowAttributes attrs;
  if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attrs) != 0 && attrs.visual)
    wh.visual_id = XVisualIDFromVisual(attrs.visual);
  return true;
}

namespace {
std::atomic<bool> g_lost{false};
std::atomic<bool> g_watching{false};
// Armed only while the loop's thread is inside wait_event.
sigjmp_buf* g_escape = nullptr;

// Xlib calls this first on a broken connection; the message replaces its own, which claims
// a "fatal IO error" with errno 0.
int on_io_error(Display* display) {
  if (!g_lost.exchange(true)) {
    const char* name = DisplayString(display);
    std::fprintf(stderr, "shell: the connection to the X server \"%s\" was lost\n", name ? name : "");
  }
  return 0;
}
// X ids of the shell's windows, alive or destroyed: a message to one that has gone is harmless.
std::mutex g_windows_mutex;
std::unordered_set<unsigned long> g_windows;
// Those another client destroyed: SDL and the shell go on naming them until the window is
// dropped, and every such request fails.
std::unordered_set<unsigned long> g_destroyed;
std::atomic<int> g_reported{0};
constexpr int kReportedErrors = 16;

// Xlib's own handler ends the process, here while the render thread may still present; an
// error is a failed request, not a reason to stop, so it is reported and the program goes on.
// May run on any thread that reads the connection.
int on_error(Display* display, XErrorEvent* error) {
  {
    std::lock_guard lock(g_windows_mutex);
    if (g_destroyed.contains(error->resourceid)) return 0;
    // The shell's own windows are named only while they exist: such an error means the window
    // went first (destroyed by another client, its notice not yet read, or released while SDL's
    // wake-up message to it was on its way).
    if ((error->error_code == BadWindow || error->error_code == BadDrawable) && g_windows.contains(error->resourceid))
      return 0;
  }
  const int n = g_reported.fetch_add(1);
  if (n < kReportedErrors) {
    char text[160] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "shell: X error of a failed request: %s (request %d.%d, resource 0x%lx)\n", text,
                 error->request_code, error->minor_code, error->resourceid);
  } else if (n == kReportedErrors) {
    std::fputs("shell: further X errors are not reported\n", stderr);
  }
  return 0;
}

// Called instead of exit(): returning leaves the display marked broken, and every later call
// on it returns at once.
void on_io_exit(Display*, void*) {
  g_lost.store(true);
  if (g_escape) siglongjmp(*g_escape, 1);
}
}  // namespace

void watch_connection(SDL_Window* window) {
  if (g_watching.exchange(true)) return;
  SDL_SysWMinfo info;
  if (!wm_info(window, info)) return;
  XSetIOErrorExitHandler(info.info.x11.display, on_io_exit, nullptr);
  // A write to a server that has gone raises SIGPIPE before Xlib sees the broken connection;
  // unless the program chose otherwise, let the write fail instead.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
  XSetIOErrorHandler(on_io_error);
}

void handle_errors() {
  static const bool done = [] {
    XSetErrorHandler(on_error);
    return true;
  }();
  (void)done;
}

void own_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  if (!wm_info(window, info)) return;
  std::lock_guard lock(g_windows_mutex);
  g_windows.insert(info.info.x11.window);
}

std::optional<unsigned long> destroyed_window(const SDL_SysWMmsg& msg) {
  if (msg.subsystem != SDL_SYSWM_X11 || msg.msg.x11.event.type != DestroyNotify) return std::nullopt;
  const XDestroyWindowEvent& ev = msg.msg.x11.event.xdestroywindow;
  // With substructure notification a parent hears of its children too.
  if (ev.event != ev.window) return std::nullopt;
  std::lock_guard lock(g_windows_mutex);
  if (!g_windows.contains(ev.window)) return std::nullopt;
  g_destroyed.insert(ev.window);
  return ev.window;
}

bool connection_lost() { return g_lost.load(std::memory_order_relaxed); }

int wait_event(SDL_Event* event, int ms) {
  if (g_lost.load()) return -1;
  sigjmp_buf escape;
  if (sigsetjmp(escape, 0) != 0) {
    g_escape = nullptr;
    return -1;
  }
  g_escape = &escape;
  const int got = ms <= 0 ? SDL_PollEvent(event) : SDL_WaitEventTimeout(event, ms);
  g_escape = nullptr;
  return got == 1 ? 1 : (g_lost.load() ? -1 : 0);
}

bool set_class_name(SDL_Window* window, const std::string& name) {
  SDL_SysWMinfo info;
  if (!wm_info(window, info)) return false;
  std::string res_name = name, res_class = name;
  XClassHint hint{res_name.data(), res_class.data()};
  XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
  XFlush(info.info.x11.display);
  return true;
}

bool set_theme_variant(SDL_Window* window, std::optional<Theme> theme) {
  SDL_SysWMinfo info;
  if (!wm_info(window, info)) return false;
  Display* d = info.info.x11.display;
  const Atom property = XInternAtom(d, "_GTK_THEME_VARIANT", False);
  if (theme) {
    const char* variant = *theme == Theme::Dark ? "dark" : "light";
    XChangeProperty(d, info.info.x11.window, property, XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(variant), static_cast<int>(std::strlen(variant)));
  } else {
    XDeleteProperty(d, info.info.x11.window, property);
  }
  // Seen by every client once this returns; theme changes are rare.
  XSync(d, False);
  return true;
}

bool start_move_resize(SDL_Window* window, int direction) {
  SDL_SysWMinfo info;
  if (!wm_info(window, info)) return false;
  Display* d = info.info.x11.display;
  ::Window w = info.info.x11.window;
  // _NET_WM_MOVERESIZE directions: 0 top-left, 1 top, ... 7 left, 8 move.
  static constexpr long codes[] = {3, 1, 2, 0, 5, 4, 6, 7};  // East, North, NE, NW, S, SE, SW, W
  long code = direction < 0 ? 8 : codes[direction];
  ::Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, w, &root, &child, &rx, &ry, &wx, &wy, &mask);
  XUngrabPointer(d, CurrentTime);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = rx;
  ev.xclient.data.l[1] = ry;
  ev.xclient.data.l[2] = code;
  ev.xclient.data.l[3] = Button1;
  ev.xclient.data.l[4] = 1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
  return true;
}

namespace {
Display* g_output_display = nullptr;
int g_randr_event_base = -1;
bool g_outputs_stale = true;
std::vector<Output> g_outputs;

std::uint32_t refresh_of(const XRRModeInfo& m) {
  double lines = m.vTotal;
  if (m.modeFlags & RR_DoubleScan) lines *= 2;
  if (m.modeFlags & RR_Interlace) lines /= 2;
  if (m.hTotal == 0 || lines == 0) return 0;
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(m.dotClock) * 1000.0 / (m.hTotal * lines)));
}

const XRRModeInfo* mode_info(const XRRScreenResources& r, RRMode id) {
  for (int i = 0; i < r.nmode; ++i)
    if (r.modes[i].id == id) return &r.modes[i];
  return nullptr;
}

void read_screen(Display* d, int screen, std::vector<Output>& out) {
  ::Window root = RootWindow(d, screen);
  XRRScreenResources* r = XRRGetScreenResourcesCurrent(d, root);
  if (!r) return;
  const RROutput primary = XRRGetOutputPrimary(d, root);
  ::Window ignored = 0;
  int gx = 0, gy = 0;
  unsigned screen_width = 0, screen_height = 0, border = 0, depth = 0;
  XGetGeometry(d, root, &ignored, &gx, &gy, &screen_width, &screen_height, &border, &depth);
  const std::size_t first = out.size();
  for (int i = 0; i < r->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(d, r, r->outputs[i]);
    if (!info) continue;
    // An output switched off stays connected but has no CRTC: nothing shows on it. The
    // connection state is the one last probed, which reading the current state does not do.
    XRRCrtcInfo* crtc = info->crtc ? XRRGetCrtcInfo(d, r, info->crtc) : nullptr;
    if (crtc && crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
      Output o;
      o.screen = screen;
      o.name.assign(info->name, static_cast<std::size_t>(info->nameLen));
      o.x = crtc->x;
      o.y = crtc->y;
      o.width = crtc->width;
      o.height = crtc->height;
      o.depth = static_cast<std::uint16_t>(DefaultDepth(d, screen));
      if (const XRRModeInfo* m = mode_info(*r, crtc->mode)) o.refresh_millihertz = refresh_of(*m);
      for (int k = 0; k < info->nmode; ++k) {
        const XRRModeInfo* m = mode_info(*r, info->modes[k]);
        // SDL sets a mode without growing the screen: one that leaves it fails and leaves the
        // output switched off.
        if (!m || o.x + static_cast<long>(m->width) > static_cast<long>(screen_width) ||
            o.y + static_cast<long>(m->height) > static_cast<long>(screen_height))
          continue;
        Output::Mode mode{m->width, m->height, refresh_of(*m)};
        bool listed = false;
        for (const auto& e : o.modes)
          listed = listed || (e.width == mode.width && e.height == mode.height &&
                              e.refresh_millihertz == mode.refresh_millihertz);
        if (!listed) o.modes.push_back(mode);
      }
      if (r->outputs[i] == primary)
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(first), std::move(o));
      else
        out.push_back(std::move(o));
    }
    if (crtc) XRRFreeCrtcInfo(crtc);
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(r);
}
}  // namespace

void watch_outputs(SDL_Window* window) {
  SDL_SysWMinfo info;
  if (g_output_display || !wm_info(window, info)) return;
  Display* d = info.info.x11.display;
  int error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(d, &g_randr_event_base, &error_base) || !XRRQueryVersion(d, &major, &minor) ||
      major * 100 + minor < 103)
    return;
  for (int s = 0; s < ScreenCount(d); ++s)
    XRRSelectInput(d, RootWindow(d, s), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  g_output_display = d;
}

std::optional<std::vector<Output>> outputs() {
  Display* d = g_output_display;
  if (!d || g_lost.load()) return std::nullopt;
  if (g_outputs_stale) {
    std::vector<Output> list;
    read_screen(d, DefaultScreen(d), list);
    for (int s = 0; s < ScreenCount(d); ++s)
      if (s != DefaultScreen(d)) read_screen(d, s, list);
    g_outputs = std::move(list);
    g_outputs_stale = false;
  }
  return g_outputs;
}

void note_event(const SDL_SysWMmsg& msg) {
  if (msg.subsystem != SDL_SYSWM_X11 || g_randr_event_base < 0) return;
  const int type = msg.msg.x11.event.type;
  if (type == g_randr_event_base + RRScreenChangeNotify || type == g_randr_event_base + RRNotify)
    g_outputs_stale = true;
}

std::optional<Geometry> geometry(SDL_Window* window) {
  SDL_SysWMinfo info;
  if (!wm_info(window, info) || g_lost.load()) return std::nullopt;
  Display* d = info.info.x11.display;
  XWindowAttributes a;
  if (XGetWindowAttributes(d, info.info.x11.window, &a) == 0) return std::nullopt;
  Geometry g;
  g.screen = XScreenNumberOfScreen(a.screen);
  g.width = static_cast<std::uint32_t>(a.width);
  g.height = static_cast<std::uint32_t>(a.height);
  ::Window child = 0;
  XTranslateCoordinates(d, info.info.x11.window, a.root, 0, 0, &g.x, &g.y, &child);
  return g;
}

std::optional<unsigned long> configured_window(const SDL_SysWMmsg& msg) {
  if (msg.subsystem != SDL_SYSWM_X11 || msg.msg.x11.event.type != ConfigureNotify) return std::nullopt;
  const XConfigureEvent& ev = msg.msg.x11.event.xconfigure;
  if (ev.event != ev.window) return std::nullopt;
  std::lock_guard lock(g_windows_mutex);
  if (!g_windows.contains(ev.window)) return std::nullopt;
  return ev.window;
}

std::optional<PointerAt> pointer_position(SDL_Window* window) {
  SDL_SysWMinfo info;
  if (!wm_info(window, info) || g_lost.load()) return std::nullopt;
  Display* d = info.info.x11.display;
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  XQueryPointer(d, info.info.x11.window, &root, &child, &root_x, &root_y, &x, &y, &mask);
  PointerAt at{0, root_x, root_y};
  for (int i = 0; i < ScreenCount(d); ++i)
    if (RootWindow(d, i) == root) at.screen = i;
  return at;
}

}  // namespace shell::x11
