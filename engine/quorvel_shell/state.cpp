/*
 * Decides once per event-loop pass whether the application updates, how the loop then waits and
 * whether windows must redraw. The pass weighs event flags, lifecycle and update mode, and runs at
 * most one update. State carries over between passes: the window, device and user flags gather
 * until an update clears them, and while some window is visible an update that has run holds the
 * next one back until a redraw is reported.
 */
#include "quorvel_shell/state.hpp"

namespace quorvel_shell::state {

bool should_update(const UpdateMode& mode, const EventFlags& f, AppLifecycle lifecycle) {
  bool update;
  if (const auto* r = std::get_if<UpdateMode::Reactive>(&mode.value)) {
    update = f.wait_elapsed || (r->react_to_device_events && f.device_event_received) ||
             (r->react_to_user_events && f.user_event_received) ||
             (r->react_to_window_events && f.window_event_received);
  } else {
    update = f.wait_elapsed || f.user_event_received || f.window_event_received || f.device_event_received;
  }
  // The lifecycle has the last word here: while Idle or Suspended, no event or elapsed wait leads
  // to an update.
  return update && allows_updates(lifecycle);
}

namespace {
const UpdateMode& mode_of(const WorldView& v) {
  return v.any_window_focused ? v.settings.focused_mode : v.settings.unfocused_mode;
}
}  // namespace

void ShellAppRunnerState::about_to_wait(RunnerHost& host) {
  host.create_monitors_and_windows();
  WorldView view = host.view();
  if (view.redraw_event_pending) redraw_requested = true;
  UpdateMode mode = mode_of(view);

  bool update = should_update(mode, flags, lifecycle);
  if (startup_forced_updates > 0) {
    --startup_forced_updates;
    update = true;
  }
  if (lifecycle == AppLifecycle::WillSuspend) {
    lifecycle = AppLifecycle::Suspended;
    // Lets the last update run in this very pass. No redraw is requested once Suspended, so
    // waiting for one would hold it back.
    ran_update_since_last_redraw = false;
    update = true;
  } else if (lifecycle == AppLifecycle::WillResume) {
    lifecycle = AppLifecycle::Running;
    redraw_requested = true;
    update = true;
  }
  if (lifecycle != previous_lifecycle) {
    previous_lifecycle = lifecycle;
    window_events.push_back(WindowEvent{lifecycle});
  }

  // Taken before the update, so the update's duration counts towards the wait: 16 ms with a 5 ms
  // update leaves 11 ms.
  quorvel_utils::Instant begin = host.now();
  if (update) {
    bool all_invisible = !view.any_window_visible;
    if (!ran_update_since_last_redraw || all_invisible) {
      run_app_update(host);
      ran_update_since_last_redraw = true;
    } else {
      // Wait for the OS's redraw notification of a window before the next update.
      redraw_requested = true;
    }
    mode = mode_of(host.view());
  }

  if (!(mode == update_mode)) {
    redraw_requested = true;
    // Marks the wait as over so that the new mode's deadline is set below, instead of the old one
    // running on.
    flags.wait_elapsed = true;
    update_mode = mode;
  }

  if (const auto* r = std::get_if<UpdateMode::Reactive>(&update_mode.value)) {
    std::optional<quorvel_utils::Instant> deadline = begin.checked_add(r->wait);
    // An overflowing deadline leaves the control flow alone; a wait cut short keeps its deadline.
    if (deadline && flags.wait_elapsed) host.set_control_flow(ControlFlow::WaitUntil, deadline);
  } else if (host.any_os_window_visible()) {
    host.set_control_flow(ControlFlow::Wait, std::nullopt);
    redraw_requested = true;
  } else {
    host.set_control_flow(ControlFlow::Poll, std::nullopt);
  }

  if (redraw_requested && lifecycle != AppLifecycle::Suspended) {
    host.request_redraws();
    redraw_requested = false;
  }

  if (auto code = host.should_exit()) {
    app_exit = code;
    host.exit_loop();
  }
}

void ShellAppRunnerState::run_app_update(RunnerHost& host) {
  flags.window_event_received = false;
  flags.device_event_received = false;
  flags.user_event_received = false;
  host.forward_buffered_events(window_events);
  if (host.plugins_cleaned()) host.update_app();
  // Comes after the update, so a cursor request made during it is applied in the same pass.
  host.apply_pending_cursors();
}

}  // namespace quorvel_shell::state
