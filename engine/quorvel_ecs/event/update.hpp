#pragma once
// The per-event-type routine that rotates an event queue once per update.
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::event {

// Rotates the buffers of the `Events<E>` resource with id `events_id`. The resource is
// not marked changed; an absent resource is left alone.
template <class E>
void update_events(world::World& world, ComponentId events_id) {
  storage::resource::ResourceSlot* slot = world::detail::WorldInternals::storages(world).resources.get_mut(events_id);
  if (!slot || !slot->is_present()) return;
  static_cast<Events<E>*>(slot->get_with_ticks()->value)->update();
}

}  // namespace quorvel_ecs::event
