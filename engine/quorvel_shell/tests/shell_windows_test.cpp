/*
 * Table-driven checks of the shell's window helpers: picking a monitor and a video mode, turning a
 * position request into pixels, grabbing the cursor and summing up the display. Monitors and modes
 * are built by hand, and a fake backend supplies the OS window for the cursor test. Captured log
 * messages are part of the expectations, since some failed choices and grabs show up there.
 * Resolving a centred position goes through the same monitor choice, so its log repeats that
 * helper's warning.
 */
#include <gtest/gtest.h>

#include "quorvel_ecs/world.hpp"
#include "quorvel_shell/shell_windows.hpp"
#include "quorvel_utils/testing.hpp"
#include "shell/fake_backend.hpp"

using namespace quorvel_shell::shell_windows;
using quorvel_shell::ShellMonitors;
namespace qw = quorvel_window::window;

namespace {

// The 32 and the "m" are the same in every handle, so modes built here differ just in size and
// refresh rate and can be compared whole. The rate is in thousandths of a hertz: 60000 is 60 Hz.
shell::VideoModeHandle mode(std::uint32_t w, std::uint32_t h, std::uint32_t mhz) { return {{w, h}, 32, mhz, "m"}; }
// The id doubles as the name. With no modes given the list stays empty, the case in which no video
// mode can be chosen.
shell::MonitorHandle monitor(std::string id, std::uint32_t w, std::uint32_t h, std::int32_t x = 0, std::int32_t y = 0,
                             double scale = 1.0, std::vector<shell::VideoModeHandle> modes = {}) {
  return shell::MonitorHandle(shell::MonitorInfo{id, id, {w, h}, {x, y}, 60000, scale, std::move(modes)});
}
qw::MonitorSelection pick(auto v) { return qw::MonitorSelection{v}; }

TEST(ChooseMonitor, SelectionsAndTheCurrentWarning) {
  quorvel_ecs::World world;
  quorvel_ecs::Entity a = world.spawn(std::tuple{}).id(), b = world.spawn(std::tuple{}).id();
  // Alive in the world but tied to no monitor, so a lookup by this entity has to miss.
  quorvel_ecs::Entity stranger = world.spawn(std::tuple{}).id();
  ShellMonitors monitors{{{monitor("a", 100, 100), a}, {monitor("b", 200, 200), b}}};
  // Absent from the monitor list, so a result of "p" can come just from the separate primary
  // argument.
  auto primary = monitor("p", 300, 300);
  struct Case {
    qw::MonitorSelection selection;
    std::optional<shell::MonitorHandle> current;
    std::optional<std::string> expected;
    std::size_t warnings;
  };
  // A bad index or an unknown entity gives nothing and stays silent; an absent current monitor is
  // the one miss here that logs.
  std::vector<Case> cases = {
      {pick(qw::MonitorSelection::Index{0}), std::nullopt, "a", 0},
      {pick(qw::MonitorSelection::Index{2}), std::nullopt, std::nullopt, 0},  // one past the end
      {pick(qw::MonitorSelection::Entity{b}), std::nullopt, "b", 0},
      {pick(qw::MonitorSelection::Entity{stranger}), std::nullopt, std::nullopt, 0},
      {pick(qw::MonitorSelection::Primary{}), std::nullopt, "p", 0},
      {pick(qw::MonitorSelection::Current{}), monitor("c", 1, 1), "c", 0},
      {pick(qw::MonitorSelection::Current{}), std::nullopt, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(monitor_selection_debug(c.selection));
    // Made anew for each case, so the message count starts from zero.
    quorvel_utils::testing::ScopedLogCapture capture;
    auto got = choose_monitor(monitors, primary, c.current, c.selection);
    EXPECT_EQ(got ? std::optional<std::string>(got->identity()) : std::nullopt, c.expected);
    auto messages = capture->messages();
    // ASSERT leaves the test on a mismatch, so messages[0] below is read just when it exists.
    ASSERT_EQ(messages.size(), c.warnings);
    if (c.warnings) {
      EXPECT_EQ(messages[0], "Can't select current monitor on window creation or cannot find current monitor!");
    }
  }
}

TEST(VideoModes, BestAndFitting) {
  auto m =
      monitor("m", 2560, 1440, 0, 0, 1.0, {mode(1920, 1080, 60000), mode(1920, 1080, 120000), mode(2560, 1440, 60000)});
  // Size outranks refresh rate: 2560x1440 at 60 Hz beats 1920x1080 at 120 Hz.
  EXPECT_EQ(best_video_mode(m), mode(2560, 1440, 60000));
  // Two modes have the exact size; the higher rate wins although the 60 Hz mode is listed first.
  EXPECT_EQ(fitting_video_mode(m, 1920, 1080), mode(1920, 1080, 120000));
  EXPECT_EQ(fitting_video_mode(m, 2000, 1200), mode(1920, 1080, 120000));  // width distance 80 against 560
  EXPECT_EQ(best_video_mode(monitor("empty", 1, 1)), std::nullopt);
}

TEST(ResolveWindowPosition, CentringAndPlacement) {
  ShellMonitors none;
  auto centred = qw::WindowPosition{qw::WindowPosition::Centered{pick(qw::MonitorSelection::Primary{})}};
  qw::WindowResolution r720;
  r720.physical_width = 1280;
  r720.physical_height = 720;
  qw::WindowResolution r1440 = r720;
  r1440.physical_width = 2560;
  r1440.physical_height = 1440;
  // At 2.0 the logical size is 1280x720 and the window fills 2560x1440 pixels, leaving a corner at
  // (640, 360) on a 3840x2160 monitor. Scaling by that monitor's own 1.5 would give 1920x1080
  // pixels and (960, 540).
  r1440.scale_factor_override = 2.0f;
  struct Case {
    const char* title;
    qw::WindowPosition position;
    qw::WindowResolution resolution;
    std::optional<shell::MonitorHandle> primary;
    std::optional<shell::PhysicalPosition<std::int32_t>> expected;
  };
  // A centred corner is the monitor's origin plus half the spare room: (1920 - 1280) / 2 = 320 and
  // (1080 - 720) / 2 = 180, then +100 and -50 for the offset monitor. Negative spare room counts
  // as zero, and a spare pixel gives 0.5, rounded to 1.
  std::vector<Case> cases = {
      {"automatic", qw::WindowPosition{qw::WindowPosition::Automatic{}}, r720, monitor("p", 1920, 1080), std::nullopt},
      {"at", qw::WindowPosition{qw::WindowPosition::At{-5, 7}}, r720, std::nullopt, {{-5, 7}}},
      {"centred", centred, r720, monitor("p", 1920, 1080), {{320, 180}}},
      {"centred, offset monitor", centred, r720, monitor("p", 1920, 1080, 100, -50), {{420, 130}}},
      {"no spare room", centred, r720, monitor("p", 1000, 600), {{0, 0}}},
      {"override decides, not the monitor", centred, r1440, monitor("p", 3840, 2160, 0, 0, 1.5), {{640, 360}}},
      {"odd spare room rounds half away", centred, r720, monitor("p", 1281, 721), {{1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(resolve_window_position(c.position, c.resolution, none, c.primary, std::nullopt), c.expected);
  }
  quorvel_utils::testing::ScopedLogCapture capture;
  auto on_current = qw::WindowPosition{qw::WindowPosition::Centered{pick(qw::MonitorSelection::Current{})}};
  // The primary monitor is no substitute for a missing current one: the result is empty, and the
  // monitor choice logs first, then the position helper.
  EXPECT_EQ(resolve_window_position(on_current, r720, none, monitor("p", 1, 1), std::nullopt), std::nullopt);
  EXPECT_EQ(capture->messages(),
            (std::vector<std::string>{"Can't select current monitor on window creation or cannot find current monitor!",
                                      "Couldn't get monitor selected with: Current"}));
}

TEST(ApplyCursorGrab, FallsBackToTheOtherGrabAndLogsTheLastRefusal) {
  struct Case {
    qw::CursorGrabMode mode;
    std::vector<shell::CursorGrabMode> refused;
    shell::CursorGrabMode state;
    std::vector<std::string> logged;
  };
  using G = shell::CursorGrabMode;
  // The fallback works in both directions and is silent when it succeeds. With both grabs refused
  // a single message remains, and the window keeps the ungrabbed state it started in.
  std::vector<Case> cases = {
      {qw::CursorGrabMode::Confined, {G::Confined}, G::Locked, {}},
      {qw::CursorGrabMode::Locked, {G::Locked}, G::Confined, {}},
      {qw::CursorGrabMode::Locked, {G::Locked, G::Confined}, G::None, {"Unable to grab cursor: "}},
      {qw::CursorGrabMode::None, {G::None}, G::None, {"Unable to ungrab cursor: "}},
  };
  for (const Case& c : cases) {
    auto fake = shell::fake::create();
    auto os = fake.backend->create_window({}, std::make_shared<shell::detail::LoopShared>()).unwrap();
    fake.controller.refuse_cursor_grabs(c.refused);
    quorvel_utils::testing::ScopedLogCapture capture;
    apply_cursor_grab(*os, c.mode);
    EXPECT_EQ(fake.controller.window(os->id())->grab, c.state);
    auto messages = capture->messages();
    ASSERT_EQ(messages.size(), c.logged.size());
    // rfind with position 0 matches just at the start, so this is a prefix test; the error text
    // that follows is left open.
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].rfind(c.logged[i], 0), 0u) << messages[i];
  }
}

TEST(DisplaySummary, TextForWindowedAndFullscreenWindows) {
  qw::WindowResolution r;
  r.physical_width = 2560;
  r.physical_height = 1440;
  r.scale_factor_override = 2.0f;
  // With no monitor the name is blank and both numbers are zero. The logical size is the physical
  // one over the override: 2560 / 2 = 1280.
  EXPECT_EQ(display_summary(r, std::nullopt).display_format(),
            "Display information:  Window physical resolution: 2560x1440  Window logical resolution: 1280x720"
            "  Monitor name:   Scale factor: 0  Refresh rate (Hz): 0.000");
  // The two scales stay apart: the logical width uses the window's 1.5 (2560 / 1.5 = 1706.6666),
  // while the printed scale factor is the monitor's 2.
  r.scale_factor_override = 1.5f;
  auto m = shell::MonitorHandle(shell::MonitorInfo{"id", "Studio", {3840, 2160}, {0, 0}, 59940, 2.0, {}});
  EXPECT_EQ(display_summary(r, m).display_format(),
            "Display information:  Window physical resolution: 2560x1440  Window logical resolution: "
            "1706.6666x960  Monitor name: Studio  Scale factor: 2  Refresh rate (Hz): 59.940");
}

}  // namespace
