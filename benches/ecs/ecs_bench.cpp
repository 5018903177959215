// Spawn, insert/remove, despawn and column iteration of 1 million entities with 1, 4 and 8
// components of four floats each, plus the memory the storage takes for them.
#include <benchmark/benchmark.h>

#include <tuple>
#include <vector>

#include "quorvel_ecs/world.hpp"

namespace bench {
template <int I>
struct P {
  float v[4] = {1.0f, 2.0f, 3.0f, 4.0f};
};
struct Extra {
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
}  // namespace bench

QUORVEL_TYPE_AS(bench::P<0>, "bench::P0");
QUORVEL_TYPE_AS(bench::P<1>, "bench::P1");
QUORVEL_TYPE_AS(bench::P<2>, "bench::P2");
QUORVEL_TYPE_AS(bench::P<3>, "bench::P3");
QUORVEL_TYPE_AS(bench::P<4>, "bench::P4");
QUORVEL_TYPE_AS(bench::P<5>, "bench::P5");
QUORVEL_TYPE_AS(bench::P<6>, "bench::P6");
QUORVEL_TYPE_AS(bench::P<7>, "bench::P7");
QUORVEL_TYPE(bench::Extra);

namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::world::detail::WorldInternals;
constexpr size_t kEntities = 1'000'000;

// Maps a count to a tuple type: BundleOf<4>::type is std::tuple<P<0>, P<1>, P<2>, P<3>>. make is
// only named inside decltype, so it needs no body.
template <int N>
struct BundleOf {
  template <int... I>
  static auto make(std::integer_sequence<int, I...>) -> std::tuple<bench::P<I>...>;
  using type = decltype(make(std::make_integer_sequence<int, N>{}));
};

template <int N>
std::vector<typename BundleOf<N>::type> bundles(size_t n) {
  return std::vector<typename BundleOf<N>::type>(n);
}

// Turns a count of items per iteration into nanoseconds per item. The library multiplies the value
// by the iterations, divides by the measured seconds and, through kInvert, takes the reciprocal.
// For 1,000,000 items, 5 iterations and 0.1 s: 0.001 * 5 / 0.1 = 0.05, inverted to 20 ns.
benchmark::Counter per_entity(size_t n) {
  return benchmark::Counter(double(n) * 1e-9,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <int N>
void BM_SpawnBatch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto input = bundles<N>(kEntities);
    {
      World world;
      state.ResumeTiming();
      auto spawned = world.spawn_batch(input);
      benchmark::DoNotOptimize(spawned.data());
      // The timer stops before the inner block closes, so the destruction of the world and of the
      // returned entity list is not counted.
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["ns_per_entity"] = per_entity(kEntities);
}

template <int N>
void BM_InsertRemove(benchmark::State& state) {
  World world;
  std::vector<Entity> es = world.spawn_batch(bundles<N>(kEntities));
  for (auto _ : state) {
    // All entities gain Extra before the second loop takes it from the first one. After both loops
    // each entity is back to its starting component set, so one world serves all iterations.
    for (Entity e : es) world.entity_mut(e).insert(bench::Extra{});
    for (Entity e : es) world.entity_mut(e).remove<bench::Extra>();
  }
  state.counters["ns_per_op"] = per_entity(2 * kEntities);
}

template <int N>
void BM_Despawn(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      // Despawning uses up the entities, so each iteration fills a new world with the timer
      // stopped.
      World world;
      std::vector<Entity> es = world.spawn_batch(bundles<N>(kEntities));
      state.ResumeTiming();
      for (Entity e : es) world.despawn(e);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["ns_per_entity"] = per_entity(kEntities);
}

// Walks every column of the archetype's table, as a query over it will.
template <int N>
void BM_IterateColumns(benchmark::State& state) {
  World world;
  std::vector<Entity> es = world.spawn_batch(bundles<N>(kEntities));
  // All entities come from one bundle type, so the location of the first one leads to the table
  // that holds them all.
  auto location = *world.get_location(es[0]);
  auto& table = WorldInternals::archetypes(world).table_of(location.archetype_id);
  for (auto _ : state) {
    float sum = 0.0f;
    for (auto& column : table.columns()) {
      // The cast holds for each column because the bundle contains P types alone. Row 0's address
      // then serves as the base of an array of rows.
      auto* values = static_cast<const bench::P<0>*>(column.get(0));
      for (size_t row = 0; row < table.entity_count(); ++row) sum += values[row].v[0] + values[row].v[3];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_entity"] = per_entity(kEntities);
}

// Bytes held for 1 million entities with 4 components, against the raw component bytes.
void BM_Memory4(benchmark::State& state) {
  World world;
  std::vector<Entity> es = world.spawn_batch(bundles<4>(kEntities));
  auto location = *world.get_location(es[0]);
  const auto& table = WorldInternals::archetypes(world).table_of(location.archetype_id);
  const auto& archetype = WorldInternals::archetypes(world)[location.archetype_id];
  double raw = double(kEntities) * 4 * sizeof(bench::P<0>);
  // Capacity, not entity count, is used here and for ticks, so reserved but empty rows count too.
  // The raw size is 1,000,000 * 4 * 16 = 64,000,000 bytes; a capacity of 1,250,000 rows would give
  // a values_ratio of 1.25.
  double values = double(table.capacity()) * 4 * sizeof(bench::P<0>);
  // Two ticks are counted for each component value.
  double ticks = double(table.capacity()) * 4 * 2 * sizeof(quorvel_ecs::Tick);
  double rows = double(table.capacity()) * sizeof(Entity) + double(archetype.member_list_bytes());
  double records = double(world.entities().total_count()) * sizeof(quorvel_ecs::entity::EntityRecord);
  // The figures are computed before this loop, which is there only because a benchmark must run
  // its state; its time means nothing.
  for (auto _ : state) benchmark::DoNotOptimize(values);
  state.counters["values_ratio"] = values / raw;
  state.counters["values_ticks_ratio"] = (values + ticks) / raw;
  state.counters["total_ratio"] = (values + ticks + rows + records) / raw;
  state.counters["bytes_per_entity"] = (values + ticks + rows + records) / double(kEntities);
}

}  // namespace

BENCHMARK(BM_SpawnBatch<1>)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SpawnBatch<4>)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SpawnBatch<8>)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InsertRemove<1>)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertRemove<4>)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertRemove<8>)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Despawn<1>)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Despawn<4>)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Despawn<8>)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IterateColumns<1>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IterateColumns<4>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IterateColumns<8>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory4)->Iterations(1);
