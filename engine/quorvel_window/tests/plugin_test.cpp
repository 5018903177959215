/*
 * These tests build an App, add WindowPlugin and check the resulting world, either at once or
 * after driving app.update(). Windows are found by probing entity ids through windows(), and
 * closes are asked for by sending an event through request_close(). The order is the same
 * throughout: configure the plugin, add it, look up the window, send the request, then update. The
 * policy and focus tests run tables of cases with a fresh App each, so no queue or window carries
 * over.
 */
#include <gtest/gtest.h>

#include "quorvel_a11y/a11y.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/plugin.hpp"
#include "quorvel_window/raw_handle.hpp"

using namespace quorvel_window;
using quorvel_app::App;
using quorvel_ecs::Entity;
using quorvel_ecs::event::Events;

namespace {

// Probes ids directly instead of running a query: indices 0 to 63 with generations 1 and 2, so at
// most 128 lookups. A window whose id lies outside those ranges would not be found, so widen the
// loops if a test spawns more entities or reuses an index more often.
std::vector<Entity> windows(App& app) {
  std::vector<Entity> out;
  auto& world = app.world();
  for (uint32_t i = 0; i < 64; ++i) {
    for (uint32_t g = 1; g < 3; ++g) {
      auto e = Entity::from_raw_parts(i, g);
      if (world.contains_entity(e) && world.get<Window>(e)) out.push_back(e);
    }
  }
  return out;
}

void request_close(App& app, Entity e) { app.world().resource<Events<event::WindowCloseRequested>>().send({e}); }

TEST(WindowPlugin, DefaultBuildSpawnsThePrimaryWindow) {
  App app;
  app.add_plugins(WindowPlugin{});
  auto ws = windows(app);
  ASSERT_EQ(ws.size(), 1u);
  auto& world = app.world();
  EXPECT_EQ(world.get<Window>(ws[0])->title, "App");
  EXPECT_TRUE(world.get<PrimaryWindow>(ws[0]));
  // The holder component is present from the start but empty, as no OS window exists in this test.
  auto* holder = world.get<raw_handle::RawHandleWrapperHolder>(ws[0]);
  ASSERT_TRUE(holder);
  EXPECT_FALSE(holder->load());
  EXPECT_TRUE(world.contains_resource<Events<event::WindowEvent>>());
  EXPECT_TRUE(world.contains_resource<Events<event::AppLifecycle>>());
  EXPECT_TRUE(world.contains_resource<Events<event::RequestRedraw>>());
}

TEST(WindowPlugin, NoPrimaryWindowSpawnsNothing) {
  App app;
  WindowPlugin plugin;
  plugin.primary_window.reset();
  app.add_plugins(std::move(plugin));
  EXPECT_TRUE(windows(app).empty());
  EXPECT_TRUE(app.world().contains_resource<Events<event::WindowCloseRequested>>());
}

// The queue exists and holds one event before the plugin registers the same event type. Replacing
// it with a fresh queue would give a length of 0.
TEST(WindowPlugin, ExistingQueueKeepsItsEvents) {
  App app;
  app.add_event<event::RequestRedraw>();
  app.world().resource<Events<event::RequestRedraw>>().send({});
  app.add_plugins(WindowPlugin{});
  EXPECT_EQ(app.world().resource<Events<event::RequestRedraw>>().len(), 1u);
}

TEST(WindowPlugin, ClosingTheOnlyWindowExitsAfterTheSecondUpdate) {
  App app;
  app.add_plugins(WindowPlugin{});
  Entity w = windows(app).at(0);
  app.update();
  // With the window still open, an update must not trigger the exit system.
  EXPECT_FALSE(app.should_exit());
  request_close(app, w);
  app.update();
  // The first update after the request only adds the marker, so the window still exists when the
  // exit system looks. The next update despawns it and the exit follows within that same update.
  EXPECT_TRUE(app.world().get<ClosingWindow>(w));
  EXPECT_FALSE(app.should_exit());
  app.update();
  EXPECT_FALSE(app.world().contains_entity(w));
  ASSERT_TRUE(app.should_exit());
  EXPECT_TRUE(app.should_exit()->is_success());
}

TEST(WindowPlugin, PoliciesChooseTheInstalledSystems) {
  struct Case {
    ExitPolicy policy;
    bool close_on_request;
    bool window_despawned;
    bool exits;
  };
  const Case cases[] = {
      {ExitPolicy::OnAllWindowsClosed, true, true, true},
      {ExitPolicy::OnPrimaryWindowClosed, true, true, true},
      {ExitPolicy::Never, true, true, false},
      {ExitPolicy::OnAllWindowsClosed, false, false, false},
      {ExitPolicy::Never, false, false, false},
  };
  for (const Case& c : cases) {
    App app;
    WindowPlugin plugin;
    plugin.exit_policy = c.policy;
    plugin.close_on_request = c.close_on_request;
    app.add_plugins(std::move(plugin));
    Entity w = windows(app).at(0);
    request_close(app, w);
    // Marking takes one update and despawning a second, so three leave one to spare and the
    // negative cases get the same time to go wrong.
    for (int i = 0; i < 3; ++i) app.update();
    EXPECT_EQ(!app.world().contains_entity(w), c.window_despawned) << int(c.policy) << c.close_on_request;
    EXPECT_EQ(app.should_exit().has_value(), c.exits) << int(c.policy) << c.close_on_request;
  }
}

// An existing accessibility focus moves to the new primary window and counts as changed; a
// missing one is not created, and without a primary window the focus is left alone.
TEST(WindowPlugin, ExistingAccessibilityFocusNamesThePrimaryWindow) {
  struct Case {
    const char* name;
    bool focus_present;
    bool primary_window;
  };
  const Case cases[] = {
      {"focus and a primary window", true, true},
      {"focus, no primary window", true, false},
      {"no focus", false, true},
  };
  // An id that is never spawned here, so it cannot equal the primary window.
  const Entity earlier = Entity::from_raw_parts(40, 1);
  for (const Case& c : cases) {
    App app;
    auto& world = app.world();
    if (c.focus_present) world.insert_resource(quorvel_a11y::Focus{earlier});
    // The tick is read after the focus is inserted and then advanced. Only a write made by the
    // plugin is therefore newer than `before`, which separates a real change from the insertion
    // above.
    const quorvel_ecs::Tick before = world.change_tick();
    (void)world.increment_change_tick();
    WindowPlugin plugin;
    if (!c.primary_window) plugin.primary_window.reset();
    app.add_plugins(std::move(plugin));

    const auto* focus = world.get_resource<quorvel_a11y::Focus>();
    ASSERT_EQ(focus != nullptr, c.focus_present) << c.name;
    if (!focus) continue;
    auto ticks = world.resource_ticks<quorvel_a11y::Focus>();
    ASSERT_TRUE(ticks) << c.name;
    if (c.primary_window) {
      EXPECT_EQ(focus->entity, windows(app).at(0)) << c.name;
      EXPECT_TRUE(ticks->is_changed(before, world.change_tick())) << c.name;
    } else {
      EXPECT_EQ(focus->entity, earlier) << c.name;
      EXPECT_FALSE(ticks->is_changed(before, world.change_tick())) << c.name;
    }
  }
}

}  // namespace
