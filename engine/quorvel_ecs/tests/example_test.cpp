// The package's example as its README shows it, compiled and run here so the two stay one.
#include <gtest/gtest.h>

#include <tuple>

#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world.hpp"

namespace game {
struct Position {
  float x = 0, y = 0;
};
struct Velocity {
  float x = 0, y = 0;
};
struct Tick final : quorvel_ecs::schedule::schedule_label::ScheduleLabelBase<Tick> {};

// Runs over every entity that has both components; the query declares that it writes
// positions and reads velocities, which is what lets the executor run systems side by side.
void movement(quorvel_ecs::Query<std::tuple<quorvel_ecs::Mut<Position>, const Velocity&>> query) {
  for (auto [position, velocity] : query) {
    position->x += velocity.x;
    position->y += velocity.y;
  }
}
}  // namespace game

QUORVEL_TYPE(game::Position);
QUORVEL_TYPE(game::Velocity);
QUORVEL_TYPE(game::Tick);
QUORVEL_SYSTEM(game::movement);

namespace {

TEST(ReadmeExample, ASystemMovesTheEntitiesItsQueryMatches) {
  quorvel_ecs::World world;
  quorvel_ecs::Entity moving = world.spawn(std::tuple{game::Position{}, game::Velocity{1, 2}}).id();
  quorvel_ecs::Entity still = world.spawn(std::tuple{game::Position{5, 5}}).id();

  quorvel_ecs::schedule::schedule::Schedule schedule{game::Tick()};
  schedule.add_systems(quorvel_ecs::system::make_system<&game::movement>());
  schedule.run(world);
  schedule.run(world);

  EXPECT_EQ(world.get<game::Position>(moving)->y, 4);
  EXPECT_EQ(world.get<game::Position>(still)->x, 5);  // no velocity: not matched
}

}  // namespace
