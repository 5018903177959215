#include "quorvel_ecs/schedule/executor/multi_threaded.hpp"

#include <algorithm>
#include <array>
#include <chrono>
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

void CompletionQueue::push_many(const std::uint32_t* positions, std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    if (capacity_ != 0 && items_.size() + count > capacity_) {
      quorvel_utils::panic("internal error: entered unreachable code: Full");
    }
    items_.insert(items_.end(), positions, positions + count);
  }
  size_.fetch_add(count, std::memory_order_seq_cst);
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
  if (count >= kNone) quorvel_utils::panic("internal error: too many systems for one schedule");
  system_completion_ = std::make_unique<CompletionQueue>(count == 0 ? 1 : count);
  starting_systems_.clear();
  state_.evaluated_sets = BitSet(schedule.set_count());
  state_.ready.clear();
  state_.ready.reserve(count);
  state_.ready_head = 0;
  state_.running_systems = BitSet(count);
  state_.completed_systems = BitSet(count);
  state_.skipped_systems = BitSet(count);
  state_.unapplied_systems = BitSet(count);
  state_.applying_systems = BitSet(count);
  state_.next_waiting.assign(count, kNone);
  state_.system_task_metadata.clear();
  state_.system_task_metadata.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const System& system = *schedule.systems[i];
    state_.system_task_metadata.push_back(
        {schedule.dependents[i], Access{}, system.may_run_off_main_thread(), system.is_exclusive()});
    if (schedule.dependency_counts[i] == 0) starting_systems_.push_back(static_cast<std::uint32_t>(i));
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
  state_.ready.assign(starting_systems_.begin(), starting_systems_.end());
  state_.ready_head = 0;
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
  run_queue_.max_runners = pool.thread_num() == 0 ? 1 : pool.thread_num();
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
  // A panic inside a tick leaves the lock taken, completions queued and counts held.
  state_locked_.store(false, std::memory_order_seq_cst);
  std::size_t stale;
  while (system_completion_->pop(stale)) {
  }
  {
    std::lock_guard lock(run_queue_.mutex);
    run_queue_.items.clear();
    run_queue_.open.clear();
    run_queue_.runners = 0;
    run_queue_.busy.store(0, std::memory_order_relaxed);
  }
  for (IdCounts& family : s.held) {
    std::fill(family.count.begin(), family.count.end(), 0);
    std::fill(family.waiting.begin(), family.waiting.end(), WaitList{});
  }
  std::fill(s.next_waiting.begin(), s.next_waiting.end(), kNone);
  s.released.clear();
  s.exclusive_waiting = {};
  s.local_waiting = {};
  s.broad_waiting = {};
  s.running_broad.clear();
  s.started.clear();
  s.evaluated_sets.clear();
  s.ready.clear();
  s.ready_head = 0;
  s.running_systems.clear();
  s.skipped_systems.clear();
  s.completed_systems.clear();
  s.num_running_systems = 0;
  s.local_thread_running = false;
  s.exclusive_running = false;
  s.any_finished = false;
}

void TaskPoolExecutor::tick_executor(const Context& ctx) {
  for (;;) {
    // Sequentially consistent with the queue's counter: a thread that queued a completion
    // and then failed here is seen by the holder's emptiness check after it unlocks.
    if (state_locked_.exchange(true, std::memory_order_seq_cst)) return;
    tick(ctx);
    hand_to_runners(ctx, nullptr);
    state_locked_.store(false, std::memory_order_seq_cst);
    if (system_completion_->empty()) return;
  }
}

void TaskPoolExecutor::system_completed(const Context& ctx, std::size_t position) {
  system_completion_->push(position);
  tick_executor(ctx);
}

void TaskPoolExecutor::wait(WaitList& list, std::uint32_t i) {
  state_.next_waiting[i] = kNone;
  if (list.tail == kNone) {
    list.head = i;
  } else {
    state_.next_waiting[list.tail] = i;
  }
  list.tail = i;
}

std::uint32_t TaskPoolExecutor::take(WaitList& list) {
  const std::uint32_t i = list.head;
  list.head = state_.next_waiting[i];
  if (list.head == kNone) list.tail = kNone;
  state_.next_waiting[i] = kNone;
  return i;
}

void TaskPoolExecutor::tick(const Context& ctx) {
  ExecutorState& s = state_;
  std::size_t done;
  while (system_completion_->pop(done)) finish_system(done);
  if (s.exclusive_running) return;

  // Waiters of a released id in the order they began to wait, while the id stays free: the
  // first writer to start takes it again, and the writers behind it are not looked at.
  while (!s.released.empty()) {
    const auto [family, id] = s.released.back();
    IdCounts& counts = s.held[family];
    while (counts.count[id] == 0 && !counts.waiting[id].empty() && !s.exclusive_running) {
      try_start(ctx, take(counts.waiting[id]));
    }
    if (s.exclusive_running) return;
    s.released.pop_back();
  }
  if (s.num_running_systems == 0) {
    while (!s.exclusive_waiting.empty() && !s.exclusive_running) try_start(ctx, take(s.exclusive_waiting));
    if (s.exclusive_running) return;
  }
  while (!s.local_thread_running && !s.local_waiting.empty()) try_start(ctx, take(s.local_waiting));
  if (s.exclusive_running) return;
  const bool any_finished = std::exchange(s.any_finished, false);
  if (any_finished && !s.broad_waiting.empty()) {
    WaitList again = std::exchange(s.broad_waiting, WaitList{});
    while (!again.empty() && !s.exclusive_running) try_start(ctx, take(again));
    if (s.exclusive_running) {
      // Those not tried keep their turn ahead of any that waited anew.
      while (!again.empty()) wait(s.broad_waiting, take(again));
      return;
    }
  }
  while (s.ready_head < s.ready.size() && !s.exclusive_running) try_start(ctx, s.ready[s.ready_head++]);
  if (s.ready_head == s.ready.size()) {
    s.ready.clear();
    s.ready_head = 0;
  }
}

namespace {
// Accesses whose conflicts per-id counts cannot tell: tested against each running system.
bool is_broad(const Access& access) {
  return access.component_read_set_inverted || access.component_write_set_inverted || access.all_resources_read ||
         access.all_resources_written;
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

TaskPoolExecutor::Blocker TaskPoolExecutor::blocker(const Access& access) const {
  const ExecutorState& s = state_;
  if (is_broad(access)) {
    for (std::size_t j : s.running_systems.ones()) {
      if (!access.is_compatible(s.system_task_metadata[j].archetype_component_access)) return {Blocker::Broad};
    }
    return {};
  }
  for (std::uint32_t j : s.running_broad) {
    if (!access.is_compatible(s.system_task_metadata[j].archetype_component_access)) return {Blocker::Broad};
  }
  // For plain accesses on both sides, compatible means no id written by one is touched by
  // the other; a write is always recorded as a read too.
  const auto first_held = [&](const BitSet& ids, Family family) -> Blocker {
    const IdCounts& counts = s.held[family];
    for (std::size_t id : ids.ones()) {
      if (counts.at(id) != 0) return {Blocker::Id, family, static_cast<std::uint32_t>(id)};
    }
    return {};
  };
  Blocker b = first_held(access.component_write_set, ComponentReads);
  if (b.kind == Blocker::Nothing) b = first_held(access.component_read_set, ComponentWrites);
  if (b.kind == Blocker::Nothing) b = first_held(access.resource_write_set, ResourceReads);
  if (b.kind == Blocker::Nothing) b = first_held(access.resource_read_set, ResourceWrites);
  return b;
}

void TaskPoolExecutor::hold(const Access& access, std::uint32_t i) {
  ExecutorState& s = state_;
  if (is_broad(access)) {
    s.running_broad.push_back(i);
    return;
  }
  const auto add = [&](const BitSet& ids, Family family) {
    IdCounts& counts = s.held[family];
    for (std::size_t id : ids.ones()) {
      if (id >= counts.count.size()) {
        counts.count.resize(id + 1, 0);
        counts.waiting.resize(id + 1);
      }
      ++counts.count[id];
    }
  };
  add(access.component_read_set, ComponentReads);
  add(access.component_write_set, ComponentWrites);
  add(access.resource_read_set, ResourceReads);
  add(access.resource_write_set, ResourceWrites);
}

void TaskPoolExecutor::release(const Access& access, std::uint32_t i) {
  ExecutorState& s = state_;
  if (is_broad(access)) {
    std::erase(s.running_broad, i);
    return;
  }
  const auto remove = [&](const BitSet& ids, Family family) {
    IdCounts& counts = s.held[family];
    for (std::size_t id : ids.ones()) {
      if (--counts.count[id] == 0 && !counts.waiting[id].empty()) {
        s.released.emplace_back(family, static_cast<std::uint32_t>(id));
      }
    }
  };
  remove(access.component_read_set, ComponentReads);
  remove(access.component_write_set, ComponentWrites);
  remove(access.resource_read_set, ResourceReads);
  remove(access.resource_write_set, ResourceWrites);
}

void TaskPoolExecutor::try_start(const Context& ctx, std::uint32_t i) {
  ExecutorState& s = state_;
  SystemTaskMetadata& meta = s.system_task_metadata[i];
  if (meta.is_exclusive && s.num_running_systems > 0) return wait(s.exclusive_waiting, i);
  if (!meta.is_send && s.local_thread_running) return wait(s.local_waiting, i);
  SystemSchedule& schedule = *ctx.schedule;
  const auto held_back = [&](const Blocker& b) {
    if (b.kind == Blocker::Nothing) return false;
    if (b.kind == Blocker::Id) {
      wait(s.held[b.family].waiting[b.id], i);
    } else {
      wait(s.broad_waiting, i);
    }
    return true;
  };
  const auto conditions_held_back = [&](std::vector<BoxedCondition>& conditions) {
    for (BoxedCondition& c : conditions) {
      c->refresh_archetype_access(ctx.world);
      if (held_back(blocker(c->archetype_access()))) return true;
    }
    return false;
  };
  for (std::size_t j : schedule.conditioned_sets_of_system[i].ones()) {
    if (s.evaluated_sets.contains(j)) continue;
    if (conditions_held_back(schedule.set_run_conditions[j])) return;
  }
  if (conditions_held_back(schedule.system_run_conditions[i])) return;
  if (!s.skipped_systems.contains(i)) {
    System& system = *schedule.systems[i];
    system.refresh_archetype_access(ctx.world);
    if (held_back(blocker(system.archetype_access()))) return;
    meta.archetype_component_access = system.archetype_access();
  }
  if (!should_run(ctx, i)) return skip_system(i);
  s.running_systems.insert(i);
  ++s.num_running_systems;
  if (meta.is_exclusive) return spawn_exclusive_system_task(ctx, i);
  spawn_system_task(ctx, i);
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
    if (--s.num_dependencies_remaining[d] == 0 && !s.completed_systems.contains(d)) {
      s.ready.push_back(static_cast<std::uint32_t>(d));
    }
  }
}

void TaskPoolExecutor::skip_system(std::size_t i) {
  state_.completed_systems.insert(i);
  signal_dependents(i);
}

void TaskPoolExecutor::finish_system(std::size_t i) {
  ExecutorState& s = state_;
  const SystemTaskMetadata& meta = s.system_task_metadata[i];
  if (meta.is_exclusive) {
    s.exclusive_running = false;
  } else {
    release(meta.archetype_component_access, static_cast<std::uint32_t>(i));
  }
  if (!meta.is_send) s.local_thread_running = false;
  s.any_finished = true;
  --s.num_running_systems;
  s.running_systems.remove(i);
  s.completed_systems.insert(i);
  s.unapplied_systems.insert(i);
  signal_dependents(i);
}

void TaskPoolExecutor::spawn_system_task(const Context& ctx, std::size_t i) {
  ExecutorState& s = state_;
  SystemTaskMetadata& meta = s.system_task_metadata[i];
  hold(meta.archetype_component_access, static_cast<std::uint32_t>(i));
  if (meta.is_send) {
    s.started.push_back(static_cast<std::uint32_t>(i));
  } else {
    s.local_thread_running = true;
    ctx.scope->spawn_on_external([ctx, i] {
      ctx.schedule->systems[i]->run_on_shared_world(ctx.world);
      ctx.executor->system_completed(ctx, i);
    });
  }
}

void TaskPoolExecutor::hand_to_runners(const Context& ctx, std::uint32_t* keep) {
  ExecutorState& s = state_;
  if (s.started.empty()) return;
  std::size_t first = 0;
  if (keep != nullptr) {
    // The runner that ticked runs the first itself: a chain never meets the queue.
    *keep = s.started.front();
    first = 1;
    // Busy from now, so no tick counts it as free for the rest.
    run_queue_.busy.fetch_add(1, std::memory_order_relaxed);
  }
  RunQueue& q = run_queue_;
  std::size_t spawn = 0;
  if (first < s.started.size()) {
    // Once per tick, not per system, so the runners are not kept off the queue by the tick.
    std::lock_guard lock(q.mutex);
    q.items.insert(q.items.end(), s.started.begin() + static_cast<std::ptrdiff_t>(first), s.started.end());
    // A runner between systems takes the next one; a new runner is only worth a task when
    // every runner is busy.
    const std::size_t idle = q.runners - std::min(q.runners, q.busy.load(std::memory_order_relaxed));
    if (q.items.size() > idle) {
      spawn = std::min(q.max_runners - std::min(q.max_runners, q.runners), q.items.size() - idle);
    }
    q.runners += spawn;
  }
  s.started.clear();
  for (std::size_t k = 0; k < spawn; ++k) ctx.scope->spawn([ctx] { ctx.executor->runner(ctx); });
}

std::uint32_t TaskPoolExecutor::report(const Context& ctx, const std::uint32_t* positions, std::size_t count) {
  std::uint32_t kept = kNone;
  // With the lock free the completions are taken in at once, without the queue; a thread
  // that fails meanwhile has queued its own, and the emptiness check below finds them.
  if (!state_locked_.exchange(true, std::memory_order_seq_cst)) {
    for (std::size_t k = 0; k < count; ++k) finish_system(positions[k]);
    tick(ctx);
    hand_to_runners(ctx, &kept);
    state_locked_.store(false, std::memory_order_seq_cst);
    if (!system_completion_->empty()) tick_executor(ctx);
    return kept;
  }
  system_completion_->push_many(positions, count);
  tick_executor(ctx);
  return kept;
}

std::uint32_t TaskPoolExecutor::claim_open_locked() {
  for (Batch* batch : run_queue_.open) {
    for (std::size_t k = batch->count; k > 0; --k) {
      std::atomic<std::uint32_t>& slot = batch->slots[k - 1];
      if (slot.load(std::memory_order_relaxed) == kNone) continue;
      const std::uint32_t claimed = slot.exchange(kNone, std::memory_order_acq_rel);
      if (claimed != kNone) return claimed;
    }
  }
  return kNone;
}

void TaskPoolExecutor::runner(const Context& ctx) {
  using Clock = std::chrono::steady_clock;
  // Below this a system is small: a runner takes several at once and reports them together,
  // so the queues and the state lock are met once per batch rather than once per system.
  constexpr auto kSmall = std::chrono::microseconds(5);
  RunQueue& q = run_queue_;
  Batch batch;
  for (auto& slot : batch.slots) slot.store(kNone, std::memory_order_relaxed);
  // Leaves the open list however the runner ends, a panic included.
  struct Close {
    RunQueue& q;
    Batch* batch;
    bool open = false;
    void locked() {
      if (!open) return;
      q.open.erase(std::find(q.open.begin(), q.open.end(), batch));
      open = false;
    }
    ~Close() {
      if (!open) return;
      std::lock_guard lock(q.mutex);
      locked();
    }
  } close{q, &batch};
  std::array<std::uint32_t, kMostPerBatch> ran_positions{};
  // One at a time until systems prove small, so a long one never holds others behind it.
  std::size_t want = 1;
  std::uint32_t kept = kNone;
  for (;;) {
    std::size_t taken = 0;
    bool could_take_more = false;
    std::uint32_t single = kept;  // counted busy by the tick that kept it
    if (single == kNone) {
      std::lock_guard lock(q.mutex);
      close.locked();
      if (q.items.empty()) {
        // A system another runner took and has not reached: it runs here rather than waiting
        // for that runner. Leaving with nothing to take, under the lock: whoever queues later
        // sees one runner fewer and starts another.
        single = claim_open_locked();
        if (single == kNone) {
          --q.runners;
          return;
        }
      } else {
        // No more than a fair share, so the other runners are not left idle.
        const std::size_t share = (q.items.size() + q.max_runners - 1) / q.max_runners;
        taken = std::min(want, share);
        could_take_more = share > want;
        for (std::size_t k = 0; k < taken; ++k) {
          batch.slots[k].store(q.items.front(), std::memory_order_relaxed);
          q.items.pop_front();
        }
        batch.count = taken;
        // A batch of two or more is only taken from a queue longer than the runners, whose
        // hand-off started a runner per worker: those take what this one has not reached
        // before they leave.
        if (taken > 1) {
          q.open.push_back(&batch);
          close.open = true;
        }
      }
      q.busy.fetch_add(1, std::memory_order_relaxed);
    }
    std::size_t ran = 0;
    if (single != kNone) {
      ctx.schedule->systems[single]->run_on_shared_world(ctx.world);
      ran_positions[ran++] = single;
    } else {
      // The clock is read only where a batch may end early or grow.
      const bool timed = taken > 1 || could_take_more;
      bool small = true;
      Clock::time_point last = timed ? Clock::now() : Clock::time_point{};
      std::size_t k = 0;
      while (k < taken) {
        const std::uint32_t position = batch.slots[k++].exchange(kNone, std::memory_order_acq_rel);
        if (position == kNone) continue;  // another runner took it
        ctx.schedule->systems[position]->run_on_shared_world(ctx.world);
        ran_positions[ran++] = position;
        if (!timed) continue;
        const Clock::time_point now = Clock::now();
        if (now - last >= kSmall) {
          small = false;
          break;
        }
        last = now;
      }
      if (k < taken) {
        // A long system ends the batch: the rest go back to the front for any runner.
        bool spawn = false;
        {
          std::lock_guard lock(q.mutex);
          for (std::size_t r = taken; r > k; --r) {
            const std::uint32_t position = batch.slots[r - 1].exchange(kNone, std::memory_order_acq_rel);
            if (position != kNone) q.items.push_front(position);
          }
          close.locked();
          if (!q.items.empty() && q.runners < q.max_runners) {
            ++q.runners;
            spawn = true;
          }
        }
        if (spawn) ctx.scope->spawn([ctx] { ctx.executor->runner(ctx); });
      }
      if (timed) want = small ? std::min(want * 2, kMostPerBatch) : 1;
    }
    q.busy.fetch_sub(1, std::memory_order_relaxed);
    kept = ran == 0 ? kNone : report(ctx, ran_positions.data(), ran);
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
