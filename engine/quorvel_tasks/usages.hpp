#pragma once
// The three process-wide pools and the main thread's tick of its local executor.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "quorvel_tasks/task_pool.hpp"

namespace quorvel_tasks::usages {

using task_pool::TaskPool;

namespace detail {

// A slot filled once; the pool in it is never dropped, so its workers run until exit.
class PoolSlot {
 public:
  explicit PoolSlot(std::string_view name) : name_(name) {}
  const TaskPool& get_or_init(const std::function<TaskPool()>& make);
  const TaskPool& get() const;
  const TaskPool* try_get() const { return pool_.load(std::memory_order_acquire); }

 private:
  std::string_view name_;
  std::once_flag once_;
  std::atomic<const TaskPool*> pool_{nullptr};
};

PoolSlot& compute_slot();
PoolSlot& async_compute_slot();
PoolSlot& io_slot();

}  // namespace detail

// For work the running schedule waits for: the parallel executor and parallel iteration.
class ComputeTaskPool {
 public:
  // Fills the slot with `make()` the first time; later calls return the same pool.
  static const TaskPool& get_or_init(const std::function<TaskPool()>& make) {
    return detail::compute_slot().get_or_init(make);
  }
  // Panics with the pool's message while the slot is empty.
  static const TaskPool& get() { return detail::compute_slot().get(); }
  static const TaskPool* try_get() { return detail::compute_slot().try_get(); }
};

// For other background jobs.
class AsyncComputeTaskPool {
 public:
  static const TaskPool& get_or_init(const std::function<TaskPool()>& make) {
    return detail::async_compute_slot().get_or_init(make);
  }
  static const TaskPool& get() { return detail::async_compute_slot().get(); }
  static const TaskPool* try_get() { return detail::async_compute_slot().try_get(); }
};

// For input and output, such as asset loading.
class IoTaskPool {
 public:
  static const TaskPool& get_or_init(const std::function<TaskPool()>& make) {
    return detail::io_slot().get_or_init(make);
  }
  static const TaskPool& get() { return detail::io_slot().get(); }
  static const TaskPool* try_get() { return detail::io_slot().try_get(); }
};

// Runs at most 300 ready tasks of the calling thread's local executor, never waiting.
// Called on the main thread; panics before running anything while a pool is missing.
void tick_main_thread_task_executors();

}  // namespace quorvel_tasks::usages
