/*
 * Checks that copies of an AppTypeRegistry are handles to one shared registry, and that the type
 * works as a world resource. Both tests register a reflected struct through one handle's write
 * guard and then look it up through another handle's read guard.
 */
#include <gtest/gtest.h>

#include <thread>

#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_utils/testing.hpp"

namespace regtest {
struct Spin {
  float speed = 0.0f;
};
}  // namespace regtest
QUORVEL_REFLECT(regtest::Spin, speed);

using quorvel_ecs::reflect::AppTypeRegistry;

TEST(AppTypeRegistry, CopiesShareOneRegistryHoldingThePrimitives) {
  AppTypeRegistry registry;
  const AppTypeRegistry copy = registry;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_TRUE(copy.shares_with(registry));
  EXPECT_FALSE(AppTypeRegistry().shares_with(registry));
  for (std::string_view path : {"bool", "char", "u8", "i64", "usize", "f32", "alloc::string::String"}) {
    EXPECT_NE(copy.read()->get_with_type_path(path), nullptr) << path;
  }
  registry.write()->register_type<regtest::Spin>();
  EXPECT_NE(copy.read()->get_with_short_type_path("Spin"), nullptr);
  // Readers do not exclude each other.
  AppTypeRegistry::ReadGuard first = registry.read();
  std::size_t seen = 0;
  // The join happens while first is still held, so a lock that shut out a second reader would hang
  // here.
  std::thread([&] { seen = copy.read()->len(); }).join();
  EXPECT_EQ(seen, first->len());
}

TEST(AppTypeRegistry, IsAWorldResource) {
  quorvel_ecs::world::World world;
  EXPECT_EQ(quorvel_utils::type_path<AppTypeRegistry>(), "quorvel_ecs::reflect::AppTypeRegistry");
  EXPECT_EQ(world.get_resource<AppTypeRegistry>(), nullptr);
  world.init_resource<AppTypeRegistry>();
  // Copies the handle out of the world; a type registered through the copy must show up in the
  // stored resource.
  AppTypeRegistry held = world.resource<AppTypeRegistry>();
  held.write()->register_type<regtest::Spin>();
  EXPECT_TRUE(world.resource<AppTypeRegistry>().read()->contains(quorvel_reflect::type_id<regtest::Spin>()));
}
