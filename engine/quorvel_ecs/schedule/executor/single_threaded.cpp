/*
 * Runs the systems in schedule order and marks each one that ran, so its deferred work can be
 * applied later. A sync point, or the end of the run if enabled, applies the marked work and
 * empties the marks.
 */
#include "quorvel_ecs/schedule/executor/single_threaded.hpp"

#include <utility>

#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::schedule::executor::single_threaded {

void InOrderExecutor::init(const SystemSchedule& schedule) {
  state_.init(schedule);
  unapplied_systems_ = bit_set::BitSet(schedule.system_count());
  applying_systems_ = bit_set::BitSet(schedule.system_count());
}

void InOrderExecutor::apply_deferred(SystemSchedule& schedule, World& world) {
  // Taken out before applying, so work that panics half-way is not applied again later.
  applying_systems_.clear();
  // The set swapped in was just cleared, so nothing is left pending.
  std::swap(applying_systems_, unapplied_systems_);
  for (std::size_t i : applying_systems_.ones()) schedule.systems[i]->apply_deferred_work(world);
}

void InOrderExecutor::run(SystemSchedule& schedule, World& world) {
  const std::size_t count = schedule.system_count();
  state_.check_initialised(schedule);
  const InOrderState::RunGuard guard(state_);
  for (std::size_t i = 0; i < count; ++i) {
    const bool should_run = state_.should_run(schedule, i, world);
    System& system = *schedule.systems[i];
    if (!should_run) continue;
    if (is_sync_point(system)) {
      apply_deferred(schedule, world);
      continue;
    }
    if (system.is_exclusive()) {
      system.run(world);
    } else {
      // The view ends with this block, before a sync point or exclusive system needs the whole
      // world.
      world::SharedWorldView view(world);
      system.refresh_archetype_access(view);
      system.run_on_shared_world(view);
    }
    unapplied_systems_.insert(i);
  }
  // When this is off, the marks outlive the run and a later sync point applies them.
  if (apply_final_deferred_) apply_deferred(schedule, world);
}

}  // namespace quorvel_ecs::schedule::executor::single_threaded
