#pragma once
// The world's observer registry and the operation that runs the observers of one trigger.
// Observer entities, their components and the attach/detach commands build on the entry
// operations here.
#include <span>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/entity.hpp"

namespace quorvel_ecs::archetype {
class ArchetypeRegistry;
}

namespace quorvel_ecs::observer {

using world::deferred_world::DeferredWorldView;

struct TriggerContext {
  Entity observer;
  ComponentId trigger;
  std::vector<ComponentId> components;
  Entity target;
};

using ObserverRunFn = void (*)(DeferredWorldView world, TriggerContext context, void* event, bool* propagate);
using ObserverMap = entity::EntityHashMap<ObserverRunFn>;

struct ComponentObservers {
  ObserverMap any_entity;
  entity::EntityHashMap<ObserverMap> by_entity;
};

struct TriggerObservers {
  ObserverMap any_target;
  std::unordered_map<ComponentId, ComponentObservers, component::SeededIdHash> by_component;
  entity::EntityHashMap<ObserverMap> by_entity;
};

struct ObserverWatchSet {
  std::vector<ComponentId> trigger_kinds;
  std::vector<ComponentId> components;
  std::vector<Entity> entities;
  void merge(const ObserverWatchSet& other);
};

class Observers {
 public:
  const TriggerObservers* get_observers(ComponentId trigger) const;
  TriggerObservers& get_or_create_observers(ComponentId trigger);
  // Whether trigger t (0 to 3) has a per-component list for `component`.
  bool has_component_observers(ComponentId trigger, ComponentId component) const;

  // Enters one observer's entries and keeps the archetype observer bits in step.
  void attach_entries(archetype::ArchetypeRegistry& archetypes, const ObserverWatchSet& watch, Entity observer,
                      ObserverRunFn run_fn);
  void detach_entries(archetype::ArchetypeRegistry& archetypes, const ObserverWatchSet& watch, Entity observer);

  // Runs every matching observer: any-target ones, then the target's, then per component.
  static void invoke(DeferredWorldView world, ComponentId trigger, Entity target,
                     std::span<const ComponentId> components, void* event, bool* propagate);
  // OnInsert form: the added then the existing components, walked one after the other.
  static void invoke_insert(DeferredWorldView world, Entity target, std::span<const ComponentId> added,
                            std::span<const ComponentId> existing, void* event, bool* propagate);

 private:
  TriggerObservers on_add_;
  TriggerObservers on_insert_;
  TriggerObservers on_replace_;
  TriggerObservers on_remove_;
  std::unordered_map<ComponentId, TriggerObservers, component::SeededIdHash> by_trigger_;
};

}  // namespace quorvel_ecs::observer
