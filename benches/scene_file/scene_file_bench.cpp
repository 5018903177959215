// Reading a scene file of 10,000 entities, each with a transform and two small components, and
// spawning a scene of that size through the spawner under one parent.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "scene_app.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_scene/scene.hpp"
#include "quorvel_scene/scene_file.hpp"
#include "quorvel_scene/scene_loader.hpp"
#include "quorvel_scene/scene_spawner.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"

namespace scene_file_bench {
// Times two routes for the same three components: text that file_of generates, read by one
// SceneLoader, and entities spawned straight into a Scene's world, then copied into a new
// application. Both need register_bench_types to run on the registry they use. The second route
// keeps a single filled world for all rounds: it is swapped into the application's asset store
// before the timed step and swapped back before that application is destroyed.
struct Health {
  float value = 1.0f;
};
struct Team {
  int id = 0;
};
}  // namespace scene_file_bench

QUORVEL_REFLECT(scene_file_bench::Health, value);
QUORVEL_REFLECT(scene_file_bench::Team, id);

namespace {
using quorvel_transform::components::transform::Transform;

// Keys start at 2^32 and follow the loop index, so no two entities share one. For i = 9 the key is
// 4294967305, the translation (9.0, 2.0, 3.0) and the Team id 9 % 7 = 2.
std::vector<std::uint8_t> file_of(int entities) {
  std::string text = "(\n  resources: {},\n  entities: {\n";
  for (int i = 0; i < entities; ++i) {
    text += "    " + std::to_string((std::uint64_t(1) << 32) + std::uint64_t(i)) +
            ": (components: {\n"
            "      \"quorvel_transform::components::transform::Transform\": (translation: (" +
            std::to_string(i) +
            ".0, 2.0, 3.0), rotation: (0.0, 0.0, 0.0, 1.0), scale: (1.0, 1.0, 1.0)),\n"
            "      \"scene_file_bench::Health\": (value: 0.5),\n"
            "      \"scene_file_bench::Team\": (id: " +
            std::to_string(i % 7) + "),\n    }),\n";
  }
  text += "  },\n)\n";
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

void register_bench_types(const quorvel_ecs::reflect::AppTypeRegistry& registry) {
  auto r = registry.write();
  using quorvel_ecs::reflect::component::component_ops;
  r->register_type<Transform>();
  r->register_type_data<scene_file_bench::Health>(component_ops<scene_file_bench::Health>());
  r->register_type_data<scene_file_bench::Team>(component_ops<scene_file_bench::Team>());
  quorvel_scene::scene_file::register_file_readers(*r);
}

void LoadSceneFile10k(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = file_of(10000);
  quorvel_ecs::reflect::AppTypeRegistry registry;
  register_bench_types(registry);
  // Registry and loader are built once, outside the loop, so an iteration pays for reading the
  // bytes and for dropping the result.
  const quorvel_scene::SceneLoader loader(registry);
  for (auto _ : state) {
    auto scene = loader.load_bytes(bytes);
    if (scene.is_err()) state.SkipWithError(scene.error().display_format().c_str());
    benchmark::DoNotOptimize(scene.value().entities.size());
  }
  state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(LoadSceneFile10k)->Unit(benchmark::kMillisecond);

// One spawner run: the copy, then 10,000 roots attached to the parent; with `copy_only`, the
// copy alone in the same application, to tell the spawner's own share.
void spawn_10k(benchmark::State& state, bool copy_only) {
  bench_support::keep_freed_memory();
  quorvel_scene::Scene scene;
  // Filled once for all rounds. The entities are spawned without a parent, so the spawner finds
  // 10,000 roots to attach.
  for (int i = 0; i < 10000; ++i) {
    scene.world->spawn(std::tuple{Transform{}, scene_file_bench::Health{}, scene_file_bench::Team{i}});
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto app = bench_support::scene_bench_app(
        [](quorvel_app::App& a) { a.add_plugins(quorvel_transform::plugins::TransformPlugin{}); });
    // The registry is a resource of the application, which is new each round, so the types are
    // registered again each time.
    register_bench_types(app->world().resource<quorvel_ecs::reflect::AppTypeRegistry>());
    quorvel_scene::Scene copy(std::make_unique<quorvel_ecs::World>());
    // Only the pointers change places: the filled world goes to the asset and scene keeps the
    // empty one, so no entity is copied in the setup.
    std::swap(copy.world, scene.world);
    auto handle = app->world().resource<quorvel_asset::Assets<quorvel_scene::Scene>>().add(std::move(copy));
    const quorvel_ecs::Entity parent = app->world().spawn_empty().id();
    // Queued in both variants, so their setup is the same; the copy-only run never calls the
    // system that would serve the request.
    app->world().resource<quorvel_scene::SceneSpawner>().queue_spawn_as_child(handle, parent);
    quorvel_ecs::reflect::EntityMapping mapping;
    state.ResumeTiming();
    if (copy_only) {
      if (quorvel_scene::scene_spawner::spawn_scene_instance(app->world(), handle.id(), mapping).is_err()) {
        state.SkipWithError("copy failed");
      }
    } else {
      quorvel_scene::scene_spawner::scene_spawner_system(app->world());
    }
    state.PauseTiming();
    const auto* children = app->world().get<quorvel_hierarchy::components::children::Children>(parent);
    // A copy alone attaches nothing to the parent, so the count is checked just for the spawner's
    // run. A null pointer means the parent got no children at all.
    if (!copy_only && (!children || children->size() != 10000)) state.SkipWithError("not all roots attached");
    // The scene goes back for the next round.
    std::swap(app->world().resource<quorvel_asset::Assets<quorvel_scene::Scene>>().get_mut(handle.id())->world,
              scene.world);
    // Has to follow the swap: the asset store is destroyed with the application and would take the
    // filled world along. Timing is paused, so teardown is not counted.
    app.reset();
    state.ResumeTiming();
  }
}
void SpawnThroughSpawner10k(benchmark::State& state) { spawn_10k(state, false); }
void CopyInSpawnerApp10k(benchmark::State& state) { spawn_10k(state, true); }
BENCHMARK(CopyInSpawnerApp10k)->Unit(benchmark::kMillisecond);
BENCHMARK(SpawnThroughSpawner10k)->Unit(benchmark::kMillisecond);
}  // namespace
