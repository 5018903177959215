#pragma once
// The event-loop runner's record and its about-to-wait pass: whether this pass updates the
// application, how the loop waits next, redraw requests and the exit check. The pass reaches
// the world, the OS windows and the loop only through RunnerHost, so it runs the same over
// the SDL2 shell and over a scripted one.
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvel_shell/settings.hpp"
#include "quorvel_utils/duration.hpp"
#include "quorvel_window/event.hpp"

namespace quorvel_shell::state {

using quorvel_window::event::AppLifecycle;
using quorvel_window::event::WindowEvent;

enum class ControlFlow : std::uint8_t { Poll, Wait, WaitUntil };

// What one pass reads of the world.
struct WorldView {
  ShellSettings settings;
  bool any_window_focused = false;    // some Window has `focused`
  bool any_window_visible = false;    // some Window has `visible`
  bool redraw_event_pending = false;  // the RequestRedraw queue holds an event
};

class RunnerHost {
 public:
  virtual ~RunnerHost() = default;
  // Monitor and window-creation passes, run on every pass before the decision.
  virtual void create_monitors_and_windows() = 0;
  virtual WorldView view() = 0;
  // Sends the buffered events into the world's queues and empties the buffer.
  virtual void forward_buffered_events(std::vector<WindowEvent>& events) = 0;
  virtual bool plugins_cleaned() = 0;
  virtual void update_app() = 0;
  virtual void apply_pending_cursors() = 0;
  virtual bool any_os_window_visible() = 0;
  virtual void set_control_flow(ControlFlow flow, std::optional<quorvel_utils::Instant> deadline) = 0;
  virtual void request_redraws() = 0;
  virtual quorvel_utils::Instant now() = 0;
  // The exit code the application asked for, if any.
  virtual std::optional<std::uint8_t> should_exit() = 0;
  virtual void exit_loop() = 0;
};

constexpr bool allows_updates(AppLifecycle s) {
  return s == AppLifecycle::Running || s == AppLifecycle::WillSuspend || s == AppLifecycle::WillResume;
}

struct EventFlags {
  bool window_event_received = false;
  bool device_event_received = false;
  bool user_event_received = false;
  bool wait_elapsed = false;
};

// The decision of one pass, before the forced start-up updates and lifecycle steps.
bool should_update(const UpdateMode& mode, const EventFlags& flags, AppLifecycle lifecycle);

class ShellAppRunnerState {
 public:
  std::optional<std::uint8_t> app_exit;
  UpdateMode update_mode = UpdateMode::continuous();
  EventFlags flags;
  bool redraw_requested = false;
  bool ran_update_since_last_redraw = false;
  AppLifecycle lifecycle = AppLifecycle::Idle;
  AppLifecycle previous_lifecycle = AppLifecycle::Idle;
  std::uint32_t startup_forced_updates = 5;
  std::vector<WindowEvent> window_events;

  void about_to_wait(RunnerHost& host);
  void run_app_update(RunnerHost& host);
};

}  // namespace quorvel_shell::state
