// expect: a system takes its parameters by value, `Commands commands`
// A system that takes its commands by reference.
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"

namespace game {
#ifdef QUORVEL_AS_THE_HINT_SAYS
void setup(quorvel_ecs::Commands) {}
#else
void setup(quorvel_ecs::Commands&) {}
#endif
}  // namespace game

QUORVEL_SYSTEM(game::setup);

void build() { (void)quorvel_ecs::system::make_system<&game::setup>(); }
