/*
 * Files each observer under the trigger kinds it watches and calls the matching ones when a
 * trigger fires. Attaching and detaching walk a watch set by the same branches, so detaching needs
 * the set the observer was attached with, or entries stay behind. For trigger ids 0 to 3 both also
 * maintain a bit on the archetypes that hold a watched component. Invoking only reads the maps and
 * may reach one observer by several paths.
 */
#include "quorvel_ecs/observer/registry.hpp"

#include "quorvel_ecs/archetype.hpp"
#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::observer {

void ObserverWatchSet::merge(const ObserverWatchSet& other) {
  trigger_kinds.insert(trigger_kinds.end(), other.trigger_kinds.begin(), other.trigger_kinds.end());
  components.insert(components.end(), other.components.begin(), other.components.end());
  entities.insert(entities.end(), other.entities.begin(), other.entities.end());
}

// Null means that no list was made for this id; ids 0 to 3 have their own fields and so never give
// null, even without observers.
const TriggerObservers* Observers::get_observers(ComponentId trigger) const {
  switch (trigger) {
    case 0: return &on_add_;
    case 1: return &on_insert_;
    case 2: return &on_replace_;
    case 3: return &on_remove_;
    default: {
      auto it = by_trigger_.find(trigger);
      return it == by_trigger_.end() ? nullptr : &it->second;
    }
  }
}

TriggerObservers& Observers::get_or_create_observers(ComponentId trigger) {
  switch (trigger) {
    case 0: return on_add_;
    case 1: return on_insert_;
    case 2: return on_replace_;
    case 3: return on_remove_;
    default: return by_trigger_[trigger];
  }
}

// The key alone is enough, since detach_entries erases a component's entry once its last observer
// leaves.
bool Observers::has_component_observers(ComponentId trigger, ComponentId component) const {
  const TriggerObservers* t = get_observers(trigger);
  return t && t->by_component.count(component) != 0;
}

void Observers::attach_entries(archetype::ArchetypeRegistry& archetypes, const ObserverWatchSet& watch, Entity observer,
                               ObserverRunFn run_fn) {
  for (ComponentId t : watch.trigger_kinds) {
    TriggerObservers& list = get_or_create_observers(t);
    if (watch.components.empty()) {
      if (watch.entities.empty()) {
        list.any_target[observer] = run_fn;
      } else {
        for (Entity e : watch.entities) list.by_entity[e][observer] = run_fn;
      }
      continue;
    }
    for (ComponentId c : watch.components) {
      auto it = list.by_component.find(c);
      if (it == list.by_component.end()) {
        it = list.by_component.emplace(c, ComponentObservers{}).first;
        // Only the observer that creates the list for c sets the bits; later ones find the list
        // and skip this. OBSERVER_BIT is indexed by t, and ids from 4 up set no bit.
        if (t < 4) {
          if (const auto* holders = archetypes.archetypes_with(c)) {
            for (const auto& [archetype_id, column] : *holders) {
              archetypes[archetype_id].set_flags(archetype::trigger_flags::OBSERVER_BIT[t]);
            }
          }
        }
      }
      if (watch.entities.empty()) {
        it->second.any_entity[observer] = run_fn;
      } else {
        for (Entity e : watch.entities) it->second.by_entity[e][observer] = run_fn;
      }
    }
  }
}

namespace {
void remove_from_entity_map(entity::EntityHashMap<ObserverMap>& by_entity, Entity watched, Entity observer) {
  auto it = by_entity.find(watched);
  if (it == by_entity.end()) return;
  it->second.erase(observer);
  // An empty inner map must go, because detach_entries takes an empty by_entity to mean that no
  // observer is left.
  if (it->second.empty()) by_entity.erase(it);
}
}  // namespace

void Observers::detach_entries(archetype::ArchetypeRegistry& archetypes, const ObserverWatchSet& watch,
                               Entity observer) {
  for (ComponentId t : watch.trigger_kinds) {
    TriggerObservers& list = get_or_create_observers(t);
    if (watch.components.empty()) {
      if (watch.entities.empty()) {
        list.any_target.erase(observer);
      } else {
        for (Entity e : watch.entities) remove_from_entity_map(list.by_entity, e, observer);
      }
      continue;
    }
    if (list.by_component.empty()) continue;
    for (ComponentId c : watch.components) {
      auto it = list.by_component.find(c);
      if (it == list.by_component.end()) continue;
      if (watch.entities.empty()) {
        it->second.any_entity.erase(observer);
      } else {
        for (Entity e : watch.entities) remove_from_entity_map(it->second.by_entity, e, observer);
      }
      // Both maps must be empty: if one observer watches c on any entity and another on entity 7,
      // detaching the first leaves by_entity filled, so the list and the bits stay.
      if (it->second.any_entity.empty() && it->second.by_entity.empty()) {
        list.by_component.erase(it);
        if (t < 4) {
          if (const auto* holders = archetypes.archetypes_with(c)) {
            for (const auto& [archetype_id, column] : *holders) {
              archetype::Archetype& a = archetypes[archetype_id];
              // The bit speaks for the whole archetype, not just c. If A and B are both watched
              // and an archetype holds both, dropping A's list still finds B's and keeps the bit.
              // The erase above must come first, or c itself would be found.
              bool still = false;
              for (ComponentId other : a.component_ids()) {
                if (list.by_component.count(other)) {
                  still = true;
                  break;
                }
              }
              if (!still) a.clear_flags(archetype::trigger_flags::OBSERVER_BIT[t]);
            }
          }
        }
      }
    }
  }
}

namespace {
template <class Lists>
void invoke_impl(DeferredWorldView world, ComponentId trigger, Entity target, const Lists& lists, void* event,
                 bool* propagate) {
  World& w = world.world_mut_unchecked();
  // A new count for each invoke lets run_observer skip an observer it has already run: one
  // watching A and B is called twice below when both are listed, but its callback runs once.
  w.increment_trigger_counter();
  const TriggerObservers* observers = w.observers().get_observers(trigger);
  if (!observers) return;
  std::vector<ComponentId> all;
  for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
  auto call = [&](const ObserverMap& map) {
    // Callbacks run while this map is being iterated, so entries must not be added or erased
    // meanwhile; the hooks of ObserverState queue the attach and detach as commands.
    for (const auto& [observer, run] : map) {
      run(world, TriggerContext{observer, trigger, all, target}, event, propagate);
    }
  };
  call(observers->any_target);
  if (target != PLACEHOLDER) {
    if (auto it = observers->by_entity.find(target); it != observers->by_entity.end()) call(it->second);
  }
  for (ComponentId c : all) {
    auto it = observers->by_component.find(c);
    if (it == observers->by_component.end()) continue;
    call(it->second.any_entity);
    if (target != PLACEHOLDER) {
      if (auto e = it->second.by_entity.find(target); e != it->second.by_entity.end()) call(e->second);
    }
  }
}
}  // namespace

void Observers::invoke(DeferredWorldView world, ComponentId trigger, Entity target,
                       std::span<const ComponentId> components, void* event, bool* propagate) {
  std::span<const ComponentId> lists[1] = {components};
  invoke_impl(world, trigger, target, lists, event, propagate);
}

void Observers::invoke_insert(DeferredWorldView world, Entity target, std::span<const ComponentId> added,
                              std::span<const ComponentId> existing, void* event, bool* propagate) {
  std::span<const ComponentId> lists[2] = {added, existing};
  invoke_impl(world, world::component_constants::ON_INSERT, target, lists, event, propagate);
}

}  // namespace quorvel_ecs::observer
