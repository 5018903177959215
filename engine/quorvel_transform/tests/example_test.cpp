// The package's example included from its README's blocks (readme/*.inc, made by the build) and run here.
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

#include "readme/example_test_1.inc"  // the README's example 1

namespace {

using quorvel_transform::components::global_transform::GlobalTransform;

// The included block is pasted into the middle of this body, so it works on the local app. The
// entity to check is then found through the moon field of the Sky resource.
TEST(ReadmeExample, AChildsGlobalTransformIsItsParentsTransformThenItsOwn) {
  quorvel_app::App app;
  app.add_plugins(quorvel_core::TaskPoolPlugin{});
  app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  // Sky has to be in the world before its moon is looked up below.
  app.init_resource<game::Sky>();
#include "readme/example_test_2.inc"  // the README's example 2
  const quorvel_ecs::Entity moon = app.world().resource<game::Sky>().moon;
  const GlobalTransform* global = app.world().get<GlobalTransform>(moon);
  // Stops the test on null, since the next lines dereference the pointer.
  ASSERT_NE(global, nullptr) << "Transform brings its GlobalTransform";
  // 1 and 2 are exact in float, so plain equality needs no tolerance.
  EXPECT_EQ(global->translation().x, 1.0f);
  EXPECT_EQ(global->translation().y, 2.0f);
}

}  // namespace
