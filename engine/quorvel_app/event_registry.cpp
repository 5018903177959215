/*
 * Keeps event queues rotating by walking a list of type-erased entries. Registration appends an
 * entry, the condition decides whether the system runs, and the system updates the queues and
 * remembers its tick for the next comparison.
 */
#include "quorvel_app/event_registry.hpp"

#include "quorvel_app/world_ops.hpp"

namespace quorvel_app::event_registry {

void detail::register_entry(World& world, RegisteredEvent entry) {
  auto handle = world.resource_mut_or_init<EventRegistry>();
  static_cast<EventRegistry*>(handle.value)->event_registry.push_back(entry);
  *handle.changed = world.change_tick();
}

void EventRegistry::run_updates(World& world, Tick last_change_tick) {
  for (RegisteredEvent& entry : event_registry) {
    auto handle = world.get_resource_mut_by_id(entry.component_id);
    if (!handle) continue;  // the queue was removed: the entry stays
    bool changed = handle->changed->is_newer_than(last_change_tick, world.change_tick());
    // A queue written once is updated in two runs: the first sees the change and sets the flag,
    // the second runs on the flag and clears it, and the third skips the queue.
    if (changed || entry.previously_updated) {
      entry.update(handle->value);
      entry.previously_updated = changed;
    }
  }
}

bool event_update_condition(std::optional<quorvel_ecs::change_detection::Res<EventRegistry>> registry) {
  if (!registry) return true;
  return registry->get().should_update != ShouldUpdateEvents::Waiting;
}

void event_update_system(World& world, quorvel_ecs::system::system_param::Local<Tick> last_change_tick) {
  if (world.contains_resource<EventRegistry>()) {
    Tick start = world.change_tick();
    world_ops::resource_scope<EventRegistry>(world, [&](World& w, EventRegistry& registry) {
      registry.run_updates(w, *last_change_tick);
      // One Ready signal pays for one update; Always is left alone.
      if (registry.should_update != ShouldUpdateEvents::Always) registry.should_update = ShouldUpdateEvents::Waiting;
    });
    auto id = world.components().resource_id<EventRegistry>();
    *world.get_resource_mut_by_id(*id)->changed = start;
  }
  *last_change_tick = world.change_tick();
}

void signal_event_update_system(std::optional<quorvel_ecs::change_detection::ResMut<EventRegistry>> registry) {
  if (registry) (*registry)->should_update = ShouldUpdateEvents::Ready;
}

}  // namespace quorvel_app::event_registry
