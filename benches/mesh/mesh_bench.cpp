// The mesh allocator's costs: placing 10,000 meshes of mixed sizes and layouts into slabs
// (CPU only, with the share of slab bytes no mesh uses), placing meshes among the holes that
// freed ones left (CPU only, from 20,000 to 160,000 meshes, to show how it scales), and
// uploading 100 MB of vertex data through the allocator and the render mesh's prepare step on
// lavapipe, until the GPU has it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "quorvel_ecs/world.hpp"
#include "quorvel_mesh/quorvel_mesh.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/texture/gpu_image.hpp"

namespace {

using quorvel_mesh::Indices;
using quorvel_mesh::Mesh;
using quorvel_mesh::RenderAssetUsages;
using quorvel_mesh::VertexAttributeValues;
using quorvel_render::mesh::MeshAllocator;
using quorvel_render::mesh::MeshAllocatorSettings;
using quorvel_render::mesh::RenderMesh;
using quorvel_render::mesh::allocator::GeneralSlab;
using quorvel_render::mesh::allocator::MeshId;
using quorvel_render::render_asset::ExtractedAssets;

MeshId mesh_id(std::uint32_t i) { return MeshId(quorvel_asset::id::AssetIndex{0, i}); }

template <std::size_t N>
VertexAttributeValues floats(std::size_t n) {
  if constexpr (N == 2) return VertexAttributeValues::Float32x2(std::vector<std::array<float, 2>>(n, {0.5f, 0.5f}));
  if constexpr (N == 3) return VertexAttributeValues::Float32x3(std::vector<std::array<float, 3>>(n, {1, 2, 3}));
  if constexpr (N == 4) return VertexAttributeValues::Float32x4(std::vector<std::array<float, 4>>(n, {1, 0, 0, 1}));
}

// One of four layouts (strides 12, 24, 32 and 48 bytes), with 16- or 32-bit indices or none.
Mesh mesh_of(std::size_t vertices, int layout, int index_kind) {
  Mesh m(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::RENDER_WORLD);
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, floats<3>(vertices));
  if (layout >= 1) m.insert_attribute(Mesh::ATTRIBUTE_NORMAL, floats<3>(vertices));
  if (layout >= 2) m.insert_attribute(Mesh::ATTRIBUTE_UV_0, floats<2>(vertices));
  if (layout >= 3) m.insert_attribute(Mesh::ATTRIBUTE_TANGENT, floats<4>(vertices));
  const std::size_t index_count = vertices / 2 * 3;
  if (index_kind == 1) m.insert_indices(Indices::U16(std::vector<std::uint16_t>(index_count, 0)));
  if (index_kind == 2) m.insert_indices(Indices::U32(std::vector<std::uint32_t>(index_count, 0)));
  return m;
}

// 10,000 meshes from 4 to 4,000 vertices, evenly spread over the scale (most are small).
const std::vector<std::pair<MeshId, Mesh>>& mixed_meshes() {
  static const auto* meshes = [] {
    auto* out = new std::vector<std::pair<MeshId, Mesh>>;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> scale(std::log(4.0), std::log(4000.0));
    for (std::uint32_t i = 0; i < 10000; ++i) {
      const auto vertices = std::size_t(std::exp(scale(rng)));
      out->emplace_back(mesh_id(i), mesh_of(vertices, int(rng() % 4), int(rng() % 3)));
    }
    return out;
  }();
  return *meshes;
}

// Slab bytes are slot capacity times slot size. All meshes arrive in one frame, so each slab
// ends at the first capacity of its growth series (1 MiB at first, then times the growth
// factor) that holds its layout's data; the default factor is 1.5, and 1.2 and 1.1 are shown beside it.
void BM_AllocateTenThousandMixedMeshes(benchmark::State& state) {
  const auto& meshes = mixed_meshes();
  MeshAllocatorSettings settings;
  settings.growth_factor = double(state.range(0)) / 100;
  double wasted = 0, capacity_bytes = 0, used_bytes = 0, data_bytes = 0;
  std::size_t slab_count = 0;
  // Made and dropped while the clock is stopped: only the placing is measured.
  std::optional<MeshAllocator> allocator;
  std::optional<quorvel_mesh::MeshVertexBufferLayouts> layouts;
  for (auto _ : state) {
    state.PauseTiming();
    allocator.reset();
    layouts.reset();
    allocator.emplace(true);
    layouts.emplace();
    state.ResumeTiming();
    auto grown = allocator->allocate_meshes(meshes, *layouts, settings);
    benchmark::DoNotOptimize(grown);
    state.PauseTiming();
    grown.clear();
    capacity_bytes = used_bytes = data_bytes = 0;
    slab_count = allocator->slabs().size();
    for (const auto& [id, slab] : allocator->slabs()) {
      const auto* general = std::get_if<GeneralSlab>(&slab);
      if (!general) continue;
      capacity_bytes += double(general->slot_capacity) * double(general->layout.slot_size());
      for (const auto& entry : general->entries)
        used_bytes += double(entry.allocation.slot_count) * double(general->layout.slot_size());
    }
    wasted = capacity_bytes == 0 ? 0 : 1.0 - used_bytes / capacity_bytes;
    state.ResumeTiming();
  }
  for (const auto& [id, mesh] : meshes) {
    data_bytes += double(mesh.count_vertices() * mesh.get_vertex_size());
    if (mesh.indices()) data_bytes += double(mesh.indices()->len() * mesh.indices()->element_size());
  }
  // Unused slab bytes: slot rounding inside the placements, and room not yet placed.
  state.counters["wasted_pct"] = wasted * 100;
  state.counters["rounding_pct"] = capacity_bytes == 0 ? 0 : (used_bytes - data_bytes) / capacity_bytes * 100;
  state.counters["slab_MB"] = capacity_bytes / 1e6;
  state.counters["slabs"] = double(slab_count);
}
BENCHMARK(BM_AllocateTenThousandMixedMeshes)
    ->ArgName("growth_pct")
    ->Arg(150)
    ->Arg(120)
    ->Arg(110)
    ->Unit(benchmark::kMillisecond);

// N meshes of 3 vertices (3 slots of 12 bytes each) placed, every other one freed, then N/2
// meshes placed among the holes: of 3 vertices, each fits the lowest hole; of 4, none fits any
// hole and each goes past them all to the end of the slabs. Only the last placing is measured.
void BM_PlaceAmongTheHolesOfFreedMeshes(benchmark::State& state) {
  const auto count = std::uint32_t(state.range(0));
  const auto vertices = std::size_t(state.range(1));
  constexpr std::uint32_t kLargest = 160'000;
  static const auto* first = [] {
    auto* out = new std::vector<std::pair<MeshId, Mesh>>;
    for (std::uint32_t i = 0; i < kLargest; ++i) out->emplace_back(mesh_id(i), mesh_of(3, 0, 0));
    return out;
  }();
  static std::map<std::size_t, std::vector<std::pair<MeshId, Mesh>>> second;
  auto& placed = second[vertices];
  if (placed.empty())
    for (std::uint32_t i = 0; i < kLargest / 2; ++i) placed.emplace_back(mesh_id(kLargest + i), mesh_of(vertices, 0, 0));
  MeshAllocatorSettings settings;
  MeshAllocator::RemovedIds every_other;
  for (std::uint32_t i = 0; i < count; i += 2) every_other.insert(mesh_id(i));
  std::optional<MeshAllocator> allocator;
  std::optional<quorvel_mesh::MeshVertexBufferLayouts> layouts;
  for (auto _ : state) {
    state.PauseTiming();
    allocator.reset();
    layouts.reset();
    allocator.emplace(true);
    layouts.emplace();
    allocator->allocate_meshes(std::span(first->data(), count), *layouts, settings);
    allocator->free_meshes(every_other);
    state.ResumeTiming();
    auto grown = allocator->allocate_meshes(std::span(placed.data(), count / 2), *layouts, settings);
    benchmark::DoNotOptimize(grown);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * (count / 2));
}
BENCHMARK(BM_PlaceAmongTheHolesOfFreedMeshes)
    ->ArgNames({"meshes", "vertices"})
    ->ArgsProduct({{20'000, 40'000, 80'000, 160'000}, {3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A lavapipe device with the render-world resources the allocator and prepare step read.
struct RenderWorld {
  quorvel_ecs::World world;
  RenderWorld() {
    auto instance = gpu::Instance::create({}).unwrap();
    auto adapter = instance.request_adapter({}).unwrap();
    gpu::DeviceDescriptor dd;
    dd.label = "mesh bench";
    dd.required_limits = adapter.limits();
    auto [device, queue] = adapter.request_device(dd).unwrap();
    world.insert_resource(quorvel_render::renderer::RenderDevice(device));
    world.insert_resource(quorvel_render::renderer::RenderQueue(queue));
    world.insert_resource(MeshAllocatorSettings{});
    world.insert_resource(quorvel_mesh::MeshVertexBufferLayouts{});
    world.insert_resource(ExtractedAssets<RenderMesh>{});
    world.insert_resource(quorvel_render::RenderAssets<RenderMesh>{});
    world.insert_resource(quorvel_render::render_asset::PrepareNextFrameAssets<RenderMesh>{});
    world.insert_resource(quorvel_render::RenderAssetBytesPerFrame{});
    world.insert_resource(quorvel_render::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>{});
    keep_alive = {instance, adapter};
  }
  std::pair<gpu::Instance, gpu::Adapter> keep_alive;
};

// 100 meshes of 32,768 vertices with positions, normals and UVs: 32 bytes a vertex, 1 MiB each.
// Cold: every run starts with no slab, so it also makes (and the GPU layer zeroes) the 130 MiB
// slab they grow into. Warm: the slab is there (a small mesh keeps it), and the 100 meshes are
// extracted again, as modified meshes are, and go back to their places.
void BM_Upload100MBThroughPrepare(benchmark::State& state) {
  static RenderWorld* rw = new RenderWorld;
  const bool warm = state.range(0) == 1;
  quorvel_ecs::World& world = rw->world;
  std::vector<std::pair<MeshId, Mesh>> source;
  for (std::uint32_t i = 0; i < 100; ++i) source.emplace_back(mesh_id(i), mesh_of(32768, 2, 0));
  const std::size_t bytes = 100 * std::size_t(32768) * 32;
  const auto& device = world.resource<quorvel_render::renderer::RenderDevice>();
  static std::unique_ptr<quorvel_ecs::system::System> prepare = [&] {
    auto system = quorvel_ecs::system::make_system<&quorvel_render::render_asset::prepare_assets<RenderMesh>>();
    system->initialize(world);
    return system;
  }();
  auto frame = [&] {
    quorvel_render::mesh::allocate_and_free_meshes(world);
    prepare->run(world);
    // The staged writes reach the slabs at the next submission.
    world.resource<quorvel_render::renderer::RenderQueue>().gpu().submit(std::span<const gpu::CommandBuffer>{});
    device.gpu().poll_wait();
  };
  world.insert_resource(MeshAllocator(true));
  if (warm) {
    auto& extracted = world.resource<ExtractedAssets<RenderMesh>>();
    extracted.assets = source;
    extracted.assets.emplace_back(mesh_id(1000), mesh_of(16, 2, 0));
    frame();
  }
  std::size_t slabs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!warm) world.insert_resource(MeshAllocator(true));
    world.resource<quorvel_render::RenderAssetBytesPerFrame>().refill();
    world.resource<ExtractedAssets<RenderMesh>>().assets = source;
    device.gpu().poll_wait();
    state.ResumeTiming();
    frame();
    state.PauseTiming();
    slabs = world.resource<MeshAllocator>().slabs().size();
    state.ResumeTiming();
  }
  if (world.resource<quorvel_render::RenderAssets<RenderMesh>>().size() < 100) state.SkipWithError("not prepared");
  state.counters["slabs"] = double(slabs);
  state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_Upload100MBThroughPrepare)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
