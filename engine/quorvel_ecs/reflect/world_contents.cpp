/*
 * Reaches a world's archetypes and resources through WorldInternals; the archetypes are returned
 * by reference, the resource ids as a fresh vector.
 */
#include "quorvel_ecs/reflect/world_contents.hpp"

#include "quorvel_ecs/storage.hpp"
#include "quorvel_ecs/world/detail/world_internals.hpp"

namespace quorvel_ecs::reflect::world_contents {

const archetype::ArchetypeRegistry& archetypes(const world::World& world) {
  return world::detail::WorldInternals::archetypes(world);
}

std::vector<ComponentId> present_resources(const world::World& world) {
  const auto& resources = world::detail::WorldInternals::storages(world).resources;
  std::vector<ComponentId> out;
  for (ComponentId id : resources.ids()) {
    // A listed id alone does not prove that a value is present.
    if (resources.contains(id)) out.push_back(id);
  }
  return out;
}

}  // namespace quorvel_ecs::reflect::world_contents
