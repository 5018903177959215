#pragma once
// Type-erased views of one placed entity for code that reaches components by id: a raw cell,
// a mutable entity (exclusive over its components), and read-only or mutable views limited
// by an access record. Nothing here checks that the location is current: the maker does.
#include <utility>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/query/access.hpp"

namespace quorvel_ecs::world {
class World;
class EntityWorldMut;
}  // namespace quorvel_ecs::world

namespace quorvel_ecs::world::entity_views {

// The caller guarantees whatever access it uses through it.
struct UnsafeEntityCell {
  World* world = nullptr;
  Entity entity = PLACEHOLDER;
  EntityLocation location;
};

// Exclusive access to the entity's components (not to the rest of the world).
struct EntityMut {
  UnsafeEntityCell cell;
  static EntityMut of(EntityWorldMut& entity);
};

// Read access to the components the record grants.
struct FilteredEntityRef {
  const World* world = nullptr;
  Entity entity = PLACEHOLDER;
  EntityLocation location;
  query::access::Access access;

  // Reads every component of the entity.
  static FilteredEntityRef read_all(const World& world, Entity entity, EntityLocation location);
  bool can_read(ComponentId id) const { return access.has_component_read(id); }
};

// Read and write access to the components the record grants.
struct FilteredEntityMut {
  World* world = nullptr;
  Entity entity = PLACEHOLDER;
  EntityLocation location;
  query::access::Access access;

  // Writes (and reads) every component of the entity.
  static FilteredEntityMut write_all(World& world, Entity entity, EntityLocation location);
  bool can_read(ComponentId id) const { return access.has_component_read(id); }
  bool can_write(ComponentId id) const { return access.has_component_write(id); }
};

}  // namespace quorvel_ecs::world::entity_views

namespace quorvel_ecs::world {
using entity_views::EntityMut;
using entity_views::FilteredEntityMut;
using entity_views::FilteredEntityRef;
using entity_views::UnsafeEntityCell;
}  // namespace quorvel_ecs::world
