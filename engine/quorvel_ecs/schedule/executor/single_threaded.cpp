#include "quorvel_ecs/schedule/executor/single_threaded.hpp"

#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::schedule::executor::single_threaded {

void InOrderExecutor::init(const SystemSchedule& schedule) {
  evaluated_sets_ = bit_set::BitSet(schedule.set_count());
  completed_systems_ = bit_set::BitSet(schedule.system_count());
  unapplied_systems_ = bit_set::BitSet(schedule.system_count());
}

void InOrderExecutor::apply_deferred(SystemSchedule& schedule, World& world) {
  for (std::size_t i : unapplied_systems_.ones()) schedule.systems[i]->apply_deferred_work(world);
  unapplied_systems_.clear();
}

void InOrderExecutor::run(SystemSchedule& schedule, World& world) {
  const std::size_t count = schedule.system_count();
  if (completed_systems_.len() != count || evaluated_sets_.len() != schedule.set_count()) {
    quorvel_utils::panic("internal error: the executor was not initialised with this schedule");
  }
  for (std::size_t i = 0; i < count; ++i) {
    bool should_run = !completed_systems_.contains(i);
    for (std::size_t j : schedule.conditioned_sets_of_system[i].ones()) {
      if (evaluated_sets_.contains(j)) continue;
      if (!evaluate_and_fold_conditions(schedule.set_run_conditions[j], world)) {
        should_run = false;
        completed_systems_.union_with(schedule.systems_of_conditioned_set[j]);
      }
      evaluated_sets_.insert(j);
    }
    if (!evaluate_and_fold_conditions(schedule.system_run_conditions[i], world)) should_run = false;
    System& system = *schedule.systems[i];
    if (should_run && !system.validate_params(world)) should_run = false;
    completed_systems_.insert(i);
    if (!should_run) continue;
    if (is_sync_point(system)) {
      apply_deferred(schedule, world);
      continue;
    }
    if (system.is_exclusive()) {
      system.run(world);
    } else {
      world::SharedWorldView view(world);
      system.refresh_archetype_access(view);
      system.run_on_shared_world(view);
    }
    unapplied_systems_.insert(i);
  }
  if (apply_final_deferred_) apply_deferred(schedule, world);
  evaluated_sets_.clear();
  completed_systems_.clear();
}

}  // namespace quorvel_ecs::schedule::executor::single_threaded
