// Copying a scene of 10,000 entities, each with a transform and two small components.
#include <benchmark/benchmark.h>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_scene/scene.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"

namespace scene_bench {
// The source scene is filled once and only copied from, while each iteration gets a new
// application as its target. Building that application, registering the two small components and
// tearing it down happen with the timer paused, so the copy is what is measured.
struct Health {
  float value = 1.0f;
};
struct Team {
  int id = 0;
};
}  // namespace scene_bench

QUORVEL_REFLECT(scene_bench::Health, value);
QUORVEL_REFLECT(scene_bench::Team, id);

namespace {
using quorvel_transform::components::transform::Transform;

void CopyScene10k(benchmark::State& state) {
  quorvel_scene::Scene scene;
  for (int i = 0; i < 10000; ++i)
    scene.world->spawn(std::tuple{Transform{}, scene_bench::Health{}, scene_bench::Team{i}});
  for (auto _ : state) {
    state.PauseTiming();
    auto app = std::make_unique<quorvel_app::App>();
    app->add_plugins(quorvel_transform::plugins::TransformPlugin{});
    // This reference points into the application's world, so it must not be used after the reset
    // below.
    auto& registry = app->world().resource<quorvel_ecs::reflect::AppTypeRegistry>();
    {
      // The inner block ends the write access before the same registry is handed to the copy.
      auto r = registry.write();
      using quorvel_ecs::reflect::component::component_ops;
      r->register_type_data<scene_bench::Health>(component_ops<scene_bench::Health>());
      r->register_type_data<scene_bench::Team>(component_ops<scene_bench::Team>());
    }
    // A new mapping each time starts empty, so no entity of an earlier target world is carried
    // over.
    quorvel_ecs::reflect::EntityMapping mapping;
    state.ResumeTiming();
    if (scene.copy_into_world(app->world(), mapping, registry).is_err()) state.SkipWithError("copy failed");
    benchmark::DoNotOptimize(mapping.size());
    state.PauseTiming();
    // Destroying the filled world is kept out of the timing.
    app.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(CopyScene10k)->Unit(benchmark::kMillisecond);
}  // namespace
