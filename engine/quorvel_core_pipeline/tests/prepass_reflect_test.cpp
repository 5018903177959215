// The prepass markers through reflection: found by type path, inserted, read and removed.
#include <gtest/gtest.h>

#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/prepass/marker_registration.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace prepass_reflect_test_local {
namespace {

using namespace quorvel_core_pipeline::prepass;
using quorvel_ecs::reflect::component::ReflectedComponentOps;

// Takes one entity through absent, present and absent again for each marker. As each pass removes
// what it inserted, the next path starts from an entity without markers.
TEST(PrepassReflect, MarkersAreInsertedReadAndRemovedThroughReflection) {
  quorvel_app::App app;
  register_prepass_markers(app);
  quorvel_ecs::World& world = app.world();
  const auto registry = world.resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  const char* paths[] = {
      "quorvel_core_pipeline::prepass::DepthPrepass", "quorvel_core_pipeline::prepass::NormalPrepass",
      "quorvel_core_pipeline::prepass::MotionVectorPrepass", "quorvel_core_pipeline::prepass::DeferredPrepass"};
  const quorvel_ecs::Entity e = world.spawn(std::tuple{}).id();
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    // A path that was not registered gives null here. The assertion stops the test before the null
    // is dereferenced for the type id.
    const auto* registration = registry->get_with_type_path(path);
    ASSERT_NE(registration, nullptr);
    const auto* ops = registry->get_type_data<ReflectedComponentOps>(registration->type_id());
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(quorvel_ecs::reflect::component::reflect_component(*ops, world, e), nullptr);
    auto entity = world.entity_mut(e);
    // The empty dynamic struct carries no field values, and it is still enough to build the marker
    // and put it on an entity that lacks it.
    ops->apply_or_insert(entity, quorvel_reflect::DynamicStruct{}, *registry);
    EXPECT_NE(quorvel_ecs::reflect::component::reflect_component(*ops, world, e), nullptr);
    // The entity is looked up again for the removal instead of reusing the handle from before the
    // insertion.
    auto again = world.entity_mut(e);
    ops->remove(again);
    EXPECT_EQ(quorvel_ecs::reflect::component::reflect_component(*ops, world, e), nullptr);
  }
  // The reflected values are the markers themselves.
  EXPECT_EQ(quorvel_reflect::from_reflect<DeferredPrepass>(quorvel_reflect::DynamicStruct{}), DeferredPrepass{});
}

}  // namespace
}  // namespace prepass_reflect_test_local
