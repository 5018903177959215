// The peer comparison's shapes: 1 million entities with P and V of 12 bytes and A and B of
// 16 bytes. Insert + remove of one 16-byte component (with the tables grown, and the first
// round alone), typed look-ups of random entities,
// despawn with the memory resident (also with its removal records read after) or fresh, and
// the heap the entities take.
//
// BM_ShapesDespawnFresh measures only in a process of its own that has done nothing else
// (scripts/bench runs it that way); inside a full run it reads as another resident figure.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "quorvel_ecs/world.hpp"

namespace shapes {
struct P {
  float v[3] = {1.0f, 2.0f, 3.0f};
};
struct V {
  float v[3] = {0.5f, 0.5f, 0.5f};
};
struct A {
  float v[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};
struct B {
  float v[4] = {2.0f, 2.0f, 2.0f, 2.0f};
};
struct Extra {
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
}  // namespace shapes

QUORVEL_TYPE(shapes::P);
QUORVEL_TYPE(shapes::V);
QUORVEL_TYPE(shapes::A);
QUORVEL_TYPE(shapes::B);
QUORVEL_TYPE(shapes::Extra);

namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using Four = std::tuple<shapes::P, shapes::V, shapes::A, shapes::B>;
constexpr size_t kEntities = 1'000'000;
constexpr double kRawBytes = double(kEntities) * (12 + 12 + 16 + 16);

benchmark::Counter per_item(size_t n) {
  return benchmark::Counter(double(n) * 1e-9,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<Entity> spawn_four(World& world) { return world.spawn_batch(std::vector<Four>(kEntities)); }

void insert_remove_round(World& world, const std::vector<Entity>& es) {
  for (Entity e : es) world.entity_mut(e).insert(shapes::Extra{});
  for (Entity e : es) world.entity_mut(e).remove<shapes::Extra>();
}

// One untimed round first: the first round also grows the five-column table from nothing
// into fresh memory, which BM_ShapesInsertRemoveFirstRound measures alone.
void BM_ShapesInsertRemove(benchmark::State& state) {
  World world;
  std::vector<Entity> es = spawn_four(world);
  insert_remove_round(world, es);
  for (auto _ : state) insert_remove_round(world, es);
  state.counters["ns_per_pair"] = per_item(kEntities);
}

void BM_ShapesInsertRemoveFirstRound(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      World world;
      std::vector<Entity> es = spawn_four(world);
      state.ResumeTiming();
      insert_remove_round(world, es);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["ns_per_pair"] = per_item(kEntities);
}

void BM_ShapesRandomGet(benchmark::State& state) {
  World world;
  std::vector<Entity> es = spawn_four(world);
  std::shuffle(es.begin(), es.end(), std::mt19937_64(7));
  for (auto _ : state) {
    float sum = 0.0f;
    for (Entity e : es) sum += world.get<shapes::P>(e)->v[1];
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_get"] = per_item(kEntities);
}

// One spawn and despawn round first, so that the second round's memory is resident. With
// `read`, the removal records are then read: every record is written by then.
void despawn_resident(benchmark::State& state, bool read) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      World world;
      for (Entity e : spawn_four(world)) world.despawn(e);
      world.removed_components().update();
      world.removed_components().update();
      std::vector<Entity> es = spawn_four(world);
      state.ResumeTiming();
      for (Entity e : es) world.despawn(e);
      if (read) benchmark::DoNotOptimize(world.removed_components().get(*world.component_id<shapes::B>()));
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["ns_per_entity"] = per_item(kEntities);
}

void BM_ShapesDespawnResident(benchmark::State& state) { despawn_resident(state, false); }
void BM_ShapesDespawnResidentThenRead(benchmark::State& state) { despawn_resident(state, true); }

void BM_ShapesDespawnFresh(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      World world;
      std::vector<Entity> es = spawn_four(world);
      state.ResumeTiming();
      for (Entity e : es) world.despawn(e);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["ns_per_entity"] = per_item(kEntities);
}

size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// What the heap grows by while the world takes the entities, against their raw bytes.
void BM_ShapesHeap(benchmark::State& state) {
  double ratio = 0.0;
  for (auto _ : state) {
    std::vector<Four> input(kEntities);
    auto* world = new World();
    size_t before = heap_in_use();
    std::vector<Entity> es = world->spawn_batch(input);
    size_t after = heap_in_use();
    ratio = (double(after - before) - double(es.capacity() * sizeof(Entity))) / kRawBytes;
    benchmark::DoNotOptimize(es.data());
    delete world;
  }
  state.counters["heap_ratio"] = ratio;
}

void BM_ShapesSpawnBatch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Four> input(kEntities);
    {
      World world;
      state.ResumeTiming();
      auto spawned = world.spawn_batch(input);
      benchmark::DoNotOptimize(spawned.data());
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["ns_per_entity"] = per_item(kEntities);
}

}  // namespace

BENCHMARK(BM_ShapesDespawnFresh)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ShapesInsertRemove)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ShapesInsertRemoveFirstRound)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ShapesRandomGet)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ShapesDespawnResident)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ShapesDespawnResidentThenRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ShapesHeap)->Iterations(1);
BENCHMARK(BM_ShapesSpawnBatch)->Unit(benchmark::kMillisecond)->Iterations(5);
