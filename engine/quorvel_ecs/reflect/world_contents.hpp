#pragma once
// Read access to what a world holds, in its own storage order, for copying it through reflection.
#include <span>
#include <vector>

#include "quorvel_ecs/archetype.hpp"
#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::reflect::world_contents {

// The archetypes in archetype order.
const archetype::ArchetypeRegistry& archetypes(const world::World& world);
// The component ids of the resources holding a value, in resource storage order.
std::vector<ComponentId> present_resources(const world::World& world);

}  // namespace quorvel_ecs::reflect::world_contents
