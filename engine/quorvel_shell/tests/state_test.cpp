/*
 * Tests when the runner updates the app, asks for redraws and tells the loop how to wait. A table
 * covers the pure decision in should_update; the other tests push a ShellAppRunnerState through
 * about_to_wait against a fake host with a hand-set clock. Each one prepares the state's flags and
 * the host's world view, runs one or more passes, then reads the calls the host recorded. A new
 * state forces its first updates, so tests of the later behaviour set startup_forced_updates to
 * zero beforehand.
 */
#include <gtest/gtest.h>

#include "quorvel_shell/state.hpp"

using namespace quorvel_shell;
using namespace quorvel_shell::state;
using quorvel_utils::Duration;
using quorvel_utils::Instant;

namespace {

// The first of the three flags governs device events, as the table shows: the default unfocused
// mode has it false and ignores them, while this mode wakes for them.
const UpdateMode kReactiveAll{UpdateMode::Reactive{Duration(1, 0), true, true, true}};
// Neither window nor user events cause an update in this mode; the end of the one-second wait
// does.
const UpdateMode kReactiveNone = UpdateMode::reactive_low_power(Duration(1, 0));

TEST(ShouldUpdate, DecisionTable) {
  struct Case {
    UpdateMode mode;
    EventFlags flags;
    AppLifecycle lifecycle;
    bool want;
  };
  // Each value sets a single flag, so a row ties its result to one cause.
  const EventFlags none{}, window{true, false, false, false}, device{false, true, false, false},
      user{false, false, true, false}, elapsed{false, false, false, true};
  const UpdateMode defaults_unfocused = ShellSettings{}.unfocused_mode;
  // Even continuous mode needs some flag to be set. The lifecycle is a gate on top: Idle and
  // Suspended refuse, while WillSuspend and WillResume still let an update through.
  const Case cases[] = {
      {UpdateMode::continuous(), none, AppLifecycle::Running, false},
      {UpdateMode::continuous(), window, AppLifecycle::Running, true},
      {UpdateMode::continuous(), device, AppLifecycle::Running, true},
      {UpdateMode::continuous(), user, AppLifecycle::Running, true},
      {UpdateMode::continuous(), elapsed, AppLifecycle::Running, true},
      {defaults_unfocused, device, AppLifecycle::Running, false},  // device events only wake the loop
      {defaults_unfocused, window, AppLifecycle::Running, true},
      {defaults_unfocused, user, AppLifecycle::Running, true},
      {kReactiveAll, device, AppLifecycle::Running, true},
      {kReactiveNone, window, AppLifecycle::Running, false},
      {kReactiveNone, user, AppLifecycle::Running, false},
      {kReactiveNone, elapsed, AppLifecycle::Running, true},
      {UpdateMode::continuous(), elapsed, AppLifecycle::Idle, false},
      {UpdateMode::continuous(), elapsed, AppLifecycle::Suspended, false},
      {UpdateMode::continuous(), elapsed, AppLifecycle::WillSuspend, true},
      {UpdateMode::continuous(), elapsed, AppLifecycle::WillResume, true},
  };
  int i = 0;
  for (const Case& c : cases) EXPECT_EQ(should_update(c.mode, c.flags, c.lifecycle), c.want) << "case " << i++;
}

TEST(ShellSettings, Defaults) {
  ShellSettings s;
  EXPECT_EQ(s.focused_mode, UpdateMode::continuous());
  // 16'666'667 ns is one sixtieth of a second, rounded to a whole nanosecond.
  EXPECT_EQ(s.unfocused_mode, (UpdateMode{UpdateMode::Reactive{Duration(0, 16'666'667), false, true, true}}));
  // Modes that differ in one flag are different modes.
  EXPECT_FALSE(kReactiveAll == (UpdateMode{UpdateMode::Reactive{Duration(1, 0), false, true, true}}));
}

// Records what the pass asked of the world, the windows and the loop.
struct FakeHost : RunnerHost {
  // Handed out by view(); tests change it between passes to move focus, visibility or settings.
  WorldView world;
  // Separate from any_window_visible in the world view: this one answers for the OS windows, and a
  // test of redraw pacing has to set both.
  bool os_window_visible = false;
  bool cleaned = true;
  int updates = 0;
  int redraw_requests = 0;
  int creation_passes = 0;
  // Grows over all passes of a test, so a check on it also catches events sent twice.
  std::vector<WindowEvent> forwarded;
  // Empty until a pass sets the control flow. Resetting it before a pass shows whether that pass
  // left the loop's wait alone.
  std::optional<ControlFlow> flow;
  std::optional<Instant> deadline;
  // Stands still unless a test assigns it, which makes deadlines exact.
  Instant clock = Instant::from_raw(1000, 0);
  std::optional<std::uint8_t> exit_code;
  bool exited = false;

  void create_monitors_and_windows() override { ++creation_passes; }
  WorldView view() override { return world; }
  void forward_buffered_events(std::vector<WindowEvent>& events) override {
    forwarded.insert(forwarded.end(), events.begin(), events.end());
    // The vector is the runner's own buffer, so clearing it here is what empties
    // state.window_events.
    events.clear();
  }
  bool plugins_cleaned() override { return cleaned; }
  void update_app() override { ++updates; }
  void apply_pending_cursors() override {}
  bool any_os_window_visible() override { return os_window_visible; }
  void set_control_flow(ControlFlow f, std::optional<Instant> d) override {
    flow = f;
    deadline = d;
  }
  void request_redraws() override { ++redraw_requests; }
  Instant now() override { return clock; }
  std::optional<std::uint8_t> should_exit() override { return exit_code; }
  void exit_loop() override { exited = true; }
};

struct Runner : ::testing::Test {
  FakeHost host;
  ShellAppRunnerState state;
  void pass(int n = 1) {
    for (int i = 0; i < n; ++i) state.about_to_wait(host);
  }
  // Picks the lifecycle events out of everything forwarded, in the order sent.
  std::vector<AppLifecycle> announced() {
    std::vector<AppLifecycle> out;
    for (auto& e : host.forwarded)
      if (auto* l = std::get_if<AppLifecycle>(&e.value)) out.push_back(*l);
    return out;
  }
};

TEST_F(Runner, FirstFivePassesAlwaysUpdate) {
  pass(7);
  // The forced updates run although the lifecycle is Idle, for which should_update refuses; passes
  // six and seven fall back to that refusal.
  EXPECT_EQ(host.updates, 5);
  EXPECT_EQ(host.creation_passes, 7);  // windows are created on every pass
  EXPECT_EQ(state.lifecycle, AppLifecycle::Idle);
  EXPECT_EQ(host.flow, ControlFlow::WaitUntil);  // no focused window: the reactive default
  host.world.any_window_focused = true;
  pass();
  EXPECT_EQ(host.flow, ControlFlow::Poll);  // continuous without a visible OS window
}

TEST_F(Runner, EventsAreForwardedBeforeUpdatesButTheAppWaitsForCleanUp) {
  host.cleaned = false;
  state.window_events.push_back(WindowEvent{quorvel_window::event::CursorEntered{}});
  pass();
  // A new state would force an update on this pass, yet unfinished plugin clean-up holds even that
  // one back.
  EXPECT_EQ(host.updates, 0);
  EXPECT_EQ(host.forwarded.size(), 1u);
  EXPECT_TRUE(state.window_events.empty());
}

TEST_F(Runner, ResumeAnnouncesRunningOnceAndRequestsRedraws) {
  // With no forced updates left, the single update below comes from the resumption itself.
  state.startup_forced_updates = 0;
  state.lifecycle = AppLifecycle::WillResume;
  pass();
  EXPECT_EQ(state.lifecycle, AppLifecycle::Running);
  EXPECT_EQ(host.updates, 1);
  EXPECT_EQ(host.redraw_requests, 1);
  pass();
  EXPECT_EQ(announced(), std::vector<AppLifecycle>{AppLifecycle::Running});
}

TEST_F(Runner, SuspensionRunsOneLastUpdateAndHoldsRedraws) {
  state.startup_forced_updates = 0;
  state.lifecycle = state.previous_lifecycle = AppLifecycle::Running;
  // Just the current value moves on; previous_lifecycle stays at Running, so the pass sees a
  // transition.
  state.lifecycle = AppLifecycle::WillSuspend;
  pass();
  EXPECT_EQ(host.updates, 1);
  EXPECT_EQ(announced(), std::vector<AppLifecycle>{AppLifecycle::Suspended});
  host.world.redraw_event_pending = true;
  // Would bring an update in Running; in Suspended the count has to stay at one.
  state.flags.window_event_received = true;
  pass();
  EXPECT_EQ(host.updates, 1);
  EXPECT_EQ(host.redraw_requests, 0);
  EXPECT_TRUE(state.redraw_requested);  // kept for the resumption
}

TEST_F(Runner, VisibleWindowPacesUpdatesByRedrawNotifications) {
  state.startup_forced_updates = 0;
  state.lifecycle = state.previous_lifecycle = AppLifecycle::Running;
  host.world.any_window_focused = host.world.any_window_visible = true;
  host.os_window_visible = true;
  // Set again before each pass, so the update missing from the second pass can't be put down to a
  // lack of events.
  state.flags.window_event_received = true;
  pass();
  EXPECT_EQ(host.updates, 1);
  // The focused mode is continuous, but with a visible OS window the loop waits instead of
  // polling: redraw notifications set the pace.
  EXPECT_EQ(host.flow, ControlFlow::Wait);
  state.flags.window_event_received = true;
  pass();
  EXPECT_EQ(host.updates, 1);  // no redraw notification yet
  state.flags.window_event_received = true;
  state.ran_update_since_last_redraw = false;  // what the redraw notification does
  pass();
  EXPECT_EQ(host.updates, 2);
}

TEST_F(Runner, ReactiveDeadlineIsKeptWhenAWaitIsCutShort) {
  state.startup_forced_updates = 0;
  state.lifecycle = state.previous_lifecycle = AppLifecycle::Running;
  host.world.settings.unfocused_mode = kReactiveNone;
  pass();  // focus lost: a mode change, so a fresh deadline
  EXPECT_EQ(host.flow, ControlFlow::WaitUntil);
  // The clock reads 1000 s and the mode waits 1 s.
  EXPECT_EQ(host.deadline, Instant::from_raw(1001, 0));
  EXPECT_EQ(host.redraw_requests, 1);
  host.clock = Instant::from_raw(1000, 500'000'000);
  host.flow.reset();
  state.flags.wait_elapsed = false;  // woken by an event before the deadline
  state.flags.window_event_received = true;
  pass();
  EXPECT_EQ(host.updates, 0);
  // No new control flow was set, so the deadline of 1001 s stands. Restarting the wait on every
  // event would let a stream of them postpone the update without end.
  EXPECT_FALSE(host.flow);
  state.flags.wait_elapsed = true;
  pass();
  EXPECT_EQ(host.updates, 1);
  // The next wait counts from the current clock, not from the old deadline: 1000.5 s + 1 s =
  // 1001.5 s.
  EXPECT_EQ(host.deadline, Instant::from_raw(1001, 500'000'000));
}

TEST_F(Runner, ExitIsHonouredAtTheEndOfThePass) {
  host.exit_code = 0;
  pass();
  // Zero is a real exit code here; the absence of a request is the empty optional.
  EXPECT_EQ(state.app_exit, std::optional<std::uint8_t>(0));
  EXPECT_TRUE(host.exited);
}

}  // namespace
