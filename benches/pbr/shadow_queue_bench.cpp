// Queueing the shadow phases of 10,000 casters seen by one shadow-casting point light (six
// faces, each caster in the face that sees it): clearing the phases, walking the light views and
// binning each caster after two lookups, as a material's caster step does.
#include <benchmark/benchmark.h>

#include <unordered_map>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/render/light/shadow_queue.hpp"

namespace shadow_queue_bench {

using quorvel_ecs::Entity;
namespace rl = quorvel_pbr::render::light;

// The lookup maps are keyed by main-world entity, while the visible lists pair it with a render
// entity. The light views are the six face entities, which the system clears before queueing.
struct BenchCasters {
  bool lookups = true;  // off: the walk and the binning alone
  std::unordered_map<Entity, std::uint32_t, quorvel_ecs::entity::EntityHash> mesh_of;
  std::unordered_map<Entity, std::uint64_t, quorvel_ecs::entity::EntityHash> pipeline_of;
  std::vector<Entity> light_views;
};

// Runs as an ordinary system so that its queries and resources are fetched the way a schedule
// would fetch them. The three list queries are only passed on to the queueing function.
void queue_bench_shadows(quorvel_ecs::ResMut<rl::ShadowPhases> phases, quorvel_ecs::Res<BenchCasters> casters,
                         rl::ShadowQueueViews views, rl::ShadowQueueLightViews light_views,
                         rl::ShadowQueuePointLists points, rl::ShadowQueueCascadeLists cascades,
                         rl::ShadowQueueSpotLists spots) {
  // The phases are a resource and outlast a run, so each face is emptied first. Without this,
  // every iteration would add its 10,000 casters to those of the one before.
  for (Entity e : casters->light_views) phases->insert_or_clear(e);
  rl::queue_shadow_casters(
      *phases, views, light_views, points, cascades, spots,
      [&](const quorvel_render::render_phase::EntityPair& pair,
          std::uint64_t light_key) -> std::optional<rl::QueuedShadowCaster> {
        // The key is made from the render entity's index alone, with no map touched. Index 7 gives
        // pipeline 3 and mesh 7; index 53 gives pipeline 1 and mesh 3.
        if (!casters->lookups) {
          rl::QueuedShadowCaster q;
          q.key.pipeline.id = (pair.entity.index() & 3) | light_key;
          quorvel_asset::id::AssetIndex index{};
          index.index = pair.entity.index() % 50;
          q.key.asset_id.key = quorvel_asset::id::AssetKey::of_index(index);
          return q;
        }
        // A caster missing from either map yields no key. The setup puts each main entity in both,
        // so neither early return is taken here and both lookups are paid for.
        auto mesh = casters->mesh_of.find(pair.main_entity.entity);
        if (mesh == casters->mesh_of.end()) return std::nullopt;
        auto pipeline = casters->pipeline_of.find(pair.main_entity.entity);
        if (pipeline == casters->pipeline_of.end()) return std::nullopt;
        rl::QueuedShadowCaster q;
        // The light's bits are merged by OR, so the stored pipeline number must keep to bits the
        // light key leaves free; here it is 0 to 3.
        q.key.pipeline.id = pipeline->second | light_key;
        quorvel_asset::id::AssetIndex index{};
        index.index = mesh->second;
        q.key.asset_id.key = quorvel_asset::id::AssetKey::of_index(index);
        return q;
      });
}

}  // namespace shadow_queue_bench

QUORVEL_TYPE(shadow_queue_bench::BenchCasters);
QUORVEL_SYSTEM(shadow_queue_bench::queue_bench_shadows);

namespace {

void queue_shadows_10k(benchmark::State& state, bool lookups) {
  using namespace shadow_queue_bench;
  quorvel_ecs::World world;
  world.insert_resource(rl::ShadowPhases{});
  BenchCasters casters;
  quorvel_pbr::bundle::RenderCubemapVisibleEntities cube;
  for (std::uint32_t i = 0; i < 10000; ++i) {
    const Entity render = world.spawn_empty().id();
    // These ids are never spawned in the world; they serve as map keys, and the offset makes them
    // easy to tell from the render ids.
    const Entity main = quorvel_ecs::Entity::from_raw_parts(100000 + i, 1);
    // Casters are dealt out in turn, so faces 0 to 3 hold 1,667 each and faces 4 and 5 hold 1,666.
    cube.data[i % 6].entities.push_back({render, quorvel_render::sync_world::MainEntity{main}});
    casters.mesh_of[main] = i % 50;       // 50 meshes
    casters.pipeline_of[main] = i % 4;    // 4 pipelines
  }
  // Spawned before the faces, since each face's component names this light along with its face
  // index.
  const Entity light = world.spawn(std::tuple{rl::ExtractedPointLight{}, cube}).id();
  std::vector<Entity> faces;
  for (std::uint32_t f = 0; f < 6; ++f) {
    faces.push_back(world.spawn(std::tuple{rl::LightEntity{rl::LightEntity::Point{light, f}}}).id());
  }
  casters.light_views = faces;
  casters.lookups = lookups;
  world.spawn(std::tuple{rl::ViewLightEntities{faces}});
  // The casters are moved away here, so the views and the lookup switch must be set before this
  // line.
  world.insert_resource(std::move(casters));
  quorvel_ecs::system::FunctionSystem<&queue_bench_shadows> system;
  system.initialize(world);
  for (auto _ : state) {
    system.run(world);
    benchmark::DoNotOptimize(world.resource<rl::ShadowPhases>().phases.size());
  }
  // Counts casters rather than iterations, so the items rate can be read as casters per second.
  state.SetItemsProcessed(state.iterations() * 10000);
}
void BM_QueueShadows10kCasters(benchmark::State& state) { queue_shadows_10k(state, true); }
void BM_QueueShadows10kCastersWalkOnly(benchmark::State& state) { queue_shadows_10k(state, false); }
BENCHMARK(BM_QueueShadows10kCasters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueueShadows10kCastersWalkOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
