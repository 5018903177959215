// Executor overhead: 100 trivial systems per run on each executor, and 8 independent
// systems of about 1 ms of work each on the parallel executor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "quorvel_ecs/schedule/executor.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_tasks/usages.hpp"

namespace bench_schedule {
// Measures what an executor adds to systems that do nothing, and how well it spreads systems that
// keep a thread busy. The template run_systems serves both: it fills a schedule with count
// instances of one function, runs it once so that the build is done, then times further runs.
void trivial() {}
// Spins instead of sleeping, so the system occupies its thread for the whole millisecond as real
// work would. The deadline is wall-clock time, so it does not stretch when threads share a core.
void busy_millisecond() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  while (std::chrono::steady_clock::now() < end) {
  }
}
struct Bench final : quorvel_ecs::schedule::schedule_label::ScheduleLabelBase<Bench> {};
}  // namespace bench_schedule

QUORVEL_TYPE(bench_schedule::Bench);
QUORVEL_SYSTEM(bench_schedule::trivial);
QUORVEL_SYSTEM(bench_schedule::busy_millisecond);

namespace {

using quorvel_ecs::schedule::executor::ExecutorKind;
using quorvel_ecs::schedule::schedule::Schedule;

void ensure_pool() {
  quorvel_tasks::usages::ComputeTaskPool::get_or_init(
      [] { return quorvel_tasks::task_pool::TaskPoolBuilder{}.build(); });
}

template <auto F>
void run_systems(benchmark::State& state, ExecutorKind kind, int count) {
  ensure_pool();
  quorvel_ecs::world::World world;
  Schedule schedule{bench_schedule::Bench()};
  schedule.set_executor_kind(kind);
  // Added one at a time with no order between them, so the executor is free to overlap them.
  for (int i = 0; i < count; ++i) schedule.add_systems(quorvel_ecs::system::make_system<F>());
  schedule.run(world);  // build outside the measurement
  for (auto _ : state) schedule.run(world);
  // Gives systems per second; the counter below is the inverse, time per system. For 200
  // iterations of 8 systems both divide by or into 1,600.
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["ns_per_system"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_InOrder100Trivial(benchmark::State& state) {
  run_systems<&bench_schedule::trivial>(state, ExecutorKind::InOrder, 100);
}
void BM_TaskPool100Trivial(benchmark::State& state) {
  run_systems<&bench_schedule::trivial>(state, ExecutorKind::TaskPool, 100);
}
void BM_TaskPool8x1ms(benchmark::State& state) {
  run_systems<&bench_schedule::busy_millisecond>(state, ExecutorKind::TaskPool, 8);
}

}  // namespace

BENCHMARK(BM_InOrder100Trivial)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TaskPool100Trivial)->Iterations(10000)->Unit(benchmark::kMicrosecond);
// One after another the eight systems need at least 8 ms, so a real time below that shows them
// overlapping. The main thread's CPU time would not show this.
BENCHMARK(BM_TaskPool8x1ms)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
