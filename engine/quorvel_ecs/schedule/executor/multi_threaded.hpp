#pragma once
// Runs the systems of a schedule in parallel on the compute task pool, as far as their
// ordering, data access and thread needs allow. The run's bookkeeping is behind a lock that
// is only ever tried: whoever finishes a system queues its position and then tries to
// advance the run; a thread that finds the lock taken leaves the work to its holder.
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "quorvel_ecs/bit_set.hpp"
#include "quorvel_ecs/query/access.hpp"
#include "quorvel_ecs/schedule/executor.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_tasks::task_pool {
class ThreadExecutor;
template <class T>
class Scope;
}  // namespace quorvel_tasks::task_pool

namespace quorvel_ecs::schedule::executor::multi_threaded {

using bit_set::BitSet;
using query::access::Access;

// When present in the world, systems that must stay on the main thread run on this
// executor (the main thread's own).
struct MainThreadExecutor {
  std::shared_ptr<quorvel_tasks::task_pool::ThreadExecutor> executor;
};

struct SystemTaskMetadata {
  std::vector<std::size_t> dependents;
  Access archetype_component_access;
  bool is_send = true;
  bool is_exclusive = false;
};

// Positions pushed from any thread, popped under the state lock.
class CompletionQueue {
 public:
  // No capacity: unbounded.
  explicit CompletionQueue(std::size_t capacity = 0) : capacity_(capacity) {}
  void push(std::size_t position);
  bool pop(std::size_t& position);
  bool empty() const { return size_.load(std::memory_order_seq_cst) == 0; }

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::deque<std::size_t> items_;
  std::atomic<std::size_t> size_{0};
};

class TaskPoolExecutor final : public SystemExecutor {
 public:
  TaskPoolExecutor();
  ~TaskPoolExecutor() override;
  ExecutorKind kind() const override { return ExecutorKind::TaskPool; }
  void init(const SystemSchedule& schedule) override;
  void run(SystemSchedule& schedule, World& world) override;
  void set_apply_final_deferred(bool apply) override { apply_final_deferred_ = apply; }

  struct Context;

 private:
  struct ExecutorState {
    std::vector<SystemTaskMetadata> system_task_metadata;
    std::vector<std::size_t> num_dependencies_remaining;
    Access active_access;
    BitSet evaluated_sets;
    BitSet ready_systems;
    BitSet ready_systems_copy;
    BitSet running_systems;
    BitSet skipped_systems;
    BitSet completed_systems;
    BitSet unapplied_systems;
    BitSet applying_systems;
    std::size_t num_running_systems = 0;
    bool local_thread_running = false;
    bool exclusive_running = false;
  };

  // Runs the systems inside one task scope; returns once every task of it has ended.
  void run_scope(SystemSchedule& schedule, World& world);
  // Leaves the bookkeeping as a run finds it, whether the last run ended or was unwound.
  void reset_run_state();
  void tick_executor(const Context& ctx);
  void system_completed(const Context& ctx, std::size_t position);
  void tick(const Context& ctx);
  bool can_run(const Context& ctx, std::size_t i);
  bool should_run(const Context& ctx, std::size_t i);
  void signal_dependents(std::size_t i);
  void skip_system(std::size_t i);
  void finish_system(std::size_t i);
  void spawn_system_task(const Context& ctx, std::size_t i);
  void spawn_exclusive_system_task(const Context& ctx, std::size_t i);

  std::unique_ptr<CompletionQueue> system_completion_;
  BitSet starting_systems_;
  // Only ever tried, never waited for.
  std::atomic<bool> state_locked_{false};
  ExecutorState state_;
  bool apply_final_deferred_ = true;
};

}  // namespace quorvel_ecs::schedule::executor::multi_threaded

QUORVEL_TYPE(quorvel_ecs::schedule::executor::multi_threaded::MainThreadExecutor);
