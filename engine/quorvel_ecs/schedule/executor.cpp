/*
 * Builds the executor for a requested kind, defines the sync-point system and holds the run
 * decision for in-order execution. InOrderState is sized by init, then should_run is asked once
 * per system position and records its answers in two bit sets. Those bits carry a set's result
 * from one system to later ones, so they must be cleared between runs.
 */
#include "quorvel_ecs/schedule/executor.hpp"

#include "quorvel_ecs/schedule/executor/multi_threaded.hpp"
#include "quorvel_ecs/schedule/executor/simple.hpp"
#include "quorvel_ecs/schedule/executor/single_threaded.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::schedule::executor {

std::unique_ptr<SystemExecutor> make_executor(ExecutorKind kind) {
  switch (kind) {
    case ExecutorKind::InOrder: return std::make_unique<single_threaded::InOrderExecutor>();
    case ExecutorKind::InOrderFlushing: return std::make_unique<simple::InOrderFlushingExecutor>();
    case ExecutorKind::TaskPool: return std::make_unique<multi_threaded::TaskPoolExecutor>();
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  quorvel_utils::panic("internal error: entered unreachable code");
}

std::string ApplyDeferred::name() const { return "quorvel_ecs::schedule::executor::apply_deferred"; }

component::TypeId ApplyDeferred::type_identity() const { return component::type_id_of<ApplyDeferred>(); }

bool ApplyDeferred::run_on_shared_world(world::SharedWorldView) {
  system::system::detail::panic_exclusive_on_shared_world();
}

bool ApplyDeferred::run(World& world) {
  // Executors apply deferred work in its place; run by hand it only takes a tick.
  world.flush();
  last_run_ = world.increment_change_tick();
  return false;
}

void ApplyDeferred::initialize(World& world) {
  // Starts the maximum age behind the world's current tick, not at zero.
  last_run_ = component::Tick(world.change_tick().get() - component::MAX_TICK_AGE);
}

void ApplyDeferred::age_last_run(component::Tick now) {
  system::system::check_system_change_tick(last_run_, now, "quorvel_ecs::schedule::executor::apply_deferred");
}

std::vector<set::InternedSystemSet> ApplyDeferred::default_sets() const { return set::default_sets<ApplyDeferred>(); }

BoxedSystem apply_deferred() { return std::make_unique<ApplyDeferred>(); }

// The task-pool executor uses this to choose between applying pending deferred work and calling
// run.
bool is_sync_point(const System& system) { return system.type_identity() == component::type_id_of<ApplyDeferred>(); }

bool evaluate_and_fold_conditions(std::vector<BoxedCondition>& conditions, World& world) {
  bool all = true;
  for (BoxedCondition& c : conditions) {
    // Evaluated before folding: with the call to the right of `all &&`, a false first condition
    // would keep the later ones from running.
    const bool value = c->validate_params(world) && c->run(world);
    all = all && value;
  }
  return all;
}

void InOrderState::init(const SystemSchedule& schedule) {
  evaluated_sets = bit_set::BitSet(schedule.set_count());
  completed_systems = bit_set::BitSet(schedule.system_count());
}

void InOrderState::check_initialised(const SystemSchedule& schedule) const {
  // Both sets are indexed by schedule position, so their lengths must equal its counts.
  if (completed_systems.len() != schedule.system_count() || evaluated_sets.len() != schedule.set_count()) {
    quorvel_utils::panic("internal error: the executor was not initialised with this schedule");
  }
}

bool InOrderState::should_run(SystemSchedule& schedule, std::size_t i, World& world) {
  // Already false when an earlier system found a shared set's conditions false.
  bool run = !completed_systems.contains(i);
  for (std::size_t j : schedule.conditioned_sets_of_system[i].ones()) {
    if (evaluated_sets.contains(j)) continue;
    if (!evaluate_and_fold_conditions(schedule.set_run_conditions[j], world)) {
      run = false;
      // If set 2 holds systems 3 and 5 and fails at system 3, bit 5 is set here; system 5 then
      // skips the evaluated set and still does not run.
      completed_systems.union_with(schedule.systems_of_conditioned_set[j]);
    }
    evaluated_sets.insert(j);
  }
  // Evaluated even when a set has already ruled the system out.
  if (!evaluate_and_fold_conditions(schedule.system_run_conditions[i], world)) run = false;
  if (run && !schedule.systems[i]->validate_params(world)) run = false;
  completed_systems.insert(i);
  return run;
}

void InOrderState::clear() {
  evaluated_sets.clear();
  completed_systems.clear();
}

}  // namespace quorvel_ecs::schedule::executor
