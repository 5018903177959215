#pragma once
// The list of every registered event type with its queue update, and the systems that keep
// the queues moving: a queue is updated only when it was written since the previous event
// update, and once more after that. With the time plugin the update waits for a fixed step.
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_app::event_registry {

using quorvel_ecs::component::ComponentId;
using quorvel_ecs::component::Tick;
using quorvel_ecs::world::World;

enum class ShouldUpdateEvents : std::uint8_t { Always = 0, Waiting = 1, Ready = 2 };

struct RegisteredEvent {
  // Rotates the type-erased `Events<E>`; marks nothing changed.
  void (*update)(void* events) = nullptr;
  ComponentId component_id = 0;
  bool previously_updated = false;
};

struct EventRegistry {
  std::vector<RegisteredEvent> event_registry;
  ShouldUpdateEvents should_update = ShouldUpdateEvents::Always;

  // Creates the queue when absent and appends an entry (a second one when the type was
  // registered before and its queue removed).
  template <class E>
  static void register_event(World& world);
  // Updates each queue changed since `last_change_tick`, or updated by the previous run.
  void run_updates(World& world, Tick last_change_tick);
};

// The set of the event update in `First`.
struct EventUpdates final : quorvel_ecs::schedule::set::SystemSetBase<EventUpdates> {};

// True without a registry, or in the modes Always and Ready.
bool event_update_condition(std::optional<quorvel_ecs::change_detection::Res<EventRegistry>> registry);
void event_update_system(World& world, quorvel_ecs::system::system_param::Local<Tick> last_change_tick);
// What the fixed-step schedules run: the next event update may go ahead. An ordinary system,
// so a fixed step need not stop the other systems of its schedule for it.
void signal_event_update_system(std::optional<quorvel_ecs::change_detection::ResMut<EventRegistry>> registry);

namespace detail {
void register_entry(World& world, RegisteredEvent entry);
}

template <class E>
void EventRegistry::register_event(World& world) {
  ComponentId id = world.init_resource<quorvel_ecs::event::Events<E>>();
  detail::register_entry(
      world,
      RegisteredEvent{[](void* events) { static_cast<quorvel_ecs::event::Events<E>*>(events)->update(); }, id, false});
}

}  // namespace quorvel_app::event_registry

QUORVEL_TYPE_AS(quorvel_app::event_registry::EventRegistry, "quorvel_ecs::event::registry::EventRegistry");
QUORVEL_TYPE(quorvel_app::event_registry::EventUpdates);
// Named where the event module keeps its updates.
QUORVEL_SYSTEM_AS(quorvel_app::event_registry::event_update_condition,
                  "quorvel_ecs::event::update::event_update_condition");
QUORVEL_SYSTEM_AS(quorvel_app::event_registry::event_update_system, "quorvel_ecs::event::update::event_update_system");
QUORVEL_SYSTEM_AS(quorvel_app::event_registry::signal_event_update_system,
                  "quorvel_ecs::event::update::signal_event_update_system");
