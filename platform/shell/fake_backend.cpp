/*
 * Plays a script of events to the shell's event loop in place of an operating system, and records
 * what is done to the windows. The Controller appends items to batches; each pump takes the front
 * batch, moves the clock and hands the items to the sink in order. Windows write every request
 * into a WindowState that the Controller can copy out later. Controller, back end and windows
 * share one State through shared pointers, guarded by its mutex. That mutex is not recursive, so
 * code that holds it must not call a method that locks it, and the sink is called only once it is
 * released.
 */
#include "shell/fake_backend.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace shell::fake {

// Named rather than unnamed: Controller::State holds these, and a class with linkage should not
// hold a type that has none.
namespace controller_parts {
// One scripted delivery. The kind decides which fields count: pump dereferences window_event for
// Window and device_event for Device without a check, so whoever builds an item must fill the
// matching one. The Controller methods fill items by position, so a change in the order of the
// fields must be made there too.
struct Item {
  enum Kind : std::uint8_t { Window, Device, Suspend, Resume, Memory } kind;
  WindowId window_id{};
  DeviceId device_id{};
  std::optional<WindowEvent> window_event;
  std::optional<DeviceEvent> device_event;
  // Applied to the window when the event is delivered, as the OS would have changed it;
  // may fill in the event from the window's state.
  std::function<void(WindowState&, WindowEvent&)> change;
};
// What one pump delivers: the clock moves by `advance` first, then the items go out. A batch
// without items still uses up a pump.
struct Batch {
  Clock::duration advance{};
  std::vector<Item> items;
};
}  // namespace controller_parts
using controller_parts::Batch;
using controller_parts::Item;

struct Controller::State {
  mutable std::mutex mutex;
  std::deque<Batch> batches;
  // True while the last batch may take more events, which implies that `batches` is not empty.
  // pump clears it when it takes the last batch, so that an event scripted afterwards starts a new
  // one.
  bool batch_open = false;
  int idle_pumps = 0;
  // Begins at a fixed point and moves only in pump, so the times a test sees do not depend on how
  // fast it runs.
  Instant clock = Instant{} + std::chrono::hours(1);
  int pumps = 0;
  int wakes = 0;
  bool woken = false;
  std::vector<MonitorInfo> monitors{MonitorInfo{"fake-0", "Fake Monitor", {1920, 1080}, {0, 0}, 60000, 1.0, {}}};
  // Index into `monitors`. An index past the end counts as no primary monitor.
  std::optional<std::size_t> primary = 0;
  double new_window_scale = 1.0;
  std::optional<Error> next_window_error;
  // Counts up and is never reset, so no id is given twice and id 0 is never given to a window.
  std::uint64_t next_id = 1;
  std::vector<WindowId> order;
  // Entries are never erased: a destroyed window keeps its record with `alive` false, so a test
  // can still read what was asked of it.
  std::map<WindowId, WindowState> windows;
  std::size_t custom_cursors = 0;
  std::vector<CursorGrabMode> refused_grabs;
  std::optional<Error> drag_error;
  std::optional<Error> drag_resize_error;

  // The batch that scripted events go into. Takes no lock itself: the caller must hold the mutex,
  // as for find.
  Batch& current() {
    if (!batch_open) {
      batches.emplace_back();
      batch_open = true;
    }
    return batches.back();
  }
  WindowState* find(WindowId id) {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : &it->second;
  }
};

namespace {

using State = Controller::State;

class FakeCursor final : public CustomCursor::Os {};

// Setters go through write and getters through read. A setter changes the record at once and
// queues no event, so a test that expects the OS to answer a request must script that event
// itself.
class FakeWindow final : public shell::Window {
 public:
  FakeWindow(WindowId id, std::shared_ptr<detail::LoopShared> shared, std::shared_ptr<State> state)
      : shell::Window(id, std::move(shared)), state_(std::move(state)) {}

 private:
  // Runs f under the lock and returns its result by value, since plain `auto` drops references;
  // nothing points into the shared record after the lock is gone. at() throws for an unknown id,
  // which is why create_window adds the record before it makes the window.
  template <class F>
  auto read(F f) const {
    std::lock_guard lock(state_->mutex);
    return f(state_->windows.at(id()));
  }
  // Notes the call's name before f runs, so a request that is then refused is listed too. f runs
  // with the mutex held: it must use the fields of the WindowState it is given, as calling
  // scale_factor() from it would lock the mutex a second time.
  template <class F>
  void write(const char* call, F f) {
    std::lock_guard lock(state_->mutex);
    WindowState& w = state_->windows.at(id());
    w.calls.emplace_back(call);
    f(w);
  }

 public:
  // Only marks the record as dead; the Controller goes on listing the window.
  ~FakeWindow() override {
    std::lock_guard lock(state_->mutex);
    if (auto* w = state_->find(id())) w->alive = false;
  }

  double scale_factor() const override {
    return read([](const WindowState& w) { return w.scale_factor; });
  }
  PhysicalSize<std::uint32_t> inner_size() const override {
    return read([](const WindowState& w) { return w.inner_size; });
  }
  // There is no frame around a fake window, so outer and inner size are the same, and so are the
  // two positions below.
  PhysicalSize<std::uint32_t> outer_size() const override { return inner_size(); }
  Result<PhysicalPosition<std::int32_t>> inner_position() const override {
    return read([](const WindowState& w) { return w.outer_position; });
  }
  Result<PhysicalPosition<std::int32_t>> outer_position() const override { return inner_position(); }
  void set_outer_position(Position p) override {
    write("set_outer_position", [&](WindowState& w) { w.outer_position = p.to_physical(w.scale_factor); });
  }
  // The size takes effect at once and is returned, so no Resized event follows. A logical 400x300
  // at scale factor 2 becomes 800x600 physical pixels. The minimum and maximum sizes are recorded
  // but play no part here.
  std::optional<PhysicalSize<std::uint32_t>> request_inner_size(Size s) override {
    std::optional<PhysicalSize<std::uint32_t>> out;
    write("request_inner_size", [&](WindowState& w) {
      w.inner_size = s.to_physical(w.scale_factor);
      out = w.inner_size;
    });
    return out;
  }
  void set_min_inner_size(std::optional<Size> s) override {
    write("set_min_inner_size", [&](WindowState& w) { w.min_inner_size = s; });
  }
  void set_max_inner_size(std::optional<Size> s) override {
    write("set_max_inner_size", [&](WindowState& w) { w.max_inner_size = s; });
  }
  void set_title(std::string_view t) override {
    write("set_title", [&](WindowState& w) { w.title = t; });
  }
  void set_visible(bool v) override {
    write("set_visible", [&](WindowState& w) { w.visible = v; });
  }
  std::optional<bool> is_visible() const override {
    return read([](const WindowState& w) { return w.visible; });
  }
  void set_resizable(bool v) override {
    write("set_resizable", [&](WindowState& w) { w.resizable = v; });
  }
  bool is_resizable() const override {
    return read([](const WindowState& w) { return w.resizable; });
  }
  void set_enabled_buttons(WindowButtons b) override {
    write("set_enabled_buttons", [&](WindowState& w) { w.buttons = b; });
  }
  WindowButtons enabled_buttons() const override {
    return read([](const WindowState& w) { return w.buttons; });
  }
  void set_minimized(bool v) override {
    write("set_minimized", [&](WindowState& w) { w.minimized = v; });
  }
  std::optional<bool> is_minimized() const override {
    return read([](const WindowState& w) { return w.minimized; });
  }
  void set_maximized(bool v) override {
    write("set_maximized", [&](WindowState& w) { w.maximized = v; });
  }
  bool is_maximized() const override {
    return read([](const WindowState& w) { return w.maximized; });
  }
  void set_fullscreen(std::optional<Fullscreen> f) override {
    write("set_fullscreen", [&](WindowState& w) { w.fullscreen = f; });
  }
  std::optional<Fullscreen> fullscreen() const override {
    return read([](const WindowState& w) { return w.fullscreen; });
  }
  void set_decorations(bool v) override {
    write("set_decorations", [&](WindowState& w) { w.decorated = v; });
  }
  bool is_decorated() const override {
    return read([](const WindowState& w) { return w.decorated; });
  }
  void set_window_level(WindowLevel l) override {
    write("set_window_level", [&](WindowState& w) { w.level = l; });
  }
  void set_transparent(bool v) override {
    write("set_transparent", [&](WindowState& w) { w.transparent = v; });
  }
  void set_theme(std::optional<Theme> t) override {
    write("set_theme", [&](WindowState& w) { w.theme = t; });
  }
  std::optional<Theme> theme() const override {
    return read([](const WindowState& w) { return w.theme; });
  }
  // Only the call is noted. `focused` changes when a focus event scripted with Controller::focus
  // is delivered.
  void focus_window() override {
    write("focus_window", [](WindowState&) {});
  }
  bool has_focus() const override {
    return read([](const WindowState& w) { return w.focused; });
  }
  void set_ime_allowed(bool v) override {
    write("set_ime_allowed", [&](WindowState& w) { w.ime_allowed = v; });
  }
  void set_ime_cursor_area(Position p, Size s) override {
    write("set_ime_cursor_area", [&](WindowState& w) { w.ime_cursor_area = std::pair{p, s}; });
  }
  void set_cursor(Cursor c) override {
    write("set_cursor", [&](WindowState& w) { w.cursor = std::move(c); });
  }
  Result<void> set_cursor_position(Position p) override {
    write("set_cursor_position", [&](WindowState& w) { w.cursor_position = p; });
    return {};
  }
  // The list of refused modes is read inside write, where the mutex is already held, and the
  // outcome leaves through the captured flag. A refused mode leaves the earlier grab in place.
  Result<void> set_cursor_grab(CursorGrabMode m) override {
    bool refused = false;
    write("set_cursor_grab", [&](WindowState& w) {
      const auto& refusals = state_->refused_grabs;
      refused = std::find(refusals.begin(), refusals.end(), m) != refusals.end();
      if (!refused) w.grab = m;
    });
    if (refused) return Err(Error::not_supported("grab mode refused"));
    return {};
  }
  void set_cursor_visible(bool v) override {
    write("set_cursor_visible", [&](WindowState& w) { w.cursor_visible = v; });
  }
  Result<void> set_cursor_hittest(bool v) override {
    write("set_cursor_hittest", [&](WindowState& w) { w.hittest = v; });
    return {};
  }
  // Copies the error out under the lock and leaves it set, so each later drag fails the same way.
  Result<void> drag_window() override {
    std::optional<Error> error;
    write("drag_window", [&](WindowState&) { error = state_->drag_error; });
    if (error) return Err(*error);
    return {};
  }
  Result<void> drag_resize_window(ResizeDirection) override {
    std::optional<Error> error;
    write("drag_resize_window", [&](WindowState&) { error = state_->drag_resize_error; });
    if (error) return Err(*error);
    return {};
  }
  // The window's position is not looked at: the current monitor is the primary one.
  std::optional<MonitorHandle> current_monitor() const override { return primary_monitor(); }
  std::optional<MonitorHandle> primary_monitor() const override {
    std::lock_guard lock(state_->mutex);
    if (!state_->primary || *state_->primary >= state_->monitors.size()) return std::nullopt;
    return MonitorHandle(state_->monitors[*state_->primary]);
  }
  std::vector<MonitorHandle> available_monitors() const override {
    std::lock_guard lock(state_->mutex);
    // The iterator pair builds a handle from a copy of each info, so handles given out earlier
    // keep their values when set_monitors replaces the list.
    return {state_->monitors.begin(), state_->monitors.end()};
  }
  Result<RawWindowHandle> raw_window_handle() const override {
    return Err(Error::not_supported("a fake window has no OS handle"));
  }
  Result<RawDisplayHandle> raw_display_handle() const override {
    return Err(Error::not_supported("a fake window has no OS handle"));
  }

  std::shared_ptr<State> state_;
};

class Fake final : public Backend {
 public:
  explicit Fake(std::shared_ptr<State> s) : s_(std::move(s)) {}

  Instant now() override {
    std::lock_guard lock(s_->mutex);
    return s_->clock;
  }

  // With a batch queued, it is delivered whatever the mode, deadline or pending work. With none
  // left, each call uses up one idle pump, and once these are gone the answer is Stop. With an
  // empty script and two idle pumps, the third call returns Stop. No call blocks.
  PumpResult pump(Sink& sink, PumpMode mode, Instant deadline, bool pending_work) override {
    Batch batch;
    {
      std::lock_guard lock(s_->mutex);
      ++s_->pumps;
      // Read and cleared by every pump, including one that delivers a batch, so a wake cuts short
      // the wait of the next pump only.
      bool woken = std::exchange(s_->woken, false);
      if (s_->batches.empty()) {
        if (s_->idle_pumps <= 0) return PumpResult::Stop;
        --s_->idle_pumps;
        if (mode == PumpMode::WaitUntil && !pending_work && !woken) {
          // Stands in for the time spent waiting: with the clock at 1 h and a deadline of 1 h 5 s,
          // it jumps to 1 h 5 s. A deadline already past leaves the clock alone, so time never
          // runs backwards here, and the result is still Timeout.
          if (s_->clock < deadline) s_->clock = deadline;
          return PumpResult::Timeout;
        }
        // Reached in the other modes, after a wake or with work pending: nothing is delivered and
        // the clock stays.
        return PumpResult::Events;
      }
      // The batch leaves the queue before delivery, so the loop below can run without the lock.
      // Handlers behind the sink may then call windows or the Controller, which take the same
      // mutex, and what they script waits for a later pump.
      batch = std::move(s_->batches.front());
      s_->batches.pop_front();
      if (s_->batches.empty()) s_->batch_open = false;
      s_->clock += batch.advance;
    }
    for (auto& item : batch.items) {
      if (item.change) {
        std::lock_guard lock(s_->mutex);
        // The change runs just before its own event, so the handler already sees the new state,
        // while items further down the batch have not acted yet. For an id that was never created
        // the change is skipped, but the event is still sent.
        if (auto* w = s_->find(item.window_id)) item.change(*w, *item.window_event);
      }
      switch (item.kind) {
        case Item::Window: sink.window_event(item.window_id, std::move(*item.window_event)); break;
        case Item::Device: sink.device_event(item.device_id, std::move(*item.device_event)); break;
        case Item::Suspend: sink.suspended(); break;
        case Item::Resume: sink.resumed(); break;
        case Item::Memory: sink.memory_warning(); break;
      }
    }
    return PumpResult::Events;
  }

  // Wakes between two pumps merge into one flag, while the counter records each of them.
  void wake() override {
    std::lock_guard lock(s_->mutex);
    ++s_->wakes;
    s_->woken = true;
  }

  // Turns the attributes into a new window record, then makes the window that works on it. Fields
  // the attributes leave open keep the defaults of WindowState, such as an inner size of 1280x720
  // physical pixels whatever the scale factor.
  Result<std::unique_ptr<shell::Window>> create_window(const WindowAttributes& a,
                                                       std::shared_ptr<detail::LoopShared> shared) override {
    WindowId id;
    {
      std::lock_guard lock(s_->mutex);
      // Checked before an id is taken, so a failed creation uses up no id and leaves no record.
      // The error is moved out before reset destroys it, and the next creation succeeds again.
      if (s_->next_window_error) {
        Error e = std::move(*s_->next_window_error);
        s_->next_window_error.reset();
        return Err(std::move(e));
      }
      id = WindowId{s_->next_id++};
      WindowState w;
      w.attributes = a;
      w.title = a.title;
      // Must be set before the size and position below, which are converted with it.
      w.scale_factor = s_->new_window_scale;
      if (a.inner_size) w.inner_size = a.inner_size->to_physical(w.scale_factor);
      if (a.position) w.outer_position = a.position->to_physical(w.scale_factor);
      w.visible = a.visible;
      w.resizable = a.resizable;
      w.decorated = a.decorations;
      w.maximized = a.maximized;
      w.transparent = a.transparent;
      w.buttons = a.enabled_buttons;
      w.level = a.window_level;
      w.fullscreen = a.fullscreen;
      w.theme = a.preferred_theme;
      w.min_inner_size = a.min_inner_size;
      w.max_inner_size = a.max_inner_size;
      // The record must be in the map before the window exists, as the window's methods look it up
      // by id.
      s_->windows.emplace(id, std::move(w));
      s_->order.push_back(id);
    }
    return std::unique_ptr<shell::Window>(new FakeWindow(id, std::move(shared), s_));
  }

  std::vector<MonitorHandle> available_monitors() override {
    std::lock_guard lock(s_->mutex);
    return {s_->monitors.begin(), s_->monitors.end()};
  }
  std::optional<MonitorHandle> primary_monitor() override {
    std::lock_guard lock(s_->mutex);
    if (!s_->primary || *s_->primary >= s_->monitors.size()) return std::nullopt;
    return MonitorHandle(s_->monitors[*s_->primary]);
  }
  // The picture is ignored; each call gives a separate cursor object and raises the count the test
  // can read.
  Result<CustomCursor> create_custom_cursor(const CustomCursorSource&) override {
    std::lock_guard lock(s_->mutex);
    ++s_->custom_cursors;
    return CustomCursor(std::make_shared<FakeCursor>());
  }
  Result<RawDisplayHandle> raw_display_handle() override {
    return Err(Error::not_supported("the fake back end has no display"));
  }
  std::optional<Theme> system_theme() override { return std::nullopt; }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace

// Starts a new batch even when the last one is still empty, so two calls in a row script a pump
// that delivers nothing.
Controller& Controller::batch() {
  std::lock_guard lock(state_->mutex);
  state_->batches.emplace_back();
  state_->batch_open = true;
  return *this;
}
// Calls for the same batch add up, and the sum applies before its first item wherever the calls
// stand: advance 5 ms, a key, advance 5 ms delivers the key 10 ms later.
Controller& Controller::advance(Clock::duration d) {
  std::lock_guard lock(state_->mutex);
  state_->current().advance += d;
  return *this;
}
// Sends the event as given and leaves the WindowState alone: a Resized sent this way does not
// alter inner_size, whereas resize does both.
Controller& Controller::window_event(WindowId id, WindowEvent e) {
  std::lock_guard lock(state_->mutex);
  state_->current().items.push_back({Item::Window, id, {}, std::move(e), std::nullopt, {}});
  return *this;
}
Controller& Controller::device_event(DeviceId id, DeviceEvent e) {
  std::lock_guard lock(state_->mutex);
  state_->current().items.push_back({Item::Device, {}, id, std::nullopt, std::move(e), {}});
  return *this;
}
Controller& Controller::suspend() {
  std::lock_guard lock(state_->mutex);
  state_->current().items.push_back({Item::Suspend, {}, {}, {}, {}, {}});
  return *this;
}
Controller& Controller::resume() {
  std::lock_guard lock(state_->mutex);
  state_->current().items.push_back({Item::Resume, {}, {}, {}, {}, {}});
  return *this;
}
Controller& Controller::memory_warning() {
  std::lock_guard lock(state_->mutex);
  state_->current().items.push_back({Item::Memory, {}, {}, {}, {}, {}});
  return *this;
}
// Changes this window only. To move the focus between windows, script the loss for the one and the
// gain for the other.
Controller& Controller::focus(WindowId id, bool focused) {
  return changing_event(id, window_event::Focused{focused},
                        [focused](WindowState& w, WindowEvent&) { w.focused = focused; });
}
Controller& Controller::close_request(WindowId id) { return window_event(id, window_event::CloseRequested{}); }
// The new size is recorded when the event is delivered; until that pump, window(id) still shows
// the old one.
Controller& Controller::resize(WindowId id, std::uint32_t width, std::uint32_t height) {
  return changing_event(id, window_event::Resized{{width, height}}, [width, height](WindowState& w, WindowEvent&) {
    w.inner_size = {width, height};
  });
}
Controller& Controller::scale_factor(WindowId id, double factor) {
  return changing_event(id, window_event::ScaleFactorChanged{factor, {}}, [factor](WindowState& w, WindowEvent& e) {
    // The OS proposes the size that keeps the logical size.
    const double ratio = factor / w.scale_factor;
    // The products are physical pixels already, so to_physical(1.0) only turns them into whole
    // numbers. Going from 1.0 to 1.5, 1280x720 gives 1920x1080. This is a proposal: inner_size
    // itself is not changed.
    std::get<window_event::ScaleFactorChanged>(e).suggested_size =
        Size::logical(w.inner_size.width * ratio, w.inner_size.height * ratio).to_physical(1.0);
    // Comes after the ratio is taken from the old factor. As both happen at delivery, several
    // scripted changes each start from the one before.
    w.scale_factor = factor;
  });
}
// Queues an event with a change for pump to apply. The change is called later with the mutex held,
// so it must capture by value and must not call the Controller or a window.
Controller& Controller::changing_event(WindowId id, WindowEvent e,
                                       std::function<void(WindowState&, WindowEvent&)> change) {
  std::lock_guard lock(state_->mutex);
  state_->current().items.push_back({Item::Window, id, {}, std::move(e), std::nullopt, std::move(change)});
  return *this;
}
// Sends the key event alone; a script that needs a change of modifiers adds that event itself.
Controller& Controller::key(WindowId id, KeyEvent event, bool synthetic) {
  return window_event(id, window_event::KeyboardInput{DeviceId{0}, std::move(event), synthetic});
}
// Sets the number left rather than adding to it, so it can be called again between runs of the
// loop.
void Controller::set_idle_pumps(int n) {
  std::lock_guard lock(state_->mutex);
  state_->idle_pumps = n;
}
void Controller::set_monitors(std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(state_->mutex);
  state_->monitors = std::move(monitors);
  state_->primary = primary;
}
void Controller::set_scale_factor_for_new_windows(double factor) {
  std::lock_guard lock(state_->mutex);
  state_->new_window_scale = factor;
}
// Replaces the earlier list, so an empty one lets all modes through again.
void Controller::refuse_cursor_grabs(std::vector<CursorGrabMode> modes) {
  std::lock_guard lock(state_->mutex);
  state_->refused_grabs = std::move(modes);
}
void Controller::refuse_drags(Error drag, Error drag_resize) {
  std::lock_guard lock(state_->mutex);
  state_->drag_error = std::move(drag);
  state_->drag_resize_error = std::move(drag_resize);
}
void Controller::fail_next_window(Error error) {
  std::lock_guard lock(state_->mutex);
  state_->next_window_error = std::move(error);
}
std::vector<WindowId> Controller::windows() const {
  std::lock_guard lock(state_->mutex);
  return state_->order;
}
// Returns a copy taken at this moment, which later calls do not update. A destroyed window still
// gives its record; an id never created gives nothing.
std::optional<WindowState> Controller::window(WindowId id) const {
  std::lock_guard lock(state_->mutex);
  if (auto* w = state_->find(id)) return *w;
  return std::nullopt;
}
Instant Controller::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->clock;
}
int Controller::pump_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->pumps;
}
int Controller::wake_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->wakes;
}
std::size_t Controller::custom_cursors_made() const {
  std::lock_guard lock(state_->mutex);
  return state_->custom_cursors;
}

// Both halves share the state, so the controller can still be read after the back end is gone.
FakeBackend create() {
  auto state = std::make_shared<Controller::State>();
  return FakeBackend{std::make_unique<Fake>(state), Controller(state)};
}

}  // namespace shell::fake
