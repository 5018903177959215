// The package's example as its README shows it, compiled and run here so the two stay one.
#include <gtest/gtest.h>

#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"

namespace game {
using quorvel_transform::components::transform::Transform;

struct Sky {
  quorvel_ecs::Entity moon;
};

// A planet one unit along x with a moon two units above it: the moon's transform is relative
// to its parent's.
void setup(quorvel_ecs::Commands commands, quorvel_ecs::ResMut<Sky> sky) {
  quorvel_ecs::Entity planet = commands.spawn(Transform::from_xyz(1, 0, 0)).id();
  quorvel_hierarchy::child_builder::spawn_children(commands, planet, [&](auto& children) {
    sky->moon = children.spawn(Transform::from_xyz(0, 2, 0)).id();
  });
}
}  // namespace game

QUORVEL_TYPE(game::Sky);
QUORVEL_SYSTEM(game::setup);

namespace {

using quorvel_transform::components::global_transform::GlobalTransform;

TEST(ReadmeExample, AChildsGlobalTransformIsItsParentsTransformThenItsOwn) {
  quorvel_app::App app;
  app.add_plugins(quorvel_core::TaskPoolPlugin{});
  app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  app.init_resource<game::Sky>();
  app.add_systems(quorvel_app::Startup{}, quorvel_ecs::system::make_system<&game::setup>());
  app.update();  // propagation runs in PostUpdate, after the start-up spawns
  const quorvel_ecs::Entity moon = app.world().resource<game::Sky>().moon;
  const GlobalTransform* global = app.world().get<GlobalTransform>(moon);
  ASSERT_NE(global, nullptr) << "Transform brings its GlobalTransform";
  EXPECT_EQ(global->translation().x, 1.0f);
  EXPECT_EQ(global->translation().y, 2.0f);
}

}  // namespace
