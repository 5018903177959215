// 10,000 mesh items per frame: queued into a binned phase (100 bins), sorted and batched in each
// mode; queued into a sorted phase, sorted by distance and batched; and a batched bin of 10,000
// instances drawn through the tracked pass on the default adapter (CPU time of recording only).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/batching/no_gpu_preprocessing.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/mesh/draw_mesh.hpp"
#include "benches/phases/draw_setup.hpp"
#include "benches/phases/stand_in_provider.hpp"

namespace {

using namespace quorvel_render::render_phase;
using quorvel_render::mesh::DrawMesh;
using quorvel_render::mesh::MeshDrawSource;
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

// Identifies a bin: items with equal keys share one. The defaulted ordering compares pipeline
// first, then draw function, then mesh.
struct Key {
  std::uint64_t pipeline = 0;
  std::uint32_t draw_function = 0;
  std::uint32_t mesh = 0;
  bool operator==(const Key&) const = default;
  auto operator<=>(const Key&) const = default;
};
// The draw function is left out, which is allowed because equal keys still hash alike; keys
// differing only there would collide and be told apart by equality. Key {6, 0, 42} hashes the
// number 6 * 1315423911 + 42.
struct KeyHash {
  std::size_t operator()(const Key& k) const { return std::hash<std::uint64_t>{}(k.pipeline * 1315423911u + k.mesh); }
};
}  // namespace
// A specialisation of std::hash cannot be declared inside the unnamed namespace, so that is closed
// and reopened around it. It must come before anything that hashes a Key by default.
template <>
struct std::hash<Key> : KeyHash {};
namespace {

// Serves both kinds of phase: binned phases build one from a bin key when needed, while sorted
// phases store them and order them by distance.
struct Item {
  using BinKey = Key;
  static constexpr bool ALLOWS_AUTO_BATCHING = true;
  EntityPair entity;
  std::uint64_t pipeline = 0;
  std::uint32_t draw_function = 0;
  std::uint32_t mesh = 0;
  float distance = 0;
  InstanceRange instance_range{0, 1};
  DrawExtraIndex extra_index = DrawExtraIndex::none();
  static Item from_binned(const Key& k, EntityPair e, InstanceRange r, DrawExtraIndex x) {
    // Filled by position, so the order of the fields above matters; the 0 is the distance, which a
    // binned item does not use.
    return Item{e, k.pipeline, k.draw_function, k.mesh, 0, r, x};
  }
};

const Entity kView = Entity::from_raw_parts(999'999, 1);

// The phase is emptied, not dropped, each frame, as phase extraction does.
void queue_binned(BinnedRenderPhase<Key>& phase) {
  phase.clear();
  // 7 and 100 share no factor, so the key repeats only after 700 items: 700 distinct keys with 14
  // or 15 items each. Items 0 and 700 both get {0, 0, 0}.
  for (std::uint32_t i = 0; i < kItems; ++i) phase.add({i % 7, 0, i % 100}, pair_of(i), BinnedEntityKind::Batchable);
}

void BM_BinnedGpu(benchmark::State& state) {
  const bool culling = state.range(0) != 0;
  ViewBinnedRenderPhases<Item> phases;
  // A reference into the map, valid for the whole run because no other view is added.
  auto& phase = phases.phases[kView];
  gp::BatchedInstanceBuffers<Instance, Instance> buffers;
  gp::IndirectParametersBuffer indirect;
  const gp::BatchView views[] = {{kView, culling}};
  for (auto _ : state) {
    // Queueing is inside the timed loop, so the result covers the whole frame's work: filling,
    // sorting and batching. The buffers are emptied too, or they would grow with each iteration.
    queue_binned(phase);
    buffers.clear();
    indirect.clear();
    phase.sort();
    gp::batch_binned_phases<Item, Provider>(buffers, indirect, phases, views, param());
    benchmark::DoNotOptimize(buffers.data_buffer_len);
  }
  state.SetLabel(culling ? "GPU mode, GPU culling" : "GPU mode, no culling");
}
BENCHMARK(BM_BinnedGpu)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BinnedCpu(benchmark::State& state) {
  ViewBinnedRenderPhases<Item> phases;
  auto& phase = phases.phases[kView];
  // This mode writes the instance data itself into one buffer and takes neither a view list nor
  // indirect parameters, so there is no culling argument.
  auto buffer = cp::BatchedInstanceBuffer<Instance>::storage();
  for (auto _ : state) {
    queue_binned(phase);
    buffer.clear();
    phase.sort();
    cp::batch_binned_phases<Item, Provider>(buffer, phases, param());
    benchmark::DoNotOptimize(buffer.bytes().data());
  }
  state.SetLabel("CPU mode, storage");
}
BENCHMARK(BM_BinnedCpu)->Unit(benchmark::kMicrosecond);

void BM_SortedGpu(benchmark::State& state) {
  const bool culling = state.range(0) != 0;
  ViewSortedRenderPhases<Item> phases;
  auto& phase = phases.phases[kView];
  gp::BatchedInstanceBuffers<Instance, Instance> buffers;
  gp::IndirectParametersBuffer indirect;
  const gp::BatchView views[] = {{kView, culling}};
  for (auto _ : state) {
    phase.clear();
    for (std::uint32_t i = 0; i < kItems; ++i) {
      Item item;
      item.entity = pair_of(i);
      // 7919 shares no factor with 10,000, so the distances are a shuffle of 0 to 9,999 without
      // repeats: 0, 7919, 5838, 3757 and so on. The product stays below 80 million and cannot
      // overflow 32 bits.
      item.distance = float((i * 7919u) % kItems);
      phase.add(item);
    }
    // Farthest first. std::sort is not stable, but with no equal distances the order is the same
    // each time. Items next to each other after sorting never have the same index modulo 100, so
    // the provider gives neighbours different compare data.
    std::sort(phase.items.begin(), phase.items.end(),
              [](const Item& a, const Item& b) { return a.distance > b.distance; });
    buffers.clear();
    indirect.clear();
    gp::batch_sorted_phases<Item, Provider>(buffers, indirect, phases, views, param());
    benchmark::DoNotOptimize(buffers.data_buffer_len);
  }
  state.SetLabel(culling ? "sorted, GPU culling" : "sorted, no culling");
}
BENCHMARK(BM_SortedGpu)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Draws an item from its instance range and extra index. The pipeline is set on every call, so the
// unbatched run also pays for that call 10,000 times.
class BenchDraw final : public Draw<Item> {
 public:
  DrawResult draw(quorvel_ecs::World&, TrackedRenderPass& pass, Entity, const Item& item) override {
    GpuSetup& s = gpu_setup();
    pass.set_render_pipeline(s.pipeline);
    DrawMesh::render(pass, source, item.instance_range, item.extra_index, nullptr);
    return {};
  }
  // Holds plain pointers to the mesh and slice, which must outlive this object.
  MeshDrawSource source;
};

// Batching once, then recording the phase each iteration: one bin of 10,000 instances, or
// 10,000 unbatchable entities (one draw each) for comparison.
void BM_DrawBatched(benchmark::State& state) {
  const bool batchable = state.range(0) != 0;
  // Fetching the setup here creates the device before the timed loop; the calls made while drawing
  // then only return it.
  GpuSetup& s = gpu_setup();
  quorvel_render::mesh::RenderMesh mesh;
  mesh.vertex_count = 3;
  quorvel_render::mesh::allocator::MeshSlice slice{s.vertices, 0, 3};
  DrawFunctions<Item> functions;
  // Ownership passes to the function table two lines down; the raw pointer is kept just long
  // enough to set the source. It is the only function added, and the keys below all use draw
  // function 0.
  auto* f = new BenchDraw;
  f->source = {&mesh, &slice, nullptr};
  functions.internal().add(std::unique_ptr<Draw<Item>>(f));
  ViewBinnedRenderPhases<Item> phases;
  auto& phase = phases.phases[kView];
  for (std::uint32_t i = 0; i < kItems; ++i)
    phase.add({0, 0, 0}, pair_of(i), batchable ? BinnedEntityKind::Batchable : BinnedEntityKind::Unbatchable);
  gp::BatchedInstanceBuffers<Instance, Instance> buffers;
  gp::IndirectParametersBuffer indirect;
  const gp::BatchView views[] = {{kView, false}};
  // Done once, outside the loop, since the phase does not change between iterations.
  gp::batch_binned_phases<Item, Provider>(buffers, indirect, phases, views, param());
  quorvel_ecs::World world;
  auto view = s.target.create_view();
  for (auto _ : state) {
    auto enc = s.device.create_command_encoder("bench");
    gpu::RenderPassColorAttachment attachment{view};
    TrackedRenderPass pass(s.device.limits(), enc.begin_render_pass({"bench", {attachment}}));
    (void)render_binned_phase<Item>(phase, functions, pass, world, kView);
    // Overwritten each time, so the last iteration's count is what gets reported.
    state.counters["draws"] = double(pass.draw_calls());
    pass.end();
    // Submission and the wait for the device are left out of the time. Waiting also keeps
    // unfinished command buffers from piling up behind the recording being measured.
    state.PauseTiming();
    s.queue.submit(enc.finish());
    s.device.poll_wait();
    state.ResumeTiming();
  }
  state.SetLabel(batchable ? "one batch of 10,000 instances" : "10,000 unbatchable draws");
}
BENCHMARK(BM_DrawBatched)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
