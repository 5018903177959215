// Building a schedule of many systems, chained and unordered, then one frame on the default
// executor. Each size runs in a fresh process, so peak_rss_MB is the build's high-water mark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_tasks/usages.hpp"

namespace bench_schedule_build {
void idle() {}
struct Build final : quorvel_ecs::schedule::schedule_label::ScheduleLabelBase<Build> {};
}  // namespace bench_schedule_build

QUORVEL_TYPE(bench_schedule_build::Build);
QUORVEL_SYSTEM(bench_schedule_build::idle);

namespace {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::schedule::Schedule;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void build_and_run(benchmark::State& state, bool chained) {
  quorvel_tasks::usages::ComputeTaskPool::get_or_init(
      [] { return quorvel_tasks::task_pool::TaskPoolBuilder{}.build(); });
  const auto count = static_cast<std::size_t>(state.range(0));
  double build_ms = 0;
  double frame_ms = 0;
  for (auto _ : state) {
    quorvel_ecs::world::World world;
    Schedule schedule{bench_schedule_build::Build()};
    std::vector<SystemConfigs> systems;
    systems.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      systems.emplace_back(quorvel_ecs::system::make_system<&bench_schedule_build::idle>());
    }
    SystemConfigs group = SystemConfigs::group(std::move(systems));
    schedule.add_systems(chained ? SystemConfigs(std::move(group).chain()) : std::move(group));
    auto start = std::chrono::steady_clock::now();
    if (schedule.initialize(world).is_err()) {
      state.SkipWithError("build failed");
      return;
    }
    build_ms = ms_since(start);
    start = std::chrono::steady_clock::now();
    schedule.run(world);
    frame_ms = ms_since(start);
  }
  state.counters["build_ms"] = build_ms;
  state.counters["frame_ms"] = frame_ms;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_BuildChainedFresh(benchmark::State& state) { build_and_run(state, true); }
void BM_BuildUnorderedFresh(benchmark::State& state) { build_and_run(state, false); }

}  // namespace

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
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
