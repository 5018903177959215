// The window shell over SDL2 (X11). SDL is initialised once per process, on the main thread.
#include <SDL2/SDL.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "shell/backend.hpp"
#include "shell/sdl_keys.hpp"
#include "shell/session_bus.hpp"
#include "shell/x11_glue.hpp"
#include "quorvel_utils/format.hpp"

namespace shell {
namespace {

std::atomic<bool> g_sdl_loop_created{false};

bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

std::string sdl_error(std::string_view what) {
  std::string out(what);
  const char* e = SDL_GetError();
  if (e && *e) {
    out += ": ";
    out += e;
  }
  return out;
}

// Byte offset of the `chars`-th code point of a UTF-8 text.
std::size_t utf8_offset(std::string_view s, std::size_t chars) {
  std::size_t i = 0;
  while (i < s.size() && chars > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --chars;
  }
  return i;
}

SDL_SystemCursor system_cursor(CursorIcon icon) {
  using C = CursorIcon;
  switch (icon) {
    case C::Pointer:
    case C::Grab:
    case C::Grabbing: return SDL_SYSTEM_CURSOR_HAND;
    case C::Progress: return SDL_SYSTEM_CURSOR_WAITARROW;
    case C::Wait: return SDL_SYSTEM_CURSOR_WAIT;
    case C::Cell:
    case C::Crosshair: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case C::Text:
    case C::VerticalText: return SDL_SYSTEM_CURSOR_IBEAM;
    case C::Move:
    case C::AllScroll: return SDL_SYSTEM_CURSOR_SIZEALL;
    case C::NoDrop:
    case C::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
    case C::EResize:
    case C::WResize:
    case C::EwResize:
    case C::ColResize: return SDL_SYSTEM_CURSOR_SIZEWE;
    case C::NResize:
    case C::SResize:
    case C::NsResize:
    case C::RowResize: return SDL_SYSTEM_CURSOR_SIZENS;
    case C::NeResize:
    case C::SwResize:
    case C::NeswResize: return SDL_SYSTEM_CURSOR_SIZENESW;
    case C::NwResize:
    case C::SeResize:
    case C::NwseResize: return SDL_SYSTEM_CURSOR_SIZENWSE;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

class SdlWindow;

// SDL's process-wide state. Shared by the back end, its windows and cursors, so SDL stays
// up while any of them lives.
struct SdlContext {
  Uint32 wake_event = 0;
  bool x11 = false;
  std::mutex mutex;                      // guards `windows` and `deferred`
  std::map<Uint32, SdlWindow*> windows;  // by SDL window id
  std::vector<SDL_Window*> deferred;     // released off the main thread
  std::array<SDL_Cursor*, SDL_NUM_SYSTEM_CURSORS> system_cursors{};
  int ime_windows = 0;  // windows that allow text composition

  ~SdlContext() {
    // On a lost X connection SDL's clean-up waits for replies that never come.
    if (x11::connection_lost()) return;
    for (SDL_Window* w : deferred) SDL_DestroyWindow(w);
    for (SDL_Cursor* c : system_cursors)
      if (c) SDL_FreeCursor(c);
    SDL_Quit();
  }
  SDL_Cursor* cursor_for(CursorIcon icon) {
    auto& c = system_cursors[system_cursor(icon)];
    if (!c) c = SDL_CreateSystemCursor(system_cursor(icon));
    return c;
  }
  void destroy_deferred() {
    std::vector<SDL_Window*> list;
    {
      std::lock_guard lock(mutex);
      list.swap(deferred);
    }
    if (x11::connection_lost()) return;
    for (SDL_Window* w : list) SDL_DestroyWindow(w);
  }
};

class SdlCursor final : public CustomCursor::Os {
 public:
  SdlCursor(SDL_Cursor* c, std::shared_ptr<SdlContext> ctx) : cursor(c), ctx_(std::move(ctx)) {}
  ~SdlCursor() override {
    if (SDL_GetCursor() == cursor) SDL_SetCursor(SDL_GetDefaultCursor());
    SDL_FreeCursor(cursor);
  }
  SDL_Cursor* cursor;

 private:
  std::shared_ptr<SdlContext> ctx_;
};

MonitorInfo describe_display(int index) {
  MonitorInfo m;
  SDL_Rect bounds{};
  SDL_GetDisplayBounds(index, &bounds);
  if (const char* name = SDL_GetDisplayName(index)) m.name = name;
  m.size = {static_cast<std::uint32_t>(bounds.w), static_cast<std::uint32_t>(bounds.h)};
  m.position = {bounds.x, bounds.y};
  m.identity = std::to_string(index) + ":" + m.name.value_or("display") + "@" + std::to_string(bounds.x) + "," +
               std::to_string(bounds.y);
  SDL_DisplayMode current{};
  if (SDL_GetCurrentDisplayMode(index, &current) == 0 && current.refresh_rate > 0)
    m.refresh_rate_millihertz = static_cast<std::uint32_t>(current.refresh_rate) * 1000;
  // SDL2 has no per-display scaling on X11: pixels are logical pixels there.
  m.scale_factor = 1.0;
  const int modes = SDL_GetNumDisplayModes(index);
  for (int i = 0; i < modes; ++i) {
    SDL_DisplayMode mode{};
    if (SDL_GetDisplayMode(index, i, &mode) != 0) continue;
    m.video_modes.push_back(VideoModeHandle{{static_cast<std::uint32_t>(mode.w), static_cast<std::uint32_t>(mode.h)},
                                            static_cast<std::uint16_t>(SDL_BITSPERPIXEL(mode.format)),
                                            static_cast<std::uint32_t>(mode.refresh_rate) * 1000,
                                            m.identity});
  }
  return m;
}

// The screen keeps an output's name across switching it off and on; the screen number tells
// apart the outputs of two screens that share a name.
std::string output_identity(const x11::Output& o) { return std::to_string(o.screen) + ":" + o.name; }

MonitorInfo describe_output(const x11::Output& o) {
  MonitorInfo m;
  m.identity = output_identity(o);
  m.name = o.name;
  m.size = {o.width, o.height};
  m.position = {o.x, o.y};
  if (o.refresh_millihertz > 0) m.refresh_rate_millihertz = o.refresh_millihertz;
  m.scale_factor = 1.0;
  for (const auto& mode : o.modes)
    m.video_modes.push_back(VideoModeHandle{{mode.width, mode.height}, o.depth, mode.refresh_millihertz, m.identity});
  return m;
}

// SDL 2.26 keeps listing an output switched off, with the bounds it had, and lists the
// screens' outputs under their RandR names: where RandR answers, its outputs are the displays.
std::vector<MonitorHandle> list_monitors() {
  std::vector<MonitorHandle> out;
  if (auto outputs = x11::outputs()) {
    for (const auto& o : *outputs) out.emplace_back(describe_output(o));
    return out;
  }
  const int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) out.emplace_back(describe_display(i));
  return out;
}

// Where a display lies and which of SDL's displays shows it (-1: none).
struct Placement {
  SDL_Rect bounds{};
  int sdl_index = -1;
};

// SDL names a display after its output, lists the screens in the order `outputs` does, and
// keeps the display of an output switched off beside the one it adds when it comes back: a
// display of the output's name and bounds, else the k-th output of a name is SDL's k-th display
// of that name.
int sdl_index_of(const std::vector<x11::Output>& outputs, std::size_t which) {
  const auto& o = outputs[which];
  const int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    const char* name = SDL_GetDisplayName(i);
    SDL_Rect b{};
    if (name && o.name == name && SDL_GetDisplayBounds(i, &b) == 0 && b.x == o.x && b.y == o.y &&
        b.w == static_cast<int>(o.width) && b.h == static_cast<int>(o.height))
      return i;
  }
  int rank = 0;
  for (std::size_t i = 0; i < which; ++i) rank += outputs[i].name == o.name;
  for (int i = 0; i < n; ++i) {
    const char* name = SDL_GetDisplayName(i);
    if (name && outputs[which].name == name && rank-- == 0) return i;
  }
  for (int i = 0; i < n; ++i) {
    SDL_Rect b{};
    if (SDL_GetDisplayBounds(i, &b) == 0 && b.x == outputs[which].x && b.y == outputs[which].y) return i;
  }
  return -1;
}

std::optional<Placement> placement_of(const std::string& identity) {
  if (auto outputs = x11::outputs()) {
    for (std::size_t i = 0; i < outputs->size(); ++i) {
      const auto& o = (*outputs)[i];
      if (output_identity(o) != identity) continue;
      return Placement{{o.x, o.y, static_cast<int>(o.width), static_cast<int>(o.height)}, sdl_index_of(*outputs, i)};
    }
    return std::nullopt;
  }
  const int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    MonitorInfo m = describe_display(i);
    if (m.identity == identity)
      return Placement{{m.position.x, m.position.y, static_cast<int>(m.size.width), static_cast<int>(m.size.height)},
                       i};
  }
  return std::nullopt;
}

class SdlWindow final : public shell::Window {
 public:
  SdlWindow(SDL_Window* w, std::shared_ptr<SdlContext> ctx, std::shared_ptr<detail::LoopShared> shared,
            const WindowAttributes& a)
      : shell::Window(WindowId{SDL_GetWindowID(w)}, std::move(shared)),
        window_(w),
        ctx_(std::move(ctx)),
        buttons_(a.enabled_buttons),
        theme_(a.preferred_theme),
        fullscreen_(a.fullscreen) {
    last_scale_ = scale_factor();
    RawWindowHandle wh;
    RawDisplayHandle dh;
    if (x11::window_handles(window_, wh, dh)) x_window_ = wh.window;
    std::lock_guard lock(ctx_->mutex);
    ctx_->windows[SDL_GetWindowID(w)] = this;
  }

  ~SdlWindow() override {
    std::lock_guard lock(ctx_->mutex);
    if (ime_allowed_ && --ctx_->ime_windows == 0 && on_main_thread()) SDL_StopTextInput();
    ctx_->windows.erase(SDL_GetWindowID(window_));
    if (x11::connection_lost()) {
      // Nothing left to release on a server that is gone.
    } else if (on_main_thread()) {
      SDL_DestroyWindow(window_);
    } else {
      // SDL windows must go on the thread that runs the loop.
      ctx_->deferred.push_back(window_);
      SDL_Event e{};
      e.type = ctx_->wake_event;
      SDL_PushEvent(&e);
    }
  }

  SDL_Window* sdl() const { return window_; }
  unsigned long x_window() const { return x_window_; }
  // Another client destroyed the X window. SDL waits for the server's answer to some requests
  // (a map, an unmap), which never comes for a window that is gone: from now on nothing is sent.
  void mark_destroyed() { destroyed_ = true; }

  double scale_factor() const override {
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    return w > 0 ? static_cast<double>(pw) / w : 1.0;
  }
  PhysicalSize<std::uint32_t> inner_size() const override {
    // SDL takes a size it asked for as given (a full screen without a window manager never
    // comes): the X window's own is the truth.
    if (!destroyed_)
      if (auto g = x11::geometry(window_)) return {g->width, g->height};
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    return {static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph)};
  }
  PhysicalSize<std::uint32_t> outer_size() const override {
    auto s = inner_size();
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) == 0) {
      const double f = scale_factor();
      s.width += static_cast<std::uint32_t>(std::lround((left + right) * f));
      s.height += static_cast<std::uint32_t>(std::lround((top + bottom) * f));
    }
    return s;
  }
  Result<PhysicalPosition<std::int32_t>> inner_position() const override {
    int x = 0, y = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    return Position::logical(x, y).to_physical(scale_factor());
  }
  Result<PhysicalPosition<std::int32_t>> outer_position() const override {
    int x = 0, y = 0, top = 0, left = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowBordersSize(window_, &top, &left, nullptr, nullptr);
    return Position::logical(x - left, y - top).to_physical(scale_factor());
  }
  void set_outer_position(Position p) override {
    if (destroyed_) return;
    auto l = p.to_logical(scale_factor());
    int top = 0, left = 0;
    SDL_GetWindowBordersSize(window_, &top, &left, nullptr, nullptr);
    SDL_SetWindowPosition(window_, static_cast<int>(std::lround(l.x)) + left, static_cast<int>(std::lround(l.y)) + top);
  }
  std::optional<PhysicalSize<std::uint32_t>> request_inner_size(Size s) override {
    if (destroyed_) return std::nullopt;
    auto l = s.to_logical(scale_factor());
    SDL_SetWindowSize(window_, std::max(1, static_cast<int>(std::lround(l.width))),
                      std::max(1, static_cast<int>(std::lround(l.height))));
    return std::nullopt;  // a Resized event reports the size the OS gave
  }
  void set_min_inner_size(std::optional<Size> s) override {
    if (destroyed_) return;
    auto l = s ? s->to_logical(scale_factor()) : LogicalSize<double>{0, 0};
    SDL_SetWindowMinimumSize(window_, static_cast<int>(std::lround(l.width)), static_cast<int>(std::lround(l.height)));
  }
  void set_max_inner_size(std::optional<Size> s) override {
    if (destroyed_) return;
    constexpr double unbounded = 16384;
    auto l = s ? s->to_logical(scale_factor()) : LogicalSize<double>{unbounded, unbounded};
    SDL_SetWindowMaximumSize(window_, static_cast<int>(std::lround(std::min(l.width, unbounded))),
                             static_cast<int>(std::lround(std::min(l.height, unbounded))));
  }
  void set_title(std::string_view t) override {
    if (destroyed_) return;
    SDL_SetWindowTitle(window_, std::string(t).c_str());
  }
  void set_visible(bool v) override {
    if (destroyed_) return;
    v ? SDL_ShowWindow(window_) : SDL_HideWindow(window_);
  }
  std::optional<bool> is_visible() const override {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0 &&
           (SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN) == 0;
  }
  void set_resizable(bool v) override {
    if (destroyed_) return;
    SDL_SetWindowResizable(window_, v ? SDL_TRUE : SDL_FALSE);
  }
  bool is_resizable() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_RESIZABLE) != 0; }
  // SDL2 has no control over the title-bar buttons: the setting is kept, not applied.
  void set_enabled_buttons(WindowButtons b) override { buttons_ = b; }
  WindowButtons enabled_buttons() const override { return buttons_; }
  void set_minimized(bool v) override {
    if (destroyed_) return;
    v ? SDL_MinimizeWindow(window_) : SDL_RestoreWindow(window_);
  }
  std::optional<bool> is_minimized() const override {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
  }
  void set_maximized(bool v) override {
    if (destroyed_) return;
    v ? SDL_MaximizeWindow(window_) : SDL_RestoreWindow(window_);
  }
  bool is_maximized() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0; }
  void set_fullscreen(std::optional<Fullscreen> f) override {
    if (destroyed_) return;
    fullscreen_ = f;
    if (!f) {
      SDL_SetWindowFullscreen(window_, 0);
      return;
    }
    if (f->kind == Fullscreen::Exclusive && f->video_mode) {
      // SDL sets the mode on the display whose bounds, as SDL last read them, hold the window:
      // it goes there, so no other output gets the mode.
      auto p = placement_of(f->video_mode->monitor_identity);
      SDL_Rect b{};
      if (!p || p->sdl_index < 0 || SDL_GetDisplayBounds(p->sdl_index, &b) != 0) {
        std::fprintf(stderr, "shell: no display %s for an exclusive full screen; the window stays as it is\n",
                     f->video_mode->monitor_identity.c_str());
        return;
      }
      SDL_SetWindowPosition(window_, b.x, b.y);
      SDL_DisplayMode mode{};
      mode.w = static_cast<int>(f->video_mode->size.width);
      mode.h = static_cast<int>(f->video_mode->size.height);
      mode.refresh_rate = static_cast<int>(f->video_mode->refresh_rate_millihertz / 1000);
      SDL_SetWindowDisplayMode(window_, &mode);
      SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN);
    } else {
      if (f->monitor) move_to_display(f->monitor->identity());
      SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
  }
  std::optional<Fullscreen> fullscreen() const override {
    if ((SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) == 0)
      return std::nullopt;
    return fullscreen_;
  }
  void set_decorations(bool v) override {
    if (destroyed_) return;
    SDL_SetWindowBordered(window_, v ? SDL_TRUE : SDL_FALSE);
  }
  bool is_decorated() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_BORDERLESS) == 0; }
  // SDL2 knows "always on top" only; below-others is treated as normal.
  void set_window_level(WindowLevel l) override {
    if (destroyed_) return;
    SDL_SetWindowAlwaysOnTop(window_, l == WindowLevel::AlwaysOnTop ? SDL_TRUE : SDL_FALSE);
  }
  // SDL2 cannot change a window's transparency after creation.
  void set_transparent(bool) override {}
  void set_theme(std::optional<Theme> t) override {
    theme_ = t;
    if (!destroyed_) x11::set_theme_variant(window_, t);
  }
  std::optional<Theme> theme() const override { return theme_; }
  void focus_window() override {
    if (destroyed_) return;
    SDL_RaiseWindow(window_);
    SDL_SetWindowInputFocus(window_);
  }
  bool has_focus() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0; }

  void set_ime_allowed(bool allowed) override;
  void set_ime_cursor_area(Position p, Size s) override {
    if (destroyed_) return;
    const double f = scale_factor();
    auto lp = p.to_logical(f);
    auto ls = s.to_logical(f);
    SDL_Rect r{static_cast<int>(lp.x), static_cast<int>(lp.y), static_cast<int>(ls.width), static_cast<int>(ls.height)};
    SDL_SetTextInputRect(&r);
  }
  bool ime_allowed() const { return ime_allowed_; }
  std::vector<WindowEvent> take_pending() { return std::exchange(pending_, {}); }

  void set_cursor(Cursor c) override {
    cursor_ = std::move(c);
    if (SDL_GetMouseFocus() == window_) apply_cursor();
  }
  Result<void> set_cursor_position(Position p) override {
    if (destroyed_) return Err(Error::os("the window was destroyed"));
    auto l = p.to_logical(scale_factor());
    SDL_WarpMouseInWindow(window_, static_cast<int>(std::lround(l.x)), static_cast<int>(std::lround(l.y)));
    return {};
  }
  Result<void> set_cursor_grab(CursorGrabMode m) override {
    if (destroyed_) return Err(Error::os("the window was destroyed"));
    if (m == CursorGrabMode::Locked) {
      if (SDL_SetRelativeMouseMode(SDL_TRUE) != 0) return Err(Error::os(sdl_error("cannot lock the cursor")));
      return {};
    }
    SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_SetWindowMouseGrab(window_, m == CursorGrabMode::Confined ? SDL_TRUE : SDL_FALSE);
    return {};
  }
  void set_cursor_visible(bool v) override {
    if (destroyed_) return;
    cursor_visible_ = v;
    if (SDL_GetMouseFocus() == window_) SDL_ShowCursor(v ? SDL_ENABLE : SDL_DISABLE);
  }
  Result<void> set_cursor_hittest(bool hittest) override {
    if (hittest) return {};
    return Err(Error::not_supported("SDL2 windows cannot let mouse input pass through"));
  }
  Result<void> drag_window() override {
    if (destroyed_) return Err(Error::os("the window was destroyed"));
    if (!x11::start_move_resize(window_, -1)) return Err(Error::not_supported("window dragging needs X11"));
    return {};
  }
  Result<void> drag_resize_window(ResizeDirection d) override {
    if (destroyed_) return Err(Error::os("the window was destroyed"));
    if (!x11::start_move_resize(window_, static_cast<int>(d)))
      return Err(Error::not_supported("window resizing by drag needs X11"));
    return {};
  }
  std::optional<MonitorHandle> current_monitor() const override {
    auto outputs = x11::outputs();
    auto g = outputs ? x11::geometry(window_) : std::nullopt;
    if (!g) {
      const int i = SDL_GetWindowDisplayIndex(window_);
      if (i < 0) return std::nullopt;
      return MonitorHandle(describe_display(i));
    }
    // The output under the window's centre, else the first of its screen.
    const long cx = g->x + static_cast<long>(g->width / 2), cy = g->y + static_cast<long>(g->height / 2);
    const x11::Output* first = nullptr;
    for (const auto& o : *outputs) {
      if (o.screen != g->screen) continue;
      if (!first) first = &o;
      if (cx >= o.x && cx < o.x + static_cast<long>(o.width) && cy >= o.y && cy < o.y + static_cast<long>(o.height))
        return MonitorHandle(describe_output(o));
    }
    if (!first) return std::nullopt;
    return MonitorHandle(describe_output(*first));
  }
  std::optional<MonitorHandle> primary_monitor() const override {
    auto all = list_monitors();
    if (all.empty()) return std::nullopt;
    return all.front();
  }
  std::vector<MonitorHandle> available_monitors() const override { return list_monitors(); }
  Result<RawWindowHandle> raw_window_handle() const override {
    RawWindowHandle wh;
    RawDisplayHandle dh;
    if (!x11::window_handles(window_, wh, dh)) return Err(Error::not_supported("not an X11 window"));
    return wh;
  }
  Result<RawDisplayHandle> raw_display_handle() const override {
    RawWindowHandle wh;
    RawDisplayHandle dh;
    if (!x11::window_handles(window_, wh, dh)) return Err(Error::not_supported("not an X11 window"));
    return dh;
  }

  void apply_cursor() {
    if (auto* icon = std::get_if<CursorIcon>(&cursor_)) {
      SDL_SetCursor(ctx_->cursor_for(*icon));
    } else if (auto* custom = std::get_if<CustomCursor>(&cursor_)) {
      if (auto* c = dynamic_cast<SdlCursor*>(custom->os().get())) SDL_SetCursor(c->cursor);
    }
    SDL_ShowCursor(cursor_visible_ ? SDL_ENABLE : SDL_DISABLE);
  }
  // True when the factor moved since the last call.
  bool scale_changed(double& now) {
    now = scale_factor();
    return std::exchange(last_scale_, now) != now;
  }
  bool minimized_flag = false;
  // The size to report when it is not the one reported last.
  std::optional<PhysicalSize<std::uint32_t>> size_change() {
    const auto now = inner_size();
    if (reported_ && *reported_ == now) return std::nullopt;
    reported_ = now;
    return now;
  }
  void reported_size(std::optional<PhysicalSize<std::uint32_t>> s) { reported_ = s; }
  bool size_unchecked = true;  // not compared with the X window since it was made

 private:
  void move_to_display(const std::string& identity) {
    if (auto p = placement_of(identity)) SDL_SetWindowPosition(window_, p->bounds.x, p->bounds.y);
  }

  SDL_Window* window_;
  unsigned long x_window_ = 0;
  bool destroyed_ = false;
  std::shared_ptr<SdlContext> ctx_;
  WindowButtons buttons_;
  std::optional<Theme> theme_;
  std::optional<Fullscreen> fullscreen_;
  Cursor cursor_ = CursorIcon::Default;
  bool cursor_visible_ = true;
  bool ime_allowed_ = false;
  double last_scale_ = 1.0;
  std::optional<PhysicalSize<std::uint32_t>> reported_;
  std::vector<WindowEvent> pending_;  // reported at the next pump
};

void SdlWindow::set_ime_allowed(bool allowed) {
  if (allowed == ime_allowed_) return;
  ime_allowed_ = allowed;
  // SDL2's text input is global: on while any window allows composition.
  std::lock_guard lock(ctx_->mutex);
  if (allowed) {
    if (ctx_->ime_windows++ == 0) SDL_StartTextInput();
    pending_.push_back(window_event::ImeEvent{Ime{Ime::Enabled, {}, std::nullopt}});
  } else {
    if (--ctx_->ime_windows == 0) SDL_StopTextInput();
    pending_.push_back(window_event::ImeEvent{Ime{Ime::Disabled, {}, std::nullopt}});
  }
}

class SdlBackend final : public Backend {
 public:
  explicit SdlBackend(std::shared_ptr<SdlContext> ctx) : ctx_(std::move(ctx)) {}

  Instant now() override { return Clock::now(); }

  PumpResult pump(Sink& sink, PumpMode mode, Instant deadline, bool pending_work) override {
    ctx_->destroy_deferred();
    bool delivered = flush_pending(sink);
    SDL_Event e;
    if (!pending_work && !delivered && mode != PumpMode::Poll) {
      if (mode == PumpMode::Wait) {
        const int got = x11::wait_event(&e, 1 << 30);
        if (got < 0) return PumpResult::Lost;
        if (got == 1) locked_handle(sink, e);
      } else {
        for (;;) {
          const auto left = deadline - Clock::now();
          if (left <= Clock::duration::zero()) {
            const int drained = drain(sink);
            if (drained < 0) return PumpResult::Lost;
            return drained > 0 ? PumpResult::Events : PumpResult::Timeout;
          }
          const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
          const int got = x11::wait_event(&e, static_cast<int>(std::min<long long>(ms, 1 << 30)));
          if (got < 0) return PumpResult::Lost;
          if (got == 1) {
            locked_handle(sink, e);
            break;
          }
        }
      }
    }
    return drain(sink) < 0 ? PumpResult::Lost : PumpResult::Events;
  }

  void wake() override {
    SDL_Event e{};
    e.type = ctx_->wake_event;
    SDL_PushEvent(&e);
  }

  Result<std::unique_ptr<shell::Window>> create_window(const WindowAttributes& a,
                                                       std::shared_ptr<detail::LoopShared> shared) override {
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI;
    flags |= a.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    if (a.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (!a.decorations) flags |= SDL_WINDOW_BORDERLESS;
    if (a.window_level == WindowLevel::AlwaysOnTop) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (a.maximized) flags |= SDL_WINDOW_MAXIMIZED;
    if (a.skip_taskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
    if (a.fullscreen && a.fullscreen->kind == Fullscreen::Borderless) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    constexpr double scale = 1.0;  // before the window exists: the display's (1 on X11)
    auto size = a.inner_size ? a.inner_size->to_logical(scale) : LogicalSize<double>{800, 600};
    int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
    if (a.position) {
      auto p = a.position->to_logical(scale);
      x = static_cast<int>(std::lround(p.x));
      y = static_cast<int>(std::lround(p.y));
    }
    // SDL makes a full screen window on the display its position names, and leaves the size
    // to a window manager: without one the window covers the display only when made so.
    if (a.fullscreen && a.fullscreen->kind == Fullscreen::Borderless && a.fullscreen->monitor)
      if (auto p = placement_of(a.fullscreen->monitor->identity())) {
        size = {static_cast<double>(p->bounds.w), static_cast<double>(p->bounds.h)};
        SDL_Rect b{};
        const bool known = p->sdl_index >= 0 && SDL_GetDisplayBounds(p->sdl_index, &b) == 0 && b.x == p->bounds.x &&
                           b.y == p->bounds.y && b.w == p->bounds.w && b.h == p->bounds.h;
        x = known ? static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(p->sdl_index)) : p->bounds.x;
        y = known ? static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(p->sdl_index)) : p->bounds.y;
      }
    SDL_Window* w = SDL_CreateWindow(a.title.c_str(), x, y, std::max(1, static_cast<int>(std::lround(size.width))),
                                     std::max(1, static_cast<int>(std::lround(size.height))), flags);
    if (!w) return Err(Error::os(sdl_error("cannot create the window")));
    if (ctx_->x11) x11::own_window(w);
    auto window = std::make_unique<SdlWindow>(w, ctx_, std::move(shared), a);
    // What the caller knows of the size: a full screen window was given none.
    if (!a.fullscreen)
      window->reported_size(
          PhysicalSize<std::uint32_t>{static_cast<std::uint32_t>(std::max(1L, std::lround(size.width))),
                                      static_cast<std::uint32_t>(std::max(1L, std::lround(size.height)))});
    if (a.min_inner_size) window->set_min_inner_size(a.min_inner_size);
    if (a.max_inner_size) window->set_max_inner_size(a.max_inner_size);
    if (a.fullscreen && a.fullscreen->kind == Fullscreen::Exclusive) window->set_fullscreen(a.fullscreen);
    if (a.name) x11::set_class_name(w, *a.name);
    if (a.preferred_theme) x11::set_theme_variant(w, a.preferred_theme);
    if (a.visible && a.active) window->focus_window();
    return std::unique_ptr<shell::Window>(std::move(window));
  }

  std::vector<MonitorHandle> available_monitors() override { return list_monitors(); }
  std::optional<MonitorHandle> primary_monitor() override {
    // The primary output comes first.
    auto all = list_monitors();
    if (all.empty()) return std::nullopt;
    return all.front();
  }

  Result<CustomCursor> create_custom_cursor(const CustomCursorSource& s) override {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(s.rgba().data()), s.width(),
                                                              s.height(), 32, s.width() * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return Err(Error::os(sdl_error("cannot make the cursor picture")));
    SDL_Cursor* c = SDL_CreateColorCursor(surface, s.hotspot_x(), s.hotspot_y());
    SDL_FreeSurface(surface);
    if (!c) return Err(Error::os(sdl_error("cannot make the cursor")));
    return CustomCursor(std::make_shared<SdlCursor>(c, ctx_));
  }

  Result<RawDisplayHandle> raw_display_handle() override {
    // Any window gives the display; SDL opens one connection for all.
    std::lock_guard lock(ctx_->mutex);
    for (auto& [id, w] : ctx_->windows) return w->raw_display_handle();
    return Err(Error::not_supported("the display handle is known once a window exists"));
  }
  std::optional<Theme> system_theme() override { return std::nullopt; }

 private:
  // Callers hold ctx_->mutex, so a window released on another thread cannot go meanwhile.
  SdlWindow* find(Uint32 id) {
    auto it = ctx_->windows.find(id);
    return it == ctx_->windows.end() ? nullptr : it->second;
  }
  double scale_of(Uint32 id) {
    SdlWindow* w = find(id);
    return w ? w->scale_factor() : 1.0;
  }

  bool flush_pending(Sink& sink) {
    std::vector<std::pair<WindowId, std::vector<WindowEvent>>> all;
    {
      std::lock_guard lock(ctx_->mutex);
      for (auto& [id, w] : ctx_->windows) {
        auto p = w->take_pending();
        // The first pass after creation tells a size the window got but was not asked for.
        if (std::exchange(w->size_unchecked, false))
          if (auto s = w->size_change()) p.push_back(window_event::Resized{*s});
        if (!p.empty()) all.emplace_back(WindowId{id}, std::move(p));
      }
    }
    for (auto& [id, events] : all)
      for (auto& e : events) sink.window_event(id, std::move(e));
    return !all.empty();
  }

  // The number of events handled, or -1 when the X connection broke.
  int drain(Sink& sink) {
    int count = 0;
    SDL_Event e;
    for (;;) {
      const int got = x11::wait_event(&e, 0);
      if (got < 0) return -1;
      if (got == 0) break;
      locked_handle(sink, e);
      ++count;
    }
    if (drag_) {
      std::lock_guard lock(ctx_->mutex);
      if (drag_) drag_motion(sink);
    }
    return count;
  }

  void locked_handle(Sink& sink, const SDL_Event& e) {
    std::lock_guard lock(ctx_->mutex);
    handle(sink, e);
  }

  // SDL keeps the events it queued for a window after the window is destroyed; the
  // application hears nothing more of a window it dropped.
  bool gone(Uint32 id) { return find(id) == nullptr; }

  void handle(Sink& sink, const SDL_Event& e) {
    namespace we = window_event;
    switch (e.type) {
      case SDL_WINDOWEVENT: window_event(sink, e.window); break;
      case SDL_SYSWMEVENT:
        if (!e.syswm.msg) break;
        pending_key_ = x11::key_event(*e.syswm.msg);
        x11::note_event(*e.syswm.msg);
        // SDL reports no change of a size it believes it set already.
        if (auto xid = x11::configured_window(*e.syswm.msg))
          for (auto& [id, w] : ctx_->windows)
            if (w->x_window() == *xid)
              if (auto s = w->size_change()) sink.window_event(WindowId{id}, window_event::Resized{*s});
        // SDL2 does not report a window that another client destroyed.
        if (auto xid = x11::destroyed_window(*e.syswm.msg))
          for (auto& [id, w] : ctx_->windows)
            if (w->x_window() == *xid) {
              w->mark_destroyed();
              sink.window_event(WindowId{id}, window_event::Destroyed{});
            }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: key_event(sink, e.key); break;
      case SDL_TEXTEDITING: {
        SdlWindow* w = find(e.edit.windowID);
        if (!w || !w->ime_allowed()) break;
        std::string text = e.edit.text;
        std::optional<std::pair<std::size_t, std::size_t>> cursor;
        if (e.edit.start >= 0) {
          const std::size_t b = utf8_offset(text, static_cast<std::size_t>(e.edit.start));
          const std::size_t end =
              utf8_offset(text, static_cast<std::size_t>(e.edit.start + std::max(0, e.edit.length)));
          cursor = std::pair{b, end};
        }
        sink.window_event(WindowId{e.edit.windowID}, we::ImeEvent{Ime{Ime::Preedit, std::move(text), cursor}});
        break;
      }
      case SDL_TEXTINPUT: {
        SdlWindow* w = find(e.text.windowID);
        if (!w || !w->ime_allowed()) break;
        sink.window_event(WindowId{e.text.windowID}, we::ImeEvent{Ime{Ime::Preedit, {}, std::nullopt}});
        sink.window_event(WindowId{e.text.windowID}, we::ImeEvent{Ime{Ime::Commit, e.text.text, std::nullopt}});
        break;
      }
      case SDL_MOUSEMOTION: {
        if (e.motion.which == SDL_TOUCH_MOUSEID) break;
        const double f = scale_of(e.motion.windowID);
        const PhysicalPosition<double> at{e.motion.x * f, e.motion.y * f};
        if (!gone(e.motion.windowID) && !drag_ && settled(e.motion.windowID, false, at))
          sink.window_event(WindowId{e.motion.windowID}, we::CursorMoved{DeviceId{e.motion.which}, at});
        sink.device_event(DeviceId{e.motion.which}, device_event::MouseMotion{static_cast<double>(e.motion.xrel),
                                                                              static_cast<double>(e.motion.yrel)});
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        if (e.button.which == SDL_TOUCH_MOUSEID) break;
        // A release while a drag runs belongs to the window the pointer is over (SDL names
        // none once the pointer left the window pressed in).
        Uint32 window = e.button.windowID;
        if (e.type == SDL_MOUSEBUTTONDOWN) {
          if (gone(window)) break;
          drag_press(window, e.button.button);
        } else if (drag_) {
          drag_motion(sink);
          window = drag_release(e.button.button);
        }
        if (gone(window)) break;
        MouseButton b;
        switch (e.button.button) {
          case SDL_BUTTON_LEFT: b.kind = MouseButton::Left; break;
          case SDL_BUTTON_MIDDLE: b.kind = MouseButton::Middle; break;
          case SDL_BUTTON_RIGHT: b.kind = MouseButton::Right; break;
          case SDL_BUTTON_X1: b.kind = MouseButton::Back; break;
          case SDL_BUTTON_X2: b.kind = MouseButton::Forward; break;
          default: b = {MouseButton::Other, e.button.button}; break;
        }
        sink.window_event(
            WindowId{window},
            we::MouseInput{DeviceId{e.button.which},
                           e.type == SDL_MOUSEBUTTONDOWN ? ElementState::Pressed : ElementState::Released, b});
        break;
      }
      case SDL_MOUSEWHEEL: {
        if (e.wheel.which == SDL_TOUCH_MOUSEID || gone(e.wheel.windowID)) break;
        float x = e.wheel.preciseX, y = e.wheel.preciseY;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
          x = -x;
          y = -y;
        }
        // Positive x scrolls left, as the shell's events are defined; SDL counts right.
        MouseScrollDelta d{MouseScrollDelta::Line, -x, y, {}};
        sink.window_event(WindowId{e.wheel.windowID}, we::MouseWheel{DeviceId{e.wheel.which}, d, TouchPhase::Moved});
        break;
      }
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        SdlWindow* w = find(e.tfinger.windowID);
        if (!w) break;
        const auto size = w->inner_size();
        Touch t;
        t.device_id = DeviceId{static_cast<std::uint64_t>(e.tfinger.touchId)};
        t.phase = e.type == SDL_FINGERDOWN ? TouchPhase::Started
                  : e.type == SDL_FINGERUP ? TouchPhase::Ended
                                           : TouchPhase::Moved;
        t.location = {e.tfinger.x * static_cast<double>(size.width), e.tfinger.y * static_cast<double>(size.height)};
        t.force = Force{Force::Normalized, e.tfinger.pressure, 0.0, std::nullopt};
        t.id = static_cast<std::uint64_t>(e.tfinger.fingerId);
        sink.window_event(WindowId{e.tfinger.windowID}, we::TouchEvent{t});
        break;
      }
      case SDL_DROPFILE: {
        if (e.drop.file && gone(e.drop.windowID)) {
          SDL_free(e.drop.file);
        } else if (e.drop.file) {
          std::filesystem::path p(e.drop.file);
          SDL_free(e.drop.file);
          sink.window_event(WindowId{e.drop.windowID}, we::DroppedFile{std::move(p)});
        }
        break;
      }
      case SDL_DROPTEXT:
        if (e.drop.file) SDL_free(e.drop.file);
        break;
      case SDL_APP_WILLENTERBACKGROUND: sink.suspended(); break;
      case SDL_APP_DIDENTERFOREGROUND: sink.resumed(); break;
      case SDL_APP_LOWMEMORY: sink.memory_warning(); break;
      default: break;  // SDL_QUIT included: closing windows is the application's decision
    }
  }

  void window_event(Sink& sink, const SDL_WindowEvent& e) {
    namespace we = window_event;
    const WindowId id{e.windowID};
    SdlWindow* w = find(e.windowID);
    if (!w) return;
    switch (e.event) {
      case SDL_WINDOWEVENT_EXPOSED:
        if (w) w->request_redraw();
        break;
      case SDL_WINDOWEVENT_MOVED: {
        int top = 0, left = 0;
        if (w) SDL_GetWindowBordersSize(w->sdl(), &top, &left, nullptr, nullptr);
        const double f = w ? w->scale_factor() : 1.0;
        sink.window_event(id, we::Moved{Position::logical(e.data1 - left, e.data2 - top).to_physical(f)});
        break;
      }
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (auto s = w->size_change()) sink.window_event(id, we::Resized{*s});
        break;
      case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        if (double f = 1.0; w && w->scale_changed(f)) sink.window_event(id, we::ScaleFactorChanged{f, w->inner_size()});
        break;
      case SDL_WINDOWEVENT_MINIMIZED:
        if (w) w->minimized_flag = true;
        sink.window_event(id, we::Occluded{true});
        break;
      case SDL_WINDOWEVENT_RESTORED:
        if (w && std::exchange(w->minimized_flag, false)) sink.window_event(id, we::Occluded{false});
        break;
      case SDL_WINDOWEVENT_ENTER:
        // During a drag the pointer's place tells enter and leave (drag_motion).
        if (drag_ || !settled(e.windowID, true)) break;
        if (w) w->apply_cursor();
        sink.window_event(id, we::CursorEntered{DeviceId{0}});
        break;
      case SDL_WINDOWEVENT_LEAVE:
        if (drag_ || !settled(e.windowID, false)) break;
        sink.window_event(id, we::CursorLeft{DeviceId{0}});
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED: sink.window_event(id, we::Focused{true}); break;
      case SDL_WINDOWEVENT_FOCUS_LOST: sink.window_event(id, we::Focused{false}); break;
      case SDL_WINDOWEVENT_CLOSE: sink.window_event(id, we::CloseRequested{}); break;
      default: break;
    }
  }

  void key_event(Sink& sink, const SDL_KeyboardEvent& e) {
    const bool press = e.type == SDL_KEYDOWN;
    // A key event that no X key event came before was made up by SDL: the keys it finds
    // held when focus arrives, and the releases it sends when focus leaves.
    std::optional<x11::XKey> xkey;
    if (pending_key_ && pending_key_->press == press) xkey = pending_key_;
    pending_key_.reset();
    if (gone(e.windowID)) return;
    const bool synthetic = ctx_->x11 && !xkey;

    KeyEvent k;
    k.state = press ? ElementState::Pressed : ElementState::Released;
    k.repeat = e.repeat != 0;
    const int scancode = e.keysym.scancode;
    const int sym = e.keysym.sym;
    if (auto code = sdl::key_code_from_scancode(scancode))
      k.physical_key = PhysicalKey::of(*code);
    else if (xkey)
      k.physical_key = PhysicalKey::unidentified({NativeKeyCode::Xkb, xkey->keycode});
    else
      k.physical_key = PhysicalKey::unidentified({});
    k.location = sdl::location_from_keycode(sym, scancode);

    if (auto named = sdl::named_key_from_keycode(sym)) {
      k.logical_key = Key::of(*named);
    } else if (xkey && xkey->dead) {
      k.logical_key =
          Key::dead_key(xkey->dead_character ? std::optional<char32_t>(xkey->dead_character) : std::nullopt);
    } else if (xkey && xkey->character >= 0x20 && xkey->character != 0x7f) {
      std::string text;
      quorvel_utils::append_utf8(text, xkey->character);
      k.logical_key = Key::character(std::move(text));
    } else if (xkey) {
      k.logical_key = Key::unidentified({NativeKey::Xkb, xkey->keysym, {}});
    } else if (sym >= 0x20 && sym < 0x40000000 && sym != 0x7f) {
      char32_t c = static_cast<char32_t>(sym);
      const bool shift = (e.keysym.mod & KMOD_SHIFT) != 0;
      const bool caps = (e.keysym.mod & KMOD_CAPS) != 0;
      if (c >= 'a' && c <= 'z' && (shift != caps)) c = c - 'a' + 'A';
      std::string text;
      quorvel_utils::append_utf8(text, c);
      k.logical_key = Key::character(std::move(text));
    } else {
      k.logical_key = Key::unidentified({});
    }
    if (press) {
      if (k.logical_key.kind == Key::Character)
        k.text = k.logical_key.text;
      else if (k.logical_key.kind == Key::Named && k.logical_key.named == NamedKey::Enter)
        k.text = "\r";
      else if (k.logical_key.kind == Key::Named && k.logical_key.named == NamedKey::Tab)
        k.text = "\t";
      else if (k.logical_key.kind == Key::Named && k.logical_key.named == NamedKey::Space)
        k.text = " ";
    }

    ModifiersState mods;
    const SDL_Keymod m = SDL_GetModState();
    if (m & KMOD_SHIFT) mods.bits |= ModifiersState::SHIFT;
    if (m & KMOD_CTRL) mods.bits |= ModifiersState::CONTROL;
    if (m & KMOD_ALT) mods.bits |= ModifiersState::ALT;
    if (m & KMOD_GUI) mods.bits |= ModifiersState::SUPER;
    if (mods != modifiers_) {
      modifiers_ = mods;
      sink.window_event(WindowId{e.windowID}, window_event::ModifiersChanged{mods});
    }
    sink.window_event(WindowId{e.windowID}, window_event::KeyboardInput{DeviceId{0}, std::move(k), synthetic});
  }

  // A mouse button held on X11: X sends every motion and the release to the window pressed in,
  // wherever the pointer goes, and SDL reports neither outside it (with no window manager
  // nothing else does). From the press to the last release the pointer's place, asked of the X
  // server at each pump and before a release, tells which window it is over: the moves, enters
  // and leaves come from there, and the release goes to the window under it, so a drag can end
  // over another window.
  struct Drag {
    Uint32 pressed_in = 0;
    Uint32 over = 0;  // 0: none of the shell's windows
    Uint32 buttons = 0;
    std::vector<std::pair<Uint32, x11::Geometry>> windows;  // as they were at the press
    std::optional<x11::PointerAt> at;                       // the place told last
  };

  void drag_press(Uint32 window, Uint8 button) {
    settle_ = 0;
    if (!ctx_->x11) return;
    if (!drag_) {
      drag_ = Drag{window, window, 0, {}, std::nullopt};
      for (auto& [id, w] : ctx_->windows)
        if (auto g = x11::geometry(w->sdl())) drag_->windows.emplace_back(id, *g);
      // The press's place was told by SDL already.
      if (SdlWindow* w = find(window)) drag_->at = x11::pointer_position(w->sdl());
    }
    drag_->buttons |= SDL_BUTTON(button);
  }

  // The window the release goes to.
  Uint32 drag_release(Uint8 button) {
    const Uint32 to = drag_->over ? drag_->over : drag_->pressed_in;
    drag_->buttons &= ~SDL_BUTTON(button);
    if (drag_->buttons == 0) {
      // SDL catches up once X lets the pointer go: it enters the window pressed in and leaves it
      // again before it enters the one the pointer is over, which was told already.
      if (drag_->over != drag_->pressed_in) settle_ = drag_->over;
      drag_.reset();
    }
    return to;
  }

  void drag_motion(Sink& sink) {
    namespace we = window_event;
    SdlWindow* pressed = find(drag_->pressed_in);
    auto now = pressed ? x11::pointer_position(pressed->sdl()) : std::nullopt;
    if (!now || now == drag_->at) return;
    const x11::PointerAt at = *now;
    drag_->at = at;
    Uint32 over = 0;
    x11::Geometry place;
    for (const auto& [id, g] : drag_->windows)
      if (g.screen == at.screen && at.x >= g.x && at.y >= g.y && at.x < g.x + static_cast<long>(g.width) &&
          at.y < g.y + static_cast<long>(g.height) && !gone(id)) {
        over = id;
        place = g;
        break;
      }
    if (over != drag_->over) {
      if (drag_->over && !gone(drag_->over)) sink.window_event(WindowId{drag_->over}, we::CursorLeft{DeviceId{0}});
      if (over) {
        find(over)->apply_cursor();
        sink.window_event(WindowId{over}, we::CursorEntered{DeviceId{0}});
      }
      drag_->over = over;
    }
    if (over) {
      settle_at_ = PhysicalPosition<double>{static_cast<double>(at.x - place.x), static_cast<double>(at.y - place.y)};
      sink.window_event(WindowId{over}, we::CursorMoved{DeviceId{0}, *settle_at_});
    }
  }

  // False for SDL's late pointer reports after a drag ended over another window than the one
  // pressed in: those of other windows, the enter of that window (told already) and its first
  // move when it is to the place told already. The first move there ends the wait.
  bool settled(Uint32 window, bool enter, std::optional<PhysicalPosition<double>> at = std::nullopt) {
    if (!settle_) return true;
    if (window != settle_ || enter) return false;
    settle_ = 0;
    return at != settle_at_;
  }

  std::shared_ptr<SdlContext> ctx_;
  std::optional<x11::XKey> pending_key_;
  ModifiersState modifiers_;
  std::optional<Drag> drag_;
  Uint32 settle_ = 0;
  std::optional<PhysicalPosition<double>> settle_at_;  // the last place a drag told
};

}  // namespace

Result<std::unique_ptr<Backend>> create_sdl_backend() {
  if (!on_main_thread()) {
    std::fputs("shell: the event loop must be created on the main thread\n", stderr);
    std::abort();
  }
  if (g_sdl_loop_created.load()) return Err(Error{Error::RecreationAttempt, {}});

  // The engine handles Ctrl+C; closing the last window is the application's call; a full
  // screen window stays when focus moves; text input only where composition is allowed.
  // Before SDL opens the display: a render thread acquires and presents on it too.
  x11::init_threads();
  x11::handle_errors();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // SDL captures the pointer for the window with the keyboard focus while a button is held:
  // with no window manager that need not be the one pressed in, which then gets the motion.
  SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
  {
    // SDL connects to the session bus once per process, in SDL_Init, and libdbus would wait
    // without end on one that never answers: a bus silent for a second is a bus not there.
    SilentSessionBusGuard silent_bus(std::chrono::seconds(1));
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
      return Err(Error::os(sdl_error("cannot start the window system")));
  }
  SDL_StopTextInput();
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);

  // Without a driver asked for by name, SDL falls back to drawing offscreen when the display
  // cannot be opened: a program would run with no window anyone sees.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  const bool windowing = driver && (std::string_view(driver) == "x11" || std::string_view(driver) == "wayland");
  if (!windowing && !(asked && *asked)) {
    SDL_Quit();
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return Err(Error::os("no display to open: DISPLAY is not set"));
    return Err(Error::os("cannot open the X display \"" + std::string(display) + "\""));
  }

  auto ctx = std::make_shared<SdlContext>();
  ctx->wake_event = SDL_RegisterEvents(1);
  ctx->x11 = driver && std::string_view(driver) == "x11";
  if (ctx->x11) {
    // SDL names its X display only through a window: a hidden one, at once released.
    if (SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN)) {
      x11::watch_connection(probe);
      x11::watch_outputs(probe);
      SDL_DestroyWindow(probe);
    }
  }
  g_sdl_loop_created.store(true);
  return std::unique_ptr<Backend>(std::make_unique<SdlBackend>(std::move(ctx)));
}

}  // namespace shell
