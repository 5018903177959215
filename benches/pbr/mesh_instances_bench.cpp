// The render world's per-frame CPU work for 10,000 mesh instances of 100 meshes seen by one
// view, instances built on the GPU: extraction into the queues, collection into the map and
// the inputs, queueing into the opaque phase (binned by mesh), sorting and batching into work
// items. Still: nothing moves; moving: every transform changes between frames (the change is
// made outside the timed part). The GPU uploads and the draws themselves are not in it.
#include <benchmark/benchmark.h>

#include <vector>

#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/render/mesh_extract.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_render/batching/systems.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/view/extracted_view.hpp"

namespace mesh_instances_bench {

using quorvel_core_pipeline::core_3d::Opaque3d;
using quorvel_ecs::Entity;
namespace mi = quorvel_pbr::render::mesh_instances;

// What a material's queue does per visible instance: one lookup and one bin insertion.
void queue_bench_meshes(quorvel_ecs::Res<mi::RenderMeshInstances> instances,
                        quorvel_ecs::ResMut<quorvel_render::render_phase::ViewBinnedRenderPhases<Opaque3d>> phases) {
  // Asks for the GPU alternative by type, so this system depends on the setup in mesh_frame_10k
  // inserting RenderMeshInstances::gpu().
  const auto& map = std::get<mi::RenderMeshInstancesGpu>(instances->instances);
  for (auto& [view, phase] : phases->phases) {
    // The phases resource outlives the frame, so each view's phase is reset before filling;
    // otherwise this frame's entities would be added on top of the last frame's bins.
    phase = {};
    for (const auto& [e, instance] : map) {
      quorvel_core_pipeline::core_3d::Opaque3dBinKey key;
      // The mesh id is the only key field set, so bins differ by mesh alone: 10,000 instances over
      // 100 meshes give 100 bins of 100.
      key.asset_id = instance.common.mesh_id.untyped();
      // The map's entity serves as both the render entity and the main entity. Only the Batchable
      // kind can count towards the batchable_keys checked at the end of mesh_frame_10k.
      phase.add(key, {e, quorvel_render::sync_world::MainEntity{e}},
                instance.common.has(mi::RenderMeshInstanceBits::AUTO_BATCHABLE)
                    ? quorvel_render::render_phase::BinnedEntityKind::Batchable
                    : quorvel_render::render_phase::BinnedEntityKind::Unbatchable);
    }
  }
}

}  // namespace mesh_instances_bench

QUORVEL_SYSTEM(mesh_instances_bench::queue_bench_meshes);

namespace {

using namespace mesh_instances_bench;
using quorvel_transform::components::global_transform::GlobalTransform;
namespace pm = quorvel_pbr::render::mesh;

// Builds a main and a render world by hand, with no app or schedule, then runs six render systems
// directly in each iteration. The check after the loop turns a run that batched wrongly into an
// error instead of a timing.
void mesh_frame_10k(benchmark::State& state, bool moving) {
  quorvel_ecs::World main;
  quorvel_ecs::World render;
  std::vector<Entity> entities;
  for (std::uint32_t i = 0; i < 10000; ++i) {
    // Handles are made from ids alone and no mesh is loaded. Entities 0, 100, 200 and so on share
    // one id.
    const auto mesh = quorvel_asset::Handle<quorvel_mesh::mesh::Mesh>::weak(
        quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>(quorvel_asset::id::Uuid::from_u128(7, i % 100)));
    // None of the systems run here computes visibility, so the flag is set by hand once.
    quorvel_render::view::visibility::ViewVisibility visible;
    visible.set();
    // Lays out a 100 x 100 grid: entity 250 stands at (50, 2, 0). A column shares one mesh.
    entities.push_back(main.spawn(std::tuple{visible,
                                             GlobalTransform::from_translation({float(i % 100), float(i / 100), 0}),
                                             quorvel_render::mesh::Mesh3d{mesh}})
                           .id());
  }
  // Holds a plain pointer, so main must stay in place while render uses it; being declared first,
  // it is also destroyed last.
  render.insert_resource(quorvel_render::MainWorld{&main});
  render.insert_resource(mi::RenderMeshInstances::gpu());
  render.insert_resource(quorvel_render::view::visibility::range::RenderVisibilityRanges{});
  render.insert_resource(pm::RenderMeshInstanceGpuQueues{});
  render.insert_resource(pm::MeshBatchedInstanceBuffers{});
  render.insert_resource(pm::MeshCullingDataBuffer{});
  render.insert_resource(quorvel_render::mesh::allocator::MeshAllocator(true));
  render.insert_resource(quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>{});
  render.insert_resource(quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer{});
  quorvel_render::render_phase::ViewBinnedRenderPhases<Opaque3d> phases;
  const Entity view = render.spawn(std::tuple{quorvel_render::view::extracted_view::ExtractedView{}}).id();
  // Gives the one view its entry before the resource is moved in. The queue system loops over
  // these entries, and the final check dereferences the first.
  phases.insert_or_clear(view);
  render.insert_resource(std::move(phases));

  namespace b = quorvel_render::batching;
  using quorvel_ecs::system::FunctionSystem;
  FunctionSystem<&pm::clear_batched_gpu_instance_buffers> clear;
  FunctionSystem<&pm::extract_meshes_for_gpu_building> extract;
  FunctionSystem<&pm::collect_meshes_for_gpu_building> collect;
  FunctionSystem<&queue_bench_meshes> queue;
  FunctionSystem<&b::sort_binned_render_phase<Opaque3d>> sort;
  FunctionSystem<&b::gpu_preprocessing::batch_and_prepare_binned_render_phase<Opaque3d, quorvel_pbr::render::mesh_pipeline::MeshPipeline>>
      batch;
  // Each system is initialized once, against the same world it later runs on, which keeps this
  // cost out of the timed loop.
  clear.initialize(render);
  extract.initialize(render);
  collect.initialize(render);
  queue.initialize(render);
  sort.initialize(render);
  batch.initialize(render);
  std::uint32_t frame = 0;
  // No frame runs before this loop, so the first timed iteration meets 10,000 newly spawned
  // entities even in the still case.
  for (auto _ : state) {
    if (moving) {
      state.PauseTiming();
      ++frame;
      // Depth cycles through 0 to 6 starting from 1, so it differs from the previous frame's every
      // time, also at the wrap (6, then 0) and from the spawn depth of 0.
      for (std::size_t i = 0; i < entities.size(); ++i) {
        *main.get_mut<GlobalTransform>(entities[i]) =
            GlobalTransform::from_translation({float(i % 100), float(i / 100), float(frame % 7)});
      }
      state.ResumeTiming();
    }
    // The order matters: queueing reads the map that collection fills, and batching works on the
    // bins that queueing made and sorting ordered. Clearing comes first so that the instance count
    // starts afresh each frame.
    clear.run(render);
    extract.run(render);
    collect.run(render);
    queue.run(render);
    sort.run(render);
    batch.run(render);
    benchmark::DoNotOptimize(render.resource<pm::MeshBatchedInstanceBuffers>().data_buffer_len);
  }
  // Every instance has its output slot, in 100 bins of one batch each.
  const auto phase = render.resource<quorvel_render::render_phase::ViewBinnedRenderPhases<Opaque3d>>().phases.begin();
  // Looks at the last frame only: 100 bins of 100 instances must add up to exactly 10,000 slots,
  // however many frames ran.
  if (render.resource<pm::MeshBatchedInstanceBuffers>().data_buffer_len != 10000 ||
      phase->second.batchable_keys.size() != 100) {
    state.SkipWithError("the frame did not batch every instance");
  }
  // Makes the reported rate instances per second: 500 frames count as 5,000,000 items.
  state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_MeshFrame10kStill(benchmark::State& state) { mesh_frame_10k(state, false); }
void BM_MeshFrame10kMoving(benchmark::State& state) { mesh_frame_10k(state, true); }
// With no fixed iteration count the library picks one and may call the function more than once,
// each call building fresh worlds.
BENCHMARK(BM_MeshFrame10kStill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshFrame10kMoving)->Unit(benchmark::kMicrosecond);

}  // namespace
