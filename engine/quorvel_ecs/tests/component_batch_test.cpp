// Components built from reflected values and inserted into one entity with one archetype move.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "quorvel_ecs/reflect/component_batch.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace batchtest {
struct Label {
  std::string text;
};
// Larger than the batch's first buffer, so pushing it moves the values already built.
struct Big {
  std::array<float, 80> values{};
};
struct Flag {
  static constexpr quorvel_ecs::StorageKind STORAGE = quorvel_ecs::StorageKind::SparseSet;
  int value = 0;
};
}  // namespace batchtest
QUORVEL_REFLECT(batchtest::Label, text);
QUORVEL_REFLECT(batchtest::Big, values);
QUORVEL_REFLECT(batchtest::Flag, value);

namespace component_batch_test_local {
namespace {

using namespace batchtest;
using quorvel_ecs::World;
using quorvel_ecs::reflect::ReflectedComponentBatch;
using quorvel_ecs::reflect::component::component_ops;

TEST(ReflectedComponentBatch, BuildsValuesAndInsertsThemWithOneMove) {
  World world;
  quorvel_reflect::TypeRegistry registry;
  registry.register_type<Label>();
  registry.register_type<Big>();
  registry.register_type<Flag>();
  const auto label_ops = component_ops<Label>();
  const auto big_ops = component_ops<Big>();
  const auto flag_ops = component_ops<Flag>();
  quorvel_ecs::Entity e = world.spawn_empty().id();
  std::string long_text(100, 'x');  // held on the heap, so a byte copy of a moved string would show
  Label label_value{long_text};
  Big big;
  big.values[79] = 7.5f;
  Flag flag{3};
  Label dropped{"dropped"};
  Label dropped_too{"dropped too"};
  {
    ReflectedComponentBatch batch(world);
    EXPECT_TRUE(batch.empty());
    quorvel_ecs::ComponentId label = label_ops.register_component(world);
    batch.push(label, label_ops, *quorvel_reflect::reflect_view(&label_value), registry);
    batch.push(big_ops.register_component(world), big_ops, *quorvel_reflect::reflect_view(&big), registry);
    batch.push(flag_ops.register_component(world), flag_ops, *quorvel_reflect::reflect_view(&flag), registry);
    EXPECT_TRUE(batch.contains(label));
    auto entity = world.entity_mut(e);
    std::size_t archetypes = quorvel_ecs::world::detail::WorldInternals::archetypes(world).len();
    batch.insert_into(entity);
    EXPECT_TRUE(batch.empty());
    EXPECT_FALSE(batch.contains(label));
    // One new archetype: no stops in between.
    EXPECT_EQ(quorvel_ecs::world::detail::WorldInternals::archetypes(world).len(), archetypes + 1);
    EXPECT_EQ(entity.location(), *world.get_location(e));

    // Values pushed and never inserted are dropped by clear and by the destructor.
    batch.push(label, label_ops, *quorvel_reflect::reflect_view(&dropped), registry);
    batch.clear();
    batch.push(label, label_ops, *quorvel_reflect::reflect_view(&dropped_too), registry);
  }
  EXPECT_EQ(world.get<Label>(e)->text, long_text);
  EXPECT_EQ(world.get<Big>(e)->values[79], 7.5f);
  EXPECT_EQ(world.get<Flag>(e)->value, 3);
}

}  // namespace
}  // namespace component_batch_test_local
