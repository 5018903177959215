/*
 * Builds views of one entity from its world, id and location; the full-access ones invert an empty
 * access record instead of listing components.
 */
#include "quorvel_ecs/world/entity_views.hpp"

#include "quorvel_ecs/world/entity_ref.hpp"

namespace quorvel_ecs::world::entity_views {

EntityMut EntityMut::of(EntityWorldMut& entity) { return EntityMut{{&entity.world(), entity.id(), entity.location()}}; }

FilteredEntityRef FilteredEntityRef::read_all(const World& world, Entity entity, EntityLocation location) {
  FilteredEntityRef view{&world, entity, location, {}};
  // An inverted set holds the exceptions, so an empty one grants every component id.
  view.access.component_read_set_inverted = true;
  return view;
}

FilteredEntityMut FilteredEntityMut::write_all(World& world, Entity entity, EntityLocation location) {
  FilteredEntityMut view{&world, entity, location, {}};
  view.access.component_read_set_inverted = true;
  view.access.component_write_set_inverted = true;
  return view;
}

}  // namespace quorvel_ecs::world::entity_views
