#pragma once
// The interface an OS back end implements; the event loop drives it. The SDL back end is
// the real one, the fake back end scripts events for tests.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "shell/cursor.hpp"
#include "shell/error.hpp"
#include "shell/event.hpp"
#include "shell/monitor.hpp"
#include "shell/window.hpp"

namespace shell {

// Receives what the OS reported, in OS order.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void window_event(WindowId id, WindowEvent event) = 0;
  virtual void device_event(DeviceId id, DeviceEvent event) = 0;
  virtual void suspended() = 0;
  virtual void resumed() = 0;
  virtual void memory_warning() = 0;
};

enum class PumpMode : std::uint8_t { Poll, Wait, WaitUntil };
enum class PumpResult : std::uint8_t {
  Events,   // something was delivered, or the wait was cut short
  Timeout,  // the deadline passed with nothing to report
  Stop,     // nothing more to give (scripted runs): one last pass, then the loop ends
  Lost,     // the connection to the display is gone: the loop ends with an error
};

namespace detail {

// State the loop shares with its windows and proxies, which may live on other threads.
struct LoopShared {
  std::mutex mutex;
  std::set<WindowId> redraws;  // windows that asked for a redraw
  std::thread::id loop_thread = std::this_thread::get_id();
  std::function<void()> wake;  // cleared when the loop goes away
  bool closed = false;

  void request_redraw(WindowId id);
  // Wakes the loop if it still exists; false once it is gone.
  bool wake_loop();
  std::set<WindowId> take_redraws();
};

}  // namespace detail

class Backend {
 public:
  virtual ~Backend() = default;

  virtual Instant now() = 0;
  // Delivers pending OS events to the sink. Waits first, by the mode, unless
  // `pending_work` (redraws or user events are waiting): then it only polls.
  virtual PumpResult pump(Sink& sink, PumpMode mode, Instant deadline, bool pending_work) = 0;
  // Makes a waiting pump return. Any thread.
  virtual void wake() = 0;

  virtual Result<std::unique_ptr<Window>> create_window(const WindowAttributes& attributes,
                                                        std::shared_ptr<detail::LoopShared> shared) = 0;
  virtual std::vector<MonitorHandle> available_monitors() = 0;
  virtual std::optional<MonitorHandle> primary_monitor() = 0;
  virtual Result<CustomCursor> create_custom_cursor(const CustomCursorSource& source) = 0;
  virtual Result<RawDisplayHandle> raw_display_handle() = 0;
  virtual std::optional<Theme> system_theme() = 0;
};

// The SDL back end. Stops the program when called off the process's main thread; a second
// call in one process fails with RecreationAttempt.
Result<std::unique_ptr<Backend>> create_sdl_backend();

}  // namespace shell
