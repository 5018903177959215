// Query iteration over 1 million entities (read one 12-byte component and write another,
// against a hand-written loop over two arrays; a two-component join across 8 archetypes; a
// Changed filter), lookups by entity in order and at random, and the run of a trivial
// function system with its parameter fetch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"

namespace qbench {
// The zero start matters to BM_ChangedFilter, which tests x against 0.
struct Pos {
  float x = 0, y = 0, z = 0;
};
struct Vel {
  float x = 1, y = 2, z = 3;
};
template <int I>
struct Tag {
  float v = 0;
};
struct Clock {
  float dt = 0.016f;
};

// The body is one addition, so a timed run consists mostly of fetching the two parameters and
// making the call.
void trivial(quorvel_ecs::Res<Clock> clock, quorvel_ecs::Local<float> total) { *total += clock->dt; }
}  // namespace qbench

QUORVEL_TYPE(qbench::Pos);
QUORVEL_TYPE(qbench::Vel);
QUORVEL_TYPE(qbench::Clock);
QUORVEL_TYPE_AS(qbench::Tag<0>, "qbench::Tag0");
QUORVEL_TYPE_AS(qbench::Tag<1>, "qbench::Tag1");
QUORVEL_TYPE_AS(qbench::Tag<2>, "qbench::Tag2");
QUORVEL_TYPE_AS(qbench::Tag<3>, "qbench::Tag3");
QUORVEL_TYPE_AS(qbench::Tag<4>, "qbench::Tag4");
QUORVEL_TYPE_AS(qbench::Tag<5>, "qbench::Tag5");
QUORVEL_TYPE_AS(qbench::Tag<6>, "qbench::Tag6");
QUORVEL_TYPE_AS(qbench::Tag<7>, "qbench::Tag7");
QUORVEL_SYSTEM(qbench::trivial);

namespace {
using namespace quorvel_ecs;
using namespace qbench;
using system::query::make_query_state;
using system::query::query_view;
constexpr size_t kEntities = 1'000'000;

// Reports nanoseconds per item: the count is scaled by 1e-9, multiplied by the iterations, divided
// by the seconds and inverted. With 1,000,000 items, 2 iterations and 0.004 s this is 0.001 * 2 /
// 0.004 = 0.5, hence 2 ns.
benchmark::Counter per_entity(size_t n) {
  return benchmark::Counter(double(n) * 1e-9,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<Entity> spawn_plain(World& world) {
  std::vector<std::tuple<Pos, Vel>> input(kEntities);
  return world.spawn_batch(input);
}

// The baseline for the read-write queries: the same three additions on the same values, without a
// world.
void BM_HandWrittenTwoArrays(benchmark::State& state) {
  std::vector<Pos> pos(kEntities);
  std::vector<Vel> vel(kEntities);
  for (auto _ : state) {
    Pos* p = pos.data();
    const Vel* v = vel.data();
    for (size_t i = 0; i < kEntities; ++i) {
      p[i].x += v[i].x;
      p[i].y += v[i].y;
      p[i].z += v[i].z;
    }
    benchmark::DoNotOptimize(p);
    // Together with the escaped pointer above, this makes the compiler treat the stores as
    // observed, so it can't drop the loop's writes.
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_entity"] = per_entity(kEntities);
}
BENCHMARK(BM_HandWrittenTwoArrays)->Unit(benchmark::kMillisecond);

void BM_IterReadWriteRangeFor(benchmark::State& state) {
  World world;
  spawn_plain(world);
  // The state is built once, after the spawn and outside the timing, while query_view is called
  // anew in each iteration and so is part of the measured time. Both must name the same query
  // type.
  QueryState qs = make_query_state<std::tuple<Mut<Pos>, const Vel&>>(world);
  for (auto _ : state) {
    for (auto [p, v] : query_view<std::tuple<Mut<Pos>, const Vel&>>(qs, world)) {
      Pos& pm = *p;
      pm.x += v.x;
      pm.y += v.y;
      pm.z += v.z;
    }
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_entity"] = per_entity(kEntities);
}
BENCHMARK(BM_IterReadWriteRangeFor)->Unit(benchmark::kMillisecond);

void BM_IterReadWriteForEach(benchmark::State& state) {
  World world;
  spawn_plain(world);
  QueryState qs = make_query_state<std::tuple<Mut<Pos>, const Vel&>>(world);
  for (auto _ : state) {
    // Does the same work as the range-for version, but hands the loop to the query. The item is
    // taken by value, yet Vel inside the tuple remains a reference and isn't copied.
    query_view<std::tuple<Mut<Pos>, const Vel&>>(qs, world).for_each([](std::tuple<Mut<Pos>, const Vel&> item) {
      auto& [p, v] = item;
      Pos& pm = *p;
      pm.x += v.x;
      pm.y += v.y;
      pm.z += v.z;
    });
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_entity"] = per_entity(kEntities);
}
BENCHMARK(BM_IterReadWriteForEach)->Unit(benchmark::kMillisecond);

void BM_IterRead(benchmark::State& state) {
  World world;
  spawn_plain(world);
  QueryState qs = make_query_state<const Vel&>(world);
  for (auto _ : state) {
    float sum = 0;
    // Every x is 1, so the sum ends at 1,000,000, which a float still holds exactly (whole numbers
    // are exact up to 16,777,216).
    for (const Vel& v : query_view<const Vel&>(qs, world)) sum += v.x;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_entity"] = per_entity(kEntities);
}
BENCHMARK(BM_IterRead)->Unit(benchmark::kMillisecond);

template <int... I>
void spawn_spread(World& world, std::integer_sequence<int, I...>) {
  // Eight tags give 125,000 entities each. The pack size must divide kEntities evenly, since the
  // counters divide by the full kEntities: three tags would spawn only 3 * 333,333 = 999,999.
  constexpr size_t per = kEntities / sizeof...(I);
  (void)std::initializer_list<int>{(world.spawn_batch(std::vector<std::tuple<Pos, Vel, Tag<I>>>(per)), 0)...};
}

void BM_JoinEightArchetypes(benchmark::State& state) {
  World world;
  spawn_spread(world, std::make_integer_sequence<int, 8>{});
  // The query leaves out Tag, so it matches the entities of all eight archetypes.
  QueryState qs = make_query_state<std::tuple<Mut<Pos>, const Vel&>>(world);
  for (auto _ : state) {
    for (auto [p, v] : query_view<std::tuple<Mut<Pos>, const Vel&>>(qs, world)) {
      Pos& pm = *p;
      pm.x += v.x;
      pm.y += v.y;
      pm.z += v.z;
    }
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_entity"] = per_entity(kEntities);
}
BENCHMARK(BM_JoinEightArchetypes)->Unit(benchmark::kMillisecond);

// One in ten rows changed since the reader's last run.
void BM_ChangedFilter(benchmark::State& state) {
  World world;
  std::vector<Entity> entities = spawn_plain(world);
  QueryState qs = make_query_state<const Pos&, Changed<Pos>>(world);
  for (auto _ : state) {
    state.PauseTiming();
    // The ticks are set by hand to keep the order clear. If last_run is 5, the get_mut calls
    // happen at tick 6 and the query runs at 7, looking for changes after 5. The next iteration
    // starts from 7, so the calls made at 6 lie before its window.
    Tick last_run = world.change_tick();
    world.set_change_tick(Tick(last_run.get() + 1));
    for (size_t i = 0; i < entities.size(); i += 10) world.get_mut<Pos>(entities[i]);
    world.set_change_tick(Tick(last_run.get() + 2));
    state.ResumeTiming();
    size_t seen = 0;
    // Built directly rather than through query_view, because the filter needs these exact last-run
    // and current ticks.
    system::query::Query<const Pos&, Changed<Pos>> q(world, qs, last_run, world.change_tick());
    // Nothing writes to x, so the test holds for every row the filter yields and seen counts those
    // rows.
    for (const Pos& p : q) seen += p.x == 0;
    benchmark::DoNotOptimize(seen);
  }
  // Divided by all 1,000,000 entities, not by the changed ones: the figure is the cost of
  // filtering per row held.
  state.counters["ns_per_entity"] = per_entity(kEntities);
}
BENCHMARK(BM_ChangedFilter)->Unit(benchmark::kMillisecond);

void BM_GetInOrder(benchmark::State& state) {
  World world;
  std::vector<Entity> entities = spawn_plain(world);
  QueryState qs = make_query_state<const Pos&>(world);
  auto q = query_view<const Pos&>(qs, world);
  for (auto _ : state) {
    float sum = 0;
    // The look-up result is dereferenced unchecked, which holds because every entity in the list
    // was spawned with a Pos and none is despawned.
    for (Entity e : entities) sum += q.get(e)->get().x;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_get"] = per_entity(kEntities);
}
BENCHMARK(BM_GetInOrder)->Unit(benchmark::kMillisecond);

void BM_GetRandom(benchmark::State& state) {
  World world;
  std::vector<Entity> entities = spawn_plain(world);
  // The fixed seed gives the same order on every run. Apart from this shuffle the work equals
  // BM_GetInOrder, so the gap between the two shows the cost of the access order.
  std::shuffle(entities.begin(), entities.end(), std::mt19937_64(7));
  QueryState qs = make_query_state<const Pos&>(world);
  auto q = query_view<const Pos&>(qs, world);
  for (auto _ : state) {
    float sum = 0;
    for (Entity e : entities) sum += q.get(e)->get().x;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_get"] = per_entity(kEntities);
}
BENCHMARK(BM_GetRandom)->Unit(benchmark::kMillisecond);

void BM_TrivialSystemRun(benchmark::State& state) {
  World world;
  // trivial reads Clock through Res, so the resource is put in place before the system is
  // initialized and run.
  world.insert_resource(Clock{});
  system::FunctionSystem<&trivial> s;
  s.initialize(world);
  for (auto _ : state) s.run(world);
}
BENCHMARK(BM_TrivialSystemRun);

}  // namespace
