// Building a schedule of many systems, chained and unordered, then one frame on the default
// executor. Each size runs in a fresh process, so peak_rss_MB is the build's high-water mark.
// The unordered writers of one component (and the exclusive systems) all conflict pairwise: the
// build keeps that in memory growing with the systems, not with the pairs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_tasks/usages.hpp"

namespace bench_schedule_build {
// Takes its own clock readings around the build and the first frame, and reports them as counters
// beside the memory figures. Each BM_ function picks the order and the kind of system for
// build_and_run, which makes a new world and schedule, initializes the schedule, then runs it
// once. The kind decides how many pairs conflict: none for idle systems, every pair for writers
// and exclusive systems.
struct Shared {
  int value = 0;
};
void idle() {}
// Mut declares write access to Shared, which is what makes two of these conflict. The loop visits
// one entity, the one build_and_run spawns, so a frame does little besides scheduling.
void write_shared(quorvel_ecs::Query<quorvel_ecs::Mut<Shared>> shared) {
  for (auto value : shared) value->value += 1;
}
// Taking the whole World makes the system exclusive, so it conflicts with any other whatever data
// that one uses.
void exclusive_idle(quorvel_ecs::World&) {}
struct Build final : quorvel_ecs::schedule::schedule_label::ScheduleLabelBase<Build> {};
}  // namespace bench_schedule_build

QUORVEL_TYPE(bench_schedule_build::Build);
QUORVEL_TYPE(bench_schedule_build::Shared);
QUORVEL_SYSTEM(bench_schedule_build::idle);
QUORVEL_SYSTEM(bench_schedule_build::write_shared);
QUORVEL_SYSTEM(bench_schedule_build::exclusive_idle);

namespace {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::schedule::Schedule;

// Linux gives ru_maxrss in KiB, so 524,288 becomes 512. It is the peak of the whole process and
// never falls, so a smaller size run after a larger one would report the larger one's peak.
double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

enum class Kind { Idle, Writer, Exclusive };

std::unique_ptr<quorvel_ecs::system::System> make(Kind kind) {
  switch (kind) {
    case Kind::Writer: return quorvel_ecs::system::make_system<&bench_schedule_build::write_shared>();
    case Kind::Exclusive: return quorvel_ecs::system::make_system<&bench_schedule_build::exclusive_idle>();
    // Leaves the switch for the return below, so the function has a result on every path.
    case Kind::Idle: break;
  }
  return quorvel_ecs::system::make_system<&bench_schedule_build::idle>();
}

void build_and_run(benchmark::State& state, bool chained, Kind kind = Kind::Idle) {
  quorvel_tasks::usages::ComputeTaskPool::get_or_init(
      [] { return quorvel_tasks::task_pool::TaskPoolBuilder{}.build(); });
  const auto count = static_cast<std::size_t>(state.range(0));
  double build_ms = 0;
  double frame_ms = 0;
  double conflicts_mb = 0;
  for (auto _ : state) {
    quorvel_ecs::world::World world;
    world.spawn(bench_schedule_build::Shared{});
    Schedule schedule{bench_schedule_build::Build()};
    std::vector<SystemConfigs> systems;
    systems.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      systems.emplace_back(make(kind));
    }
    SystemConfigs group = SystemConfigs::group(std::move(systems));
    // Wrapping the chained group in SystemConfigs gives both arms the same type. Only one arm is
    // evaluated, so group is moved from once.
    schedule.add_systems(chained ? SystemConfigs(std::move(group).chain()) : std::move(group));
    auto start = std::chrono::steady_clock::now();
    // Built explicitly here, since a first run would otherwise include the build and frame_ms
    // would contain both.
    if (schedule.initialize(world).is_err()) {
      state.SkipWithError("build failed");
      return;
    }
    build_ms = ms_since(start);
    // Read between the two timed spans, so it counts in neither.
    conflicts_mb = static_cast<double>(schedule.graph().conflicts().memory_bytes()) / (1024.0 * 1024.0);
    start = std::chrono::steady_clock::now();
    schedule.run(world);
    frame_ms = ms_since(start);
  }
  // Assigned, not summed, in the loop, so these hold the last iteration's figures; the
  // registrations ask for one iteration.
  state.counters["build_ms"] = build_ms;
  state.counters["frame_ms"] = frame_ms;
  state.counters["peak_rss_MB"] = peak_rss_mb();
  state.counters["conflicts_MB"] = conflicts_mb;
}

void BM_BuildChainedFresh(benchmark::State& state) { build_and_run(state, true); }
void BM_BuildUnorderedFresh(benchmark::State& state) { build_and_run(state, false); }
void BM_BuildUnorderedWritersFresh(benchmark::State& state) { build_and_run(state, false, Kind::Writer); }
void BM_BuildUnorderedExclusiveFresh(benchmark::State& state) { build_and_run(state, false, Kind::Exclusive); }

}  // namespace

// The framework's own time also covers creating the world and the systems, so build_ms and
// frame_ms are the figures to compare across sizes.
BENCHMARK(BM_BuildChainedFresh)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildUnorderedFresh)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Arg(200000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildUnorderedWritersFresh)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildUnorderedExclusiveFresh)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
