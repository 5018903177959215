// Per-system cost of one frame on the in-order and the parallel executor, for small systems:
// unordered readers of one resource, unordered writers of it (every pair conflicts) and one
// chain, at 1,000 to 100,000 systems (writers to 4,000). ns_per_system is the figure to compare across sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/executor.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_tasks/usages.hpp"

namespace bench_executor_scale {
// Fills one schedule with many instances of a single tiny system and times repeated runs of it on
// one world. The BM_ functions fix the executor and the shape, the size lists supply the system
// count through state.range(0), and frame puts these together. The shape decides what limits
// parallelism: nothing for shared reads, data conflicts for writes, explicit order for the chain.
struct Tally {
  std::uint64_t value = 0;
};
// DoNotOptimize keeps the otherwise unused read from being removed.
void read_tally(quorvel_ecs::Res<Tally> tally) { benchmark::DoNotOptimize(tally->value); }
void bump_tally(quorvel_ecs::ResMut<Tally> tally) { tally->value += 1; }
// Takes no parameters, so in the chain only the order between neighbours holds a system back, not
// its data.
void idle() {}
struct Frame final : quorvel_ecs::schedule::schedule_label::ScheduleLabelBase<Frame> {};
}  // namespace bench_executor_scale

QUORVEL_TYPE(bench_executor_scale::Tally);
QUORVEL_TYPE(bench_executor_scale::Frame);
QUORVEL_SYSTEM(bench_executor_scale::read_tally);
QUORVEL_SYSTEM(bench_executor_scale::bump_tally);
QUORVEL_SYSTEM(bench_executor_scale::idle);

namespace {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::executor::ExecutorKind;
using quorvel_ecs::schedule::schedule::Schedule;

enum class Shape { Readers, Writers, Chain };

// F is a compile-time function pointer, and each pass calls make_system anew, so the schedule gets
// count separate systems that run the same function.
template <auto F>
std::vector<SystemConfigs> many(std::size_t count) {
  std::vector<SystemConfigs> systems;
  systems.reserve(count);
  for (std::size_t i = 0; i < count; ++i) systems.emplace_back(quorvel_ecs::system::make_system<F>());
  return systems;
}

void frame(benchmark::State& state, ExecutorKind kind, Shape shape) {
  // Started for the in-order executor too, so both kinds are measured with the pool present.
  quorvel_tasks::usages::ComputeTaskPool::get_or_init(
      [] { return quorvel_tasks::task_pool::TaskPoolBuilder{}.build(); });
  const auto count = static_cast<std::size_t>(state.range(0));
  quorvel_ecs::world::World world;
  world.insert_resource(bench_executor_scale::Tally{});
  Schedule schedule{bench_executor_scale::Frame()};
  schedule.set_executor_kind(kind);
  switch (shape) {
    case Shape::Readers:
      schedule.add_systems(SystemConfigs::group(many<&bench_executor_scale::read_tally>(count)));
      break;
    case Shape::Writers:
      schedule.add_systems(SystemConfigs::group(many<&bench_executor_scale::bump_tally>(count)));
      break;
    case Shape::Chain:
      // The same grouping as the other shapes, with chain() adding the order from each system to
      // the next.
      schedule.add_systems(SystemConfigs::group(many<&bench_executor_scale::idle>(count)).chain());
      break;
  }
  schedule.run(world);  // the build stays outside the measurement
  for (auto _ : state) schedule.run(world);
  // A rate divides the count by the elapsed seconds and kInvert turns that over, leaving seconds
  // per system, printed with an SI prefix. With 100 iterations of 1,000 systems in 0.05 s, 0.05 /
  // 100,000 gives 500n.
  state.counters["ns_per_system"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(count),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_InOrderReaders(benchmark::State& s) { frame(s, ExecutorKind::InOrder, Shape::Readers); }
void BM_TaskPoolReaders(benchmark::State& s) { frame(s, ExecutorKind::TaskPool, Shape::Readers); }
void BM_InOrderWriters(benchmark::State& s) { frame(s, ExecutorKind::InOrder, Shape::Writers); }
void BM_TaskPoolWriters(benchmark::State& s) { frame(s, ExecutorKind::TaskPool, Shape::Writers); }
void BM_InOrderChain(benchmark::State& s) { frame(s, ExecutorKind::InOrder, Shape::Chain); }
void BM_TaskPoolChain(benchmark::State& s) { frame(s, ExecutorKind::TaskPool, Shape::Chain); }

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {1000, 2000, 4000, 8000, 16000, 32000, 64000, 100000}) b->Arg(n);
  // Real time, because the default is the CPU time of the main thread, which leaves out work done
  // on pool threads.
  b->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.2);
}
// The build keeps every conflicting pair for its ambiguity report: n writers hold n^2 / 2 of
// them (0.7 GB at 4,000, 2.8 GB at 8,000), so the writers stop at 4,000.
void writer_sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {1000, 2000, 4000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.2);
}

}  // namespace

BENCHMARK(BM_InOrderReaders)->Apply(sizes);
BENCHMARK(BM_TaskPoolReaders)->Apply(sizes);
// Writers take the shorter size list; with sizes, the pairs kept by the build would grow with the
// square of up to 100,000 systems.
BENCHMARK(BM_InOrderWriters)->Apply(writer_sizes);
BENCHMARK(BM_TaskPoolWriters)->Apply(writer_sizes);
BENCHMARK(BM_InOrderChain)->Apply(sizes);
BENCHMARK(BM_TaskPoolChain)->Apply(sizes);
