/*
 * Runs the event loop over a Backend and hands its reports to a handler in a fixed order. Each
 * pass pumps the back end into a buffer, works out why the wait ended, then delivers the buffered
 * events, user events and redraws. Windows and proxies reach the loop from outside through
 * LoopShared, whose mutex guards the redraw set, the wake function and the closed flag.
 * ActiveEventLoop is the handler's way back in, and its exit and control flow settings are read at
 * the next pass.
 */
#include "shell/event_loop.hpp"

namespace shell {

namespace detail {

// The set folds repeated requests for one window into one. No wake is needed on the loop's own
// thread, because run checks the set before it pumps.
void LoopShared::request_redraw(WindowId id) {
  bool wake_needed = false;
  {
    std::lock_guard lock(mutex);
    redraws.insert(id);
    wake_needed = std::this_thread::get_id() != loop_thread;
  }
  // Called after the scope above has released the mutex, since wake_loop takes it again.
  if (wake_needed) wake_loop();
}

// Holds the mutex during the wake call, so the destructor cannot let the back end go in the middle
// of it. Returns false once the loop is closed.
bool LoopShared::wake_loop() {
  std::lock_guard lock(mutex);
  if (closed || !wake) return false;
  wake();
  return true;
}

std::set<WindowId> LoopShared::take_redraws() {
  std::lock_guard lock(mutex);
  // Leaves an empty set behind, so requests made while this batch is delivered wait for the next
  // pass.
  return std::exchange(redraws, {});
}

namespace {

// Collects one pump's reports so new_events can come first.
class Collector final : public Sink {
 public:
  // kind says which optional is filled; run dereferences it on that basis without a check.
  struct Item {
    enum Kind : std::uint8_t { Window, Device, Suspended, Resumed, MemoryWarning } kind;
    WindowId window_id{};
    DeviceId device_id{};
    std::optional<WindowEvent> window_event;
    std::optional<DeviceEvent> device_event;
  };
  std::vector<Item> items;

  void window_event(WindowId id, WindowEvent e) override {
    items.push_back({Item::Window, id, {}, std::move(e), std::nullopt});
  }
  void device_event(DeviceId id, DeviceEvent e) override {
    items.push_back({Item::Device, {}, id, std::nullopt, std::move(e)});
  }
  void suspended() override { items.push_back({Item::Suspended, {}, {}, {}, {}}); }
  void resumed() override { items.push_back({Item::Resumed, {}, {}, {}, {}}); }
  void memory_warning() override { items.push_back({Item::MemoryWarning, {}, {}, {}, {}}); }
};

}  // namespace

LoopCore::LoopCore(std::unique_ptr<Backend> backend)
    : backend_(std::move(backend)), shared_(std::make_shared<LoopShared>()) {
  Backend* b = backend_.get();
  // Captures the back end's address, which stays valid only until LoopCore is destroyed; the
  // destructor clears the function first.
  shared_->wake = [b] { b->wake(); };
}

// Runs before the members are destroyed. Windows and proxies may keep LoopShared alive longer, and
// from here on they find it closed.
LoopCore::~LoopCore() {
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  shared_->wake = nullptr;
}

Result<void> LoopCore::run(CoreHandler& handler) {
  if (running_) return Err(Error::not_supported("the event loop is already running"));
  running_ = true;
  // Reset so that an earlier run's exit or control flow does not carry over.
  exit_requested_ = false;
  control_flow_ = ControlFlow{};
  {
    std::lock_guard lock(shared_->mutex);
    // Written under the lock because request_redraw reads it from other threads.
    shared_->loop_thread = std::this_thread::get_id();
  }
  ActiveEventLoop active(*this);

  handler.new_events(active, StartCause{StartCause::Init, backend_->now(), std::nullopt});
  handler.resumed(active);
  // Startup has no pump. If exit is asked for during it, this call still happens, the loop below
  // is skipped and exiting follows.
  handler.about_to_wait(active);

  bool stop = false;
  while (!exit_requested_ && !stop) {
    // Copied so that the pump mode and the reported cause come from the same setting.
    const ControlFlow flow = control_flow_;
    // Tells the pump that work is already queued. A redraw asked for on this thread sends no wake,
    // so this flag is what announces it.
    bool pending_work = handler.has_user_events();
    {
      std::lock_guard lock(shared_->mutex);
      pending_work = pending_work || !shared_->redraws.empty();
    }
    const PumpMode mode = flow.kind == ControlFlow::Poll   ? PumpMode::Poll
                          : flow.kind == ControlFlow::Wait ? PumpMode::Wait
                                                           : PumpMode::WaitUntil;
    const Instant start = backend_->now();
    Collector collector;
    const PumpResult result = backend_->pump(collector, mode, flow.until, pending_work);
    // Events collected in this pump are dropped, but the handler still gets exiting.
    if (result == PumpResult::Lost) {
      handler.exiting(active);
      running_ = false;
      return Err(Error::os("the connection to the display was lost"));
    }
    // Stop ends the loop only after this pass has been delivered in full.
    stop = result == PumpResult::Stop;

    StartCause cause{StartCause::WaitCancelled, start, std::nullopt};
    if (flow.kind == ControlFlow::Poll) {
      cause.kind = StartCause::Poll;
    } else if (flow.kind == ControlFlow::WaitUntil) {
      cause.requested_resume = flow.until;
      if (result == PumpResult::Timeout) cause.kind = StartCause::ResumeTimeReached;
    }
    handler.new_events(active, cause);

    for (auto& item : collector.items) {
      switch (item.kind) {
        case Collector::Item::Window:
          handler.window_event(active, item.window_id, std::move(*item.window_event));
          break;
        case Collector::Item::Device:
          handler.device_event(active, item.device_id, std::move(*item.device_event));
          break;
        case Collector::Item::Suspended: handler.suspended(active); break;
        case Collector::Item::Resumed: handler.resumed(active); break;
        case Collector::Item::MemoryWarning: handler.memory_warning(active); break;
      }
    }
    // Precedes the redraws, so a redraw requested by a user event is served in the same pass.
    handler.deliver_user_events(active);
    for (WindowId id : shared_->take_redraws()) handler.window_event(active, id, window_event::RedrawRequested{});
    handler.about_to_wait(active);
  }
  handler.exiting(active);
  running_ = false;
  return {};
}

}  // namespace detail

Result<std::unique_ptr<Window>> ActiveEventLoop::create_window(const WindowAttributes& attributes) {
  // The window shares LoopShared, so it can request redraws and may outlive the loop.
  return core_.backend_->create_window(attributes, core_.shared_);
}
std::vector<MonitorHandle> ActiveEventLoop::available_monitors() { return core_.backend_->available_monitors(); }
std::optional<MonitorHandle> ActiveEventLoop::primary_monitor() { return core_.backend_->primary_monitor(); }
Result<CustomCursor> ActiveEventLoop::create_custom_cursor(const CustomCursorSource& source) {
  return core_.backend_->create_custom_cursor(source);
}
Result<RawDisplayHandle> ActiveEventLoop::raw_display_handle() { return core_.backend_->raw_display_handle(); }
std::optional<Theme> ActiveEventLoop::system_theme() { return core_.backend_->system_theme(); }
void ActiveEventLoop::set_control_flow(ControlFlow flow) { core_.control_flow_ = flow; }
ControlFlow ActiveEventLoop::control_flow() const { return core_.control_flow_; }
// Only sets the flag; the rest of the current pass is still delivered.
void ActiveEventLoop::exit() { core_.exit_requested_ = true; }
bool ActiveEventLoop::exiting() const { return core_.exit_requested_; }
Instant ActiveEventLoop::now() { return core_.backend_->now(); }

Window::Window(WindowId id, std::shared_ptr<detail::LoopShared> shared) : id_(id), shared_(std::move(shared)) {}

Window::~Window() {
  // A window gone before its redraw was delivered gets no RedrawRequested.
  std::lock_guard lock(shared_->mutex);
  // Does nothing if no redraw was pending.
  shared_->redraws.erase(id_);
}

void Window::request_redraw() { shared_->request_redraw(id_); }

}  // namespace shell
