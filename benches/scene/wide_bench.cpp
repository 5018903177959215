// Wide hierarchies through the spawner, N from 8,000 to 128,000: a flat scene of N roots spawned
// a second time under a parent that already holds the first copy, and one of the two copies
// despawned; N one-entity instances under one parent, spawned and despawned in one run each,
// from a `Scene` and from a `DynamicScene`. Each should grow linearly in N (the fitted
// complexity's RMS stays small).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "scene_app.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_scene/dynamic_scene.hpp"
#include "quorvel_scene/scene.hpp"
#include "quorvel_scene/scene_spawner.hpp"

namespace wide_bench {
struct Mark {
  int id = 0;
};
}  // namespace wide_bench

QUORVEL_REFLECT(wide_bench::Mark, id);

namespace {
using quorvel_ecs::Entity;
using quorvel_hierarchy::components::children::Children;
using quorvel_scene::DynamicScene;
using quorvel_scene::Scene;
using quorvel_scene::SceneInstanceId;
using quorvel_scene::SceneSpawner;

struct Bench {
  std::unique_ptr<quorvel_app::App> app;
  Entity parent;

  Bench() {
    bench_support::keep_freed_memory();
    app = bench_support::scene_bench_app();
    {
      auto r = world().resource<quorvel_ecs::reflect::AppTypeRegistry>().write();
      r->register_type_data<wide_bench::Mark>(quorvel_ecs::reflect::component::component_ops<wide_bench::Mark>());
    }
    parent = world().spawn_empty().id();
  }
  quorvel_ecs::World& world() { return app->world(); }
  SceneSpawner& spawner() { return world().resource<SceneSpawner>(); }
  void run() { quorvel_scene::scene_spawner::scene_spawner_system(world()); }
  std::size_t children() {
    const Children* c = world().get<Children>(parent);
    return c ? c->size() : 0;
  }
};

Scene flat_scene(int n) {
  Scene scene;
  for (int i = 0; i < n; ++i) scene.world->spawn(wide_bench::Mark{i});
  return scene;
}

DynamicScene one_entity() {
  DynamicScene scene;
  scene.entities.push_back({Entity::from_raw_parts(0, 1), {}});
  scene.entities.back().components.push_back(quorvel_reflect::reflect_box(wide_bench::Mark{1}));
  return scene;
}

// The second spawn of N roots under one parent, or (with `despawn`) the despawn of one copy.
void wide(benchmark::State& state, bool despawn) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Bench b;
    auto handle = b.world().resource<quorvel_asset::Assets<Scene>>().add(flat_scene(n));
    const SceneInstanceId first = b.spawner().queue_spawn_as_child(handle, b.parent);
    b.run();
    b.spawner().queue_spawn_as_child(handle, b.parent);
    if (despawn) {
      b.run();
      b.spawner().queue_instance_despawn(first);
    }
    state.ResumeTiming();
    b.run();
    state.PauseTiming();
    if (b.children() != std::size_t(despawn ? n : 2 * n)) state.SkipWithError("wrong child count");
    b.app.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}
void WideSecondSpawn(benchmark::State& state) { wide(state, false); }
void WideDespawnOne(benchmark::State& state) { wide(state, true); }

// N one-entity instances under one parent: their spawn in one run, or (with `despawn`) their
// despawn in one run.
template <class A>
void many(benchmark::State& state, bool despawn) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Bench b;
    quorvel_asset::Handle<A> handle;
    if constexpr (std::is_same_v<A, Scene>) {
      handle = b.world().resource<quorvel_asset::Assets<Scene>>().add(flat_scene(1));
    } else {
      handle = b.world().resource<quorvel_asset::Assets<DynamicScene>>().add(one_entity());
    }
    std::vector<SceneInstanceId> ids;
    ids.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<A, Scene>) {
        ids.push_back(b.spawner().queue_spawn_as_child(handle, b.parent));
      } else {
        ids.push_back(b.spawner().queue_dynamic_spawn_as_child(handle, b.parent));
      }
    }
    if (despawn) {
      b.run();
      for (SceneInstanceId id : ids) b.spawner().queue_instance_despawn(id);
    }
    state.ResumeTiming();
    b.run();
    state.PauseTiming();
    if (b.children() != std::size_t(despawn ? 0 : n)) state.SkipWithError("wrong child count");
    b.app.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}
void ManySceneInstancesSpawn(benchmark::State& state) { many<Scene>(state, false); }
void ManySceneInstancesDespawn(benchmark::State& state) { many<Scene>(state, true); }
void ManyDynamicInstancesSpawn(benchmark::State& state) { many<DynamicScene>(state, false); }
void ManyDynamicInstancesDespawn(benchmark::State& state) { many<DynamicScene>(state, true); }

#define WIDE(name) \
  BENCHMARK(name)                                                                                    \
      ->Arg(8000)                                                                                    \
      ->Arg(16000)                                                                                   \
      ->Arg(32000)                                                                                   \
      ->Arg(64000)                                                                                   \
      ->Arg(128000)                                                                                  \
      ->Unit(benchmark::kMillisecond)                                                                \
      ->Complexity(benchmark::oN)
WIDE(WideSecondSpawn);
WIDE(WideDespawnOne);
WIDE(ManySceneInstancesSpawn);
WIDE(ManySceneInstancesDespawn);
WIDE(ManyDynamicInstancesSpawn);
WIDE(ManyDynamicInstancesDespawn);
}  // namespace
