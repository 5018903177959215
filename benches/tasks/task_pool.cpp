// Per-task overhead of the pools, the figure the parallel executor's budget per system
// builds on.
#include <benchmark/benchmark.h>

#include <atomic>

#include "quorvel_tasks/task_pool.hpp"

namespace {

using namespace quorvel_tasks::task_pool;

TaskPool pool_with(std::size_t threads) {
  TaskPoolBuilder builder;
  builder.num_threads = threads;
  return TaskPool(std::move(builder));
}

// A scope of N trivial tasks on the shared executor; the waiting thread does not help.
void BM_ScopeSpawnTrivial(benchmark::State& state) {
  const TaskPool pool = pool_with(static_cast<std::size_t>(state.range(0)));
  const int tasks = static_cast<int>(state.range(1));
  std::atomic<int> sink{0};
  for (auto _ : state) {
    pool.scope_with_executor(false, nullptr, [&](Scope<void>& s) {
      for (int i = 0; i < tasks; ++i) s.spawn([&] { sink.fetch_add(1, std::memory_order_relaxed); });
    });
  }
  state.SetItemsProcessed(state.iterations() * tasks);
}
BENCHMARK(BM_ScopeSpawnTrivial)
    ->Args({1, 100})
    ->Args({4, 100})
    ->Args({8, 100})
    ->Args({1, 10000})
    ->Args({4, 10000})
    ->Args({8, 10000})
    ->UseRealTime();

// Tasks that each spawn the next, as the parallel executor's completions do.
void BM_ScopeChainedSpawns(benchmark::State& state) {
  const TaskPool pool = pool_with(static_cast<std::size_t>(state.range(0)));
  constexpr int kChain = 100;
  for (auto _ : state) {
    pool.scope_with_executor(false, nullptr, [&](Scope<void>& s) {
      struct Step {
        Scope<void>* scope;
        int left;
        void operator()() const {
          if (left > 0) scope->spawn(Step{scope, left - 1});
        }
      };
      s.spawn(Step{&s, kChain - 1});
    });
  }
  state.SetItemsProcessed(state.iterations() * kChain);
}
BENCHMARK(BM_ScopeChainedSpawns)->Arg(1)->Arg(4)->UseRealTime();

// Tasks run by the scope thread itself (exclusive systems, sync points).
void BM_ScopeSpawnOnScope(benchmark::State& state) {
  const TaskPool pool = pool_with(2);
  std::atomic<int> sink{0};
  for (auto _ : state) {
    pool.scope_with_executor(false, nullptr, [&](Scope<void>& s) {
      for (int i = 0; i < 100; ++i) s.spawn_on_scope([&] { sink.fetch_add(1, std::memory_order_relaxed); });
    });
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ScopeSpawnOnScope)->UseRealTime();

void BM_EmptyScope(benchmark::State& state) {
  const TaskPool pool = pool_with(2);
  for (auto _ : state) pool.scope([](Scope<void>&) {});
}
BENCHMARK(BM_EmptyScope);

}  // namespace
