#pragma once
// A scripted back end: the test says which events each pump delivers, and reads back what
// was done to the windows. Focus changes, close requests, scale factors and suspension,
// which a display without a window manager cannot produce, are scripted here.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/backend.hpp"

namespace shell::fake {

// What a fake window was asked to do; `calls` lists the operations in order.
struct WindowState {
  WindowAttributes attributes;  // as created
  bool alive = true;
  std::string title;
  PhysicalSize<std::uint32_t> inner_size{1280, 720};
  PhysicalPosition<std::int32_t> outer_position;
  double scale_factor = 1.0;
  bool visible = true;
  bool resizable = true;
  bool decorated = true;
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  bool transparent = false;
  WindowButtons buttons;
  WindowLevel level = WindowLevel::Normal;
  std::optional<Fullscreen> fullscreen;
  std::optional<Theme> theme;
  std::optional<Size> min_inner_size;
  std::optional<Size> max_inner_size;
  bool ime_allowed = false;
  std::optional<Cursor> cursor;
  bool cursor_visible = true;
  CursorGrabMode grab = CursorGrabMode::None;
  bool hittest = true;
  std::optional<Position> cursor_position;
  std::optional<std::pair<Position, Size>> ime_cursor_area;
  std::vector<std::string> calls;
};

class Controller {
 public:
  struct State;
  explicit Controller(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Script. Each batch is what one pump of the loop delivers; events go into the last batch
  // started (a first one is started on demand).
  Controller& batch();
  // The current batch arrives this much later on the fake clock.
  Controller& advance(Clock::duration d);
  Controller& window_event(WindowId id, WindowEvent event);
  Controller& device_event(DeviceId id, DeviceEvent event);
  Controller& suspend();
  Controller& resume();
  Controller& memory_warning();
  // Helpers that also update the window's state when the event is delivered, as the OS
  // would.
  Controller& focus(WindowId id, bool focused);
  Controller& close_request(WindowId id);
  Controller& resize(WindowId id, std::uint32_t width, std::uint32_t height);
  Controller& scale_factor(WindowId id, double factor);
  Controller& key(WindowId id, KeyEvent event, bool synthetic = false);

  // After the script is used up the loop gets this many more empty pumps (a wait-until
  // then reaches its deadline), then the back end stops the loop. Default 0.
  void set_idle_pumps(int n);
  void set_monitors(std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary);
  // Scale factor of windows created from now on.
  void set_scale_factor_for_new_windows(double factor);
  // Cursor grab requests of these modes fail from now on.
  void refuse_cursor_grabs(std::vector<CursorGrabMode> modes);
  // Drag and drag-resize requests fail with these errors from now on.
  void refuse_drags(Error drag, Error drag_resize);
  // Let create_window fail with this error (once).
  void fail_next_window(Error error);

  std::vector<WindowId> windows() const;  // created, in order, alive or not
  std::optional<WindowState> window(WindowId id) const;
  Instant now() const;
  int pump_count() const;
  int wake_count() const;
  std::size_t custom_cursors_made() const;

 private:
  Controller& changing_event(WindowId id, WindowEvent event, std::function<void(WindowState&, WindowEvent&)> change);
  std::shared_ptr<State> state_;
};

struct FakeBackend {
  std::unique_ptr<Backend> backend;
  Controller controller;
};
FakeBackend create();

}  // namespace shell::fake
