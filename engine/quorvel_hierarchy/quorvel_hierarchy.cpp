/*
 * Gives a world its `HierarchyEvent` queue without the plugin, keeping a queue already there.
 */
#include "quorvel_hierarchy/quorvel_hierarchy.hpp"

namespace quorvel_hierarchy {

bool add_hierarchy_events(quorvel_ecs::World& world) {
  using Queue = quorvel_ecs::event::Events<HierarchyEvent>;
  if (world.contains_resource<Queue>()) return false;
  world.insert_resource(Queue{});
  return true;
}

}  // namespace quorvel_hierarchy
