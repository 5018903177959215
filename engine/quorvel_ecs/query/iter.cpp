/*
 * Runs numbered jobs on a task pool or on the calling thread, and holds the process-wide pointer
 * to the runner that batched queries use. Both runners here share run_on_pool, which falls back to
 * a plain loop when there is nothing to spread.
 */
#include "quorvel_ecs/query/iter.hpp"

#include <algorithm>
#include <atomic>

#include "quorvel_tasks/task_pool.hpp"
#include "quorvel_tasks/usages.hpp"

namespace quorvel_ecs::query::iter {

namespace {
// Not owned: an installed runner must outlive its use.
std::atomic<BatchRunner*> g_runner{nullptr};

void run_serially(size_t count, const std::function<void(size_t)>& job) {
  for (size_t i = 0; i < count; ++i) job(i);
}

void run_on_pool(const quorvel_tasks::task_pool::TaskPool& pool, size_t count, const std::function<void(size_t)>& job) {
  const size_t threads = pool.thread_num();
  if (threads < 2 || count < 2) return run_serially(count, job);
  // One task per thread, each taking the next index, so uneven jobs even out.
  std::atomic<size_t> next{0};
  pool.scope([&](quorvel_tasks::task_pool::Scope<void>& scope) {
    for (size_t t = 0; t < std::min(threads, count); ++t) {
      scope.spawn([&] {
        // Each fetch_add hands out a different index, so no job runs twice. With count = 10, a
        // task that draws 10 or more stops.
        for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed)) {
          job(i);
        }
      });
    }
  });
}

class ComputePoolBatchRunner final : public BatchRunner {
 public:
  void run(size_t count, const std::function<void(size_t)>& job) override {
    // Looked up on each run, so a pool created after installation is still picked up.
    if (const auto* pool = quorvel_tasks::usages::ComputeTaskPool::try_get()) return run_on_pool(*pool, count, job);
    run_serially(count, job);
  }
};
}  // namespace

void set_batch_runner(BatchRunner* runner) { g_runner.store(runner, std::memory_order_release); }
BatchRunner* batch_runner() { return g_runner.load(std::memory_order_acquire); }

void TaskPoolBatchRunner::run(size_t count, const std::function<void(size_t)>& job) { run_on_pool(*pool_, count, job); }

void install_compute_pool_batch_runner() {
  static ComputePoolBatchRunner runner;
  BatchRunner* none = nullptr;
  // Succeeds only while the pointer is null, which leaves an earlier runner in place.
  g_runner.compare_exchange_strong(none, &runner, std::memory_order_acq_rel);
}

}  // namespace quorvel_ecs::query::iter
