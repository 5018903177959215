#pragma once
// The change ticks an ordinary system keeps, for the world-level forms of the hierarchy and
// transform systems (the function-system wrappers will own these once they exist).
#include "quorvel_ecs/world.hpp"

namespace quorvel_hierarchy::detail {

struct SystemTicks {
  quorvel_ecs::Tick last_run;

  // As a new system: every stored tick within the maximum age counts as newer.
  void init(const quorvel_ecs::World& world) {
    last_run = quorvel_ecs::Tick(world.change_tick().get() - quorvel_ecs::component::MAX_TICK_AGE);
  }
  // The run's tick, taken by a fetch-and-add of the world's tick.
  static quorvel_ecs::Tick begin(quorvel_ecs::World& world) { return world.increment_change_tick(); }
};

}  // namespace quorvel_hierarchy::detail
