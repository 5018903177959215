// A cached state of resource parameters used outside a schedule: creation and read-only fetches.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "quorvel_ecs/system/system_state.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_utils/testing.hpp"

namespace sstest {
struct Cache {
  int value = 0;
};
struct Groups {
  int value = 0;
};
struct Meshes {
  int value = 0;
};
struct Pipelines {
  int value = 0;
};
}  // namespace sstest
QUORVEL_TYPE(sstest::Cache);
QUORVEL_TYPE(sstest::Groups);
QUORVEL_TYPE(sstest::Meshes);
QUORVEL_TYPE(sstest::Pipelines);

namespace system_state_test_local {
namespace {

using namespace sstest;
using quorvel_ecs::Res;
using quorvel_ecs::Tick;
using quorvel_ecs::World;
using quorvel_ecs::system::SystemState;

// A shape of the draw functions' tuples: a nested set, an empty set, an optional read last.
using Params = std::tuple<Res<Cache>, std::tuple<>, std::tuple<Res<Groups>, Res<Meshes>>, Res<Cache>,
                          std::optional<Res<Pipelines>>>;
constexpr const char* kParamsName =
    "(quorvel_ecs::change_detection::Res<sstest::Cache>, (), (quorvel_ecs::change_detection::Res<sstest::Groups>, "
    "quorvel_ecs::change_detection::Res<sstest::Meshes>), quorvel_ecs::change_detection::Res<sstest::Cache>, "
    "core::option::Option<quorvel_ecs::change_detection::Res<sstest::Pipelines>>)";

TEST(SystemState, CreationRegistersTheResourcesAndRecordsTheirReads) {
  World world;
  for (int i = 0; i < 5; ++i) world.increment_change_tick();
  const Tick now = world.change_tick();
  SystemState<Params> state(world);
  EXPECT_EQ(state.meta().name, kParamsName);
  EXPECT_EQ(state.meta().last_run, Tick(now.get() + 1'036'800'000u));
  EXPECT_EQ(state.world_id(), world.id());
  EXPECT_EQ(state.archetype_generation(), 0u);

  const auto cache = world.components().get_resource_id(quorvel_ecs::component::type_id_of<Cache>());
  const auto groups = world.components().get_resource_id(quorvel_ecs::component::type_id_of<Groups>());
  const auto meshes = world.components().get_resource_id(quorvel_ecs::component::type_id_of<Meshes>());
  const auto pipelines = world.components().get_resource_id(quorvel_ecs::component::type_id_of<Pipelines>());
  ASSERT_TRUE(cache && groups && meshes && pipelines);
  // The ids in tuple order, nested sets as they are.
  const auto& ids = state.param_state();
  EXPECT_EQ(std::get<0>(ids), *cache);
  EXPECT_EQ(std::get<0>(std::get<2>(ids)), *groups);
  EXPECT_EQ(std::get<1>(std::get<2>(ids)), *meshes);
  EXPECT_EQ(std::get<3>(ids), *cache);
  EXPECT_EQ(std::get<4>(ids), *pipelines);
  // One read per resource parameter, in order, and nothing written.
  std::vector<std::size_t> reads;
  for (const auto& entry : state.meta().access_set.parameter_accesses) {
    for (std::size_t id : entry.access.resource_read_set.ones()) reads.push_back(id);
  }
  EXPECT_EQ(reads, (std::vector<std::size_t>{*cache, *groups, *meshes, *cache, *pipelines}));
  EXPECT_TRUE(state.meta().access_set.union_access.resource_write_set.is_clear());
  for (auto id : {*cache, *groups, *meshes, *pipelines}) {
    EXPECT_TRUE(world.has_resource_slot(id));
    EXPECT_TRUE(state.meta().archetype_access.resource_read_set.contains(
        quorvel_ecs::world::detail::WorldInternals::storages(world).resources.get(id)->archetype_component_id()));
  }
}

TEST(SystemState, FetchesInOrderAndAdvancesTheLastRun) {
  World world;
  world.insert_resource(Cache{1});
  world.insert_resource(Groups{2});
  world.insert_resource(Meshes{3});
  SystemState<Params> state(world);
  // The optional resource was never inserted: nothing for it.
  auto first = state.fetch_readonly(world);
  EXPECT_EQ(std::get<0>(first)->value, 1);
  EXPECT_EQ(std::get<1>(std::get<2>(first))->value, 3);
  EXPECT_FALSE(std::get<4>(first).has_value());
  EXPECT_TRUE(std::get<0>(first).is_changed());
  const Tick first_run = world.change_tick();
  EXPECT_EQ(state.meta().last_run, first_run);
  // The tick is read, not advanced; the second fetch counts changes since the first.
  EXPECT_EQ(world.change_tick(), first_run);
  auto second = state.fetch_readonly(world);
  EXPECT_FALSE(std::get<0>(second).is_changed());
  world.increment_change_tick();
  world.get_resource_mut<Meshes>()->value = 4;
  world.insert_resource(Pipelines{5});
  auto third = state.fetch_readonly(world);
  EXPECT_TRUE(std::get<1>(std::get<2>(third)).is_changed());
  EXPECT_FALSE(std::get<0>(third).is_changed());
  ASSERT_TRUE(std::get<4>(third).has_value());
  EXPECT_EQ((*std::get<4>(third))->value, 5);
  EXPECT_EQ(state.meta().last_run, world.change_tick());
}

TEST(SystemState, StopsOnAMissingResourceOrAnotherWorld) {
  World world;
  world.insert_resource(Cache{1});
  SystemState<Params> state(world);
  // The first missing one in tuple order is named.
  EXPECT_PANIC((void)state.fetch_readonly(world),
               std::string("Resource requested by ") + kParamsName + " does not exist: sstest::Groups");
  World other;
  EXPECT_PANIC((void)state.fetch_readonly(other), "Encountered a mismatched World. This SystemState was created from " +
                                                      world.id().debug_format() + ", but a method was called using " +
                                                      other.id().debug_format() + ".");
}

}  // namespace
}  // namespace system_state_test_local
