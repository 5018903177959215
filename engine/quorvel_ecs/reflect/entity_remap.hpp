#pragma once
// Rewriting the entity references held inside reflected values, for copies between worlds.
#include <functional>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_reflect/reflected_value.hpp"

namespace quorvel_ecs::world {
class World;
}

namespace quorvel_ecs::reflect::entity_remap {

using EntityMapping = entity::EntityMapping;

class EntityMapper {
 public:
  virtual ~EntityMapper() = default;
  virtual Entity map_entity(Entity entity) = 0;
};

// Type data of a type whose values hold entity references.
struct EntityRefRemapOps {
  void (*remap_entities)(quorvel_reflect::ReflectedValue& value, EntityMapper& mapper) = nullptr;
};

// Replaces every `Entity` reached through the value's fields, elements, variants and map values.
void remap_reflected_entities(quorvel_reflect::ReflectedValue& value, EntityMapper& mapper);

// Runs `work` with a mapper over `mapping` whose unknown references become ids that never name a
// live entity of `world`; they stay in the mapping so later references agree.
void with_entity_reference_remapper(world::World& world, EntityMapping& mapping,
                                    const std::function<void(EntityMapper&)>& work);

}  // namespace quorvel_ecs::reflect::entity_remap

namespace quorvel_ecs::reflect {
using entity_remap::EntityMapper;
using entity_remap::EntityMapping;
using entity_remap::EntityRefRemapOps;
}  // namespace quorvel_ecs::reflect
