// expect: spawn takes one bundle: several components go in one tuple, spawn(std::tuple{a, b})
// Two components given to spawn as two arguments.
#include <tuple>

#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"

namespace game {
struct Position {
  float x = 0;
};
struct Health {
  int points = 3;
};
void setup(quorvel_ecs::Commands commands) {
#ifdef QUORVEL_AS_THE_HINT_SAYS
  commands.spawn(std::tuple{Position{}, Health{}});
#else
  commands.spawn(Position{}, Health{});
#endif
}
}  // namespace game

QUORVEL_TYPE(game::Position);
QUORVEL_TYPE(game::Health);
QUORVEL_SYSTEM(game::setup);

void build() { (void)quorvel_ecs::system::make_system<&game::setup>(); }
