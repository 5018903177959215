/*
 * Runs the event loop against a scripted fake backend, so callback order, wake causes and window
 * state can be checked without a display. A test first queues batches and idle pumps on the
 * controller, then calls `run_app`, which returns once the script is used up or a handler calls
 * `exit`. The handler under test writes its callbacks to a log, and its hooks act from inside
 * them, where windows can be created and the control flow set. Assertions mostly come after the
 * run, so windows and results they read are declared outside the hooks.
 */
#include "shell/event_loop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/fake_backend.hpp"

using namespace shell;

namespace {

struct Wake {
  int n = 0;
};

// Records every callback as a line; optional hooks steer the run.
class Recorder : public ApplicationHandler<Wake> {
 public:
  std::vector<std::string> log;
  std::function<void(ActiveEventLoop&)> on_resumed, on_about_to_wait;
  std::function<void(ActiveEventLoop&, WindowId, const WindowEvent&)> on_window_event;
  std::vector<StartCause> causes;
  std::vector<int> wakes;

  void new_events(ActiveEventLoop&, StartCause c) override {
    causes.push_back(c);
    // Indexed by the numeric value of `kind`, so the order here must match the enumerators of
    // StartCause. A new enumerator needs its name at the same position, or the lookup gives a
    // wrong name or reads past the array.
    static const char* names[] = {"ResumeTimeReached", "WaitCancelled", "Poll", "Init"};
    log.push_back(std::string("new_events ") + names[c.kind]);
  }
  void resumed(ActiveEventLoop& l) override {
    log.push_back("resumed");
    if (on_resumed) on_resumed(l);
  }
  void user_event(ActiveEventLoop&, Wake w) override {
    wakes.push_back(w.n);
    log.push_back("user_event " + std::to_string(w.n));
  }
  void window_event(ActiveEventLoop& l, WindowId id, WindowEvent e) override {
    // Logged before the hook runs, so the event is on record even when the hook ends the loop.
    log.push_back("window_event " + std::to_string(id.raw) + " " + debug_format(e));
    if (on_window_event) on_window_event(l, id, e);
  }
  void device_event(ActiveEventLoop&, DeviceId, DeviceEvent) override { log.push_back("device_event"); }
  void about_to_wait(ActiveEventLoop& l) override {
    log.push_back("about_to_wait");
    if (on_about_to_wait) on_about_to_wait(l);
  }
  void suspended(ActiveEventLoop&) override { log.push_back("suspended"); }
  void exiting(ActiveEventLoop&) override { log.push_back("exiting"); }
  void memory_warning(ActiveEventLoop&) override { log.push_back("memory_warning"); }
};

// Member order matters: `ctl` refers into `fake`, and `loop` takes the backend out of it, so
// `fake` must be built first. Destruction runs in reverse, so the loop goes before the controller.
// A copied or moved Fixture would keep a `ctl` that refers to the old object.
struct Fixture {
  fake::FakeBackend fake = fake::create();
  fake::Controller& ctl = fake.controller;
  EventLoop<Wake> loop = EventLoop<Wake>::with_backend(std::move(fake.backend));
};

}  // namespace

TEST(EventLoopTest, CallbackOrderWithinAnIteration) {
  Fixture f;
  f.ctl.batch()
      .focus(WindowId{7}, true)
      .device_event(DeviceId{1}, device_event::MouseMotion{1, 2})
      .close_request(WindowId{7})
      .suspend()
      .resume()
      .memory_warning();
  // Sent before the loop runs, yet delivered only in the second iteration: the Init pass carries
  // no events, and the script's events come ahead of the user events.
  auto proxy = f.loop.create_proxy();
  ASSERT_TRUE(proxy.send_event(Wake{1}).is_ok());
  ASSERT_TRUE(proxy.send_event(Wake{2}).is_ok());
  Recorder r;
  ASSERT_TRUE(f.loop.run_app(r).is_ok());
  const std::vector<std::string> expected = {"new_events Init", "resumed", "about_to_wait", "new_events WaitCancelled",
                                             "window_event 7 Focused(true)", "device_event",
                                             "window_event 7 CloseRequested", "suspended", "resumed", "memory_warning",
                                             "user_event 1", "user_event 2", "about_to_wait",
                                             // the script is used up: one last empty pass, then the loop ends
                                             "new_events WaitCancelled", "about_to_wait", "exiting"};
  // Compares the whole log, so an extra or repeated callback fails as surely as a missing one.
  EXPECT_EQ(r.log, expected);
}

TEST(EventLoopTest, StartCauseFollowsTheControlFlow) {
  Fixture f;
  const Instant t0 = f.ctl.now();
  f.ctl.batch().focus(WindowId{1}, true);  // arrives before the deadline
  f.ctl.set_idle_pumps(1);                 // then one wait that times out
  Recorder r;
  // Set once and never renewed. The batch cancels the first wait at t0, but the deadline stays in
  // force, which is why causes 1 and 2 both carry t0 + 1 s.
  r.on_resumed = [&](ActiveEventLoop& l) { l.set_control_flow(ControlFlow::wait_until(t0 + std::chrono::seconds(1))); };
  ASSERT_TRUE(f.loop.run_app(r).is_ok());
  ASSERT_EQ(r.causes.size(), 4u);  // Init, the batch, the timeout, the final stop pass
  EXPECT_EQ(r.causes[0].kind, StartCause::Init);
  EXPECT_EQ(r.causes[1].kind, StartCause::WaitCancelled);
  EXPECT_EQ(r.causes[1].requested_resume, t0 + std::chrono::seconds(1));
  EXPECT_EQ(r.causes[2].kind, StartCause::ResumeTimeReached);
  EXPECT_EQ(r.causes[2].requested_resume, t0 + std::chrono::seconds(1));
  // Exact equality works because this is the controller's clock: the timed-out wait moves it
  // straight to the deadline, and the batch before it takes no time.
  EXPECT_EQ(f.ctl.now(), t0 + std::chrono::seconds(1));

  Fixture g;
  g.ctl.batch().close_request(WindowId{1});
  Recorder p;
  p.on_resumed = [](ActiveEventLoop& l) { l.set_control_flow(ControlFlow::poll()); };
  ASSERT_TRUE(g.loop.run_app(p).is_ok());
  // Index 0 is the Init pass, so 1 is the first cause the control flow decides. `at` throws if
  // that pass never came.
  EXPECT_EQ(p.causes.at(1).kind, StartCause::Poll);

  Fixture h;
  h.ctl.batch().close_request(WindowId{1});
  Recorder w;  // Wait is the default
  ASSERT_TRUE(h.loop.run_app(w).is_ok());
  EXPECT_EQ(w.causes.at(1).kind, StartCause::WaitCancelled);
  // A plain Wait has no deadline, so there is no resume time to report.
  EXPECT_FALSE(w.causes.at(1).requested_resume);
}

TEST(EventLoopTest, RedrawRequestsCoalesceIntoOneEventNextIteration) {
  Fixture f;
  f.ctl.set_idle_pumps(3);
  Recorder r;
  std::unique_ptr<Window> hidden;
  int passes = 0;
  r.on_resumed = [&](ActiveEventLoop& l) {
    WindowAttributes a;
    a.visible = false;
    hidden = l.create_window(a).unwrap();
  };
  r.on_about_to_wait = [&](ActiveEventLoop&) {
    // Only the first about_to_wait asks, twice in a row. The later idle passes would reveal a
    // second event if the requests were not merged.
    if (passes++ == 0) {
      hidden->request_redraw();
      hidden->request_redraw();
    }
  };
  ASSERT_TRUE(f.loop.run_app(r).is_ok());
  const std::string redraw = "window_event " + std::to_string(hidden->id().raw) + " RedrawRequested";
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), redraw), 1);
  // Delivered in the iteration right after the request, before its about_to_wait.
  auto it = std::find(r.log.begin(), r.log.end(), redraw);
  ASSERT_NE(it, r.log.end());
  // The redraw comes directly after new_events. The cause is WaitCancelled although the script
  // holds no event, so a pending redraw alone cuts the wait short.
  EXPECT_EQ(*(it - 1), "new_events WaitCancelled");
}

TEST(EventLoopTest, RedrawOfAWindowDroppedMeanwhileIsNotDelivered) {
  Fixture f;
  f.ctl.set_idle_pumps(2);
  Recorder r;
  std::unique_ptr<Window> w;
  r.on_resumed = [&](ActiveEventLoop& l) {
    w = l.create_window({}).unwrap();
    w->request_redraw();
    // Dropped in the same callback that asked for the redraw, before an iteration could deliver
    // it.
    w.reset();
  };
  ASSERT_TRUE(f.loop.run_app(r).is_ok());
  for (const auto& line : r.log) EXPECT_EQ(line.find("RedrawRequested"), std::string::npos) << line;
  // The controller keeps the record of a destroyed window, with `alive` cleared, so it can still
  // be looked up here.
  ASSERT_EQ(f.ctl.windows().size(), 1u);
  EXPECT_FALSE(f.ctl.window(f.ctl.windows()[0])->alive);
}

TEST(EventLoopTest, ExitEndsTheLoopAfterTheCurrentIteration) {
  Fixture f;
  // Five batches would give five close requests. The first one calls `exit`, its iteration still
  // runs through about_to_wait, and the other four are never delivered.
  for (int i = 0; i < 5; ++i) f.ctl.batch().close_request(WindowId{1});
  Recorder r;
  r.on_window_event = [](ActiveEventLoop& l, WindowId, const WindowEvent&) { l.exit(); };
  ASSERT_TRUE(f.loop.run_app(r).is_ok());
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "window_event 1 CloseRequested"), 1);
  EXPECT_EQ(r.log.back(), "exiting");
  EXPECT_EQ(*(r.log.end() - 2), "about_to_wait");
}

TEST(EventLoopTest, ProxyDeliversInSendOrderFromAnotherThread) {
  Fixture f;
  auto proxy = f.loop.create_proxy();
  // The lambda holds its own copy of the proxy. A failed ASSERT inside it only leaves the lambda,
  // and the size check below then catches the shortfall.
  std::thread sender([proxy] {
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(proxy.send_event(Wake{i}).is_ok());
  });
  // Joined before the run, so all 200 events are already queued when the loop starts and the
  // result does not depend on thread timing.
  sender.join();
  Recorder r;
  ASSERT_TRUE(f.loop.run_app(r).is_ok());
  ASSERT_EQ(r.wakes.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(r.wakes[i], i);
  // A lower bound only: several sends may share one wake.
  EXPECT_GE(f.ctl.wake_count(), 1);
}

TEST(EventLoopTest, ProxyFailsOnceTheLoopIsGone) {
  // Optional, so that it can be declared before a loop exists and outlive the fixture in the inner
  // scope.
  std::optional<EventLoopProxy<Wake>> proxy;
  {
    Fixture f;
    proxy = f.loop.create_proxy();
  }
  auto r = proxy->send_event(Wake{1});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind, Error::EventLoopClosed);
}

TEST(EventLoopTest, RedrawFromAnotherThreadWakesTheLoop) {
  Fixture f;
  f.ctl.set_idle_pumps(2);
  Recorder r;
  std::unique_ptr<Window> w;
  r.on_resumed = [&](ActiveEventLoop& l) {
    w = l.create_window({}).unwrap();
    // Joining inside the callback keeps `w` valid for the thread and ensures the request is made
    // before the loop goes on.
    std::thread([&] { w->request_redraw(); }).join();
  };
  ASSERT_TRUE(f.loop.run_app(r).is_ok());
  EXPECT_GE(f.ctl.wake_count(), 1);
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "window_event 1 RedrawRequested"), 1);
}

TEST(FakeBackendTest, WindowsRecordTheirAttributesAndOperations) {
  Fixture f;
  f.ctl.set_scale_factor_for_new_windows(2.0);
  Recorder r;
  std::unique_ptr<Window> w;
  // Starts as a different error, so the message check at the end also proves that the second
  // creation was attempted.
  Result<std::unique_ptr<Window>> failed = Err(Error::os("unset"));
  r.on_resumed = [&](ActiveEventLoop& l) {
    WindowAttributes a;
    a.title = "App";
    a.inner_size = Size::logical(640, 360);
    a.decorations = false;
    w = l.create_window(a).unwrap();
    w->set_title("Renamed");
    w->set_cursor(CursorIcon::Text);
    ASSERT_TRUE(w->set_cursor_grab(CursorGrabMode::Confined).is_ok());
    w->set_ime_allowed(true);
    // Set after the first window exists, so it hits the second creation.
    f.ctl.fail_next_window(Error::os("no more windows"));
    failed = l.create_window(a);
  };
  ASSERT_TRUE(f.loop.run_app(r).is_ok());
  auto s = f.ctl.window(w->id());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->attributes.title, "App");
  EXPECT_EQ(s->title, "Renamed");
  // The logical 640x360 at factor 2.0 gives 1280x720 physical pixels.
  EXPECT_EQ(s->inner_size, (PhysicalSize<std::uint32_t>{1280, 720}));
  EXPECT_EQ(w->scale_factor(), 2.0);
  EXPECT_FALSE(s->decorated);
  EXPECT_EQ(s->grab, CursorGrabMode::Confined);
  EXPECT_TRUE(s->ime_allowed);
  EXPECT_EQ(s->cursor, Cursor(CursorIcon::Text));
  // Lists the operations in call order; neither creation, successful or failed, adds an entry.
  EXPECT_EQ(s->calls, (std::vector<std::string>{"set_title", "set_cursor", "set_cursor_grab", "set_ime_allowed"}));
  ASSERT_TRUE(failed.is_err());
  EXPECT_EQ(failed.error().message, "no more windows");
  EXPECT_TRUE(w->raw_window_handle().is_err());
}

TEST(FakeBackendTest, ScriptedScaleFactorAndFocusUpdateTheWindow) {
  Fixture f;
  Recorder r;
  std::unique_ptr<Window> w;
  // Starts as true so that the later check for false also shows that the hook ran.
  bool focused_before_event = true;
  double scale_at_event = 0.0;
  PhysicalSize<std::uint32_t> suggested;
  r.on_resumed = [&](ActiveEventLoop& l) {
    w = l.create_window({}).unwrap();
    // Scripted from inside the callback because the window's id is not known earlier.
    f.ctl.batch().scale_factor(w->id(), 2.0).focus(w->id(), true);
    focused_before_event = w->has_focus();
  };
  r.on_window_event = [&](ActiveEventLoop&, WindowId, const WindowEvent& e) {
    if (auto* s = std::get_if<window_event::ScaleFactorChanged>(&e)) {
      // Read during the event: the window must already report the new factor when the handler
      // hears of it.
      scale_at_event = w->scale_factor();
      suggested = s->suggested_size;
    }
  };
  ASSERT_TRUE(f.loop.run_app(r).is_ok());
  EXPECT_FALSE(focused_before_event);  // the state changes when the event arrives
  EXPECT_EQ(scale_at_event, 2.0);
  // Twice 1280x720, following the new factor of 2.0.
  EXPECT_EQ(suggested, (PhysicalSize<std::uint32_t>{2560, 1440}));
  EXPECT_TRUE(w->has_focus());
  const std::string id = std::to_string(w->id().raw);
  EXPECT_NE(std::find(r.log.begin(), r.log.end(), "window_event " + id + " ScaleFactorChanged { scale_factor: 2.0 }"),
            r.log.end());
}

TEST(FakeBackendTest, MonitorsCompareByIdentity) {
  Fixture f;
  // The right monitor starts at x = 1920, where the left one ends. The trailing 1 is the index of
  // the primary monitor.
  f.ctl.set_monitors({MonitorInfo{"a", "Left", {1920, 1080}, {0, 0}, 60000, 1.0, {}},
                      MonitorInfo{"b", "Right", {2560, 1440}, {1920, 0}, std::nullopt, 2.0, {}}},
                     1);
  Recorder r;
  std::vector<MonitorHandle> first, second;
  std::optional<MonitorHandle> primary;
  r.on_resumed = [&](ActiveEventLoop& l) {
    first = l.available_monitors();
    // A second, separate query: its handles must equal the first ones, while two different
    // monitors must not.
    second = l.available_monitors();
    primary = l.primary_monitor();
  };
  ASSERT_TRUE(f.loop.run_app(r).is_ok());
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first, second);
  EXPECT_NE(first[0], first[1]);
  EXPECT_EQ(primary, first[1]);
  EXPECT_EQ(primary->scale_factor(), 2.0);
}
