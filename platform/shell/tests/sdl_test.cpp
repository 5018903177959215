// The SDL back end on a real X display (Xvfb in CI). SDL allows one loop per process, so
// these tests share it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "gpu/gpu.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"
#include "shell/event_loop.hpp"

// X11 last: its macros must not reach the shell's headers.
#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

extern char** environ;

using namespace shell;
using namespace std::chrono_literals;

namespace {

struct Wake {};

EventLoop<Wake>& sdl_loop() {
  static EventLoop<Wake> loop = EventLoop<Wake>::create().expect("the SDL event loop");
  return loop;
}

bool have_display() { return quorvel_utils::testing::x_display_answers(); }

// Runs xdotool with fixed arguments and waits for it.
int xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A handler that re-checks its goal every 20 ms and gives up after a time limit.
class Scenario : public ApplicationHandler<Wake> {
 public:
  std::function<void(ActiveEventLoop&)> start;
  std::function<void(ActiveEventLoop&)> tick;  // every pass
  std::function<void(ActiveEventLoop&, WindowId, const WindowEvent&)> on_event;
  std::function<void(ActiveEventLoop&)> on_user;
  bool timed_out = false;
  int raw_motions = 0;  // device MouseMotion events

  void resumed(ActiveEventLoop& l) override {
    deadline_ = l.now() + 10s;
    if (start) start(l);
  }
  void window_event(ActiveEventLoop& l, WindowId id, WindowEvent e) override {
    if (on_event) on_event(l, id, e);
  }
  void user_event(ActiveEventLoop& l, Wake) override {
    if (on_user) on_user(l);
  }
  void device_event(ActiveEventLoop&, DeviceId, DeviceEvent e) override {
    if (std::holds_alternative<device_event::MouseMotion>(e)) ++raw_motions;
  }
  void about_to_wait(ActiveEventLoop& l) override {
    if (tick) tick(l);
    if (l.now() > deadline_) {
      timed_out = true;
      l.exit();
    }
    l.set_control_flow(ControlFlow::wait_until(l.now() + 20ms));
  }

 private:
  Instant deadline_{};
};

const window_event::KeyboardInput* as_key(const WindowEvent& e) { return std::get_if<window_event::KeyboardInput>(&e); }

void send_close_request(unsigned long xwindow) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = xwindow;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, xwindow, False, NoEventMask, &ev);
  XCloseDisplay(d);
}

}  // namespace

TEST(SdlBackendDeathTest, CreatingOffTheMainThreadStops) {
  if (!have_display()) QUORVEL_SKIP_MISSING() << "no display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] { (void)create_sdl_backend(); }).join(), "must be created on the main thread");
}

TEST(SdlBackendTest, ASecondLoopIsRefused) {
  if (!have_display()) QUORVEL_SKIP_MISSING() << "no display";
  sdl_loop();
  auto second = EventLoop<Wake>::create();
  ASSERT_TRUE(second.is_err());
  EXPECT_EQ(second.error().kind, Error::RecreationAttempt);
  EXPECT_EQ(second.error().debug_format(), "RecreationAttempt");
}

using quorvel_utils::testing::DisplayInputLock;

// Opens a window, receives a key press sent with xdotool, and exits on a close request.
void window_receives_keys_and_close_request() {
  Scenario s;
  std::unique_ptr<shell::Window> window;
  bool focused = false, key_sent = false, close_sent = false, closed = false;
  std::vector<window_event::KeyboardInput> keys;
  std::optional<RawWindowHandle> handle;
  std::optional<RawDisplayHandle> display;
  s.start = [&](ActiveEventLoop& l) {
    WindowAttributes a;
    a.title = "Smoke";
    a.inner_size = Size::logical(320, 240);
    window = l.create_window(a).expect("a window");
    if (auto h = window->raw_window_handle(); h.is_ok()) handle = *h;
    if (auto d = window->raw_display_handle(); d.is_ok()) display = *d;
  };
  s.tick = [&](ActiveEventLoop&) {
    if (!focused) window->focus_window();
    if (focused && !key_sent) {
      key_sent = true;
      ASSERT_EQ(xdotool({"key", "a"}), 0);
    }
    if (keys.size() >= 2 && !close_sent && handle) {
      close_sent = true;
      send_close_request(handle->window);
    }
  };
  s.on_event = [&](ActiveEventLoop& l, WindowId id, const WindowEvent& e) {
    ASSERT_EQ(id, window->id());
    if (auto* f = std::get_if<window_event::Focused>(&e)) focused = f->focused;
    if (auto* k = as_key(e)) keys.push_back(*k);
    if (std::holds_alternative<window_event::CloseRequested>(e)) {
      closed = true;
      l.exit();
    }
  };
  ASSERT_TRUE(sdl_loop().run_app(s).is_ok());
  EXPECT_FALSE(s.timed_out);
  ASSERT_TRUE(handle && display);
  EXPECT_NE(handle->window, 0u);
  EXPECT_NE(display->display, nullptr);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].event.physical_key, PhysicalKey::of(shell::KeyCode::KeyA));
  EXPECT_EQ(keys[0].event.logical_key, Key::character("a"));
  EXPECT_EQ(keys[0].event.state, ElementState::Pressed);
  EXPECT_EQ(keys[0].event.text, "a");
  EXPECT_FALSE(keys[0].is_synthetic);
  EXPECT_FALSE(keys[0].event.repeat);
  EXPECT_EQ(keys[1].event.state, ElementState::Released);
  EXPECT_FALSE(keys[1].is_synthetic);
  EXPECT_TRUE(closed);
}

// Keys held while focus moves: SDL releases them in the window that loses focus and
// presses them in the one that gains it; the shell marks both synthetic.
void keys_around_focus_changes_are_synthetic() {
  Scenario s;
  std::unique_ptr<shell::Window> a, b;
  enum Step { FocusA, HoldShift, FocusB, ReleaseShift, Done } step = FocusA;
  std::vector<std::pair<WindowId, window_event::KeyboardInput>> keys;
  bool a_focused = false, b_focused = false;
  s.start = [&](ActiveEventLoop& l) {
    WindowAttributes attrs;
    attrs.inner_size = Size::logical(200, 200);
    attrs.title = "A";
    a = l.create_window(attrs).unwrap();
    attrs.title = "B";
    attrs.position = Position::logical(300, 0);
    b = l.create_window(attrs).unwrap();
  };
  s.tick = [&](ActiveEventLoop& l) {
    switch (step) {
      case FocusA:
        if (a_focused) {
          step = HoldShift;
          ASSERT_EQ(xdotool({"keydown", "shift"}), 0);
        } else {
          a->focus_window();
        }
        break;
      case HoldShift:
        if (!keys.empty()) step = FocusB;
        break;
      case FocusB:
        if (b_focused) {
          step = ReleaseShift;
          ASSERT_EQ(xdotool({"keyup", "shift"}), 0);
        } else {
          b->focus_window();
        }
        break;
      case ReleaseShift:
        if (keys.size() >= 4) step = Done, l.exit();
        break;
      case Done: break;
    }
  };
  s.on_event = [&](ActiveEventLoop&, WindowId id, const WindowEvent& e) {
    if (auto* f = std::get_if<window_event::Focused>(&e)) (id == a->id() ? a_focused : b_focused) = f->focused;
    if (auto* k = as_key(e)) keys.emplace_back(id, *k);
  };
  ASSERT_TRUE(sdl_loop().run_app(s).is_ok());
  xdotool({"keyup", "shift"});
  ASSERT_FALSE(s.timed_out) << "step " << step << ", " << keys.size() << " key events";
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].first, a->id());
  EXPECT_FALSE(keys[0].second.is_synthetic);
  EXPECT_EQ(keys[0].second.event.logical_key, Key::of(NamedKey::Shift));
  EXPECT_EQ(keys[0].second.event.location, KeyLocation::Left);
  EXPECT_EQ(keys[1].first, a->id());
  EXPECT_EQ(keys[1].second.event.state, ElementState::Released);
  EXPECT_TRUE(keys[1].second.is_synthetic);
  EXPECT_EQ(keys[2].first, b->id());
  EXPECT_EQ(keys[2].second.event.state, ElementState::Pressed);
  EXPECT_TRUE(keys[2].second.is_synthetic);
  EXPECT_EQ(keys[3].first, b->id());
  EXPECT_FALSE(keys[3].second.is_synthetic);
}

// Pointer input goes to the window under the pointer: moves, buttons and the wheel.
void mouse_input_reaches_the_window() {
  Scenario s;
  std::unique_ptr<shell::Window> w;
  enum Step { Map, Move, Click, Wheel, Done } step = Map;
  bool exposed = false, entered = false;
  std::optional<PhysicalPosition<double>> cursor;
  std::vector<window_event::MouseInput> buttons;
  std::vector<MouseScrollDelta> wheels;
  int passes_in_step = 0;
  s.start = [&](ActiveEventLoop& l) {
    WindowAttributes a;
    a.title = "Mouse";
    a.position = Position::logical(600, 300);
    a.inner_size = Size::logical(200, 200);
    a.active = false;
    w = l.create_window(a).unwrap();
  };
  s.tick = [&](ActiveEventLoop& l) {
    ++passes_in_step;
    auto next = [&](Step n) {
      step = n;
      passes_in_step = 0;
    };
    switch (step) {
      case Map:
        if (exposed && passes_in_step > 5) {
          next(Move);
          ASSERT_EQ(xdotool({"mousemove", "700", "410"}), 0);
        }
        break;
      case Move:
        if (entered && cursor) {
          next(Click);
          ASSERT_EQ(xdotool({"click", "1"}), 0);
        }
        break;
      case Click:
        if (buttons.size() >= 2) {
          next(Wheel);
          ASSERT_EQ(xdotool({"click", "4"}), 0);
          ASSERT_EQ(xdotool({"click", "6"}), 0);
        }
        break;
      case Wheel:
        if (wheels.size() >= 2) {
          next(Done);
          l.exit();
        }
        break;
      case Done: break;
    }
  };
  s.on_event = [&](ActiveEventLoop&, WindowId, const WindowEvent& e) {
    if (std::holds_alternative<window_event::RedrawRequested>(e)) exposed = true;
    if (std::holds_alternative<window_event::CursorEntered>(e)) entered = true;
    if (auto* m = std::get_if<window_event::CursorMoved>(&e)) cursor = m->position;
    if (auto* b = std::get_if<window_event::MouseInput>(&e)) buttons.push_back(*b);
    if (auto* m = std::get_if<window_event::MouseWheel>(&e)) wheels.push_back(m->delta);
  };
  ASSERT_TRUE(sdl_loop().run_app(s).is_ok());
  ASSERT_FALSE(s.timed_out) << "step " << step;
  EXPECT_EQ(*cursor, (PhysicalPosition<double>{100, 110}));
  EXPECT_GE(s.raw_motions, 1);
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].button.kind, MouseButton::Left);
  EXPECT_EQ(buttons[0].state, ElementState::Pressed);
  EXPECT_EQ(buttons[1].state, ElementState::Released);
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(wheels[0], (MouseScrollDelta{MouseScrollDelta::Line, 0.0f, 1.0f, {}}));  // up
  EXPECT_EQ(wheels[1], (MouseScrollDelta{MouseScrollDelta::Line, 1.0f, 0.0f, {}}));  // left
}

// A drag from one window into another, released there, with no window manager: X sends the
// moves and the release to the window pressed in, and SDL reports neither once the pointer left
// it. The moves over the second window and the release are reported on it, after the first is
// left and the second entered, and nothing more of the first follows the release.
void a_drag_released_over_another_window_ends_there() {
  Scenario s;
  std::unique_ptr<shell::Window> a, b;
  enum Step { Map, Enter, Press, MoveInA, MoveIntoB, Release, MoveAfter, Done } step = Map;
  int exposed = 0;
  int passes_in_step = 0;
  // Pointer events from the press on, as (window, what).
  std::vector<std::pair<WindowId, std::string>> seen;
  bool entered_a = false;
  s.start = [&](ActiveEventLoop& l) {
    WindowAttributes attrs;
    attrs.inner_size = Size::logical(200, 200);
    attrs.active = false;
    attrs.title = "Drag A";
    attrs.position = Position::logical(600, 300);
    a = l.create_window(attrs).unwrap();
    attrs.title = "Drag B";
    attrs.position = Position::logical(900, 300);
    b = l.create_window(attrs).unwrap();
  };
  auto count = [&](WindowId id, const std::string& what) {
    return std::count(seen.begin(), seen.end(), std::pair{id, what});
  };
  s.tick = [&](ActiveEventLoop& l) {
    ++passes_in_step;
    auto next = [&](Step n, std::vector<std::string> command) {
      step = n;
      passes_in_step = 0;
      ASSERT_EQ(xdotool(std::move(command)), 0);
    };
    switch (step) {
      case Map:
        if (exposed >= 2 && passes_in_step > 5) next(Enter, {"mousemove", "650", "350"});
        break;
      case Enter:
        if (entered_a) next(Press, {"mousedown", "1"});
        break;
      case Press:
        if (count(a->id(), "press")) next(MoveInA, {"mousemove", "700", "360"});
        break;
      case MoveInA:
        if (count(a->id(), "move 100,60")) next(MoveIntoB, {"mousemove", "950", "360"});
        break;
      case MoveIntoB:
        if (count(b->id(), "move 50,60")) {
          next(Release, {"mousemove", "960", "370"});
          ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
        }
        break;
      case Release:
        if (count(b->id(), "release") || count(a->id(), "release")) next(MoveAfter, {"mousemove", "970", "380"});
        break;
      case MoveAfter:
        if (count(b->id(), "move 70,80")) {
          step = Done;
          l.exit();
        }
        break;
      case Done: break;
    }
  };
  s.on_event = [&](ActiveEventLoop&, WindowId id, const WindowEvent& e) {
    if (std::holds_alternative<window_event::RedrawRequested>(e)) ++exposed;
    if (std::holds_alternative<window_event::CursorEntered>(e) && id == a->id()) entered_a = true;
    if (step < Press) return;
    if (auto* m = std::get_if<window_event::CursorMoved>(&e))
      seen.emplace_back(id, "move " + std::to_string(int(m->position.x)) + "," + std::to_string(int(m->position.y)));
    if (std::holds_alternative<window_event::CursorEntered>(e)) seen.emplace_back(id, "enter");
    if (std::holds_alternative<window_event::CursorLeft>(e)) seen.emplace_back(id, "leave");
    if (auto* m = std::get_if<window_event::MouseInput>(&e))
      seen.emplace_back(id, m->state == ElementState::Pressed ? "press" : "release");
  };
  ASSERT_TRUE(sdl_loop().run_app(s).is_ok());
  xdotool({"mouseup", "1"});
  auto text = [&] {
    std::string out;
    for (auto& [id, what] : seen) out += (id == a->id() ? "A " : id == b->id() ? "B " : "? ") + what + "; ";
    return out;
  };
  ASSERT_FALSE(s.timed_out) << "step " << step << ": " << text();
  const std::vector<std::pair<WindowId, std::string>> want = {
      {a->id(), "press"},      {a->id(), "move 100,60"}, {a->id(), "leave"},   {b->id(), "enter"},
      {b->id(), "move 50,60"}, {b->id(), "move 60,70"},  {b->id(), "release"}, {b->id(), "move 70,80"},
  };
  EXPECT_EQ(seen, want) << text();
}

// These need keyboard focus or the pointer over their window, so they run in one test (one
// process) one after the other.
TEST(SdlBackendAlone, KeyboardPointerAndCloseRequests) {
  if (!have_display()) QUORVEL_SKIP_MISSING() << "no display";
  DisplayInputLock input;
  window_receives_keys_and_close_request();
  keys_around_focus_changes_are_synthetic();
  mouse_input_reaches_the_window();
  a_drag_released_over_another_window_ends_there();
}

TEST(SdlBackendTest, SdlIsSetUpAsTheEngineNeedsIt) {
  if (!have_display()) QUORVEL_SKIP_MISSING() << "no display";
  sdl_loop();
  struct sigaction sa {};
  sigaction(SIGINT, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL) << "SDL must not take Ctrl+C";
  sigaction(SIGTERM, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
  EXPECT_FALSE(SDL_IsTextInputActive());
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE), "0");
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS), "0");
}

TEST(SdlBackendTest, WindowOperations) {
  if (!have_display()) QUORVEL_SKIP_MISSING() << "no display";
  Scenario s;
  std::unique_ptr<shell::Window> w;
  std::vector<PhysicalSize<std::uint32_t>> resizes;
  s.start = [&](ActiveEventLoop& l) {
    WindowAttributes a;
    a.visible = false;
    a.active = false;
    a.inner_size = Size::physical(300, 200);
    a.min_inner_size = Size::logical(100, 100);
    a.resizable = false;
    a.decorations = false;
    a.name = "quorvel-test";
    a.preferred_theme = Theme::Dark;
    w = l.create_window(a).unwrap();
    EXPECT_EQ(w->inner_size(), (PhysicalSize<std::uint32_t>{300, 200}));
    EXPECT_FALSE(w->is_resizable());
    EXPECT_FALSE(w->is_decorated());
    EXPECT_EQ(w->scale_factor(), 1.0);
    w->set_resizable(true);
    w->set_decorations(true);
    w->set_title("Renamed");
    w->set_enabled_buttons(WindowButtons{WindowButtons::CLOSE});
    w->request_inner_size(Size::logical(640, 480));
    EXPECT_TRUE(w->current_monitor().has_value());
  };
  s.tick = [&](ActiveEventLoop& l) {
    if (!resizes.empty()) l.exit();
  };
  s.on_event = [&](ActiveEventLoop&, WindowId, const WindowEvent& e) {
    if (auto* r = std::get_if<window_event::Resized>(&e)) resizes.push_back(r->size);
  };
  ASSERT_TRUE(sdl_loop().run_app(s).is_ok());
  EXPECT_FALSE(s.timed_out);
  EXPECT_TRUE(w->is_resizable());
  EXPECT_TRUE(w->is_decorated());
  EXPECT_EQ(w->enabled_buttons(), WindowButtons{WindowButtons::CLOSE});
  ASSERT_FALSE(resizes.empty());
  EXPECT_EQ(resizes.back(), (PhysicalSize<std::uint32_t>{640, 480}));
  EXPECT_EQ(w->inner_size(), (PhysicalSize<std::uint32_t>{640, 480}));
  EXPECT_TRUE(w->set_cursor_hittest(false).is_err());

  auto handle = w->raw_window_handle();
  ASSERT_TRUE(handle.is_ok());
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(d, handle->window, &hint), 0);
  EXPECT_STREQ(hint.res_name, "quorvel-test");
  EXPECT_STREQ(hint.res_class, "quorvel-test");
  XFree(hint.res_name);
  XFree(hint.res_class);

  // The theme reaches the window managers that read GTK's variant hint; none removes it.
  auto variant = [&]() -> std::optional<std::string> {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, handle->window, XInternAtom(d, "_GTK_THEME_VARIANT", False), 0, 64, False, AnyPropertyType,
                       &type, &format, &items, &after, &data);
    std::optional<std::string> out;
    if (data && type == XInternAtom(d, "UTF8_STRING", False)) out = std::string(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    return out;
  };
  EXPECT_EQ(variant(), "dark");
  w->set_theme(Theme::Light);
  EXPECT_EQ(variant(), "light");
  EXPECT_EQ(w->theme(), Theme::Light);
  w->set_theme(std::nullopt);
  EXPECT_EQ(variant(), std::nullopt);
  XCloseDisplay(d);
}

// SDL keeps what it queued for a window past the window's end: here a close request it read
// before the window was dropped.
TEST(SdlBackendTest, NothingIsDeliveredForADroppedWindow) {
  if (!have_display()) QUORVEL_SKIP_MISSING() << "no display";
  Scenario s;
  std::unique_ptr<shell::Window> dropped, kept;
  WindowId dropped_id{};
  std::vector<WindowId> ids;
  int passes = 0;
  s.start = [&](ActiveEventLoop& l) {
    WindowAttributes a;
    a.visible = false;
    a.active = false;
    dropped = l.create_window(a).unwrap();
    kept = l.create_window(a).unwrap();
    dropped_id = dropped->id();
    send_close_request(dropped->raw_window_handle().unwrap().window);  // its connection closes in sync
    // Sent before this round trip's reply, so in Xlib's queue after it, then in SDL's.
    XSync(static_cast<Display*>(dropped->raw_display_handle().unwrap().display), False);
    SDL_PumpEvents();
    dropped.reset();
  };
  s.tick = [&](ActiveEventLoop& l) {
    if (++passes == 3) l.exit();
  };
  s.on_event = [&](ActiveEventLoop&, WindowId id, const WindowEvent&) { ids.push_back(id); };
  ASSERT_TRUE(sdl_loop().run_app(s).is_ok());
  EXPECT_THAT(ids, testing::Not(testing::Contains(dropped_id)));
}

// SDL wakes its wait with a message sent on a second connection to one of the loop's windows, and
// the server can handle it after the window was destroyed on the first. The error that answers it
// must not end the program (Xlib's default handler exits). The message is sent here from a
// connection of the test's, in a child so that an exit is seen rather than suffered.
TEST(SdlBackendTest, AMessageToAClosedWindowDoesNotEndTheProgram) {
  if (!have_display()) QUORVEL_SKIP_MISSING() << "no display";
  Scenario s;
  unsigned long xwindow = 0;
  s.start = [&](ActiveEventLoop& l) {
    WindowAttributes a;
    a.visible = false;
    a.active = false;
    xwindow = l.create_window(a).unwrap()->raw_window_handle().unwrap().window;  // dropped at once
    l.exit();
  };
  ASSERT_TRUE(sdl_loop().run_app(s).is_ok());
  ASSERT_NE(xwindow, 0u);
  auto run = quorvel_utils::testing::run_in_child([&] {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = xwindow;
    ev.xclient.message_type = XInternAtom(d, "_QUORVEL_TEST", False);
    ev.xclient.format = 32;
    XSendEvent(d, xwindow, False, NoEventMask, &ev);
    XSync(d, False);  // the error is read here
    XCloseDisplay(d);
    return 0;
  });
  EXPECT_EQ(run.exit_code, 0) << run.err << " (signal " << run.signal << ")";
}

// SDL puts back the error handler it found when it quits, and then closes its second connection,
// reading the errors left on it: the handler that spares the closed windows is in force then too.
TEST(SdlBackendDeathTest, AMessageToAClosedWindowIsSparedAfterSdlQuits) {
  if (!have_display()) QUORVEL_SKIP_MISSING() << "no display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto quit_then_message = [] {
    Display* d = XOpenDisplay(nullptr);
    if (!d) std::_Exit(5);
    unsigned long xwindow = 0;
    {
      auto loop = EventLoop<Wake>::create();
      if (!loop) std::_Exit(3);
      Scenario s;
      s.start = [&](ActiveEventLoop& l) {
        WindowAttributes a;
        a.visible = false;
        xwindow = l.create_window(a).unwrap()->raw_window_handle().unwrap().window;
        l.exit();
      };
      if (!loop->run_app(s).is_ok()) std::_Exit(4);
    }  // the loop and its window gone, SDL has quit
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = xwindow;
    ev.xclient.message_type = XInternAtom(d, "_QUORVEL_TEST", False);
    ev.xclient.format = 32;
    XSendEvent(d, xwindow, False, NoEventMask, &ev);
    XSync(d, False);
    std::fputs("spared\n", stderr);
    std::_Exit(0);
  };
  EXPECT_EXIT(quit_then_message(), ::testing::ExitedWithCode(0), "spared");
}

// A session bus that accepts connections and never answers (a stopped daemon) is a bus that is
// not there: the window comes within two seconds, the address the program was given is kept, and
// one line says why D-Bus is left out. In a child: SDL connects to the bus once per process.
TEST(SdlBackendDeathTest, StartsBesideASessionBusThatNeverAnswers) {
  if (!have_display()) QUORVEL_SKIP_MISSING() << "no display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto start_beside_silent_bus = [] {
    char dir[] = "/tmp/quorvel-silent-bus-XXXXXX";
    if (!mkdtemp(dir)) std::_Exit(5);
    const std::string path = std::string(dir) + "/bus";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 16) != 0)
      std::_Exit(5);
    std::thread([listener] {
      std::vector<int> held;  // accepted, never read, never answered
      for (;;) held.push_back(accept(listener, nullptr, nullptr));
    }).detach();
    const std::string address = "unix:path=" + path;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    std::thread([path, dir = std::string(dir)] {
      std::this_thread::sleep_for(2s);
      std::fputs("no window within 2 s\n", stderr);
      unlink(path.c_str());
      rmdir(dir.c_str());
      std::_Exit(1);
    }).detach();
    auto loop = EventLoop<Wake>::create();
    if (!loop) std::_Exit(3);
    const char* kept = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!kept || kept != address) std::_Exit(4);
    bool shown = false;
    Scenario s;
    s.start = [&](ActiveEventLoop& l) {
      WindowAttributes a;
      a.inner_size = Size::logical(64, 64);
      shown = l.create_window(a).is_ok();
      l.exit();
    };
    if (!loop->run_app(s).is_ok() || !shown) std::_Exit(6);
    unlink(path.c_str());
    rmdir(dir);
    std::_Exit(0);
  };
  EXPECT_EXIT(start_beside_silent_bus(), ::testing::ExitedWithCode(0), "session bus .* does not answer");
}

// Another client destroys the loop's window (as `xdotool windowclose` does): the loop reports it,
// and what SDL and the shell still ask of the window afterwards fails on the server without ending
// the process, as Xlib's default error handler would. In a child: it needs a loop of its own.
TEST(SdlBackendDeathTest, AWindowDestroyedByAnotherClientIsReportedAndEndsNothing) {
  if (!have_display()) QUORVEL_SKIP_MISSING() << "no display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto destroy_from_outside = [] {
    auto loop = EventLoop<Wake>::create();
    if (!loop) std::_Exit(3);
    Scenario s;
    std::unique_ptr<shell::Window> w;
    WindowId id{};
    int reported = 0, passes_after = 0;
    s.start = [&](ActiveEventLoop& l) {
      WindowAttributes a;
      a.visible = true;
      a.active = false;
      a.position = Position::physical(900, 300);
      a.inner_size = Size::physical(120, 90);
      w = l.create_window(a).unwrap();
      id = w->id();
      Display* other = XOpenDisplay(nullptr);
      if (!other) std::_Exit(5);
      XDestroyWindow(other, w->raw_window_handle().unwrap().window);
      XCloseDisplay(other);
    };
    s.on_event = [&](ActiveEventLoop&, WindowId wid, const WindowEvent& e) {
      if (wid == id && std::holds_alternative<window_event::Destroyed>(e)) ++reported;
    };
    s.tick = [&](ActiveEventLoop& l) {
      if (reported == 0 || !w) return;
      w->set_title("gone");
      w->set_visible(false);
      w->set_visible(true);
      w->focus_window();
      w->set_theme(Theme::Dark);
      (void)w->set_cursor_position(Position::physical(3, 3));
      XSync(static_cast<Display*>(w->raw_display_handle().unwrap().display), False);  // the errors are read here
      if (++passes_after == 3) {
        w.reset();
        l.exit();
      }
    };
    auto ran = loop->run_app(s);
    std::fprintf(stderr, "ran %d timed out %d destroyed reported %d\n", ran.is_ok(), s.timed_out, reported);
    std::_Exit(ran.is_ok() && !s.timed_out && reported == 1 ? 0 : 1);
  };
  EXPECT_EXIT(destroy_from_outside(), ::testing::ExitedWithCode(0), "ran 1 timed out 0 destroyed reported 1");
}

TEST(SdlBackendTest, ProxyWakesABlockedWaitAndHiddenWindowsGetRedraws) {
  if (!have_display()) QUORVEL_SKIP_MISSING() << "no display";
  class Waiter : public ApplicationHandler<Wake> {
   public:
    std::unique_ptr<shell::Window> hidden;
    bool redrawn = false, woke = false;
    StartCause last_cause;
    Instant deadline{};
    void new_events(ActiveEventLoop&, StartCause c) override { last_cause = c; }
    void resumed(ActiveEventLoop& l) override {
      WindowAttributes a;
      a.visible = false;
      hidden = l.create_window(a).unwrap();
      hidden->request_redraw();
      deadline = l.now() + 10s;
    }
    void window_event(ActiveEventLoop&, WindowId id, WindowEvent e) override {
      if (id == hidden->id() && std::holds_alternative<window_event::RedrawRequested>(e)) redrawn = true;
    }
    void user_event(ActiveEventLoop& l, Wake) override {
      woke = last_cause.kind == StartCause::WaitCancelled;
      l.exit();
    }
    void about_to_wait(ActiveEventLoop& l) override {
      l.set_control_flow(ControlFlow::wait_until(deadline));
      if (l.now() >= deadline) l.exit();
    }
  } h;
  auto proxy = sdl_loop().create_proxy();
  std::thread sender([proxy] {
    std::this_thread::sleep_for(100ms);
    (void)proxy.send_event(Wake{});
  });
  ASSERT_TRUE(sdl_loop().run_app(h).is_ok());
  sender.join();
  EXPECT_TRUE(h.redrawn);
  EXPECT_TRUE(h.woke);
  EXPECT_FALSE(h.hidden->is_visible().value_or(true));
}

TEST(SdlBackendTest, MonitorsCursorsAndImeSwitch) {
  if (!have_display()) QUORVEL_SKIP_MISSING() << "no display";
  Scenario s;
  std::vector<MonitorHandle> first, second;
  std::optional<MonitorHandle> primary;
  std::unique_ptr<shell::Window> w;
  Result<CustomCursor> cursor = Err(Error::os("unset"));
  std::vector<Ime::Kind> ime;
  int passes = 0;
  s.start = [&](ActiveEventLoop& l) {
    first = l.available_monitors();
    second = l.available_monitors();
    primary = l.primary_monitor();
    WindowAttributes attrs;
    attrs.visible = false;  // leave focus and the pointer to the tests that need them
    attrs.active = false;
    w = l.create_window(attrs).unwrap();
    auto src = CustomCursorSource::from_rgba(std::vector<std::uint8_t>(4 * 8 * 8, 0x80), 8, 8, 1, 2);
    cursor = l.create_custom_cursor(*src);
    if (cursor.is_ok()) w->set_cursor(*cursor);
    w->set_cursor(CursorIcon::Crosshair);
    w->set_ime_allowed(true);
  };
  s.tick = [&](ActiveEventLoop& l) {
    if (++passes == 3) w->set_ime_allowed(false);
    if (passes == 6) l.exit();
  };
  s.on_event = [&](ActiveEventLoop&, WindowId, const WindowEvent& e) {
    if (auto* i = std::get_if<window_event::ImeEvent>(&e)) ime.push_back(i->ime.kind);
  };
  ASSERT_TRUE(sdl_loop().run_app(s).is_ok());
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  ASSERT_TRUE(primary);
  EXPECT_EQ(*primary, first[0]);
  EXPECT_GT(primary->size().width, 0u);
  EXPECT_FALSE(primary->video_modes().empty());
  EXPECT_EQ(primary->scale_factor(), 1.0);
  EXPECT_TRUE(cursor.is_ok()) << cursor.error().display_format();
  EXPECT_EQ(ime, (std::vector<Ime::Kind>{Ime::Enabled, Ime::Disabled}));
}

// The render thread acquires and presents on the X display while the loop reads events
// from it; this needs Xlib's thread support, set up before SDL opens the display.
TEST(SdlBackendAlone, PresentingFromARenderThreadWhileTheLoopPumps) {
  if (!have_display()) QUORVEL_SKIP_MISSING() << "no display";
  sdl_loop();
  std::mutex m;
  std::vector<std::string> problems;
  auto problem = [&](std::string text) {
    std::lock_guard lk(m);
    problems.push_back(std::move(text));
  };
  gpu::InstanceDescriptor idesc;
  idesc.flags = gpu::InstanceFlags::VALIDATION;
  idesc.debug_handler = [&](int severity, std::string_view msg) {
    if (severity >= 2) problem(std::string(msg));
  };
  auto instance = gpu::Instance::create(idesc).expect("a Vulkan instance");

  constexpr int FRAMES = 60;
  // A connection of its own sends the window close requests, events the loop must read and
  // deliver. The presented colour is read back from the screen, where another test process's
  // window could cover this one: the display's lock keeps them apart.
  DisplayInputLock input;
  Display* sender = XOpenDisplay(nullptr);
  ASSERT_NE(sender, nullptr);
  class Pump : public ApplicationHandler<Wake> {
   public:
    Display* sender = nullptr;
    std::unique_ptr<shell::Window> window;
    std::function<void()> on_window;
    std::atomic<bool> render_done{false};
    int close_requests = 0, passes = 0;
    bool timed_out = false;
    Instant deadline{};
    void resumed(ActiveEventLoop& l) override {
      WindowAttributes a;
      a.inner_size = Size::physical(96, 64);
      a.position = Position::physical(1150, 700);  // away from the other tests' windows
      a.active = false;
      window = l.create_window(a).unwrap();
      deadline = l.now() + 20s;
      on_window();
    }
    void window_event(ActiveEventLoop&, WindowId, WindowEvent e) override {
      if (std::holds_alternative<window_event::CloseRequested>(e)) ++close_requests;
    }
    void about_to_wait(ActiveEventLoop& l) override {
      // X traffic of the loop's own while frames go out.
      ++passes;
      window->set_title("pass " + std::to_string(passes));
      if (passes % 4 == 0) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = window->raw_window_handle().unwrap().window;
        ev.xclient.message_type = XInternAtom(sender, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(sender, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(sender, ev.xclient.window, False, NoEventMask, &ev);
        XFlush(sender);
      }
      if ((render_done && close_requests > 0) || l.now() > deadline) {
        timed_out = !render_done;
        l.exit();
      }
      l.set_control_flow(ControlFlow::wait_until(l.now() + 2ms));
    }
  } pump;
  pump.sender = sender;

  int presented = 0;
  std::thread render;
  pump.on_window = [&] {
    auto dh = pump.window->raw_display_handle().expect("a display handle");
    auto wh = pump.window->raw_window_handle().expect("a window handle");
    auto surface = instance.create_surface(dh.display, wh.window).expect("a surface");
    render = std::thread([&, surface] {
      gpu::RequestAdapterOptions opts;
      opts.compatible_surface = &surface;
      auto adapter = instance.request_adapter(opts).expect("an adapter");
      auto [device, queue] = adapter.request_device({.label = "render thread"}).expect("a device");
      device.on_uncaptured_error([&](const gpu::Error& e) { problem(e.display_format()); });
      device.push_error_scope(gpu::ErrorFilter::Validation);
      gpu::SurfaceConfiguration config;
      config.format = surface.get_capabilities(adapter).formats.at(0);
      config.width = 96;
      config.height = 64;
      surface.configure(device, config);
      for (int f = 0; f < FRAMES; ++f) {
        auto frame = surface.get_current_texture();
        if (frame.is_err()) {
          problem("frame " + std::to_string(f) + ": " + frame.error().display_format());
          break;
        }
        gpu::RenderPassColorAttachment a;
        a.view = frame.value().texture.create_view();
        a.clear_value = {1.0, 0.0, 0.0, 1.0};
        auto enc = device.create_command_encoder("frame");
        enc.begin_render_pass({.label = "clear", .color_attachments = {a}}).end();
        queue.submit(enc.finish());
        frame.value().present();
        ++presented;
      }
      device.poll_wait();
      if (auto e = device.pop_error_scope()) problem(e->display_format());
      pump.render_done = true;
    });
  };
  ASSERT_TRUE(sdl_loop().run_app(pump).is_ok());
  if (render.joinable()) render.join();
  EXPECT_FALSE(pump.timed_out);
  EXPECT_EQ(presented, FRAMES);
  EXPECT_GT(pump.close_requests, 0);
  EXPECT_THAT(problems, testing::IsEmpty());

  // What the window shows is the presented colour.
  XImage* img = XGetImage(sender, pump.window->raw_window_handle().unwrap().window, 48, 32, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(XGetPixel(img, 0, 0) & 0xFFFFFF, 0xFF0000u);
  XDestroyImage(img);
  XCloseDisplay(sender);
}

// A loop made in a fresh process: a forked child would inherit the loop this process may
// have made already, and be refused a second. The checks below run in a new image of this binary
// (gtest's threadsafe death tests), which runs the test again up to the check.

// A display that no X server serves is refused rather than replaced by SDL's offscreen driver.
TEST(SdlBackend, RefusesADisplayThatDoesNotExist) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int n = 177;
  while (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0 ||
         access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
    ++n;
  const std::string display = ":" + std::to_string(n);
  struct Case {
    const char* display;
    std::string expected;
  };
  auto open_on = [](const char* display) {
    unsetenv("SDL_VIDEODRIVER");
    if (display)
      setenv("DISPLAY", display, 1);
    else
      unsetenv("DISPLAY");
    auto loop = EventLoop<Wake>::create();
    if (loop.is_ok()) std::_Exit(3);
    std::fputs(loop.error().display_format().c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(loop.error().kind == Error::Os ? 0 : 4);
  };
  for (const Case& c : {Case{display.c_str(), "cannot open the X display \"" + display + "\""},
                        Case{nullptr, "no display to open: DISPLAY is not set"}})
    EXPECT_EXIT(open_on(c.display), ::testing::ExitedWithCode(0), ::testing::EndsWith(c.expected));
}

// When the X server goes away under a running loop, the loop ends with an error the program
// can act on, instead of Xlib ending the process.
TEST(SdlBackend, LostXServerEndsTheLoopWithAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Started once, here: the check's own run of this test finds it in the environment.
  constexpr const char* handed_over = "QUORVEL_TEST_LOST_X_SERVER";
  if (!std::getenv(handed_over)) {
    // The server picks a free display number itself and writes it once it answers: a number
    // chosen here could be taken by another run between the check and the start.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(ready[1]), "-screen", "0", "320x240x24",
                                     "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    pid_t server = 0;
    const int spawned = posix_spawnp(&server, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (spawned != 0) {
      close(ready[0]);
      QUORVEL_SKIP_MISSING() << "no Xvfb";
    }
    std::string number;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (number.empty()) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
      FAIL() << "Xvfb did not start";
    }
    setenv(handed_over, (":" + number + " " + std::to_string(server)).c_str(), 1);
  }
  std::istringstream handed(std::getenv(handed_over));
  std::string display;
  pid_t server = 0;
  handed >> display >> server;

  auto lose_the_server = [&] {
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    auto loop = EventLoop<Wake>::create();
    if (!loop) std::_Exit(3);
    Scenario s;
    std::unique_ptr<shell::Window> w;
    bool killed = false;
    s.start = [&](ActiveEventLoop& l) {
      WindowAttributes attrs;
      attrs.visible = true;
      w = l.create_window(attrs).unwrap();
    };
    s.tick = [&](ActiveEventLoop&) {
      if (!killed) {
        killed = true;
        kill(server, SIGTERM);
      }
    };
    auto ran = loop->run_app(s);
    if (ran.is_ok()) std::_Exit(4);
    std::fprintf(stderr, "%s\n", ran.error().display_format().c_str());
    std::fflush(stderr);
    std::_Exit(0);
  };
  EXPECT_EXIT(
      lose_the_server(), ::testing::ExitedWithCode(0),
      ::testing::AllOf(::testing::HasSubstr("shell: the connection to the X server \"" + display + "\" was lost"),
                       ::testing::HasSubstr("the connection to the display was lost")));
  unsetenv(handed_over);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}
