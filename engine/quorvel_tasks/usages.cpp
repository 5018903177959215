#include "quorvel_tasks/usages.hpp"

#include "quorvel_utils/panic.hpp"

namespace quorvel_tasks::usages {
namespace detail {

const TaskPool& PoolSlot::get_or_init(const std::function<TaskPool()>& make) {
  // Callers arriving while `make` runs wait for it and get the same pool.
  std::call_once(once_, [&] { pool_.store(new TaskPool(make()), std::memory_order_release); });
  return *pool_.load(std::memory_order_acquire);
}

const TaskPool& PoolSlot::get() const {
  const TaskPool* pool = try_get();
  if (!pool) {
    std::string text = "The ";
    text += name_;
    text += " has not been initialized yet. Please call ";
    text += name_;
    text += "::get_or_init beforehand.";
    quorvel_utils::panic(text);
  }
  return *pool;
}

// Function-local statics: usable from other statics' initialisers, never destroyed early.
PoolSlot& compute_slot() {
  static PoolSlot* slot = new PoolSlot("ComputeTaskPool");
  return *slot;
}
PoolSlot& async_compute_slot() {
  static PoolSlot* slot = new PoolSlot("AsyncComputeTaskPool");
  return *slot;
}
PoolSlot& io_slot() {
  static PoolSlot* slot = new PoolSlot("IoTaskPool");
  return *slot;
}

}  // namespace detail

void tick_main_thread_task_executors() {
  // Every check before any tick: with a pool missing, nothing runs.
  for (detail::PoolSlot* slot : {&detail::compute_slot(), &detail::async_compute_slot(), &detail::io_slot()}) {
    if (!slot->try_get()) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
    (void)TaskPool::local_executor();
  }
  // One executor per thread, shared by the three pools: each pass tries it once per pool.
  task_pool::LocalExecutor& local = TaskPool::local_executor();
  for (int pass = 0; pass < 100; ++pass) {
    for (int pool = 0; pool < 3; ++pool) local.try_tick();
  }
}

}  // namespace quorvel_tasks::usages
