/*
 * Tests two systems over a fake shell backend that records the calls its windows receive. One
 * compares an entity's Window with its CachedWindow, tells the OS window the differences and
 * brings the cache up to date; the other announces closing windows, reports closed ones and lets
 * go of their OS windows. The fixture's world holds the event queues, the monitor list and the map
 * of OS windows that the systems work on. A test typically spawns an entity with a matching cache,
 * changes the component, runs a system by hand and reads the recorded state and the queues.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_shell/system.hpp"
#include "quorvel_shell/system.hpp"
#include "quorvel_shell/shell_windows.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_utils/testing.hpp"
#include "shell/fake_backend.hpp"

using namespace quorvel_shell;
using namespace quorvel_shell::system;
namespace ev = quorvel_window::event;
namespace qw = quorvel_window::window;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::event::Events;
using quorvel_ecs::system::exclusive_function_system::ExclusiveFunctionSystem;

namespace {

// Nothing runs on a schedule here: a test decides when a system runs and when a queue is rotated,
// so the effect of a single run can be looked at alone.
class WindowSync : public ::testing::Test {
 protected:
  // The resources go into the world before the two systems are initialised against it.
  WindowSync() : fake_(shell::fake::create()), shared_(std::make_shared<shell::detail::LoopShared>()) {
    world_.insert_resource(Events<ev::WindowClosing>{});
    world_.insert_resource(Events<ev::WindowClosed>{});
    world_.insert_resource(Events<ev::WindowResized>{});
    world_.insert_resource(Events<quorvel_app::AppExit>{});
    world_.insert_resource(ShellMonitors{});
    world_.insert_non_send_resource(ShellWindows{});
    changed_.initialize(world_);
    despawn_.initialize(world_);
  }

  // A window entity with its OS window, as the creation pass leaves it.
  std::pair<Entity, shell::WindowId> spawn_window(qw::Window window = {}) {
    // The OS window is made from default attributes, not from `window`. A test that starts from
    // another setting has to bring the OS side into that state itself.
    auto os = fake_.backend->create_window(shell::WindowAttributes{}, shared_);
    EXPECT_TRUE(os);
    // The id is read while `os` still owns the window; ownership moves into the map two lines
    // below.
    shell::WindowId id = (*os)->id();
    // Component and cache start out equal, so the first run sends nothing except what the test
    // changes afterwards.
    Entity e = world_.spawn(std::tuple{window, CachedWindow{window}}).id();
    windows().insert(e, std::move(os).value());
    return {e, id};
  }
  ShellWindows& windows() { return *world_.get_non_send_resource<ShellWindows>(); }
  // Returns a copy, so a state taken before a run does not follow later calls. The record can
  // still be read once the window is dead, which the despawn test relies on.
  shell::fake::WindowState os(shell::WindowId id) { return *fake_.controller.window(id); }
  template <class E>
  std::vector<Entity> sent() {
    // Reads both halves of the queue, older first, without a reader of its own. Events are
    // therefore not used up: a second call returns them again until clear() is called.
    std::vector<Entity> out;
    const auto& q = world_.resource<Events<E>>();
    for (const auto* s : {&q.older_events, &q.newer_events})
      for (const auto& i : s->events) out.push_back(i.event.window);
    return out;
  }
  // One frame's end: the queues rotate as the application's event update does.
  template <class E>
  void clear() {
    // One update only moves the newer events to the older half; it takes the second to drop them,
    // after which sent() returns an empty list.
    world_.resource<Events<E>>().update();
    world_.resource<Events<E>>().update();
  }

  World world_;
  shell::fake::FakeBackend fake_;
  std::shared_ptr<shell::detail::LoopShared> shared_;
  // Both systems live as long as the fixture, so what they remember between runs, such as an exit
  // event already read, carries over to the next run.
  ExclusiveFunctionSystem<&changed_windows> changed_;
  ExclusiveFunctionSystem<&despawn_windows> despawn_;
};

// Each case gets a fresh window and changes one aspect of it, so the recorded calls can only come
// from that change.
TEST_F(WindowSync, AppliesEachChangedSettingAndRefreshesTheCache) {
  struct Case {
    const char* name;
    std::function<void(qw::Window&)> change;
    const char* call;
    std::function<bool(const shell::fake::WindowState&)> applied;
  };
  const Case cases[] = {
      {"title", [](qw::Window& w) { w.title = "Velmora"; }, "set_title",
       [](const auto& s) { return s.title == "Velmora"; }},
      {"visible", [](qw::Window& w) { w.visible = false; }, "set_visible", [](const auto& s) { return !s.visible; }},
      {"size", [](qw::Window& w) { w.resolution.set_physical_size(800, 600); }, "request_inner_size",
       [](const auto& s) { return s.inner_size.width == 800 && s.inner_size.height == 600; }},
      {"position",
       [](qw::Window& w) {
         // Differs from the fake window's starting place of 0, 0; asking for that place would send
         // nothing.
         w.position.value = qw::WindowPosition::At{40, 50};
       },
       "set_outer_position", [](const auto& s) { return s.outer_position.x == 40 && s.outer_position.y == 50; }},
      {"grab", [](qw::Window& w) { w.cursor_options.grab_mode = qw::CursorGrabMode::Locked; }, "set_cursor_grab",
       [](const auto& s) { return s.grab == shell::CursorGrabMode::Locked; }},
      {"cursor visible", [](qw::Window& w) { w.cursor_options.visible = false; }, "set_cursor_visible",
       [](const auto& s) { return !s.cursor_visible; }},
      {"decorations", [](qw::Window& w) { w.decorations = false; }, "set_decorations",
       [](const auto& s) { return !s.decorated; }},
      {"ime", [](qw::Window& w) { w.ime_enabled = true; }, "set_ime_allowed",
       [](const auto& s) { return s.ime_allowed; }},
      {"theme", [](qw::Window& w) { w.window_theme = qw::WindowTheme::Dark; }, "set_theme",
       [](const auto& s) { return s.theme == shell::Theme::Dark; }},
      {"constraints",
       [](qw::Window& w) {
         w.resize_constraints.max_width = 100.0f;
         w.resize_constraints.min_width = 300.0f;
         // The maximum goes out only if both of its sides are finite, so the height is set as
         // well, although only the width is checked.
         w.resize_constraints.max_height = 500.0f;
       },
       "set_max_inner_size",
       // The maximum below the minimum is raised to it.
       [](const auto& s) { return s.max_inner_size && s.max_inner_size->to_logical(1.0).width == 300.0; }},
      {"borderless",
       [](qw::Window& w) { w.mode.value = qw::WindowMode::BorderlessFullscreen{{qw::MonitorSelection::Current{}}}; },
       "set_fullscreen",
       [](const auto& s) { return s.fullscreen && s.fullscreen->kind == shell::Fullscreen::Borderless; }},
  };
  // The borderless case selects the current monitor, so the backend is given one before the first
  // window is made.
  fake_.controller.set_monitors({shell::MonitorInfo{}}, 0);
  for (const Case& c : cases) {
    auto [e, id] = spawn_window();
    c.change(*world_.get_mut<qw::Window>(e));
    changed_.run(world_);
    auto state = os(id);
    EXPECT_TRUE(c.applied(state)) << c.name;
    // The constraints case makes two calls, the minimum and then the maximum; the others make one.
    // The std::string makes this a comparison of text instead of pointers. A wrong count ends the
    // test here, before back() could be called on an empty list.
    ASSERT_EQ(state.calls.size(), std::size_t(c.call == std::string("set_max_inner_size") ? 2 : 1)) << c.name;
    EXPECT_EQ(state.calls.back(), c.call) << c.name;
    // The cache must have caught up, or the next run would find the same difference and send the
    // call again.
    EXPECT_EQ(world_.get<CachedWindow>(e)->window, *world_.get<qw::Window>(e)) << c.name;
    changed_.run(world_);  // nothing differs any more
    EXPECT_EQ(os(id).calls.size(), state.calls.size()) << c.name;
  }
}

// What the OS window is told for one change, from the window's state before it; the cache follows either way.
TEST_F(WindowSync, ChangesAreSentOnlyWhereTheOsWindowDiffers) {
  using State = shell::fake::WindowState;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    // Goes into both the component and the cache, so it is no change in itself.
    std::function<void(qw::Window&)> initial;
    // Works directly on the OS window, behind the back of component and cache.
    std::function<void(shell::Window&)> os_before;
    std::function<void(qw::Window&)> change;
    // The exact calls expected from the run, in order; empty when the OS window must be left
    // alone.
    std::vector<std::string> calls;
    std::function<bool(const State&)> applied;
  };
  // Generic so that it fits both the callbacks taking the component and those taking the OS
  // window.
  auto none = [](auto&) {};
  // For cases where the list of calls says enough.
  auto any = [](const State&) { return true; };
  // A call needs a difference from the cache, and for some settings also one from the OS window.
  // With decorations cached as on, changed to off and already off at the OS, nothing is sent, yet
  // the cache still turns to off. A minimum width of 0 is sent as 1, with the height left at its
  // default of 120.
  const Case cases[] = {
      {"decorations already off",
       none,
       [](shell::Window& os) { os.set_decorations(false); },
       [](qw::Window& w) { w.decorations = false; },
       {},
       [](const State& s) { return !s.decorated; }},
      {"decorations back on",
       [](qw::Window& w) { w.decorations = false; },
       [](shell::Window& os) { os.set_decorations(false); },
       [](qw::Window& w) { w.decorations = true; },
       {"set_decorations"},
       [](const State& s) { return s.decorated; }},
      {"resizable already off",
       none,
       [](shell::Window& os) { os.set_resizable(false); },
       [](qw::Window& w) { w.resizable = false; },
       {},
       any},
      {"resizable off",
       none,
       none,
       [](qw::Window& w) { w.resizable = false; },
       {"set_resizable"},
       [](const State& s) { return !s.resizable; }},
      {"buttons",
       none,
       none,
       [](qw::Window& w) { w.enabled_buttons.close = false; },
       {"set_enabled_buttons"},
       [](const State& s) {
         // Taking away the close button leaves exactly the other two bits set.
         return s.buttons.bits == (shell::WindowButtons::MINIMIZE | shell::WindowButtons::MAXIMIZE);
       }},
      {"one infinite maximum sets only the minimum",
       none,
       none,
       [](qw::Window& w) {
         // A finite height of 600 is not enough: with the width unbounded, no maximum is set at
         // all.
         w.resize_constraints.max_width = kInf;
         w.resize_constraints.max_height = 600.0f;
       },
       {"set_min_inner_size"},
       [](const State& s) { return !s.max_inner_size; }},
      {"a minimum of 0 becomes 1",
       none,
       none,
       [](qw::Window& w) { w.resize_constraints.min_width = 0.0f; },
       {"set_min_inner_size"},
       [](const State& s) { return s.min_inner_size == shell::Size::logical(1.0, 120.0); }},
      {"two finite maxima",
       none,
       none,
       [](qw::Window& w) {
         w.resize_constraints.max_width = 800.0f;
         w.resize_constraints.max_height = 600.0f;
       },
       {"set_min_inner_size", "set_max_inner_size"},
       [](const State& s) { return s.max_inner_size == shell::Size::logical(800.0, 600.0); }},
      {"a maximum given up stays on the OS window",
       [](qw::Window& w) {
         // Once the height becomes infinite only the minimum is sent. Nothing clears the earlier
         // maximum, so the OS window keeps 800 by 600.
         w.resize_constraints.max_width = 800.0f;
         w.resize_constraints.max_height = 600.0f;
       },
       [](shell::Window& os) { os.set_max_inner_size(shell::Size::logical(800.0, 600.0)); },
       [](qw::Window& w) { w.resize_constraints.max_height = kInf; },
       {"set_min_inner_size"},
       [](const State& s) { return s.max_inner_size == shell::Size::logical(800.0, 600.0); }},
      {"a cursor outside the window is not sent",
       none,
       none,
       [](qw::Window& w) {
         // Pixels run from 0 to the width minus 1, so an x equal to the width is the first
         // position outside.
         w.internal.physical_cursor_position = std::pair<double, double>{double(w.resolution.physical_width), 10.0};
       },
       {},
       [](const State& s) { return !s.cursor_position; }},
      {"a cursor inside is sent once it differs from the cached inside position",
       [](qw::Window& w) { w.internal.physical_cursor_position = std::pair<double, double>{-1.0, 10.0}; },
       none,
       [](qw::Window& w) { w.internal.physical_cursor_position = std::pair<double, double>{3.0, 4.0}; },
       {"set_cursor_position"},
       [](const State& s) { return s.cursor_position == shell::Position::physical(3, 4); }},
      {"focus lost is not sent", none, none, [](qw::Window& w) { w.focused = false; }, {}, any},
      {"focus gained",
       [](qw::Window& w) { w.focused = false; },
       none,
       [](qw::Window& w) { w.focused = true; },
       {"focus_window"},
       any},
      {"level",
       none,
       none,
       [](qw::Window& w) { w.window_level = qw::WindowLevel::AlwaysOnTop; },
       {"set_window_level"},
       [](const State& s) { return s.level == shell::WindowLevel::AlwaysOnTop; }},
      {"ime area",
       none,
       none,
       [](qw::Window& w) {
         // The position is passed on in logical units, fraction included, while the area's size is
         // a fixed 10 by 10 physical pixels.
         w.ime_position = {12.5f, 40.0f};
       },
       {"set_ime_cursor_area"},
       [](const State& s) {
         return s.ime_cursor_area == std::pair{shell::Position::logical(12.5, 40.0), shell::Size::physical(10, 10)};
       }},
      {"ime off",
       [](qw::Window& w) { w.ime_enabled = true; },
       [](shell::Window& os) { os.set_ime_allowed(true); },
       [](qw::Window& w) { w.ime_enabled = false; },
       {"set_ime_allowed"},
       [](const State& s) { return !s.ime_allowed; }},
      {"theme back to the system's",
       [](qw::Window& w) { w.window_theme = qw::WindowTheme::Dark; },
       [](shell::Window& os) { os.set_theme(shell::Theme::Dark); },
       [](qw::Window& w) { w.window_theme.reset(); },
       {"set_theme"},
       [](const State& s) { return !s.theme; }},
      {"maximise, then minimise",
       none,
       none,
       [](qw::Window& w) {
         // Both requests are carried out in one run, and minimising does not undo maximising. A
         // request of false is not the same as no request: it restores the window, as the last
         // case shows.
         w.internal.maximize_request = true;
         w.internal.minimize_request = true;
       },
       {"set_maximized", "set_minimized"},
       [](const State& s) { return s.maximized && s.minimized; }},
      {"restore from maximised",
       none,
       [](shell::Window& os) { os.set_maximized(true); },
       [](qw::Window& w) { w.internal.maximize_request = false; },
       {"set_maximized"},
       [](const State& s) { return !s.maximized; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qw::Window initial;
    c.initial(initial);
    auto [e, id] = spawn_window(initial);
    c.os_before(*windows().get_window(e));
    // Counted after os_before, whose own calls are recorded too, so that only those of the run are
    // compared below.
    const std::size_t before = os(id).calls.size();
    c.change(*world_.get_mut<qw::Window>(e));
    changed_.run(world_);
    const State state = os(id);
    EXPECT_EQ(std::vector<std::string>(state.calls.begin() + std::ptrdiff_t(before), state.calls.end()), c.calls);
    EXPECT_TRUE(c.applied(state));
    // Holds for the cases without a call as well: a change that is not sent must still reach the
    // cache, or it would count as a difference on later runs.
    EXPECT_EQ(world_.get<CachedWindow>(e)->window, *world_.get<qw::Window>(e));
  }
}

// Without an override the size is handed over in logical units, the physical size divided by the
// scale factor; with one, the physical pixels are passed on untouched.
TEST(WindowAttributes, AnOverriddenScaleGivesTheOsPhysicalPixels) {
  struct Case {
    std::uint32_t width, height;
    float scale_factor;
    std::optional<float> override_factor;
    shell::Size expected;
  };
  // 2560 by 1440 at factor 2.0 becomes 1280 by 720 logical, but with an override of 2.0 stays 2560
  // by 1440 physical. The odd sizes show that the override neither scales nor rounds: 1001 stays
  // 1001 at 1.5.
  const Case cases[] = {
      {1280, 720, 1.0f, std::nullopt, shell::Size::logical(1280.0, 720.0)},
      {2560, 1440, 1.0f, 2.0f, shell::Size::physical(2560, 1440)},
      {2560, 1440, 2.0f, std::nullopt, shell::Size::logical(1280.0, 720.0)},
      {1001, 3, 1.0f, 1.5f, shell::Size::physical(1001, 3)},
      {5, 5, 1.0f, 0.5f, shell::Size::physical(5, 5)},
  };
  for (const Case& c : cases) {
    qw::Window w;
    w.resolution.physical_width = c.width;
    w.resolution.physical_height = c.height;
    w.resolution.scale_factor = c.scale_factor;
    w.resolution.scale_factor_override = c.override_factor;
    EXPECT_EQ(window_attributes(w, ShellMonitors{}, {}, std::nullopt).inner_size, c.expected) << c.width << "x" << c.height;
  }
}

TEST_F(WindowSync, RefusedDragsAreLoggedAndConsumed) {
  // The first error answers a move, the second a resize.
  fake_.controller.refuse_drags(shell::Error::not_supported("no window manager"), shell::Error::os("resizing refused"));
  auto [e, id] = spawn_window();
  // Starts after the window is made, so only messages from the runs are compared.
  quorvel_utils::testing::ScopedLogCapture capture;
  auto& w = *world_.get_mut<qw::Window>(e);
  w.internal.drag_move_request = true;
  w.internal.drag_resize_request = qw::CompassOctant::SouthWest;
  w.title = "after the drags";
  changed_.run(world_);
  const shell::Error move = shell::Error::not_supported("no window manager");
  const shell::Error resize = shell::Error::os("resizing refused");
  // Compares the whole log: one message per refused drag, the move before the resize.
  EXPECT_EQ(capture->messages(),
            (std::vector<std::string>{
                "The window shell returned an error while attempting to drag the window: " + move.display_format(),
                "The window shell returned an error while attempting to drag resize the window: " +
                    resize.display_format()}));
  // The window's other changes still go out after the refusals.
  EXPECT_EQ(os(id).calls, (std::vector<std::string>{"set_title", "drag_window", "drag_resize_window"}));
  // Both requests are gone although they failed. Were they kept, each run would repeat the drag
  // and log the error again.
  EXPECT_EQ(world_.get<qw::Window>(e)->internal, qw::InternalWindowState{});
  changed_.run(world_);  // consumed: not asked again
  EXPECT_EQ(os(id).calls.size(), 3u);
}

TEST_F(WindowSync, TransparencyStaysAsCreatedAndUnchangedPlacementsAreNotSent) {
  auto [e, id] = spawn_window();
  quorvel_utils::testing::ScopedLogCapture capture;
  world_.get_mut<qw::Window>(e)->transparent = true;
  changed_.run(world_);
  // The flag is put back to false in component and cache, so the two agree again and the component
  // tells what the OS window really has.
  EXPECT_FALSE(world_.get<qw::Window>(e)->transparent);
  EXPECT_FALSE(world_.get<CachedWindow>(e)->window.transparent);
  EXPECT_EQ(capture->messages(),
            std::vector<std::string>{"The window shell cannot update transparency after window creation"});
  EXPECT_TRUE(os(id).calls.empty());

  // The OS window already sits where the new position asks: nothing is sent.
  world_.get_mut<qw::Window>(e)->position.value = qw::WindowPosition::At{0, 0};
  changed_.run(world_);
  EXPECT_TRUE(os(id).calls.empty());

  // A cursor position is rounded to the nearest pixel, halves away from zero.
  world_.get_mut<qw::Window>(e)->internal.physical_cursor_position = std::pair<double, double>{10.5, 20.4};
  changed_.run(world_);
  // The value is dereferenced next, so the test must end here if no position was sent.
  ASSERT_TRUE(os(id).cursor_position.has_value());
  EXPECT_EQ(*os(id).cursor_position, shell::Position::physical(11, 20));
}

// Overriding the factor with 2.0 turns 1280 by 720 into a request for 2560 by 1440, which keeps
// the logical size. A maximised window gets no size request for the same change.
TEST_F(WindowSync, SizeRequestsFollowTheEffectiveScaleFactor) {
  struct Case {
    const char* title;
    std::function<void(qw::WindowResolution&)> change;
    bool maximized;
    std::optional<shell::PhysicalSize<std::uint32_t>> requested;
  };
  const Case cases[] = {
      {"override 2.0 keeps the logical size", [](auto& r) { r.scale_factor_override = 2.0f; }, false, {{2560, 1440}}},
      {"maximised: the size is unchanged", [](auto& r) { r.scale_factor_override = 2.0f; }, true, std::nullopt},
      {"a new width", [](auto& r) { r.physical_width = 1024; }, false, {{1024, 720}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    qw::Window w;
    w.resolution.physical_width = 1280;
    w.resolution.physical_height = 720;
    auto [e, id] = spawn_window(w);
    if (c.maximized) windows().get_window(e)->set_maximized(true);
    // Taken after set_maximized, which is recorded as a call as well.
    auto before = os(id).calls.size();
    c.change(world_.get_mut<qw::Window>(e)->resolution);
    changed_.run(world_);
    auto state = os(id);
    // The count is checked first, which also keeps back() away from an empty list.
    bool requested = state.calls.size() > before && state.calls.back() == "request_inner_size";
    EXPECT_EQ(requested, c.requested.has_value());
    if (c.requested) {
      EXPECT_EQ(state.inner_size, *c.requested);
      // The component takes on the requested size too: in the first case its width becomes 2560,
      // though the test only changed the factor.
      EXPECT_EQ(world_.get<qw::Window>(e)->resolution.physical_width, c.requested->width);
    }
  }
}

// Four requests set at once must go out in a fixed order, with the window state ahead of the
// drags.
TEST_F(WindowSync, OneShotRequestsAreConsumedInOrder) {
  auto [e, id] = spawn_window();
  auto& w = *world_.get_mut<qw::Window>(e);
  w.internal.maximize_request = true;
  w.internal.minimize_request = true;
  w.internal.drag_move_request = true;
  w.internal.drag_resize_request = qw::CompassOctant::East;
  changed_.run(world_);
  EXPECT_EQ(os(id).calls,
            (std::vector<std::string>{"set_maximized", "set_minimized", "drag_window", "drag_resize_window"}));
  EXPECT_EQ(world_.get<qw::Window>(e)->internal, qw::InternalWindowState{});
  // Cleared in the cache as well; a request left there would differ from the emptied component on
  // the next run.
  EXPECT_EQ(world_.get<CachedWindow>(e)->window.internal, qw::InternalWindowState{});
}

// The fake backend applies a requested size during the call itself, so the system has to send the
// resize event in the same run.
TEST_F(WindowSync, SizeAppliedAtOnceIsReported) {
  auto [e, id] = spawn_window();
  world_.get_mut<qw::Window>(e)->resolution.set_physical_size(640, 480);
  changed_.run(world_);
  auto& q = world_.resource<Events<ev::WindowResized>>();
  // Guards the indexing below. The event sits in the newer half because the queue has not been
  // rotated since.
  ASSERT_EQ(q.len(), 1u);
  EXPECT_EQ(q.newer_events.events[0].event.window, e);
  EXPECT_EQ(q.newer_events.events[0].event.width, 640.0f);
}

// The first run reports the window and takes it out of the map but keeps its handle; the next run
// drops that handle, and only then does the OS window die.
TEST_F(WindowSync, DespawnedWindowIsClosedOnceAndReleasedOneRunLater) {
  auto [e, id] = spawn_window();
  // A bystander: both runs must leave it alive and still found by its id.
  auto [other, other_id] = spawn_window();
  world_.despawn(e);
  despawn_.run(world_);
  EXPECT_EQ(sent<ev::WindowClosed>(), std::vector<Entity>{e});
  EXPECT_EQ(windows().get_window(e), nullptr);
  EXPECT_TRUE(os(id).alive);  // still held by the released list
  // Without this the first run's event would be seen again and hide whether the second run sends
  // another.
  clear<ev::WindowClosed>();
  despawn_.run(world_);
  EXPECT_FALSE(os(id).alive);
  EXPECT_TRUE(sent<ev::WindowClosed>().empty());
  EXPECT_TRUE(os(other_id).alive);
  EXPECT_EQ(windows().get_window_entity(other_id), other);
}

// By the time the system runs the entity has its Window again, so the removal in between must not
// count as a close.
TEST_F(WindowSync, WindowRemovedAndAddedBackStaysOpen) {
  auto [e, id] = spawn_window();
  world_.entity_mut(e).remove<qw::Window>();
  world_.entity_mut(e).insert(std::tuple{qw::Window{}});
  despawn_.run(world_);
  EXPECT_TRUE(sent<ev::WindowClosed>().empty());
  EXPECT_NE(windows().get_window(e), nullptr);
}

// The entity is spawned directly, without spawn_window(), so the map has no entry for it; the
// closed event must not depend on one.
TEST_F(WindowSync, WindowWithoutOsWindowIsStillReportedClosed) {
  Entity e = world_.spawn(std::tuple{qw::Window{}}).id();
  world_.despawn(e);
  despawn_.run(world_);
  EXPECT_EQ(sent<ev::WindowClosed>(), std::vector<Entity>{e});
}

TEST_F(WindowSync, ClosingMarkerAnnouncesEveryRunAndExitClosesAll) {
  auto [a, ida] = spawn_window();
  spawn_window();  // a second window, closed only by the exit
  world_.entity_mut(a).insert(std::tuple{qw::ClosingWindow{}});
  // The marker stays in place, so each run announces the window afresh. Clearing the queue inside
  // the loop keeps the frames apart.
  for (int frame = 0; frame < 3; ++frame) {
    despawn_.run(world_);
    EXPECT_EQ(sent<ev::WindowClosing>(), std::vector<Entity>{a}) << frame;
    clear<ev::WindowClosing>();
  }
  // Removed so that the two announcements counted below both come from the exit.
  world_.entity_mut(a).remove<qw::ClosingWindow>();
  world_.resource<Events<quorvel_app::AppExit>>().send({});
  despawn_.run(world_);
  auto closing = sent<ev::WindowClosing>();
  EXPECT_EQ(closing.size(), 2u);
  EXPECT_EQ(world_.resource<Events<quorvel_app::AppExit>>().len(), 1u);  // left for other readers
  // Empties only the closing queue. The exit event remains in its own, so the next run shows that
  // the system does not act on it twice.
  clear<ev::WindowClosing>();
  despawn_.run(world_);  // the exit was already read
  EXPECT_TRUE(sent<ev::WindowClosing>().empty());
}

}  // namespace
