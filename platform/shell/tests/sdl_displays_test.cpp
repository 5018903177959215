// The SDL back end on X servers of its own: Xvfb with two screens, and Xorg's dummy driver with
// two outputs to switch on and off. Each suite starts its server on a free display and stops it
// at the end; SDL allows one loop per process, so each test runs its loop in a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quorvel_utils/test_conditions.hpp"
#include "shell/event_loop.hpp"

// X11 last: its macros must not reach the shell's headers.
#include <X11/Xlib.h>
#include <signal.h>

extern char** environ;

using namespace shell;
using namespace std::chrono_literals;

namespace {

struct Wake {};

// Runs a program with fixed arguments on the current display and waits for it.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool on_path(const std::string& program) { return run({"sh", "-c", "command -v " + program + " >/dev/null"}) == 0; }

// An X server of the suite's own. The children that run the tests find it in the environment
// instead of starting another.
class XServer {
 public:
  // Nothing when the program is missing; `why` says what failed otherwise.
  static std::optional<XServer> start(const std::string& variable, std::vector<std::string> args, std::string& why) {
    if (const char* handed = std::getenv(variable.c_str())) {
      XServer s;
      std::istringstream in(handed);
      in >> s.display_;
      return s;
    }
    int ready[2];
    if (pipe(ready) != 0) return why = "no pipe", std::nullopt;
    args.insert(args.end(), {"-displayfd", std::to_string(ready[1])});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    XServer s;
    const int spawned = posix_spawnp(&s.pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (spawned != 0) {
      close(ready[0]);
      why = args[0] + " did not start";
      return std::nullopt;
    }
    std::string number;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (number.empty()) {
      s.stop();
      why = args[0] + " did not open a display";
      return std::nullopt;
    }
    s.display_ = ":" + number;
    setenv(variable.c_str(), s.display_.c_str(), 1);
    s.variable_ = variable;
    return s;
  }
  const std::string& display() const { return display_; }
  // Only the process that started the server stops it.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    if (!variable_.empty()) unsetenv(variable_.c_str());
  }

 private:
  std::string display_;
  std::string variable_;
  pid_t pid_ = 0;
};

// A handler that re-checks its goal every 20 ms and gives up after a time limit.
class Scenario : public ApplicationHandler<Wake> {
 public:
  std::function<void(ActiveEventLoop&)> start;
  std::function<void(ActiveEventLoop&)> tick;
  std::function<void(ActiveEventLoop&, WindowId, const WindowEvent&)> on_event;
  bool timed_out = false;

  void resumed(ActiveEventLoop& l) override {
    deadline_ = l.now() + 10s;
    if (start) start(l);
  }
  void window_event(ActiveEventLoop& l, WindowId id, WindowEvent e) override {
    if (on_event) on_event(l, id, e);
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

// Runs `body` with a fresh loop on `display` in a child process: it ends with code 0 once the
// body returns, and `fail` writes what went wrong and ends it with code 1.
template <class F>
void in_child(const std::string& display, F&& body) {
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  auto loop = EventLoop<Wake>::create();
  if (!loop) {
    std::fprintf(stderr, "no loop: %s\n", loop.error().display_format().c_str());
    std::_Exit(1);
  }
  body(*loop);
  std::fflush(stderr);
  std::_Exit(0);
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "FAILED: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

struct XRect {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  std::string text() const {
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
  }
};

// The X window's rectangle on its root, read on a connection of the test's own.
XRect x_rect(unsigned long xwindow) {
  XRect r;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return r;
  XWindowAttributes a;
  if (XGetWindowAttributes(d, xwindow, &a) != 0) {
    ::Window child = 0;
    XTranslateCoordinates(d, xwindow, a.root, 0, 0, &r.x, &r.y, &child);
    r.width = static_cast<unsigned>(a.width);
    r.height = static_cast<unsigned>(a.height);
  }
  XCloseDisplay(d);
  return r;
}

std::string listing(const std::vector<MonitorHandle>& monitors) {
  std::string out;
  for (const auto& m : monitors)
    out += m.identity() + " " + std::to_string(m.size().width) + "x" + std::to_string(m.size().height) + "+" +
           std::to_string(m.position().x) + "+" + std::to_string(m.position().y) + "; ";
  return out;
}

std::optional<MonitorHandle> named(const std::vector<MonitorHandle>& monitors, const std::string& name) {
  for (const auto& m : monitors)
    if (m.name() == name) return m;
  return std::nullopt;
}

// Xvfb with two screens, no window manager.
class SdlTwoScreensAlone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!on_path("Xvfb") || !on_path("xdotool")) return;
    server_ =
        XServer::start("QUORVEL_TEST_TWO_SCREENS",
                       {"Xvfb", "-screen", "0", "800x600x24", "-screen", "1", "640x480x24", "-nolisten", "tcp"}, why_);
  }
  static void TearDownTestSuite() {
    if (server_) server_->stop();
    server_.reset();
  }
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!server_ && why_.empty()) QUORVEL_SKIP_MISSING() << "no Xvfb or xdotool";
    ASSERT_TRUE(server_) << why_;
  }
  static inline std::optional<XServer> server_;
  static inline std::string why_;
};

TEST_F(SdlTwoScreensAlone, EachScreenIsAMonitorOfItsOwn) {
  auto body = [](EventLoop<Wake>& loop) {
    Scenario s;
    std::vector<MonitorHandle> monitors;
    s.start = [&](ActiveEventLoop& l) {
      monitors = l.available_monitors();
      l.exit();
    };
    if (!loop.run_app(s)) fail("the loop failed");
    if (monitors.size() != 2) fail("monitors: " + listing(monitors));
    if (monitors[0] == monitors[1]) fail("one identity for both: " + listing(monitors));
    if (monitors[0].size().width != 800 || monitors[1].size().width != 640) fail("sizes: " + listing(monitors));
  };
  EXPECT_EXIT(in_child(server_->display(), body), ::testing::ExitedWithCode(0), "");
}

// Without a window manager, a press in one window and a move that stays inside it are reported
// on that window, at its own coordinates, while another window has the keyboard focus.
TEST_F(SdlTwoScreensAlone, ADragStaysOnTheWindowItHappensIn) {
  auto body = [](EventLoop<Wake>& loop) {
    Scenario s;
    std::unique_ptr<shell::Window> first, second;
    enum Step { Map, Press, Drag, Done } step = Map;
    int passes = 0;
    std::vector<std::pair<WindowId, PhysicalPosition<double>>> moves;
    bool pressed = false, second_focused = false;
    s.start = [&](ActiveEventLoop& l) {
      WindowAttributes a;
      a.inner_size = Size::logical(200, 200);
      a.position = Position::logical(0, 0);
      a.title = "first";
      first = l.create_window(a).unwrap();
      a.position = Position::logical(300, 0);
      a.title = "second";
      second = l.create_window(a).unwrap();
    };
    s.tick = [&](ActiveEventLoop& l) {
      ++passes;
      switch (step) {
        case Map:
          // The second window has the keyboard focus, as the last one made.
          if (second_focused && passes > 10) {
            step = Press;
            run({"xdotool", "mousemove", "50", "50"});
            moves.clear();
            run({"xdotool", "mousedown", "1"});
          }
          break;
        case Press:
          if (pressed) {
            step = Drag;
            run({"xdotool", "mousemove", "90", "120"});
          }
          break;
        case Drag:
          if (!moves.empty() && moves.back().second.x == 90 && moves.back().second.y == 120) step = Done, l.exit();
          break;
        case Done: break;
      }
    };
    s.on_event = [&](ActiveEventLoop&, WindowId id, const WindowEvent& e) {
      if (auto* m = std::get_if<window_event::CursorMoved>(&e)) moves.emplace_back(id, m->position);
      if (auto* b = std::get_if<window_event::MouseInput>(&e); b && b->state == ElementState::Pressed) pressed = true;
      if (auto* f = std::get_if<window_event::Focused>(&e); f && id == second->id()) second_focused = f->focused;
    };
    const bool ran = loop.run_app(s).is_ok();
    run({"xdotool", "mouseup", "1"});
    if (!ran || s.timed_out) fail("no drag seen, step " + std::to_string(step));
    for (const auto& [id, at] : moves)
      if (id != first->id())
        fail("a move was reported on the second window, at " + std::to_string(at.x) + "," + std::to_string(at.y));
  };
  EXPECT_EXIT(in_child(server_->display(), body), ::testing::ExitedWithCode(0), "");
}

// Xorg's dummy driver: DUMMY0 1600x900 at +0+0 and DUMMY1 1280x720 at +1600+0, each with every
// mode up to 2048x1536; no window manager.
class SdlTwoOutputsAlone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!on_path("Xorg") || !on_path("xrandr") || !std::filesystem::exists(driver)) return;
    dir_ = std::filesystem::temp_directory_path() / ("quorvel-xorg-" + std::to_string(getpid()));
    if (!std::getenv(variable)) {
      std::filesystem::create_directories(dir_ / "conf.d");
      std::ofstream(dir_ / "xorg.conf") << R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1600x900" 33.92 1600 1632 1760 1792 900 921 924 946
  Modeline "1280x720" 27.43 1280 1312 1400 1432 720 737 740 757
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2048
  EndSubSection
EndSection
)";
    }
    server_ = XServer::start(variable,
                             {"Xorg", "-noreset", "-nolisten", "tcp", "-config", (dir_ / "xorg.conf").string(),
                              "-configdir", (dir_ / "conf.d").string(), "-logfile", (dir_ / "xorg.log").string()},
                             why_);
    if (server_ && !std::getenv("QUORVEL_TEST_OUTPUTS_SET")) {
      const std::string on = server_->display();
      auto xrandr = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"xrandr", "--display", on});
        return run(args) == 0;
      };
      const bool set = xrandr({"--output", "DUMMY0", "--mode", "1600x900"}) &&
                       xrandr({"--addmode", "DUMMY1", "1280x720"}) &&
                       xrandr({"--output", "DUMMY1", "--mode", "1280x720", "--pos", "1600x0"}) &&
                       // A query probes the outputs: DUMMY1 reads as connected from then on.
                       run({"sh", "-c", "xrandr --display " + on + " >/dev/null"}) == 0;
      if (!set) why_ = "xrandr could not set the outputs up";
      setenv("QUORVEL_TEST_OUTPUTS_SET", "1", 1);
    }
  }
  static void TearDownTestSuite() {
    if (server_) server_->stop();
    server_.reset();
    unsetenv("QUORVEL_TEST_OUTPUTS_SET");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!server_ && why_.empty()) QUORVEL_SKIP_MISSING() << "no Xorg, its dummy driver or xrandr";
    ASSERT_TRUE(server_ && why_.empty()) << why_;
  }
  static constexpr const char* driver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";
  static constexpr const char* variable = "QUORVEL_TEST_TWO_OUTPUTS";
  static inline std::optional<XServer> server_;
  static inline std::string why_;
  static inline std::filesystem::path dir_;
};

TEST_F(SdlTwoOutputsAlone, BorderlessFullscreenAtCreationIsOnTheChosenMonitor) {
  auto body = [](EventLoop<Wake>& loop) {
    Scenario s;
    std::unique_ptr<shell::Window> w;
    unsigned long xwindow = 0;
    int passes = 0;
    s.start = [&](ActiveEventLoop& l) {
      auto second = named(l.available_monitors(), "DUMMY1");
      if (!second) fail("no DUMMY1: " + listing(l.available_monitors()));
      WindowAttributes a;
      a.fullscreen = Fullscreen::borderless(second);
      w = l.create_window(a).unwrap();
      xwindow = w->raw_window_handle().unwrap().window;
    };
    s.tick = [&](ActiveEventLoop& l) {
      if (++passes == 20) l.exit();
    };
    if (!loop.run_app(s)) fail("the loop failed");
    const XRect x = x_rect(xwindow);
    if (x.text() != "1280x720+1600+0") fail("the window is at " + x.text());
    const auto on = w->current_monitor();
    if (!on || on->name() != "DUMMY1") fail("its current monitor is " + (on ? on->identity() : "none"));
  };
  EXPECT_EXIT(in_child(server_->display(), body), ::testing::ExitedWithCode(0), "");
}

// An output switched off leaves the list, with a window full screen on it; switched on again
// elsewhere it comes back with its new bounds.
TEST_F(SdlTwoOutputsAlone, MonitorsFollowTheOutputsSwitchedOffAndOn) {
  auto body = [](EventLoop<Wake>& loop) {
    Scenario s;
    std::unique_ptr<shell::Window> w;
    enum Step { Off, On, Done } step = Off;
    std::string seen;
    std::optional<MonitorHandle> back;
    s.start = [&](ActiveEventLoop& l) {
      WindowAttributes a;
      a.fullscreen = Fullscreen::borderless(named(l.available_monitors(), "DUMMY1"));
      w = l.create_window(a).unwrap();
      if (run({"xrandr", "--output", "DUMMY1", "--off"}) != 0) fail("xrandr --off failed");
    };
    s.tick = [&](ActiveEventLoop& l) {
      const auto monitors = l.available_monitors();
      seen = listing(monitors);
      switch (step) {
        case Off:
          if (!named(monitors, "DUMMY1")) {
            step = On;
            if (run({"xrandr", "--output", "DUMMY1", "--mode", "1280x720", "--pos", "0x900"}) != 0)
              fail("xrandr --mode failed");
          }
          break;
        case On:
          if (auto m = named(monitors, "DUMMY1"); m && m->position().y == 900) back = m, step = Done, l.exit();
          break;
        case Done: break;
      }
    };
    if (!loop.run_app(s)) fail("the loop failed");
    if (s.timed_out) fail("step " + std::to_string(step) + ", the list: " + seen);
    if (back->position().x != 0 || back->size().width != 1280 || back->size().height != 720) fail("back as: " + seen);
    run({"xrandr", "--output", "DUMMY1", "--mode", "1280x720", "--pos", "1600x0"});
  };
  EXPECT_EXIT(in_child(server_->display(), body), ::testing::ExitedWithCode(0), "");
}

// Exclusive full screen on an output switched off and on again elsewhere takes the largest mode
// listed for that output: the server accepts it where the output now is, and the output stays
// lit.
TEST_F(SdlTwoOutputsAlone, ExclusiveFullscreenChoosesAmongTheOutputsOwnModes) {
  auto body = [](EventLoop<Wake>& loop) {
    Scenario s;
    std::unique_ptr<shell::Window> w;
    int passes = 0, asked_at = 0;
    std::string listed;
    s.start = [&](ActiveEventLoop& l) {
      w = l.create_window({}).unwrap();
      if (run({"xrandr", "--output", "DUMMY1", "--off"}) != 0 ||
          run({"xrandr", "--output", "DUMMY1", "--mode", "1280x720", "--pos", "0x900"}) != 0)
        fail("xrandr failed");
    };
    s.tick = [&](ActiveEventLoop& l) {
      ++passes;
      const auto monitors = l.available_monitors();
      listed = listing(monitors);
      auto second = named(monitors, "DUMMY1");
      // A list that never follows gets its chance too, with what it holds.
      if (!asked_at && second && (second->position().y == 900 || passes > 50)) {
        asked_at = passes;
        // The largest, as the engine's choice of the best mode takes.
        if (second->video_modes().empty()) fail("DUMMY1 lists no mode");
        auto best = second->video_modes().front();
        for (const auto& m : second->video_modes())
          if (std::pair{m.size.width, m.size.height} > std::pair{best.size.width, best.size.height}) best = m;
        w->set_fullscreen(Fullscreen::exclusive(best));
      }
      if (asked_at && passes > asked_at + 30) l.exit();
    };
    const bool ran = loop.run_app(s).is_ok();
    const bool lit = run({"sh", "-c", "xrandr --listmonitors | grep -q 'DUMMY1$'"}) == 0;
    run({"xrandr", "--output", "DUMMY1", "--mode", "1280x720", "--pos", "1600x0"});
    if (!ran || s.timed_out) fail("no full screen asked for; the list: " + listed);
    if (!lit) fail("DUMMY1 was switched off; the list: " + listed);
  };
  EXPECT_EXIT(in_child(server_->display(), body), ::testing::ExitedWithCode(0),
              ::testing::Not(::testing::HasSubstr("X error")));
}

// Without a window manager a full screen asked for at creation never comes: the size the window
// reports, at once and in its events, is the X window's.
TEST_F(SdlTwoOutputsAlone, TheReportedSizeIsTheXWindowsSize) {
  auto body = [](EventLoop<Wake>& loop) {
    Scenario s;
    std::unique_ptr<shell::Window> w;
    unsigned long xwindow = 0;
    std::optional<PhysicalSize<std::uint32_t>> resized;
    int passes = 0;
    s.start = [&](ActiveEventLoop& l) {
      WindowAttributes a;
      a.fullscreen = Fullscreen::borderless(std::nullopt);
      w = l.create_window(a).unwrap();
      xwindow = w->raw_window_handle().unwrap().window;
    };
    s.tick = [&](ActiveEventLoop& l) {
      if (++passes == 20) l.exit();
    };
    s.on_event = [&](ActiveEventLoop&, WindowId, const WindowEvent& e) {
      if (auto* r = std::get_if<window_event::Resized>(&e)) resized = r->size;
    };
    if (!loop.run_app(s)) fail("the loop failed");
    const XRect x = x_rect(xwindow);
    const auto size = w->inner_size();
    if (size.width != x.width || size.height != x.height)
      fail("reports " + std::to_string(size.width) + "x" + std::to_string(size.height) + ", has " + x.text());
    if (!resized) fail("no size reported for a window given none");
    if (resized->width != x.width || resized->height != x.height)
      fail("Resized to " + std::to_string(resized->width) + "x" + std::to_string(resized->height) + ", has " +
           x.text());
  };
  EXPECT_EXIT(in_child(server_->display(), body), ::testing::ExitedWithCode(0), "");
}

}  // namespace
