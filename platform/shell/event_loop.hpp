#pragma once
// The event loop: created once on the main thread, runs a handler until exit() is asked.
//
// Each iteration: new_events(cause), the OS's window and device events in their order (and
// suspended/resumed), the user events sent through proxies in send order, RedrawRequested
// for every window that asked since the last one, then about_to_wait. resumed() comes once
// right after the first new_events(Init); exiting() once after the last iteration.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/backend.hpp"

namespace shell {

struct ControlFlow {
  enum Kind : std::uint8_t { Poll, Wait, WaitUntil };
  Kind kind = Wait;
  Instant until{};  // WaitUntil

  static ControlFlow poll() { return {Poll, {}}; }
  static ControlFlow wait() { return {Wait, {}}; }
  static ControlFlow wait_until(Instant t) { return {WaitUntil, t}; }
  friend bool operator==(const ControlFlow&, const ControlFlow&) = default;
};

namespace detail {
class LoopCore;
}

// What the callbacks can do with the running loop.
class ActiveEventLoop {
 public:
  Result<std::unique_ptr<Window>> create_window(const WindowAttributes& attributes);
  std::vector<MonitorHandle> available_monitors();
  std::optional<MonitorHandle> primary_monitor();
  Result<CustomCursor> create_custom_cursor(const CustomCursorSource& source);
  Result<RawDisplayHandle> raw_display_handle();
  std::optional<Theme> system_theme();

  void set_control_flow(ControlFlow flow);
  ControlFlow control_flow() const;
  // The loop ends after the current iteration.
  void exit();
  bool exiting() const;
  Instant now();

 private:
  friend class detail::LoopCore;
  explicit ActiveEventLoop(detail::LoopCore& core) : core_(core) {}
  detail::LoopCore& core_;
};

namespace detail {

// The handler as the untyped core sees it.
class CoreHandler {
 public:
  virtual ~CoreHandler() = default;
  virtual void new_events(ActiveEventLoop&, StartCause) = 0;
  virtual void resumed(ActiveEventLoop&) = 0;
  virtual void window_event(ActiveEventLoop&, WindowId, WindowEvent) = 0;
  virtual void device_event(ActiveEventLoop&, DeviceId, DeviceEvent) = 0;
  virtual void about_to_wait(ActiveEventLoop&) = 0;
  virtual void suspended(ActiveEventLoop&) = 0;
  virtual void exiting(ActiveEventLoop&) = 0;
  virtual void memory_warning(ActiveEventLoop&) = 0;
  virtual bool has_user_events() = 0;
  virtual void deliver_user_events(ActiveEventLoop&) = 0;
};

class LoopCore {
 public:
  explicit LoopCore(std::unique_ptr<Backend> backend);
  ~LoopCore();
  Result<void> run(CoreHandler& handler);
  const std::shared_ptr<LoopShared>& shared() const { return shared_; }

 private:
  friend class shell::ActiveEventLoop;
  std::unique_ptr<Backend> backend_;
  std::shared_ptr<LoopShared> shared_;
  ControlFlow control_flow_;
  bool exit_requested_ = false;
  bool running_ = false;
};

template <class T>
struct UserQueue {
  std::mutex mutex;
  std::deque<T> items;
};

}  // namespace detail

template <class T>
class ApplicationHandler {
 public:
  virtual ~ApplicationHandler() = default;
  virtual void new_events(ActiveEventLoop&, StartCause) {}
  virtual void resumed(ActiveEventLoop&) = 0;
  virtual void user_event(ActiveEventLoop&, T) {}
  virtual void window_event(ActiveEventLoop&, WindowId, WindowEvent) = 0;
  virtual void device_event(ActiveEventLoop&, DeviceId, DeviceEvent) {}
  virtual void about_to_wait(ActiveEventLoop&) {}
  virtual void suspended(ActiveEventLoop&) {}
  virtual void exiting(ActiveEventLoop&) {}
  virtual void memory_warning(ActiveEventLoop&) {}
};

// Sends user events into the loop from any thread; they arrive in send order.
template <class T>
class EventLoopProxy {
 public:
  // Fails with EventLoopClosed once the loop is gone; the value is dropped then.
  Result<void> send_event(T value) const {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed) return Err(Error{Error::EventLoopClosed, {}});
      std::lock_guard qlock(queue_->mutex);
      queue_->items.push_back(std::move(value));
    }
    shared_->wake_loop();
    return {};
  }

 private:
  template <class>
  friend class EventLoop;
  EventLoopProxy(std::shared_ptr<detail::LoopShared> shared, std::shared_ptr<detail::UserQueue<T>> queue)
      : shared_(std::move(shared)), queue_(std::move(queue)) {}
  std::shared_ptr<detail::LoopShared> shared_;
  std::shared_ptr<detail::UserQueue<T>> queue_;
};

template <class T>
class EventLoop {
 public:
  // The real loop over SDL.
  static Result<EventLoop> create() {
    auto backend = create_sdl_backend();
    if (!backend) return Err(std::move(backend).error());
    return EventLoop(std::move(*backend));
  }
  // A loop over any back end, such as the scripted fake.
  static EventLoop with_backend(std::unique_ptr<Backend> backend) { return EventLoop(std::move(backend)); }

  EventLoopProxy<T> create_proxy() const { return EventLoopProxy<T>(core_->shared(), queue_); }

  // Blocks until the handler asks to exit.
  Result<void> run_app(ApplicationHandler<T>& handler) {
    Adapter adapter(handler, *queue_);
    return core_->run(adapter);
  }

 private:
  explicit EventLoop(std::unique_ptr<Backend> backend)
      : core_(std::make_unique<detail::LoopCore>(std::move(backend))),
        queue_(std::make_shared<detail::UserQueue<T>>()) {}

  class Adapter final : public detail::CoreHandler {
   public:
    Adapter(ApplicationHandler<T>& h, detail::UserQueue<T>& q) : h_(h), q_(q) {}
    void new_events(ActiveEventLoop& l, StartCause c) override { h_.new_events(l, c); }
    void resumed(ActiveEventLoop& l) override { h_.resumed(l); }
    void window_event(ActiveEventLoop& l, WindowId id, WindowEvent e) override { h_.window_event(l, id, std::move(e)); }
    void device_event(ActiveEventLoop& l, DeviceId id, DeviceEvent e) override { h_.device_event(l, id, std::move(e)); }
    void about_to_wait(ActiveEventLoop& l) override { h_.about_to_wait(l); }
    void suspended(ActiveEventLoop& l) override { h_.suspended(l); }
    void exiting(ActiveEventLoop& l) override { h_.exiting(l); }
    void memory_warning(ActiveEventLoop& l) override { h_.memory_warning(l); }
    bool has_user_events() override {
      std::lock_guard lock(q_.mutex);
      return !q_.items.empty();
    }
    void deliver_user_events(ActiveEventLoop& l) override {
      // Those sent while this batch is handled come with the next iteration.
      std::deque<T> batch;
      {
        std::lock_guard lock(q_.mutex);
        batch.swap(q_.items);
      }
      for (T& v : batch) h_.user_event(l, std::move(v));
    }

   private:
    ApplicationHandler<T>& h_;
    detail::UserQueue<T>& q_;
  };

  std::unique_ptr<detail::LoopCore> core_;
  std::shared_ptr<detail::UserQueue<T>> queue_;
};

}  // namespace shell
