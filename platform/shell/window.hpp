#pragma once
// OS windows: creation attributes, per-window operations and raw handles for the GPU layer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/cursor.hpp"
#include "shell/dpi.hpp"
#include "shell/error.hpp"
#include "shell/event.hpp"
#include "shell/monitor.hpp"

namespace shell {

namespace detail {
struct LoopShared;
}

enum class WindowLevel : std::uint8_t { AlwaysOnBottom, Normal, AlwaysOnTop };
enum class CursorGrabMode : std::uint8_t { None, Confined, Locked };
enum class ResizeDirection : std::uint8_t { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

struct WindowButtons {
  static constexpr std::uint8_t CLOSE = 1, MINIMIZE = 2, MAXIMIZE = 4;
  std::uint8_t bits = CLOSE | MINIMIZE | MAXIMIZE;
  friend constexpr bool operator==(WindowButtons, WindowButtons) = default;
};

struct Fullscreen {
  enum Kind : std::uint8_t { Exclusive, Borderless };
  Kind kind = Borderless;
  std::optional<VideoModeHandle> video_mode;  // Exclusive
  std::optional<MonitorHandle> monitor;       // Borderless; none = the window's current one

  static Fullscreen exclusive(VideoModeHandle mode) { return {Exclusive, std::move(mode), std::nullopt}; }
  static Fullscreen borderless(std::optional<MonitorHandle> m) { return {Borderless, std::nullopt, std::move(m)}; }
  friend bool operator==(const Fullscreen&, const Fullscreen&) = default;
};

// Raw handles for surface creation. Only the X11 (Xlib) kind is produced here.
struct RawDisplayHandle {
  enum Kind : std::uint8_t { Xlib };
  Kind kind = Xlib;
  void* display = nullptr;  // Display*
  int screen = 0;
};

struct RawWindowHandle {
  enum Kind : std::uint8_t { Xlib };
  Kind kind = Xlib;
  unsigned long window = 0;  // X11 Window
  unsigned long visual_id = 0;
};

struct WindowAttributes {
  std::optional<Size> inner_size;
  std::optional<Size> min_inner_size;
  std::optional<Size> max_inner_size;
  std::optional<Position> position;  // outer position; none lets the OS choose
  bool resizable = true;
  WindowButtons enabled_buttons;
  std::string title = "window";
  bool maximized = false;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  WindowLevel window_level = WindowLevel::Normal;
  std::optional<Theme> preferred_theme;
  std::optional<Fullscreen> fullscreen;
  bool active = true;  // take focus when shown
  bool skip_taskbar = false;
  std::optional<std::string> name;  // X11 class name of the window
};

// One OS window. Destroying the object destroys the OS window (on the loop's thread: a
// window released elsewhere is handed back to the loop for that).
class Window {
 public:
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window();

  WindowId id() const { return id_; }
  // Yields one RedrawRequested on the loop's next iteration, also for a hidden or
  // minimised window. Any thread.
  void request_redraw();

  virtual double scale_factor() const = 0;
  virtual PhysicalSize<std::uint32_t> inner_size() const = 0;
  virtual PhysicalSize<std::uint32_t> outer_size() const = 0;
  virtual Result<PhysicalPosition<std::int32_t>> inner_position() const = 0;
  virtual Result<PhysicalPosition<std::int32_t>> outer_position() const = 0;
  virtual void set_outer_position(Position position) = 0;
  // The new size when it was applied at once; otherwise a Resized event follows.
  virtual std::optional<PhysicalSize<std::uint32_t>> request_inner_size(Size size) = 0;
  virtual void set_min_inner_size(std::optional<Size> size) = 0;
  virtual void set_max_inner_size(std::optional<Size> size) = 0;

  virtual void set_title(std::string_view title) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual std::optional<bool> is_visible() const = 0;
  virtual void set_resizable(bool resizable) = 0;
  virtual bool is_resizable() const = 0;
  virtual void set_enabled_buttons(WindowButtons buttons) = 0;
  virtual WindowButtons enabled_buttons() const = 0;
  virtual void set_minimized(bool minimized) = 0;
  virtual std::optional<bool> is_minimized() const = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual bool is_maximized() const = 0;
  virtual void set_fullscreen(std::optional<Fullscreen> fullscreen) = 0;
  virtual std::optional<Fullscreen> fullscreen() const = 0;
  virtual void set_decorations(bool decorations) = 0;
  virtual bool is_decorated() const = 0;
  virtual void set_window_level(WindowLevel level) = 0;
  virtual void set_transparent(bool transparent) = 0;
  virtual void set_theme(std::optional<Theme> theme) = 0;
  virtual std::optional<Theme> theme() const = 0;
  virtual void focus_window() = 0;
  virtual bool has_focus() const = 0;

  // Text composition: off by default; while allowed, typed text also arrives as Ime events.
  virtual void set_ime_allowed(bool allowed) = 0;
  virtual void set_ime_cursor_area(Position position, Size size) = 0;

  virtual void set_cursor(Cursor cursor) = 0;
  virtual Result<void> set_cursor_position(Position position) = 0;
  virtual Result<void> set_cursor_grab(CursorGrabMode mode) = 0;
  virtual void set_cursor_visible(bool visible) = 0;
  virtual Result<void> set_cursor_hittest(bool hittest) = 0;
  virtual Result<void> drag_window() = 0;
  virtual Result<void> drag_resize_window(ResizeDirection direction) = 0;

  virtual std::optional<MonitorHandle> current_monitor() const = 0;
  virtual std::optional<MonitorHandle> primary_monitor() const = 0;
  virtual std::vector<MonitorHandle> available_monitors() const = 0;

  virtual Result<RawWindowHandle> raw_window_handle() const = 0;
  virtual Result<RawDisplayHandle> raw_display_handle() const = 0;

 protected:
  Window(WindowId id, std::shared_ptr<detail::LoopShared> shared);
  const std::shared_ptr<detail::LoopShared>& loop_shared() const { return shared_; }

 private:
  WindowId id_;
  std::shared_ptr<detail::LoopShared> shared_;
};

}  // namespace shell
