#include <gtest/gtest.h>

#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_window/system.hpp"

using namespace quorvel_window;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::event::Events;
using quorvel_ecs::system::FunctionSystem;
using quorvel_utils::testing::ScopedLogCapture;

namespace win_test {
// Stands in for the application's exit event: its default is the success value.
struct Exit {
  int code = 0;
};
}  // namespace win_test
QUORVEL_TYPE(win_test::Exit);
QUORVEL_SYSTEM(quorvel_window::system::exit_on_all_closed<win_test::Exit>);
QUORVEL_SYSTEM(quorvel_window::system::exit_on_primary_closed<win_test::Exit>);

namespace {

// Update then PostUpdate, as one application update runs them, with the event swap first.
struct PolicyWorld {
  World world;
  FunctionSystem<&system::close_when_requested> close;
  FunctionSystem<&system::exit_on_all_closed<win_test::Exit>> exit_all;
  FunctionSystem<&system::exit_on_primary_closed<win_test::Exit>> exit_primary;
  bool primary_policy = false;

  PolicyWorld() {
    world.insert_resource(Events<event::WindowCloseRequested>{});
    world.insert_resource(Events<win_test::Exit>{});
    close.initialize(world);
    exit_all.initialize(world);
    exit_primary.initialize(world);
  }
  Entity spawn_window(bool primary) {
    if (primary) return world.spawn(std::tuple{Window{}, PrimaryWindow{}}).id();
    return world.spawn(std::tuple{Window{}}).id();
  }
  void request_close(Entity e) { world.resource<Events<event::WindowCloseRequested>>().send({e}); }
  // Returns the number of exit events sent in this update.
  size_t update() {
    world.resource<Events<event::WindowCloseRequested>>().update();
    auto& exits = world.resource<Events<win_test::Exit>>();
    exits.update();
    size_t before = exits.event_count;
    close.run(world);
    close.apply_deferred_work(world);
    if (primary_policy)
      exit_primary.run(world);
    else
      exit_all.run(world);
    return exits.event_count - before;
  }
  bool closing(Entity e) { return world.get<ClosingWindow>(e) != nullptr; }
};

TEST(ClosePolicy, ClosingTheOnlyWindowTakesTwoUpdates) {
  ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Info);
  PolicyWorld p;
  Entity w = p.spawn_window(true);
  EXPECT_EQ(p.update(), 0u);
  p.request_close(w);
  p.request_close(w);  // twice in one update: marked once in effect
  EXPECT_EQ(p.update(), 0u);
  EXPECT_TRUE(p.closing(w));
  EXPECT_TRUE(logs->messages().empty());
  EXPECT_EQ(p.update(), 1u);
  EXPECT_FALSE(p.world.contains_entity(w));
  EXPECT_EQ(logs->messages(), std::vector<std::string>{"No windows are open, exiting"});
  EXPECT_EQ(logs->records()[0].target, "quorvel_window::system");
  // The policy does not remember having fired.
  EXPECT_EQ(p.update(), 1u);
}

TEST(ClosePolicy, PrimaryPolicyIgnoresOtherWindows) {
  ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Info);
  PolicyWorld p;
  p.primary_policy = true;
  Entity primary = p.spawn_window(true);
  Entity second = p.spawn_window(false);
  p.request_close(second);
  p.update();
  EXPECT_EQ(p.update(), 0u);
  EXPECT_FALSE(p.world.contains_entity(second));
  // Removing the marker counts as the primary window being closed.
  p.world.entity_mut(primary).remove<PrimaryWindow>();
  EXPECT_EQ(p.update(), 1u);
  EXPECT_EQ(logs->messages(), std::vector<std::string>{"Primary window was closed, exiting"});
}

TEST(ClosePolicy, RequestForAWindowAlreadyDespawnedStopsTheProgram) {
  PolicyWorld p;
  Entity keep = p.spawn_window(true);
  Entity gone = p.spawn_window(false);
  p.request_close(gone);
  p.world.despawn(gone);  // by another system, before the close policy ran
  EXPECT_PANIC(p.update(), "Attempting to create an EntityCommands for entity " + gone.debug_format() +
                               ", which doesn't exist.");
  EXPECT_FALSE(p.closing(keep));
}

TEST(ClosePolicy, RequestInTheRunThatDespawnsTheWindowIsSilent) {
  ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  PolicyWorld p;
  p.spawn_window(true);
  Entity w = p.spawn_window(false);
  p.request_close(w);
  p.update();
  ASSERT_TRUE(p.closing(w));
  p.request_close(w);  // a second request reaches the run that despawns it
  p.update();
  EXPECT_FALSE(p.world.contains_entity(w));
  EXPECT_TRUE(logs->messages().empty());
}

}  // namespace
