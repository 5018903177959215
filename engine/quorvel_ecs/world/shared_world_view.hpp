#pragma once
// The world as systems running side by side see it: each touches only what its declared
// access covers, and the only world state changed through the view is the atomic change-tick
// counter. Several views may be in use at once on different threads.
#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::world {

class SharedWorldView {
 public:
  explicit SharedWorldView(World& world) : world_(&world) {}
  WorldId id() const { return world_->id(); }
  Tick change_tick() const { return world_->change_tick(); }
  // This run's tick: the counter's value before a relaxed increment.
  Tick increment_change_tick() const { return world_->increment_change_tick(); }
  const World& world() const { return *world_; }
  // For parameters that reach the storages their recorded access covers.
  World& world_unchecked() const { return *world_; }

 private:
  World* world_;
};

}  // namespace quorvel_ecs::world
