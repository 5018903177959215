#pragma once
// Runs the systems of a schedule in parallel on the compute task pool, as far as their
// ordering, data access and thread needs allow. The run's bookkeeping is behind a lock that
// is only ever tried: whoever finishes a system queues its position and then tries to
// advance the run; a thread that finds the lock taken leaves the work to its holder.
//
// Each advance costs what changed, not what is waiting: the running systems' accesses are
// held as counts per id, a system that cannot start waits on the one id (or thread need) that
// holds it back and is tried again only when that is released, and send systems run on a few
// runner tasks that take started systems from a queue rather than on one task each. A runner's
// batch stays open to the others: a system it has not reached yet goes to an idle worker, so
// a started system never waits behind another started one while a worker is free.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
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
  void push_many(const std::uint32_t* positions, std::size_t count);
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
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // First-in first-out list of waiting positions, linked through `ExecutorState::next_waiting`.
  struct WaitList {
    std::uint32_t head = kNone;
    std::uint32_t tail = kNone;
    bool empty() const { return head == kNone; }
  };

  // How many running systems hold each id in one way, and who waits for that count to be 0.
  struct IdCounts {
    std::vector<std::uint32_t> count;
    std::vector<WaitList> waiting;
    std::uint32_t at(std::size_t id) const { return id < count.size() ? count[id] : 0; }
  };

  enum Family : std::uint8_t { ComponentReads, ComponentWrites, ResourceReads, ResourceWrites, kFamilies };

  // What keeps a system from starting now.
  struct Blocker {
    enum Kind : std::uint8_t { Nothing, Id, Broad } kind = Nothing;
    Family family = ComponentReads;
    std::uint32_t id = 0;
  };

  struct ExecutorState {
    std::vector<SystemTaskMetadata> system_task_metadata;
    std::vector<std::size_t> num_dependencies_remaining;
    BitSet evaluated_sets;
    // Ready positions not yet tried, oldest first from `ready_head`.
    std::vector<std::uint32_t> ready;
    std::size_t ready_head = 0;
    BitSet running_systems;
    BitSet skipped_systems;
    BitSet completed_systems;
    BitSet unapplied_systems;
    BitSet applying_systems;
    IdCounts held[kFamilies];
    std::vector<std::uint32_t> next_waiting;
    // Ids whose count fell to 0 and whose waiters are still to be tried.
    std::vector<std::pair<Family, std::uint32_t>> released;
    WaitList exclusive_waiting;
    WaitList local_waiting;
    // Systems held back by an access that counts cannot describe (inverted sets, every
    // resource); tried again after any completion.
    WaitList broad_waiting;
    std::vector<std::uint32_t> running_broad;
    // Send systems started by this tick, handed to the runners as it ends.
    std::vector<std::uint32_t> started;
    std::size_t num_running_systems = 0;
    bool local_thread_running = false;
    bool exclusive_running = false;
    // A system finished since the last tick looked.
    bool any_finished = false;
  };

  static constexpr std::size_t kMostPerBatch = 64;
  // The started systems one runner took at once; a slot is claimed by exchanging it for kNone,
  // by its runner in order or by another runner from the back. Filled under the queue's lock.
  struct Batch {
    std::array<std::atomic<std::uint32_t>, kMostPerBatch> slots;
    std::size_t count = 0;
  };

  // Send systems started and not yet taken by a runner, and the batches open to others.
  struct RunQueue {
    std::mutex mutex;
    std::deque<std::uint32_t> items;
    std::vector<Batch*> open;
    std::size_t runners = 0;
    std::size_t max_runners = 1;
    std::atomic<std::size_t> busy{0};
  };

  // Runs the systems inside one task scope; returns once every task of it has ended.
  void run_scope(SystemSchedule& schedule, World& world);
  // Leaves the bookkeeping as a run finds it, whether the last run ended or was unwound.
  void reset_run_state();
  void tick_executor(const Context& ctx);
  void system_completed(const Context& ctx, std::size_t position);
  void tick(const Context& ctx);
  void try_start(const Context& ctx, std::uint32_t i);
  Blocker blocker(const Access& access) const;
  void wait(WaitList& list, std::uint32_t i);
  std::uint32_t take(WaitList& list);
  bool should_run(const Context& ctx, std::size_t i);
  void signal_dependents(std::size_t i);
  void skip_system(std::size_t i);
  void finish_system(std::size_t i);
  void hold(const Access& access, std::uint32_t i);
  void release(const Access& access, std::uint32_t i);
  void spawn_system_task(const Context& ctx, std::size_t i);
  void spawn_exclusive_system_task(const Context& ctx, std::size_t i);
  // Queues the send systems this tick started for the runners, starting runners as needed;
  // with `keep`, the first is left there for the calling runner.
  void hand_to_runners(const Context& ctx, std::uint32_t* keep);
  // A runner's finished batch; returns a system for it to run next, or kNone.
  std::uint32_t report(const Context& ctx, const std::uint32_t* positions, std::size_t count);
  void runner(const Context& ctx);
  // Under the queue's lock: a system of an open batch not yet claimed, from the back, or kNone.
  std::uint32_t claim_open_locked();

  std::unique_ptr<CompletionQueue> system_completion_;
  std::vector<std::uint32_t> starting_systems_;
  // Only ever tried, never waited for.
  std::atomic<bool> state_locked_{false};
  ExecutorState state_;
  RunQueue run_queue_;
  bool apply_final_deferred_ = true;
};

}  // namespace quorvel_ecs::schedule::executor::multi_threaded

QUORVEL_TYPE(quorvel_ecs::schedule::executor::multi_threaded::MainThreadExecutor);
