/*
 * Checks the search that starts at an entity and walks down its Children lists to the first entity
 * carrying Player. The search needs ECS queries, so it runs inside a small system, with its start
 * and its result passed through two globals. A test builds a hierarchy, initializes the system
 * once, then sets the start, runs the system and reads the result.
 */
#include "velmora/src/scene3d/animation_tool/player_search.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_utils/type_path.hpp"

namespace velmora_test {
struct Player {};
}  // namespace velmora_test
QUORVEL_TYPE(velmora_test::Player);

namespace velmora_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_hierarchy::components::Children;

// Written by every run of the system, so read it before the next one.
std::optional<Entity> searched;
Entity start;
void search(quorvel_ecs::Query<const Children&> children,
            quorvel_ecs::Query<Entity, quorvel_ecs::With<Player>> players) {
  searched = velmora::scene3d::animation_tool::find_animation_player(start, children, players);
}

}  // namespace
}  // namespace velmora_test
QUORVEL_SYSTEM(velmora_test::search);

namespace velmora_test {
namespace {

TEST(PlayerSearch, DepthFirstPreOrder) {
  quorvel_ecs::World world;
  // root -> [a -> [a1 (player)], b (player)]: a's subtree comes before b.
  const Entity root = world.spawn(std::tuple{}).id();
  const Entity a = world.spawn(std::tuple{}).id();
  const Entity a1 = world.spawn(std::tuple{Player{}}).id();
  const Entity b = world.spawn(std::tuple{Player{}}).id();
  const Entity lone = world.spawn(std::tuple{}).id();
  quorvel_hierarchy::child_builder::attach_children(world, root, std::vector<Entity>{a, b});
  quorvel_hierarchy::child_builder::attach_child(world, a, a1);
  quorvel_ecs::system::function_system::FunctionSystem<&search> system;
  system.initialize(world);
  struct Case {
    Entity from;
    std::optional<Entity> found;
  };
  // From root the answer is a1, although b is nearer, because a's whole subtree is visited first.
  // The start itself counts, as {b, b} shows, and an entity without children or a player gives
  // nothing.
  const Case cases[] = {{root, a1}, {b, b}, {a, a1}, {lone, std::nullopt}};
  for (const Case& c : cases) {
    start = c.from;
    system.run(world);
    EXPECT_EQ(searched, c.found);
  }
  world.despawn(lone);
  // The start may be an entity that no longer exists; the search then finds nothing.
  start = lone;
  system.run(world);
  EXPECT_EQ(searched, std::nullopt);
}

// A chain far deeper than a thread's stack holds frames of a recursive search, with the player
// at its bottom; and Children lists that loop, with no player anywhere: both searches end.
TEST(PlayerSearch, ADeepChainAndALoopEnd) {
  constexpr int kDepth = 100'000;
  quorvel_ecs::World world;
  std::vector<Entity> chain{world.spawn(std::tuple{}).id()};
  for (int i = 1; i < kDepth; ++i)
    chain.push_back(quorvel_hierarchy::child_builder::spawn_child(world, chain.back(), std::tuple{}));
  world.entity_mut(chain.back()).insert(Player{});
  const Entity a = world.spawn(std::tuple{}).id();
  const Entity b = quorvel_hierarchy::child_builder::spawn_child(world, a, std::tuple{});
  // Inserted directly to close the loop a -> b -> a, so the search must notice entities it has
  // already visited.
  world.entity_mut(b).insert(Children{quorvel_hierarchy::components::ChildList{a}});
  quorvel_ecs::system::function_system::FunctionSystem<&search> system;
  system.initialize(world);
  start = chain.front();
  system.run(world);
  EXPECT_EQ(searched, chain.back());
  // The result still holds the end of the chain from the run before, so an empty one can only come
  // from this search.
  start = a;
  system.run(world);
  EXPECT_EQ(searched, std::nullopt);
}

}  // namespace
}  // namespace velmora_test
