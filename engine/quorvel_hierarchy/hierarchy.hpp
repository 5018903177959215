#pragma once
// Despawning an entity together with everything below it.
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/world.hpp"

namespace quorvel_hierarchy::hierarchy {

using quorvel_ecs::Entity;
using quorvel_ecs::World;

// Takes `entity` out of its parent's list (which stays, even empty), then despawns the
// tree below it, children in list order before their parent, `entity` last. With `warn`
// a missing entity gets the world's B0003 warning.
void despawn_tree(World& world, Entity entity, bool warn);
// The same without touching the parent's list.
void despawn_subtree(World& world, Entity entity, bool warn);

// The queued form; every caller asks for the warning.
struct DespawnTree {
  Entity entity;
  bool warn = true;
  void apply(World& world) { despawn_tree(world, entity, warn); }
};

// Queues the tree's despawn; whether the entity exists is found out when it is applied.
inline void despawn_tree(quorvel_ecs::Commands& commands, Entity entity) { commands.queue(DespawnTree{entity, true}); }

}  // namespace quorvel_hierarchy::hierarchy
