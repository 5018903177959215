/*
 * Checks the transform plugin from outside, through whole App updates and the schedules it fills.
 * The Tree resource ties the first test together: one system stores the entity ids at start-up,
 * another logs what it sees and moves the parent, and the test reads both afterwards. Systems are
 * added before the first update, because start-up work happens in that update.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_hierarchy/quorvel_hierarchy.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"

namespace plugintest {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_transform::components::global_transform::GlobalTransform;
using quorvel_transform::components::transform::Transform;

// Shared by both systems and the test; the ids mean nothing until spawn_tree has run.
struct Tree {
  Entity parent, child;
  int updates = 0;
  // The child's global translation x as Update saw it, per update.
  std::vector<float> seen_in_update;
};

// The parent is offset along x and the child along y, so the child's global x can come only from
// the parent and its y only from itself.
void spawn_tree(World& world) {
  Tree& tree = world.resource<Tree>();
  tree.parent = world.spawn(std::tuple{Transform::from_xyz(1, 0, 0), GlobalTransform{}}).id();
  tree.child = quorvel_hierarchy::child_builder::spawn_child(
      world, tree.parent, std::tuple{Transform::from_xyz(0, 2, 0), GlobalTransform{}});
}

// Records what Update sees, then moves the parent along x.
void move_parent(World& world) {
  Tree& tree = world.resource<Tree>();
  // Read before the move below, so the value is the outcome of the last propagation and not of
  // this update's step.
  tree.seen_in_update.push_back(world.get<GlobalTransform>(tree.child)->translation().x);
  // Going through get_mut marks the Transform as changed, which is what the later propagation
  // reacts to.
  world.get_mut<Transform>(tree.parent)->translation.x += 10;
}

}  // namespace plugintest

QUORVEL_TYPE(plugintest::Tree);
QUORVEL_SYSTEM(plugintest::spawn_tree);
QUORVEL_SYSTEM(plugintest::move_parent);

using namespace plugintest;
using quorvel_app::App;
using quorvel_ecs::system::make_system;
using quorvel_hierarchy::valid_parent_check_plugin::ReportHierarchyIssue;
using quorvel_transform::plugins::TransformPlugin;

namespace {

// Tree is put in here because spawn_tree and move_parent fetch it without checking that it exists.
App transform_app() {
  App app;
  app.add_plugins(quorvel_core::TaskPoolPlugin{});
  app.add_plugins(TransformPlugin{});
  app.init_resource<Tree>();
  return app;
}

}  // namespace

// Traced: start-up puts the child at x = 1, and the three updates log 1, 11 and 21 before each
// adds 10 to the parent.
TEST(TransformPlugin, StartupSpawnsArePlacedAndUpdateChangesReachChildren) {
  App app = transform_app();
  app.add_systems(quorvel_app::Startup{}, make_system<&spawn_tree>());
  app.add_systems(quorvel_app::Update{}, make_system<&move_parent>());
  for (int i = 0; i < 3; ++i) app.update();
  const Tree& tree = app.world().resource<Tree>();
  // The first Update already sees the start-up placement; each later one the last move.
  EXPECT_EQ(tree.seen_in_update, (std::vector<float>{1, 11, 21}));
  // After the update the child follows the parent moved in its Update.
  GlobalTransform child = *app.world().get<GlobalTransform>(tree.child);
  // The parent ends at 1 + 3 * 10 = 31, and the child has no x of its own.
  EXPECT_FLOAT_EQ(child.translation().x, 31);
  EXPECT_FLOAT_EQ(child.translation().y, 2);
}

TEST(TransformPlugin, EntitiesOutsideTreesAreSynced) {
  App app = transform_app();
  // Uses up the start-up pass first, so the entity spawned next can only be placed by an ordinary
  // update.
  app.update();
  Entity lone = app.world().spawn(std::tuple{Transform::from_xyz(0, 0, 5), GlobalTransform{}}).id();
  app.update();
  EXPECT_FLOAT_EQ(app.world().get<GlobalTransform>(lone)->translation().z, 5);
}

TEST(TransformPlugin, IsUniqueAndAddsTheValidParentCheckOff) {
  App app = transform_app();
  EXPECT_FALSE(app.world().resource<ReportHierarchyIssue<GlobalTransform>>().enabled);
  // transform_app has already added this plugin, so a second one must come back as an error value.
  EXPECT_TRUE(app.add_boxed_plugin(std::make_unique<TransformPlugin>()).is_err());
  EXPECT_EQ(TransformPlugin{}.name(), "quorvel_transform::plugins::TransformPlugin");
}

TEST(TransformPlugin, EachScheduleHoldsOneOfEachSystemUnorderedAndUnreported) {
  App app = transform_app();
  app.update();
  auto& schedules = app.world().resource<quorvel_ecs::schedule::schedule::Schedules>();
  for (auto* schedule : {schedules.get(quorvel_app::PostStartup{}), schedules.get(quorvel_app::PostUpdate{})}) {
    ASSERT_NE(schedule, nullptr);
    std::vector<std::string> names;
    for (const auto& system : schedule->executable().systems) names.push_back(system->name());
    // A size of two, with one match for each name below, leaves no room for a further system.
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "quorvel_transform::systems::sync_simple_transforms"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "quorvel_transform::systems::propagate_transforms"), 1);
    // Both systems write GlobalTransform, yet the pair must not be listed as a conflict.
    EXPECT_TRUE(schedule->graph().conflicting_systems().empty());
  }
}
