/*
 * Checks that adding the hierarchy plugin to an app makes the link types known to the reflection
 * registry, and that those links survive a trip through reflection. The registry is reached
 * through the app's world, so the plugin has to be added before the lookups.
 */
#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace reflect_test_local {
namespace {
namespace qr = quorvel_reflect;
using quorvel_ecs::reflect::AppTypeRegistry;
using quorvel_hierarchy::components::children::Children;
using quorvel_hierarchy::components::parent::Parent;

TEST(HierarchyReflection, ThePluginRegistersTheLinksAndTheirFieldTypes) {
  quorvel_app::App app;
  app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
  auto registry = app.world().resource<AppTypeRegistry>().read();
  for (std::string_view path :
       {"quorvel_hierarchy::components::children::Children", "quorvel_hierarchy::components::children::ChildList",
        "quorvel_hierarchy::components::parent::Parent", "quorvel_ecs::entity::Entity"}) {
    EXPECT_NE(registry->get_with_type_path(path), nullptr) << path;
  }
  // The lookup is dereferenced unchecked; the loop above reports a missing path but does not stop
  // the test.
  const qr::TypeRegistration& parent = *registry->get(qr::type_id<Parent>());
  EXPECT_EQ(parent.type_info().kind(), qr::ValueKind::TupleStruct);
  EXPECT_TRUE(parent.contains<qr::ReflectFromPtr>());
  EXPECT_TRUE(parent.contains<qr::ReflectFromReflect>());

  // Through its raw pointer a stored link is read and rebuilt.
  Parent link{quorvel_ecs::Entity::from_raw_parts(3, 1)};
  qr::Box view = parent.data<qr::ReflectFromPtr>()->as_reflect(&link);
  qr::Box copy = parent.data<qr::ReflectFromReflect>()->from_reflect(*view);
  // A fatal assertion, because the next line dereferences the copy.
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(*copy->try_as_concrete<Parent>(), link);
  Children kids{{quorvel_ecs::Entity::from_raw_parts(1, 1), quorvel_ecs::Entity::from_raw_parts(2, 1)}};
  // Rebuilds Children from a dynamic value whose single unnamed field is the boxed child list, so
  // equality covers both ids and their order.
  qr::DynamicTupleStruct dynamic;
  dynamic.insert(qr::reflect_box(kids.list));
  EXPECT_EQ(qr::from_reflect<Children>(dynamic), kids);
}

}  // namespace
}  // namespace reflect_test_local
