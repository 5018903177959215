// 10,000 mesh items per frame through the 3D phases: queued (opaque and alpha-mask bins, and
// transparent and transmissive items), sorted (bin keys, and the radix sort by distance) and
// batched, in GPU mode with and without culling and in CPU mode; and the render world's CPU
// time to batch and record 10,000 instances of one mesh through the opaque phase.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/batching/no_gpu_preprocessing.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/mesh/draw_mesh.hpp"
#include "quorvel_render/render_phase/sort.hpp"
#include "benches/phases/draw_setup.hpp"
#include "benches/phases/stand_in_provider.hpp"

namespace {

using namespace quorvel_render::render_phase;
using quorvel_render::mesh::DrawMesh;
using quorvel_render::mesh::MeshDrawSource;
namespace core_3d = quorvel_core_pipeline::core_3d;
namespace gp = quorvel_render::batching::gpu_preprocessing;
namespace cp = quorvel_render::batching::no_gpu_preprocessing;
using quorvel_ecs::entity::Entity;
using quorvel_render::sync_world::MainEntity;

using phase_bench::gpu_setup;
using phase_bench::GpuSetup;
using phase_bench::Instance;
using phase_bench::kItems;
using phase_bench::pair_of;
using phase_bench::param;
using phase_bench::Provider;
// 70 % opaque, 10 % each alpha-mask, transparent, transmissive.
constexpr std::uint32_t kOpaque = 7'000, kMask = 1'000, kTransparent = 1'000;

// Only makes `AssetId` a concrete type; `mesh_id` drops it again with `untyped()`. No mesh asset
// stands behind these ids, which serve as bin keys alone.
struct MeshTag {};

quorvel_asset::id::UntypedAssetId mesh_id(std::uint32_t i) {
  return quorvel_asset::id::AssetId<MeshTag>(quorvel_asset::id::AssetIndex{0, i}).untyped();
}

// The single view that every phase in these benchmarks belongs to. It is a made-up entity, not
// spawned in a world.
const Entity kView = Entity::from_raw_parts(999'999, 1);

struct Phases {
  ViewBinnedRenderPhases<core_3d::Opaque3d> opaque;
  ViewBinnedRenderPhases<core_3d::AlphaMask3d> mask;
  ViewSortedRenderPhases<core_3d::Transparent3d> transparent;
  ViewSortedRenderPhases<core_3d::Transmissive3d> transmissive;
  // Indexing creates the empty phase for `kView`, so that `queue` and `sort` find all four in
  // place and the first iteration doesn't have to insert them.
  Phases() {
    opaque.phases[kView];
    mask.phases[kView];
    transparent.phases[kView];
    transmissive.phases[kView];
  }
};

// Emptied, not dropped, as phase extraction does; 100 opaque bins over 7 pipelines.
void queue(Phases& p) {
  auto& opaque = p.opaque.phases[kView];
  auto& mask = p.mask.phases[kView];
  auto& transparent = p.transparent.phases[kView];
  auto& transmissive = p.transmissive.phases[kView];
  opaque.clear();
  mask.clear();
  transparent.clear();
  transmissive.clear();
  for (std::uint32_t i = 0; i < kItems; ++i) {
    if (i < kOpaque) {
      core_3d::Opaque3dBinKey key;
      // The pipeline repeats every 7 items and the mesh every 100, so the pair repeats every 700:
      // items 0, 700, 1400 and so on share a key, and the 7,000 opaque items spread over 700 keys
      // with ten items each.
      key.pipeline.id = i % 7;
      key.asset_id = mesh_id(i % 100);
      opaque.add(key, pair_of(i), BinnedEntityKind::Batchable);
    } else if (i < kOpaque + kMask) {
      core_3d::MaterialMeshBinKey key;
      // Outside the 0 to 6 of the opaque keys. With the mesh id taken modulo 10, the 1,000
      // alpha-mask items fall into ten bins of 100.
      key.pipeline.id = 8;
      key.asset_id = mesh_id(i % 10);
      mask.add(key, pair_of(i), BinnedEntityKind::Batchable);
    } else {
      // 7919 shares no factor with 10,000, so different items get different distances in a
      // scattered order and the sort has real work to do. Item 8000 gives 63,352,000 % 10,000 =
      // 2000, hence -20.0, while item 8001 gives 9919, hence -99.19. The largest product, about 79
      // million, fits in 32 bits. The cast to float comes before the minus sign, since negating
      // the unsigned remainder would wrap around.
      const float distance = -float((i * 7919u) % kItems) * 0.01f;
      if (i < kOpaque + kMask + kTransparent) {
        core_3d::Transparent3d item;
        item.entity = pair_of(i);
        item.distance = distance;
        transparent.add(item);
      } else {
        core_3d::Transmissive3d item;
        item.entity = pair_of(i);
        item.distance = distance;
        transmissive.add(item);
      }
    }
  }
}

// Runs between `queue` and batching. The binned phases have their keys put in order, the other two
// have their items ordered by distance.
void sort(Phases& p) {
  sort_binned_phases(p.opaque);
  sort_binned_phases(p.mask);
  sort_phase(p.transparent.phases[kView]);
  sort_phase(p.transmissive.phases[kView]);
}

void BM_Phases3dGpu(benchmark::State& state) {
  const bool culling = state.range(0) != 0;
  Phases p;
  gp::BatchedInstanceBuffers<Instance, Instance> buffers;
  gp::IndirectParametersBuffer indirect;
  // The culling choice goes in per view, and the same one-element list serves all four batching
  // calls.
  const gp::BatchView views[] = {{kView, culling}};
  for (auto _ : state) {
    queue(p);
    sort(p);
    // Cleared once per iteration, before the first batching call and not between the calls: all
    // four phases append to the same buffers, and without the clear the data of every earlier
    // iteration would stay in them.
    buffers.clear();
    indirect.clear();
    gp::batch_binned_phases<core_3d::Opaque3d, Provider>(buffers, indirect, p.opaque, views, param());
    gp::batch_binned_phases<core_3d::AlphaMask3d, Provider>(buffers, indirect, p.mask, views, param());
    gp::batch_sorted_phases<core_3d::Transparent3d, Provider>(buffers, indirect, p.transparent, views, param());
    gp::batch_sorted_phases<core_3d::Transmissive3d, Provider>(buffers, indirect, p.transmissive, views, param());
    benchmark::DoNotOptimize(buffers.data_buffer_len);
  }
  state.SetLabel(culling ? "GPU preprocessing, GPU culling" : "GPU preprocessing, no culling");
}
BENCHMARK(BM_Phases3dGpu)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Phases3dCpu(benchmark::State& state) {
  Phases p;
  // One buffer takes the instances of all four phases. CPU mode needs neither the view list nor
  // the indirect parameters that the GPU path passes along.
  auto buffer = cp::BatchedInstanceBuffer<Instance>::storage();
  for (auto _ : state) {
    queue(p);
    sort(p);
    buffer.clear();
    cp::batch_binned_phases<core_3d::Opaque3d, Provider>(buffer, p.opaque, param());
    cp::batch_binned_phases<core_3d::AlphaMask3d, Provider>(buffer, p.mask, param());
    cp::batch_sorted_phases<core_3d::Transparent3d, Provider>(buffer, p.transparent, param());
    cp::batch_sorted_phases<core_3d::Transmissive3d, Provider>(buffer, p.transmissive, param());
    // Keeps the compiler from treating the batched data as unused and dropping the work that wrote
    // it.
    benchmark::DoNotOptimize(buffer.bytes().data());
  }
  state.SetLabel("CPU batching, storage buffer");
}
BENCHMARK(BM_Phases3dCpu)->Unit(benchmark::kMicrosecond);

// Only the sort of 2,000 sorted items, for the radix sort's share.
void BM_SortedSort3d(benchmark::State& state) {
  Phases p;
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting happens in place, so the items are queued afresh for each iteration; otherwise every
    // run after the first would sort a list already in order. The refill also covers the binned
    // phases, which is why it stays outside the timing.
    queue(p);
    state.ResumeTiming();
    sort_phase(p.transparent.phases[kView]);
    sort_phase(p.transmissive.phases[kView]);
  }
}
BENCHMARK(BM_SortedSort3d)->Unit(benchmark::kMicrosecond);

// Records one batch of the opaque phase: it sets the shared pipeline, then hands the item's
// instance range and extra index to `DrawMesh::render`. The world and the view entity are ignored,
// so an empty world is enough for the caller.
class BenchDraw final : public Draw<core_3d::Opaque3d> {
 public:
  DrawResult draw(quorvel_ecs::World&, TrackedRenderPass& pass, Entity, const core_3d::Opaque3d& item) override {
    pass.set_render_pipeline(gpu_setup().pipeline);
    DrawMesh::render(pass, source, item.instance_range, item.extra_index, nullptr);
    return {};
  }
  // Holds pointers it doesn't own. The mesh and slice must outlive every `draw` call, and the
  // caller has to fill this in before rendering.
  MeshDrawSource source;
};

// One frame's render-world work for 10,000 instances of one mesh in the opaque phase: queue,
// sort, batch (in the given mode), then record the phase into a pass and finish the encoder.
// Submitting and the GPU's own work are outside the timing.
void BM_DrawOneMesh3d(benchmark::State& state) {
  const bool gpu_mode = state.range(0) != 0;
  GpuSetup& s = gpu_setup();
  quorvel_render::mesh::RenderMesh mesh;
  mesh.vertex_count = 3;
  quorvel_render::mesh::allocator::MeshSlice slice{s.vertices, 0, 3};
  DrawFunctions<core_3d::Opaque3d> functions;
  // The raw pointer is kept just long enough to set `source`; `functions` then owns the object.
  // `mesh` and `slice` are declared before `functions` and so are destroyed after it, which keeps
  // the pointers in `source` valid.
  auto* f = new BenchDraw;
  f->source = {&mesh, &slice, nullptr};
  functions.internal().add(std::unique_ptr<Draw<core_3d::Opaque3d>>(f));
  ViewBinnedRenderPhases<core_3d::Opaque3d> phases;
  auto& phase = phases.phases[kView];
  gp::BatchedInstanceBuffers<Instance, Instance> buffers;
  gp::IndirectParametersBuffer indirect;
  auto buffer = cp::BatchedInstanceBuffer<Instance>::storage();
  const gp::BatchView views[] = {{kView, false}};
  // All items share this one key, so the phase has a single bin and batching has the best chance
  // to merge its instances into few draws, which the "draws" counter shows.
  core_3d::Opaque3dBinKey key;
  key.asset_id = mesh_id(0);
  quorvel_ecs::World world;
  auto view = s.target.create_view();
  // Overwritten each iteration, so the counter reports the last frame's draw calls, not a sum.
  // `gpu_us` and `frames`, in contrast, add up over all iterations to give a mean.
  std::size_t draws = 0;
  double gpu_us = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    phase.clear();
    for (std::uint32_t i = 0; i < kItems; ++i) phase.add(key, pair_of(i), BinnedEntityKind::Batchable);
    phase.sort();
    // Both modes fill the same phase in the same way and share the recording code below, so the
    // two results differ only by how the batches are built and drawn.
    if (gpu_mode) {
      buffers.clear();
      indirect.clear();
      gp::batch_binned_phases<core_3d::Opaque3d, Provider>(buffers, indirect, phases, views, param());
    } else {
      buffer.clear();
      cp::batch_binned_phases<core_3d::Opaque3d, Provider>(buffer, phases, param());
    }
    auto enc = s.device.create_command_encoder("bench");
    gpu::RenderPassColorAttachment attachment{view};
    TrackedRenderPass pass(s.device.limits(), enc.begin_render_pass({"bench", {attachment}}));
    (void)render_binned_phase<core_3d::Opaque3d>(phase, functions, pass, world, kView);
    // Read while the pass is still open. The pass must then end before the encoder can finish,
    // because an encoder with an open render pass can't produce a command buffer.
    draws = pass.draw_calls();
    pass.end();
    auto commands = enc.finish();
    state.PauseTiming();
    const auto gpu_start = std::chrono::steady_clock::now();
    s.queue.submit(commands);
    // Waits for the GPU to go idle, so that a backlog of earlier frames can't disturb the timed
    // recording of the next one. The wait is also what makes `gpu_us` cover the whole execution
    // rather than just the submit call.
    s.device.poll_wait();
    gpu_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - gpu_start).count();
    ++frames;
    // The clock runs again before the loop body's locals go out of scope, so destroying the pass,
    // the encoder and the command buffer counts towards the measured time.
    state.ResumeTiming();
  }
  state.counters["draws"] = double(draws);
  // Submitting and waiting for lavapipe, outside the timing: reported, not judged.
  state.counters["gpu_us"] = frames ? gpu_us / double(frames) : 0.0;
  state.SetLabel(gpu_mode ? "GPU preprocessing" : "CPU batching");
}
BENCHMARK(BM_DrawOneMesh3d)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
