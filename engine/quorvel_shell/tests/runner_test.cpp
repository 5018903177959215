/*
 * Runs whole apps through the shell's runner over a scripted fake back end, then checks the exit
 * code, the input state and the fake's record of its windows. A test queues batches and idle pumps
 * on the controller, builds the app with add_shell, adds a probe system if it needs one and calls
 * run(). The run ends through an app exit or, with code 1, when the script is used up. Probe
 * systems report through namespace-level variables, which a test resets before its run. Window ids
 * count up from 1 in creation order, so a script can name a window before it exists.
 */
#include <gtest/gtest.h>

#include "quorvel_a11y/a11y.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_image/image.hpp"

#include <thread>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_input/button_input.hpp"
#include "quorvel_input/keyboard.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_input/mouse.hpp"
#include "quorvel_input/touch.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_shell/event_loop.hpp"
#include "quorvel_shell/plugin.hpp"
#include "quorvel_window/plugin.hpp"
#include "quorvel_utils/testing.hpp"
#include "shell/fake_backend.hpp"

using quorvel_app::App;
using quorvel_input::button_input::ButtonInput;
using quorvel_input::keyboard::KeyCode;

namespace {

inline int updates = 0;
inline bool saw_q = false;
void watch(quorvel_ecs::Res<ButtonInput<KeyCode>> keys) {
  ++updates;
  // OR-ed in, so one update that sees the press is enough and later updates can't erase it.
  saw_q |= keys->just_pressed(KeyCode::KeyQ);
}

}  // namespace
QUORVEL_SYSTEM(watch);

namespace {

// Counts WakeUp events read, while wake_updates counts runs of the system; the two are
// independent, as one update may read several events or none.
inline int wakeups = 0;
inline int wake_updates = 0;
// First update: three wake-ups from another thread; the app ends a few updates later.
void wake_from_thread(quorvel_ecs::Res<quorvel_shell::EventLoopProxyWrapper> proxy,
                      quorvel_ecs::event::EventReader<quorvel_shell::WakeUp> woken,
                      quorvel_ecs::event::EventWriter<quorvel_app::AppExit> exits) {
  for (const auto& w : woken.read()) {
    (void)w;
    ++wakeups;
  }
  // The post-increment makes this true in the first update alone. The counter is already 1
  // afterwards, so the comparison with 12 below holds in the twelfth update.
  if (wake_updates++ == 0) {
    // The thread gets its own copy of the sender and doesn't reach into the resource.
    auto sender = proxy->proxy;
    // Joined at once: all three sends are finished before the system returns, and no thread
    // outlives the run.
    std::thread([sender] {
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(sender.send_event({}));
    }).join();
  }
  // Code 3 tells this exit apart from code 1, which a used-up script gives.
  if (wake_updates == 12) exits.send(quorvel_app::AppExit::error(3));
}

}  // namespace
QUORVEL_SYSTEM(wake_from_thread);

namespace held_test {
// What the input state shows at the end, after the window the input was held in went.
struct Held {
  int updates = 0;
  bool despawned = false;
  // Each default is the opposite of what the test expects, so a run that never reaches the
  // snapshot fails the checks instead of passing them by accident.
  bool key_a = true, key_b = false, mouse_left = true, touch = true, touch_canceled = false;
};
inline Held held;

// Despawns the window KeyA is pressed in, in the update that sees the press; ends the app later.
inline void close_where_held(quorvel_ecs::system::commands::Commands commands,
                             quorvel_ecs::event::EventReader<quorvel_input::keyboard::KeyboardInput> typed,
                             quorvel_ecs::Res<ButtonInput<KeyCode>> keys,
                             quorvel_ecs::Res<ButtonInput<quorvel_input::mouse::MouseButton>> buttons,
                             quorvel_ecs::Res<quorvel_input::touch::Touches> touches,
                             quorvel_ecs::event::EventWriter<quorvel_app::AppExit> exits) {
  ++held.updates;
  // Reads the events besides the button state because the event names the window the key was
  // pressed in, and that window is the one to despawn.
  for (const auto& k : typed.read())
    if (!held.despawned && k.key_code == KeyCode::KeyA && k.state == quorvel_input::ButtonState::Pressed) {
      commands.entity(k.window).despawn();
      held.despawned = true;
    }
  // Collected over all updates, since a cancellation may show in just one of them, long before the
  // snapshot.
  held.touch_canceled |= touches->any_just_canceled();
  if (held.updates == 40) {
    held.key_a = keys->pressed(KeyCode::KeyA);
    held.key_b = keys->pressed(KeyCode::KeyB);
    held.mouse_left = buttons->pressed(quorvel_input::mouse::MouseButton::Left);
    // 5 is the id the script gives its touch; a null result means that touch is no longer down.
    held.touch = touches->get_pressed(5) != nullptr;
    exits.send(quorvel_app::AppExit::error(4));
  }
}
}  // namespace held_test
QUORVEL_SYSTEM(held_test::close_where_held);

namespace runner_test_local {
// Logs when it is dropped, so the drop shows among the runner's own lines.
struct DropNote {
  // True in the one object that still has to log. A move hands it on, so the temporary passed to
  // insert_resource stays silent and the note is logged once, by the last holder.
  bool owner = true;
  DropNote() = default;
  // Takes the flag and clears it in the source in one step. Declaring this constructor also
  // removes the implicit copy, so two owners can't arise.
  DropNote(DropNote&& other) noexcept : owner(std::exchange(other.owner, false)) {}
  DropNote& operator=(DropNote&&) = delete;
  ~DropNote() {
    // The test picks its log lines by target, so this name must match the one in its filter.
    if (owner) QUORVEL_WARN("runner_test", "dropped");
  }
};
}  // namespace runner_test_local
QUORVEL_TYPE(runner_test_local::DropNote);

namespace {

// The shell over the fake back end, with the plugins it runs among.
void add_shell(App& app, const std::shared_ptr<shell::fake::FakeBackend>& fake,
               quorvel_window::WindowPlugin windows = {}) {
  quorvel_shell::ShellPlugin shell_plugin;
  // Moves the backend out of the shared fake, so one FakeBackend serves one app. The controller
  // stays behind for the test to script and to inspect after the run, and the captured pointer
  // keeps the fake alive for the plugin.
  shell_plugin.make_backend = [fake] { return std::move(fake->backend); };
  app.add_plugins(quorvel_input::InputPlugin{})
      .add_plugins(std::move(windows))
      .add_plugins(quorvel_a11y::AccessibilityPlugin{})
      .init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>()
      .add_plugins(std::move(shell_plugin));
}

// No system here sends an exit. The close request alone has to end the app, through the window
// plugin's default exit policy, and that counts as success.
TEST(ShellRunner, KeyPressThenCloseRequestEndsWithExitCodeZero) {
  auto fake = std::make_shared<shell::fake::FakeBackend>(shell::fake::create());
  shell::WindowId primary{1};  // the first window the fake creates
  shell::KeyEvent q;
  q.physical_key = shell::PhysicalKey::of(shell::KeyCode::KeyQ);
  fake->controller.batch().focus(primary, true);
  fake->controller.batch().key(primary, q).key(primary, q, true);
  fake->controller.batch().close_request(primary);
  // Keeps the loop turning after the close request. If the script ended before the close was
  // carried out, run() would return the error code 1.
  fake->controller.set_idle_pumps(20);

  App app;
  add_shell(app, fake);
  app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&watch>());
  updates = 0;
  saw_q = false;
  quorvel_app::AppExit exit = app.run();
  EXPECT_TRUE(exit.is_success());
  EXPECT_TRUE(saw_q);
  // The fake keeps a window's record after its release, so the count is still 1 while alive is
  // false.
  ASSERT_EQ(fake->controller.windows().size(), 1u);
  auto state = fake->controller.window(primary);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->alive);  // released after the close
  EXPECT_EQ(state->attributes.title, "App");
  EXPECT_GE(updates, 3);  // the close takes two updates after the request arrives
}

// A key, a mouse button and a touch held in a window that closes are let go: the OS reports
// their releases for a window that is gone, which no entity takes. A key held in the window
// that stays is still held.
TEST(ShellRunner, WhatAClosedWindowHeldIsReleased) {
  auto fake = std::make_shared<shell::fake::FakeBackend>(shell::fake::create());
  // The fake's two windows, in the order it creates them; the app closes the one KeyA is
  // pressed in.
  const shell::WindowId closing{1}, staying{2};
  auto key = [](shell::KeyCode code, bool down) {
    shell::KeyEvent k;
    k.physical_key = shell::PhysicalKey::of(code);
    k.state = down ? shell::ElementState::Pressed : shell::ElementState::Released;
    return k;
  };
  auto mouse = [](bool down) {
    return shell::window_event::MouseInput{
        {}, down ? shell::ElementState::Pressed : shell::ElementState::Released, {shell::MouseButton::Left, 0}};
  };
  auto touch = [](shell::TouchPhase phase) {
    shell::Touch t;
    t.phase = phase;
    t.id = 5;
    return shell::window_event::TouchEvent{t};
  };
  fake->controller.batch().focus(closing, true);
  fake->controller.batch().focus(closing, true);
  // KeyB goes to the window that stays and serves as the control: releasing all input on a close,
  // instead of the closed window's share, would fail the last check.
  fake->controller.batch()
      .key(staying, key(shell::KeyCode::KeyB, true))
      .key(closing, key(shell::KeyCode::KeyA, true))
      .window_event(closing, mouse(true))
      .window_event(closing, touch(shell::TouchPhase::Started));
  // Empty batches leave time for the despawn, so the releases queued next name a window that is
  // already gone.
  for (int i = 0; i < 8; ++i) fake->controller.batch();
  fake->controller.batch()
      .key(closing, key(shell::KeyCode::KeyA, false))
      .window_event(closing, mouse(false))
      .window_event(closing, touch(shell::TouchPhase::Ended));
  // Lets the app go on past its last batch to update 40, where the system takes its snapshot and
  // exits with code 4.
  fake->controller.set_idle_pumps(60);

  App app;
  quorvel_window::WindowPlugin windows;
  // With any other policy the despawn might end the app before the snapshot; here the system alone
  // decides when to stop.
  windows.exit_policy = quorvel_window::ExitPolicy::Never;
  add_shell(app, fake, std::move(windows));
  // Together with the plugin's primary window this makes the two windows that ids 1 and 2 stand
  // for.
  app.world().spawn(std::tuple{quorvel_window::window::Window{}});
  app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&held_test::close_where_held>());
  held_test::held = {};
  EXPECT_EQ(app.run().code, 4);
  // Without the despawn the checks below would say nothing about a closed window, so the test
  // stops here.
  ASSERT_TRUE(held_test::held.despawned);
  auto state = fake->controller.window(closing);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->alive);
  EXPECT_FALSE(held_test::held.key_a) << "the key held in the closed window stays pressed";
  EXPECT_FALSE(held_test::held.mouse_left) << "the button held in the closed window stays pressed";
  EXPECT_FALSE(held_test::held.touch) << "the touch begun in the closed window goes on";
  // The touch must end as a cancellation; merely vanishing from the pressed touches isn't enough.
  EXPECT_TRUE(held_test::held.touch_canceled);
  EXPECT_TRUE(held_test::held.key_b) << "the key held in the open window was let go";
}

TEST(ShellRunner, StopsWithAnErrorWhenNoExitWasAsked) {
  auto fake = std::make_shared<shell::fake::FakeBackend>(shell::fake::create());
  App app;
  quorvel_window::WindowPlugin windows;
  // Leaves the app without any window, so none can close and bring about an exit; the last check
  // confirms that the fake was never asked for one.
  windows.primary_window.reset();
  windows.exit_policy = quorvel_window::ExitPolicy::Never;
  add_shell(app, fake, std::move(windows));
  // The back end stops the loop once its script is used up.
  EXPECT_EQ(app.run().code, 1);
  EXPECT_TRUE(fake->controller.windows().empty());
}

// The exit callback empties the world, resources included, before the loop call returns.
TEST(ShellRunner, EventsOfUnknownWindowsAreSkippedAndExitingEmptiesTheWorld) {
  auto fake = std::make_shared<shell::fake::FakeBackend>(shell::fake::create());
  // The app has no window at all, so id 77 can't belong to one. The event must be logged and
  // passed over without stopping the run.
  fake->controller.batch().window_event(shell::WindowId{77}, shell::window_event::Focused{true});
  App app;
  quorvel_window::WindowPlugin windows;
  windows.primary_window.reset();
  windows.exit_policy = quorvel_window::ExitPolicy::Never;
  add_shell(app, fake, std::move(windows));
  // Its destructor logs when the world is emptied, which marks that moment among the runner's
  // messages.
  app.insert_resource(runner_test_local::DropNote{});
  // Must be in place before run(), as it has to catch every line compared below.
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  EXPECT_EQ(app.run().code, 1);
  std::vector<std::string> lines;
  // Filtering by target keeps warnings from elsewhere out of the exact comparison.
  for (const auto& r : logs->records())
    if (r.target == "quorvel_shell::state" || r.target == "runner_test") lines.push_back(r.message);
  // The order is the point: "dropped" stands before the missing exit code message, so the world
  // was emptied first.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Skipped event " + shell::debug_format(shell::WindowEvent{shell::window_event::Focused{true}}) +
                           " for unknown OS window id WindowId(77)",
                       "dropped",
                       "Failed to receive a app exit code! This is a bug",
                   }));
}

TEST(ShellRunner, WakeUpsFromAnotherThreadEachReachTheQueue) {
  auto fake = std::make_shared<shell::fake::FakeBackend>(shell::fake::create());
  // Enough turns for the system to reach its twelfth update; with a shorter script the run could
  // end with code 1.
  fake->controller.set_idle_pumps(40);
  App app;
  quorvel_window::WindowPlugin windows;
  windows.exit_policy = quorvel_window::ExitPolicy::Never;
  add_shell(app, fake, std::move(windows));
  app.add_systems(quorvel_app::Update{}, quorvel_ecs::system::make_system<&wake_from_thread>());
  wakeups = 0;
  wake_updates = 0;
  EXPECT_EQ(app.run().code, 3);
  EXPECT_EQ(wakeups, 3);
  // At least one, not three: sends close together may share a wake-up of the loop, yet each must
  // still arrive as an event of its own.
  EXPECT_GE(fake->controller.wake_count(), 1);
  auto state = fake->controller.window(shell::WindowId{1});
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->alive);  // released when the world was emptied at exit
}

TEST(ShellRunner, WindowIsCreatedWithItsConfiguredAttributes) {
  auto fake = std::make_shared<shell::fake::FakeBackend>(shell::fake::create());
  // Gives the fake one display, with index 0 as the primary, for the Primary selection below to
  // find.
  fake->controller.set_monitors({shell::MonitorInfo{}}, 0);
  App app;
  namespace qw = quorvel_window::window;
  quorvel_window::WindowPlugin windows;
  qw::Window w;
  w.title = "Velmora";
  // Set so that the check further down can show fullscreen leaving it out.
  w.position.value = qw::WindowPosition::At{10, 20};
  w.window_theme = qw::WindowTheme::Dark;
  w.resize_constraints.min_width = 300.0f;
  w.resize_constraints.min_height = 200.0f;
  w.resize_constraints.max_width = 100.0f;  // raised to the minimum
  w.resize_constraints.max_height = 150.0f;
  w.mode.value = qw::WindowMode::BorderlessFullscreen{{qw::MonitorSelection::Primary{}}};
  w.resizable = false;
  w.cursor_options.grab_mode = qw::CursorGrabMode::Locked;
  w.cursor_options.visible = false;
  w.cursor_options.hit_test = false;
  windows.primary_window = w;
  windows.exit_policy = quorvel_window::ExitPolicy::Never;
  add_shell(app, fake, std::move(windows));
  EXPECT_EQ(app.run().code, 1);  // the script ends without an exit
  auto state = fake->controller.window(shell::WindowId{1});
  ASSERT_TRUE(state);
  const auto& a = state->attributes;
  EXPECT_EQ(a.title, "Velmora");
  // Grab, visibility and hit testing are read from the window's state and not from its creation
  // attributes: they arrive through the three calls listed in the last check.
  EXPECT_EQ(state->grab, shell::CursorGrabMode::Locked);
  EXPECT_FALSE(state->cursor_visible);
  EXPECT_FALSE(state->hittest);
  // Fullscreen: the display gives the size and place, so neither is passed.
  EXPECT_EQ(a.position, std::nullopt);
  EXPECT_EQ(a.inner_size, std::nullopt);
  EXPECT_EQ(a.preferred_theme, shell::Theme::Dark);
  EXPECT_EQ(a.min_inner_size, shell::Size::logical(300.0, 200.0));
  ASSERT_TRUE(a.max_inner_size);
  // The limits asked for were 100 by 150, below the minimum of 300 by 200. Each side is raised by
  // itself: 100 becomes 300 and 150 becomes 200.
  EXPECT_EQ(*a.max_inner_size, shell::Size::logical(300.0, 200.0));
  ASSERT_TRUE(a.fullscreen);
  EXPECT_EQ(a.fullscreen->kind, shell::Fullscreen::Borderless);
  EXPECT_FALSE(a.resizable);
  // Only the creation's cursor settings; nothing re-applied: the cache matched the window.
  EXPECT_EQ(state->calls, (std::vector<std::string>{"set_cursor_grab", "set_cursor_visible", "set_cursor_hittest"}));
}

// Runs an application whose primary window is `window` on a fake shell with `monitors` (the
// first one primary) until the script ends; the fake's controller is handed back.
std::shared_ptr<shell::fake::FakeBackend> run_with_primary_window(const quorvel_window::window::Window& window,
                                                                  std::vector<shell::MonitorInfo> monitors,
                                                                  std::optional<shell::Error> refusal = std::nullopt) {
  auto fake = std::make_shared<shell::fake::FakeBackend>(shell::fake::create());
  fake->controller.set_monitors(std::move(monitors), 0);
  // Has to be set before the run, because the primary window is the next one the fake is asked
  // for.
  if (refusal) fake->controller.fail_next_window(*refusal);
  fake->controller.set_idle_pumps(3);
  App app;
  quorvel_window::WindowPlugin windows;
  windows.primary_window = window;
  windows.exit_policy = quorvel_window::ExitPolicy::Never;
  add_shell(app, fake, std::move(windows));
  (void)app.run();
  // The app is destroyed on return, but the shared fake keeps its window records readable for the
  // caller.
  return fake;
}

shell::MonitorInfo display_with_modes() {
  shell::MonitorInfo m;
  m.identity = "display-0";
  m.name = "Display";
  m.size = {1920, 1080};
  // Neither expected mode comes first. Exclusive fullscreen expects the largest size and, of the
  // two 1920 by 1080 entries, 144000 over 60000. Sized fullscreen, for a 1000 by 700 window,
  // expects 1024 by 768, which is off by 24 and 68, while 1280 by 720 is off by 280 and 20.
  m.video_modes = {{{1280, 720}, 24, 60000, "display-0"},
                   {{1920, 1080}, 24, 60000, "display-0"},
                   {{1920, 1080}, 24, 144000, "display-0"},
                   {{1024, 768}, 24, 75000, "display-0"}};
  return m;
}

TEST(ShellRunner, FullscreenWindowsAreCreatedWithoutSizeOrPosition) {
  namespace qw = quorvel_window::window;
  const shell::MonitorInfo display = display_with_modes();
  struct Case {
    const char* name;
    qw::WindowMode mode;
    // Empty means not fullscreen at all. That differs from borderless(std::nullopt), which is
    // fullscreen without a named display.
    std::optional<shell::Fullscreen> fullscreen;
    bool sized_and_placed;
  };
  const qw::MonitorSelection primary{qw::MonitorSelection::Primary{}};
  // The run gets a single display, so index 5 finds none. Borderless then stays fullscreen, while
  // exclusive falls back to windowed.
  const qw::MonitorSelection missing{qw::MonitorSelection::Index{5}};
  const Case cases[] = {
      {"windowed", {qw::WindowMode::Windowed{}}, std::nullopt, true},
      {"borderless",
       {qw::WindowMode::BorderlessFullscreen{primary}},
       shell::Fullscreen::borderless(shell::MonitorHandle(display)),
       false},
      {"borderless, no such display",
       {qw::WindowMode::BorderlessFullscreen{missing}},
       shell::Fullscreen::borderless(std::nullopt),
       false},
      {"exclusive", {qw::WindowMode::Fullscreen{primary}}, shell::Fullscreen::exclusive(display.video_modes[2]), false},
      {"sized",
       {qw::WindowMode::SizedFullscreen{primary}},
       shell::Fullscreen::exclusive(display.video_modes[3]),
       false},
      // No display to go fullscreen on: created windowed, so it keeps its size and place.
      {"exclusive, no such display", {qw::WindowMode::Fullscreen{missing}}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    qw::Window w;
    w.resolution.physical_width = 1000;
    w.resolution.physical_height = 700;
    w.position.value = qw::WindowPosition::At{10, 20};
    w.mode = c.mode;
    // Each case runs a whole app on a fresh fake, so its window has id 1 again and nothing carries
    // over from the case before.
    auto fake = run_with_primary_window(w, {display});
    auto state = fake->controller.window(shell::WindowId{1});
    // A failure here ends the test and skips the remaining cases; the streamed name tells which
    // one it was.
    ASSERT_TRUE(state) << c.name;
    const auto& a = state->attributes;
    EXPECT_EQ(a.fullscreen, c.fullscreen) << c.name;
    if (c.sized_and_placed) {
      // The size was set in physical pixels but is handed over as a logical one; the numbers agree
      // here.
      EXPECT_EQ(a.inner_size, shell::Size::logical(1000.0, 700.0)) << c.name;
      EXPECT_EQ(a.position, shell::Position::physical(10, 20)) << c.name;
    } else {
      EXPECT_EQ(a.inner_size, std::nullopt) << c.name;
      EXPECT_EQ(a.position, std::nullopt) << c.name;
    }
    // The size limits go with every mode.
    EXPECT_EQ(a.min_inner_size, shell::Size::logical(180.0, 120.0)) << c.name;
  }
}

// A refused window stops the program with the shell's own text, in the pass that asked for it.
TEST(ShellRunner, WindowTheOsRefusesStopsWithTheShellError) {
  // Two kinds of error, so the text is shown to come from the error itself and not from a fixed
  // message.
  const shell::Error refusals[] = {shell::Error::os("BadAlloc (insufficient resources for operation)"),
                                   shell::Error::not_supported("")};
  for (const shell::Error& refusal : refusals) {
    std::shared_ptr<shell::fake::FakeBackend> fake;
    // When the call panics the assignment never happens, so the pointer stays empty and nothing is
    // read from it.
    EXPECT_PANIC(fake = run_with_primary_window(quorvel_window::window::Window{}, {shell::MonitorInfo{}}, refusal),
                 refusal.display_format());
  }
}

}  // namespace
