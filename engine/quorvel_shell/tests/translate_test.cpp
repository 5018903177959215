/*
 * Feeds OS events to the shell's translators and checks the resulting app events and window state.
 * The Translation fixture calls the window translator directly with a bare Window, a shared event
 * buffer and three separate queues for size and scale events. EntityTranslation goes one level up,
 * where the window is a component in a world and change ticks decide when its cached copy is
 * refreshed. The remaining tests cover raw device events and the float comparison for scale
 * factors.
 */
#include <gtest/gtest.h>

#include "quorvel_shell/state.hpp"
#include "quorvel_utils/testing.hpp"

using namespace quorvel_shell::state;
namespace ev = quorvel_window::event;
namespace we = shell::window_event;
using quorvel_ecs::Entity;
using quorvel_ecs::event::Events;
using quorvel_shell::system::CachedWindow;
using quorvel_window::Window;

namespace {

struct Translation : ::testing::Test {
  Entity e = Entity::from_raw_parts(1, 1);
  Window window;
  std::vector<ev::WindowEvent> buffer;
  bool ran_update = true;
  Events<ev::WindowResized> resized;
  Events<ev::WindowBackendScaleFactorChanged> backend;
  Events<ev::WindowScaleFactorChanged> scale;

  // The buffer and the window carry over from call to call, so a series of events in one test acts
  // like a real session.
  void os(shell::WindowEvent event) {
    translate_window_event(buffer, ran_update, e, window, std::move(event), {resized, backend, scale});
  }
  // std::get throws if the newest event is not a cursor move, so this also checks its kind. The
  // buffer must not be empty.
  std::optional<quorvel_math::Vec2> last_delta() { return std::get<ev::CursorMoved>(buffer.back().value).delta; }
  quorvel_math::Vec2 last_position() { return std::get<ev::CursorMoved>(buffer.back().value).position; }
};

TEST_F(Translation, CursorMovesCarryADeltaOnlyFromAnInWindowPosition) {
  window.resolution.set_physical_size(400, 200);
  window.resolution.scale_factor = 2.0f;
  os(we::CursorMoved{{}, {300.0, 101.0}});
  // Positions are physical pixels over the scale factor: 300 / 2 = 150 and 101 / 2 = 50.5.
  EXPECT_EQ(last_position(), (quorvel_math::Vec2{150.0f, 50.5f}));
  EXPECT_FALSE(last_delta());  // first move
  window.set_physical_cursor(std::pair{300.0, 100.0});
  os(we::CursorMoved{{}, {310.0, 90.0}});
  // The delta is logical as well: (310 - 300) / 2 = 5 and (90 - 100) / 2 = -5.
  EXPECT_EQ(last_delta(), (quorvel_math::Vec2{5.0f, -5.0f}));
  os(we::CursorLeft{});
  // Leaving forgets the position; otherwise re-entry elsewhere would report a jump across the
  // window as movement.
  EXPECT_FALSE(window.internal.physical_cursor_position);
  os(we::CursorMoved{{}, {10.0, 10.0}});
  EXPECT_FALSE(last_delta());                          // first move after leaving
  window.set_physical_cursor(std::pair{400.0, 10.0});  // outside: x equals the width
  os(we::CursorMoved{{}, {10.0, 10.0}});
  EXPECT_FALSE(last_delta());
}

TEST_F(Translation, SizeAndScaleGoStraightToTheirQueues) {
  window.resolution.scale_factor_override = 2.0f;
  os(we::Resized{{1000, 800}});
  ASSERT_EQ(resized.len(), 1u);
  // The event carries the logical size, 1000 / 2 = 500 by 800 / 2 = 400, while the window stores
  // the physical one.
  EXPECT_EQ(resized.newer_events.events[0].event.width, 500.0f);
  EXPECT_EQ(resized.newer_events.events[0].event.height, 400.0f);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(window.resolution.physical_width, 1000u);

  struct Case {
    std::optional<float> override_factor;
    float before;
    double reported;
    bool changed_sent;
  };
  // The second event depends on the effective scale: 1 to 2 changes it, 2 to 2 does not, and an
  // override of 1.5 hides the OS's change. The reported factor is stored and the backend event
  // sent in all three cases.
  const Case cases[] = {{std::nullopt, 1.0f, 2.0, true}, {std::nullopt, 2.0f, 2.0, false}, {1.5f, 1.0f, 2.0, false}};
  for (const Case& c : cases) {
    // Events pile up in the queues, so both are emptied to make len() count this case alone.
    backend = {};
    scale = {};
    window.resolution.scale_factor_override = c.override_factor;
    window.resolution.scale_factor = c.before;
    os(we::ScaleFactorChanged{c.reported, {}});
    EXPECT_EQ(window.resolution.scale_factor, static_cast<float>(c.reported));
    EXPECT_EQ(backend.len(), 1u);
    EXPECT_EQ(scale.len(), c.changed_sent ? 1u : 0u) << c.before << " -> " << c.reported;
  }
  EXPECT_TRUE(buffer.empty());
}

TEST_F(Translation, SyntheticKeysAreDroppedRepeatsPassed) {
  shell::KeyEvent key;
  key.repeat = true;
  // The last field marks the key event as synthetic. Such events are dropped whatever the key
  // state, and the repeat flag does not save them.
  os(we::KeyboardInput{{}, key, true});
  key.state = shell::ElementState::Released;
  os(we::KeyboardInput{{}, key, true});
  EXPECT_TRUE(buffer.empty());
  key.state = shell::ElementState::Pressed;
  os(we::KeyboardInput{{}, key, false});
  ASSERT_EQ(buffer.size(), 1u);
  EXPECT_TRUE(std::get<quorvel_input::keyboard::KeyboardInput>(buffer[0].value).repeat);
}

TEST_F(Translation, StateEventsWriteTheWindowAndBuffer) {
  os(we::Moved{{-20, 40}});
  os(we::Focused{false});
  os(we::MouseWheel{{}, shell::MouseScrollDelta{shell::MouseScrollDelta::Pixel, 0, 0, {0.0, -24.0}}});
  os(we::CloseRequested{});
  // Events keep their order of arrival, which the indices below rely on.
  ASSERT_EQ(buffer.size(), 4u);
  EXPECT_EQ(window.position,
            (quorvel_window::window::WindowPosition{quorvel_window::window::WindowPosition::At{-20, 40}}));
  EXPECT_FALSE(window.focused);
  EXPECT_EQ(std::get<ev::WindowMoved>(buffer[0].value).position, (quorvel_math::IVec2{-20, 40}));
  EXPECT_FALSE(std::get<ev::WindowFocused>(buffer[1].value).focused);
  auto wheel = std::get<quorvel_input::mouse::MouseWheel>(buffer[2].value);
  EXPECT_EQ(wheel.unit, quorvel_input::mouse::MouseScrollUnit::Pixel);
  EXPECT_EQ(wheel.y, -24.0f);
  EXPECT_EQ(std::get<ev::WindowCloseRequested>(buffer[3].value).window, e);
  // A redraw request adds no event; it clears the flag that holds back the next update while a
  // window is visible.
  os(we::RedrawRequested{});
  EXPECT_FALSE(ran_update);
  EXPECT_EQ(buffer.size(), 4u);
}

// The runner's side: the entity's components, change marks and the cache.
struct EntityTranslation : ::testing::Test {
  quorvel_ecs::World world;
  std::vector<ev::WindowEvent> buffer;
  bool ran_update = true;
  std::vector<std::string> handed;  // debug forms of what the adapter was given
  quorvel_utils::testing::ScopedLogCapture logs{quorvel_utils::log::LevelFilter::Warn};

  // The translator is given the world instead of references to the queues, so the queues must be
  // in place as resources before the first event.
  EntityTranslation() {
    world.insert_resource(Events<ev::WindowResized>{});
    world.insert_resource(Events<ev::WindowBackendScaleFactorChanged>{});
    world.insert_resource(Events<ev::WindowScaleFactorChanged>{});
  }
  // As the end of an application update and the start of the runner's event callback.
  void end_update() {
    // Marks everything so far as seen, then moves the tick on, so that later writes carry a newer
    // tick than the mark. The order matters: incrementing first would put the mark level with
    // those writes.
    world.set_last_change_tick(world.change_tick());
    (void)world.increment_change_tick();
  }
  void os(Entity e, shell::WindowEvent event) {
    translate_entity_window_event(world, buffer, ran_update, e, std::move(event),
                                  [&](const shell::WindowEvent& os) { handed.push_back(shell::debug_format(os)); });
  }
  // The entity must be alive and hold a Window, since the ticks are dereferenced unchecked.
  bool window_changed(Entity e) {
    auto ticks = world.get_ticks_by_id(e, *world.component_id<Window>());
    return ticks->is_changed(world.last_change_tick(), world.change_tick());
  }
};

TEST_F(EntityTranslation, TheCacheBecomesAFullCopyOfAChangedWindow) {
  Window window;
  Entity e = world.spawn(std::tuple{window, CachedWindow{window}}).id();
  // Spawning counts as a change too; without this step the new window would already look changed.
  end_update();
  // An event that writes nothing leaves the component and the cache alone.
  os(e, we::ModifiersChanged{});
  EXPECT_FALSE(window_changed(e));
  EXPECT_EQ(world.get<CachedWindow>(e)->window, window);
  // The OS's own change is cached whole, with everything else the component holds.
  world.get_mut<Window>(e)->title = "Renamed";
  os(e, we::Focused{false});
  EXPECT_TRUE(window_changed(e));
  EXPECT_FALSE(world.get<Window>(e)->focused);
  // The title written by the app is copied along with the OS's focus change, not just the field
  // the event touched.
  EXPECT_EQ(world.get<CachedWindow>(e)->window, *world.get<Window>(e));
  EXPECT_EQ(handed.size(), 2u);
  // A change made since the last update is cached by an event that writes nothing.
  end_update();
  world.get_mut<Window>(e)->title = "Again";
  os(e, we::ModifiersChanged{});
  EXPECT_EQ(world.get<CachedWindow>(e)->window.title, "Again");
  EXPECT_TRUE(logs->messages().empty());
}

TEST_F(EntityTranslation, AnEntityWithoutItsComponentsSkipsTheEvent) {
  // Has the window but not the cache; the entity below had both and is despawned. Either lack
  // skips the event with the same warning.
  Entity no_cache = world.spawn(std::tuple{Window{}}).id();
  Entity gone = world.spawn(std::tuple{Window{}, CachedWindow{}}).id();
  world.despawn(gone);
  for (Entity e : {no_cache, gone}) {
    os(e, we::CloseRequested{});
    EXPECT_EQ(logs->messages().back(), "Window " + e.debug_format() +
                                           " is missing `Window` component, skipping event " +
                                           shell::debug_format(shell::WindowEvent{we::CloseRequested{}}));
    EXPECT_EQ(logs->records().back().target, "quorvel_shell::state");
  }
  EXPECT_EQ(logs->messages().size(), 2u);
  EXPECT_TRUE(buffer.empty());
  // A skipped event does not reach the adapter either.
  EXPECT_TRUE(handed.empty());
}

TEST_F(Translation, TouchPositionsAreLogical) {
  window.resolution.scale_factor = 1.5f;
  shell::Touch t;
  t.location = {300.0, 150.0};
  t.id = 9;
  os(we::TouchEvent{t});
  auto touch = std::get<quorvel_input::touch::TouchInput>(buffer.back().value);
  // 300 / 1.5 = 200 and 150 / 1.5 = 100.
  EXPECT_EQ(touch.position, (quorvel_math::Vec2{200.0f, 100.0f}));
  EXPECT_EQ(touch.id, 9u);
}

TEST(DeviceTranslation, RawMotionIsBufferedUnscaled) {
  std::vector<ev::WindowEvent> buffer;
  translate_device_event(buffer, shell::device_event::MouseMotion{1.5, -2.0});
  // A device being added has no counterpart in the app's events, so the buffer stays at one.
  translate_device_event(buffer, shell::device_event::Added{});
  ASSERT_EQ(buffer.size(), 1u);
  EXPECT_EQ(std::get<quorvel_input::mouse::MouseMotion>(buffer[0].value).delta, (quorvel_math::Vec2{1.5f, -2.0f}));
}

TEST(ApproxEq, ScaleFactorComparison) {
  // In float, 1 + 1e-7 rounds to the next value above 1, so the two sides differ and plain
  // equality would fail.
  EXPECT_TRUE(approx_eq_f32(1.0f, 1.0f + 1e-7f));
  EXPECT_FALSE(approx_eq_f32(1.0f, 2.0f));
  // Infinity minus infinity is NaN, which passes no tolerance test, so equal values have to be
  // accepted before any subtraction.
  EXPECT_TRUE(approx_eq_f32(INFINITY, INFINITY));
  // A tolerance scaled by the larger value would itself be infinite and accept any number.
  EXPECT_FALSE(approx_eq_f32(INFINITY, 1e38f));
}

}  // namespace
