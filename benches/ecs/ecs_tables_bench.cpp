// Structural changes in a world of many tables: a spawn through Commands with 10 and 1,000 to
// 100,000 tables made (each reached from the empty table, as spawns reach them), and the making of
// 2^12 to 2^16 archetypes. Both should cost the same per spawn, or per archetype, at any count.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/world.hpp"

namespace tables {
template <int I>
struct C {
  uint32_t v = I;
};
// Kinds of the spawned entities alone: their tables come after all the others.
template <int I>
struct D {
  uint32_t v = I;
};
}  // namespace tables

QUORVEL_TYPE_AS(tables::C<0>, "tables::C0");
QUORVEL_TYPE_AS(tables::C<1>, "tables::C1");
QUORVEL_TYPE_AS(tables::C<2>, "tables::C2");
QUORVEL_TYPE_AS(tables::C<3>, "tables::C3");
QUORVEL_TYPE_AS(tables::C<4>, "tables::C4");
QUORVEL_TYPE_AS(tables::C<5>, "tables::C5");
QUORVEL_TYPE_AS(tables::C<6>, "tables::C6");
QUORVEL_TYPE_AS(tables::C<7>, "tables::C7");
QUORVEL_TYPE_AS(tables::C<8>, "tables::C8");
QUORVEL_TYPE_AS(tables::C<9>, "tables::C9");
QUORVEL_TYPE_AS(tables::C<10>, "tables::C10");
QUORVEL_TYPE_AS(tables::C<11>, "tables::C11");
QUORVEL_TYPE_AS(tables::C<12>, "tables::C12");
QUORVEL_TYPE_AS(tables::C<13>, "tables::C13");
QUORVEL_TYPE_AS(tables::C<14>, "tables::C14");
QUORVEL_TYPE_AS(tables::C<15>, "tables::C15");
QUORVEL_TYPE_AS(tables::C<16>, "tables::C16");
QUORVEL_TYPE_AS(tables::D<0>, "tables::D0");
QUORVEL_TYPE_AS(tables::D<1>, "tables::D1");

namespace {

using quorvel_ecs::ComponentId;
using quorvel_ecs::World;
// 17 kinds: every set of them up to 131,071.
constexpr size_t kKinds = 17;
using Ids = std::array<ComponentId, kKinds>;

template <size_t... I>
Ids register_kinds(World& world, std::index_sequence<I...>) {
  return {world.register_component<tables::C<int(I)>>()...};
}

// One entity of each set of kinds 1..n (as bits), each inserted into a fresh entity of the empty
// archetype: n new archetypes, each with its own table.
void make_tables(World& world, const Ids& ids, size_t n) {
  std::array<uint32_t, kKinds> values{};
  std::vector<ComponentId> list;
  std::vector<void*> pointers;
  for (size_t set = 1; set <= n; ++set) {
    list.clear();
    pointers.clear();
    for (size_t k = 0; k < kKinds; ++k) {
      if (set & (size_t(1) << k)) {
        list.push_back(ids[k]);
        pointers.push_back(&values[k]);
      }
    }
    world.spawn_empty().insert_by_ids(list, pointers);
  }
}

benchmark::Counter per_item(size_t n) {
  return benchmark::Counter(double(n) * 1e-9,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Two bundle types by turns, so each spawn's move is not the one the empty table made last, into
// tables made after all the others.
void BM_CommandsSpawnAmongTables(benchmark::State& state) {
  World world;
  Ids ids = register_kinds(world, std::make_index_sequence<kKinds>{});
  make_tables(world, ids, size_t(state.range(0)));
  quorvel_ecs::world::CommandQueue queue;
  quorvel_ecs::system::commands::Commands commands(queue, world.entities());
  for (auto _ : state) {
    commands.spawn(std::tuple<tables::D<0>, tables::C<1>>{});
    commands.spawn(std::tuple<tables::D<1>, tables::C<5>, tables::C<9>>{});
    queue.apply(world);
  }
  state.counters["ns_per_spawn"] = per_item(2);
  state.counters["tables"] = double(quorvel_ecs::world::detail::WorldInternals::storages(world).tables.len());
}

void BM_CreateArchetypes(benchmark::State& state) {
  size_t n = size_t(1) << state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    {
      World world;
      Ids ids = register_kinds(world, std::make_index_sequence<kKinds>{});
      state.ResumeTiming();
      make_tables(world, ids, n);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["us_per_archetype"] =
      benchmark::Counter(double(n) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_CommandsSpawnAmongTables)
    ->Arg(10)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(100'000)
    ->Unit(benchmark::kNanosecond)
    ->Iterations(100'000);
BENCHMARK(BM_CreateArchetypes)->DenseRange(12, 16)->Unit(benchmark::kMillisecond)->Iterations(1);
