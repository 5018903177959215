#include "quorvel_ecs/schedule/executor/multi_threaded.hpp"

#include <exception>
#include <utility>

#include "quorvel_ecs/query/iter.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_ecs/world/shared_world_view.hpp"
#include "quorvel_tasks/task_pool.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::schedule::executor::multi_threaded {

using quorvel_tasks::task_pool::Scope;
using quorvel_tasks::task_pool::TaskPool;
using quorvel_tasks::task_pool::TaskPoolBuilder;
using quorvel_tasks::task_pool::ThreadExecutor;

void CompletionQueue::push(std::size_t position) {
  {
    std::lock_guard lock(mutex_);
    if (capacity_ != 0 && items_.size() >= capacity_) {
      quorvel_utils::panic("internal error: entered unreachable code: Full");
    }
    items_.push_back(position);
  }
  size_.fetch_add(1, std::memory_order_seq_cst);
}

bool CompletionQueue::pop(std::size_t& position) {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return false;
  position = items_.front();
  items_.pop_front();
  size_.fetch_sub(1, std::memory_order_seq_cst);
  return true;
}

// What every task of one run reaches: the executor, the schedule, the world and the scope.
struct TaskPoolExecutor::Context {
  TaskPoolExecutor* executor;
  SystemSchedule* schedule;
  world::SharedWorldView world;
  Scope<void>* scope;
};

TaskPoolExecutor::TaskPoolExecutor() : system_completion_(std::make_unique<CompletionQueue>()) {}
TaskPoolExecutor::~TaskPoolExecutor() = default;

void TaskPoolExecutor::init(const SystemSchedule& schedule) {
  const std::size_t count = schedule.system_count();
  system_completion_ = std::make_unique<CompletionQueue>(count == 0 ? 1 : count);
  starting_systems_ = BitSet(count);
  state_.evaluated_sets = BitSet(schedule.set_count());
  state_.ready_systems = BitSet(count);
  state_.ready_systems_copy = BitSet(count);
  state_.running_systems = BitSet(count);
  state_.completed_systems = BitSet(count);
  state_.skipped_systems = BitSet(count);
  state_.unapplied_systems = BitSet(count);
  state_.applying_systems = BitSet(count);
  state_.system_task_metadata.clear();
  state_.system_task_metadata.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const System& system = *schedule.systems[i];
    state_.system_task_metadata.push_back(
        {schedule.dependents[i], Access{}, system.may_run_off_main_thread(), system.is_exclusive()});
    if (schedule.dependency_counts[i] == 0) starting_systems_.insert(i);
  }
  state_.num_dependencies_remaining.clear();
  state_.num_dependencies_remaining.reserve(count);
}

void TaskPoolExecutor::run(SystemSchedule& schedule, World& world) {
  const std::size_t count = schedule.system_count();
  if (count == 0) return;
  if (state_.system_task_metadata.size() != count || state_.evaluated_sets.len() != schedule.set_count()) {
    quorvel_utils::panic("internal error: the executor was not initialised with this schedule");
  }
  state_.num_dependencies_remaining = schedule.dependency_counts;
  state_.ready_systems.union_with(starting_systems_);
  try {
    run_scope(schedule, world);
    if (apply_final_deferred_) {
      // Taken out before applying, so work that panics half-way is not applied again later.
      state_.applying_systems.clear();
      std::swap(state_.applying_systems, state_.unapplied_systems);
      for (std::size_t i : state_.applying_systems.ones()) schedule.systems[i]->apply_deferred_work(world);
    }
  } catch (...) {
    // Only a throwing panic hook gets here; every task of the run has ended by now.
    reset_run_state();
    throw;
  }
  reset_run_state();
}

void TaskPoolExecutor::run_scope(SystemSchedule& schedule, World& world) {
  std::shared_ptr<ThreadExecutor> external;
  if (const MainThreadExecutor* main = world.get_resource<MainThreadExecutor>()) external = main->executor;

  const TaskPool& pool = quorvel_tasks::usages::ComputeTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
  // The systems' parallel queries run their batches on the same pool.
  query::iter::install_compute_pool_batch_runner();
  std::exception_ptr first_tick_panic;
  pool.scope_with_executor<void>(false, external, [&](Scope<void>& scope) {
    Context ctx{this, &schedule, world::SharedWorldView(world), &scope};
    // Raised once the scope has waited for the tasks already spawned, which borrow `ctx`.
    try {
      tick_executor(ctx);
    } catch (...) {
      first_tick_panic = std::current_exception();
    }
  });
  if (first_tick_panic) std::rethrow_exception(first_tick_panic);
}

void TaskPoolExecutor::reset_run_state() {
  ExecutorState& s = state_;
  // A panic inside a tick leaves the lock taken and completions queued.
  state_locked_.store(false, std::memory_order_seq_cst);
  std::size_t stale;
  while (system_completion_->pop(stale)) {
  }
  s.active_access.clear();
  s.evaluated_sets.clear();
  s.ready_systems.clear();
  s.running_systems.clear();
  s.skipped_systems.clear();
  s.completed_systems.clear();
  s.num_running_systems = 0;
  s.local_thread_running = false;
  s.exclusive_running = false;
}

void TaskPoolExecutor::tick_executor(const Context& ctx) {
  for (;;) {
    // Sequentially consistent with the queue's counter: a thread that queued a completion
    // and then failed here is seen by the holder's emptiness check after it unlocks.
    if (state_locked_.exchange(true, std::memory_order_seq_cst)) return;
    tick(ctx);
    state_locked_.store(false, std::memory_order_seq_cst);
    if (system_completion_->empty()) return;
  }
}

void TaskPoolExecutor::system_completed(const Context& ctx, std::size_t position) {
  system_completion_->push(position);
  tick_executor(ctx);
}

void TaskPoolExecutor::tick(const Context& ctx) {
  ExecutorState& s = state_;
  std::size_t done;
  while (system_completion_->pop(done)) finish_system(done);

  s.active_access.clear();
  for (std::size_t i : s.running_systems.ones()) {
    s.active_access.extend(s.system_task_metadata[i].archetype_component_access);
  }
  if (s.exclusive_running) return;

  BitSet& copy = s.ready_systems_copy;
  for (;;) {
    bool recheck = false;
    copy.clear();
    copy.union_with(s.ready_systems);
    for (std::size_t i : copy.ones()) {
      if (!can_run(ctx, i)) continue;
      s.ready_systems.remove(i);
      if (!should_run(ctx, i)) {
        skip_system(i);
        recheck = true;
        continue;
      }
      s.running_systems.insert(i);
      ++s.num_running_systems;
      if (s.system_task_metadata[i].is_exclusive) {
        spawn_exclusive_system_task(ctx, i);
        return;
      }
      spawn_system_task(ctx, i);
    }
    if (!recheck) break;
  }
}

namespace {
bool conditions_compatible(std::vector<BoxedCondition>& conditions, world::SharedWorldView world,
                           const Access& active) {
  for (BoxedCondition& c : conditions) {
    c->refresh_archetype_access(world);
    if (!c->archetype_access().is_compatible(active)) return false;
  }
  return true;
}

bool evaluate_shared(std::vector<BoxedCondition>& conditions, world::SharedWorldView world) {
  bool all = true;
  for (BoxedCondition& c : conditions) {
    const bool value = c->validate_params_on_shared_world(world) && c->run_on_shared_world(world);
    all = all && value;
  }
  return all;
}
}  // namespace

bool TaskPoolExecutor::can_run(const Context& ctx, std::size_t i) {
  ExecutorState& s = state_;
  SystemTaskMetadata& meta = s.system_task_metadata[i];
  if (meta.is_exclusive && s.num_running_systems > 0) return false;
  if (!meta.is_send && s.local_thread_running) return false;
  SystemSchedule& schedule = *ctx.schedule;
  for (std::size_t j : schedule.conditioned_sets_of_system[i].ones()) {
    if (s.evaluated_sets.contains(j)) continue;
    if (!conditions_compatible(schedule.set_run_conditions[j], ctx.world, s.active_access)) return false;
  }
  if (!conditions_compatible(schedule.system_run_conditions[i], ctx.world, s.active_access)) return false;
  if (!s.skipped_systems.contains(i)) {
    System& system = *schedule.systems[i];
    system.refresh_archetype_access(ctx.world);
    if (!system.archetype_access().is_compatible(s.active_access)) return false;
    meta.archetype_component_access = system.archetype_access();
  }
  return true;
}

bool TaskPoolExecutor::should_run(const Context& ctx, std::size_t i) {
  ExecutorState& s = state_;
  SystemSchedule& schedule = *ctx.schedule;
  bool run = !s.skipped_systems.contains(i);
  for (std::size_t j : schedule.conditioned_sets_of_system[i].ones()) {
    if (s.evaluated_sets.contains(j)) continue;
    if (!evaluate_shared(schedule.set_run_conditions[j], ctx.world)) {
      run = false;
      s.skipped_systems.union_with(schedule.systems_of_conditioned_set[j]);
    }
    s.evaluated_sets.insert(j);
  }
  if (!evaluate_shared(schedule.system_run_conditions[i], ctx.world)) {
    s.skipped_systems.insert(i);
    run = false;
  }
  if (run && !schedule.systems[i]->validate_params_on_shared_world(ctx.world)) {
    s.skipped_systems.insert(i);
    run = false;
  }
  return run;
}

void TaskPoolExecutor::signal_dependents(std::size_t i) {
  ExecutorState& s = state_;
  for (std::size_t d : s.system_task_metadata[i].dependents) {
    if (--s.num_dependencies_remaining[d] == 0 && !s.completed_systems.contains(d)) s.ready_systems.insert(d);
  }
}

void TaskPoolExecutor::skip_system(std::size_t i) {
  state_.completed_systems.insert(i);
  signal_dependents(i);
}

void TaskPoolExecutor::finish_system(std::size_t i) {
  ExecutorState& s = state_;
  const SystemTaskMetadata& meta = s.system_task_metadata[i];
  if (meta.is_exclusive) s.exclusive_running = false;
  if (!meta.is_send) s.local_thread_running = false;
  --s.num_running_systems;
  s.running_systems.remove(i);
  s.completed_systems.insert(i);
  s.unapplied_systems.insert(i);
  signal_dependents(i);
}

void TaskPoolExecutor::spawn_system_task(const Context& ctx, std::size_t i) {
  ExecutorState& s = state_;
  SystemTaskMetadata& meta = s.system_task_metadata[i];
  s.active_access.extend(meta.archetype_component_access);
  auto task = [ctx, i] {
    ctx.schedule->systems[i]->run_on_shared_world(ctx.world);
    ctx.executor->system_completed(ctx, i);
  };
  if (meta.is_send) {
    ctx.scope->spawn(std::move(task));
  } else {
    s.local_thread_running = true;
    ctx.scope->spawn_on_external(std::move(task));
  }
}

void TaskPoolExecutor::spawn_exclusive_system_task(const Context& ctx, std::size_t i) {
  ExecutorState& s = state_;
  System& system = *ctx.schedule->systems[i];
  if (is_sync_point(system)) {
    auto task = [ctx, i, pending = s.unapplied_systems] {
      World& world = ctx.world.world_unchecked();
      for (std::size_t p : pending.ones()) ctx.schedule->systems[p]->apply_deferred_work(world);
      ctx.executor->system_completed(ctx, i);
    };
    s.unapplied_systems.clear();
    ctx.scope->spawn_on_scope(std::move(task));
  } else {
    ctx.scope->spawn_on_scope([ctx, i] {
      ctx.schedule->systems[i]->run(ctx.world.world_unchecked());
      ctx.executor->system_completed(ctx, i);
    });
  }
  s.exclusive_running = true;
  s.local_thread_running = true;
}

}  // namespace quorvel_ecs::schedule::executor::multi_threaded
