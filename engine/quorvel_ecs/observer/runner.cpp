/*
 * Carries an observer from spawn to despawn, with hooks that queue commands for work that needs
 * the whole World. The Observer hook starts the set-up, which inserts ObserverState; that
 * component's hooks then queue the attaching and detaching of the registry entries. Attaching also
 * lists the observer in ObservedBy on each watched entity, and the loss of that component raises
 * the count in ObserverState that finally despawns the observer.
 */
#include "quorvel_ecs/observer/runner.hpp"

#include "quorvel_ecs/system/commands/command.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::observer::runner {

using world::detail::WorldInternals;

namespace {

struct AttachObserverCommand {
  Entity observer;
  void apply(World& world) { attach_observer(world, observer); }
};
struct DetachObserverCommand {
  Entity observer;
  ObserverWatchSet watch;  // owned; freed with the command, applied or not
  void apply(World& world) { detach_observer(world, observer, watch); }
};

void observer_on_add(DeferredWorldView world, Entity entity, ComponentId id) {
  const Observer* observer = world.get<Observer>(entity);
  // An Observer not built by make can have a null add_fn, and then no set-up is queued.
  if (!observer || !observer->add_fn) return;
  observer->add_fn(world, entity, id);
}

void state_on_add(DeferredWorldView world, Entity entity, ComponentId) {
  world.push_command(AttachObserverCommand{entity});
}

void state_on_remove(DeferredWorldView world, Entity entity, ComponentId) {
  if (!world.contains_entity(entity)) {
    quorvel_utils::panic("The entity with ID " + entity.debug_format() + " does not exist.");
  }
  ObserverState* state = world.get_mut<ObserverState>(entity);
  if (!state) quorvel_utils::panic("an observer entity lost its ObserverState before its remove hook ran");
  // Moved into the command, which may run after the component is gone.
  ObserverWatchSet watch = std::move(state->watch);
  // With the set emptied, a later count in observed_by_on_remove is at least 1 and cannot match a
  // size of 0, so it queues no further despawn.
  state->watch = {};
  world.push_command(DetachObserverCommand{entity, std::move(watch)});
}

}  // namespace

void Observer::register_component_hooks(component::LifecycleHooks& hooks) { hooks.on_add(&observer_on_add); }

void ObserverState::register_component_hooks(component::LifecycleHooks& hooks) {
  hooks.on_add(&state_on_add).on_remove(&state_on_remove);
}

void attach_observer(World& world, Entity observer) {
  const ObserverState* state = world.get<ObserverState>(observer);
  if (!state) quorvel_utils::panic("an observer was attached without its ObserverState");
  // A copy: inserting ObservedBy below may move sparse-set storage.
  ObserverWatchSet watch = state->watch;
  ObserverRunFn run_fn = state->run_fn;
  for (Entity watched : watch.entities) {
    if (!world.contains_entity(watched)) {
      quorvel_utils::panic("The entity with ID " + watched.debug_format() + " does not exist.");
    }
    if (!world.get<entity_observer::ObservedBy>(watched)) {
      world.entity_mut(watched).insert(std::tuple{entity_observer::ObservedBy{}});
    }
    // Fetched again, as the insertion may have just created it. An entity listed twice gets the
    // observer twice, so for a watch of 7 and 7 its removal counts to 2, the size compared
    // against.
    world.get_mut<entity_observer::ObservedBy>(watched)->entities.push_back(observer);
  }
  world.observers().attach_entries(WorldInternals::archetypes(world), watch, observer, run_fn);
}

void detach_observer(World& world, Entity observer, const ObserverWatchSet& watch) {
  world.observers().detach_entries(WorldInternals::archetypes(world), watch, observer);
}

}  // namespace quorvel_ecs::observer::runner

namespace quorvel_ecs::observer::entity_observer {

namespace {
void observed_by_on_remove(DeferredWorldView world, Entity entity, ComponentId) {
  ObservedBy* observed = world.get_mut<ObservedBy>(entity);
  if (!observed) quorvel_utils::panic("ObservedBy vanished before its remove hook ran");
  std::vector<Entity> observers = std::move(observed->entities);
  observed->entities.clear();
  for (Entity o : observers) {
    // Detaching leaves the ObservedBy lists untouched, so an observer named here may already be
    // gone.
    if (!world.contains_entity(o)) continue;
    runner::ObserverState* state = world.get_mut<runner::ObserverState>(o);
    if (!state) continue;
    state->despawned_watched += 1;
    // Equality queues the despawn once: for an observer of entities 7 and 9, the first loss gives
    // 1 of 2 and the second 2 of 2.
    if (state->despawned_watched == state->watch.entities.size()) {
      world.push_command(system::commands::command::DespawnCommand{std::source_location::current(), o});
    }
  }
}
}  // namespace

void ObservedBy::register_component_hooks(component::LifecycleHooks& hooks) { hooks.on_remove(&observed_by_on_remove); }

}  // namespace quorvel_ecs::observer::entity_observer
