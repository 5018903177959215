#include "quorvel_render/mesh/allocator.hpp"

#include <gtest/gtest.h>

#include "render_app_util.hpp"

namespace {

using quorvel_asset::render_asset::RenderAssetUsages;
using quorvel_mesh::mesh::Indices;
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::mesh::MeshVertexBufferLayouts;
using quorvel_mesh::mesh::VertexAttributeValues;
using namespace quorvel_render::mesh::allocator;

MeshId mesh_id(std::uint32_t i) { return MeshId(quorvel_asset::id::AssetIndex{0, i}); }

Mesh positions(std::size_t vertices, bool with_normals = false) {
  Mesh m(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all());
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(std::vector<std::array<float, 3>>(
                                                   vertices, std::array<float, 3>{1, 2, 3})));
  if (with_normals)
    m.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(std::vector<std::array<float, 3>>(
                                                   vertices, std::array<float, 3>{0, 0, 1})));
  return m;
}

TEST(SlabElementLayout, SlotsFallOnFourBytes) {
  struct Case {
    std::uint64_t stride;
    std::uint32_t per_slot;
  };
  for (Case c : {Case{48, 1}, Case{12, 1}, Case{6, 2}, Case{7, 4}, Case{2, 2}}) {
    auto l = SlabElementLayout::vertex(c.stride);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->elements_per_slot, c.per_slot) << c.stride;
    EXPECT_EQ(l->slot_size() % 4, 0u);
  }
  EXPECT_FALSE(SlabElementLayout::vertex(0));
}

TEST(SizeClass, RoundsToTheAllocatorClasses) {
  for (auto [n, want] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0, 0}, {7, 7}, {9, 9}, {17, 18}, {1000, 1024}, {1025, 1152}})
    EXPECT_EQ(size_class(n), want) << n;
}

TEST(MeshAllocator, PacksMixedLayoutsSharesSlabsAndReusesFreedSpace) {
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  MeshAllocatorSettings settings;
  std::vector<std::pair<MeshId, Mesh>> meshes;
  for (std::uint32_t i = 0; i < 300; ++i) {
    Mesh m = positions(10 + i % 50, i % 3 == 0);
    if (i % 2 == 0) m.insert_indices(Indices::U16(std::vector<std::uint16_t>(3 + i % 4, 0)));
    if (i % 5 == 0) m.insert_indices(Indices::U32(std::vector<std::uint32_t>(6, 0)));
    meshes.emplace_back(mesh_id(i), std::move(m));
  }
  SlabsToGrow grow = allocator.allocate_meshes(meshes, layouts, settings);
  // Two strides, two index widths: one general slab each.
  EXPECT_EQ(allocator.slabs().size(), 4u);
  EXPECT_EQ(grow.size(), 4u);
  std::map<SlabId, std::vector<std::pair<std::uint32_t, std::uint32_t>>> ranges;
  for (std::uint32_t i = 0; i < 300; ++i) {
    for (auto p : {allocator.vertex_placement(mesh_id(i)), allocator.index_placement(mesh_id(i))}) {
      if (!p) continue;
      ASSERT_FALSE(p->large);
      ranges[p->slab].emplace_back(p->allocation.offset, p->allocation.offset + p->allocation.slot_count);
    }
  }
  for (auto& [slab, list] : ranges) {
    std::sort(list.begin(), list.end());
    for (std::size_t k = 1; k < list.size(); ++k) EXPECT_LE(list[k - 1].second, list[k].first) << "overlap";
  }
  // Freed space goes to the next mesh of the same layout.
  auto first = *allocator.vertex_placement(mesh_id(1));
  allocator.free_meshes({mesh_id(1)});
  EXPECT_FALSE(allocator.vertex_placement(mesh_id(1)));
  std::vector<std::pair<MeshId, Mesh>> again;
  again.emplace_back(mesh_id(1000), positions(10 + 1 % 50));
  allocator.allocate_meshes(again, layouts, settings);
  auto reused = *allocator.vertex_placement(mesh_id(1000));
  EXPECT_EQ(reused.slab, first.slab);
  EXPECT_EQ(reused.allocation, first.allocation);
}

TEST(MeshAllocator, AMeshWithoutAttributesGetsNoVertexPlacement) {
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  std::vector<std::pair<MeshId, Mesh>> meshes;
  Mesh m(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all());
  m.insert_indices(Indices::U16({0, 1, 2}));
  meshes.emplace_back(mesh_id(0), std::move(m));
  allocator.allocate_meshes(meshes, layouts, MeshAllocatorSettings{});
  EXPECT_FALSE(allocator.vertex_placement(mesh_id(0)));
  ASSERT_TRUE(allocator.index_placement(mesh_id(0)));
  EXPECT_EQ(allocator.index_placement(mesh_id(0))->allocation.slot_count, 2u) << "3 u16 indices are 2 slots";
}

TEST(MeshAllocator, AGrowthThatCannotFitKeepsTheSlabAsItWas) {
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  MeshAllocatorSettings settings{16, 20, 1 << 20, 1.5};  // 4 slots of 4 bytes at first, 5 at most
  std::vector<std::pair<MeshId, Mesh>> meshes;
  Mesh a = positions(0);
  a.insert_indices(Indices::U32({0, 1, 2}));
  Mesh b = positions(0);
  b.insert_indices(Indices::U32({0, 1, 2}));
  meshes.emplace_back(mesh_id(0), std::move(a));
  meshes.emplace_back(mesh_id(1), std::move(b));
  allocator.allocate_meshes(meshes, layouts, settings);
  auto pa = *allocator.index_placement(mesh_id(0));
  auto pb = *allocator.index_placement(mesh_id(1));
  EXPECT_NE(pa.slab, pb.slab);
  const auto& slab = std::get<GeneralSlab>(allocator.slabs().at(pa.slab));
  EXPECT_EQ(slab.slot_capacity, 4u);
  EXPECT_EQ(slab.allocator.capacity(), 4u);
  EXPECT_EQ(pa.allocation, (SlabAllocation{0, 3}));
}

TEST(MeshAllocator, LargeDataAndUnsharedVertexSlabs) {
  MeshVertexBufferLayouts layouts;
  MeshAllocatorSettings settings{1024, 4096, 4096, 1.5};
  MeshAllocator shared(true);
  std::vector<std::pair<MeshId, Mesh>> meshes;
  meshes.emplace_back(mesh_id(0), positions(4096 / 12 + 1));  // exactly 4104 bytes, at least the threshold
  meshes.emplace_back(mesh_id(1), positions(4092 / 12));      // 4092 bytes, general
  shared.allocate_meshes(meshes, layouts, settings);
  EXPECT_TRUE(shared.vertex_placement(mesh_id(0))->large);
  EXPECT_FALSE(shared.vertex_placement(mesh_id(1))->large);

  MeshAllocator unshared(false);
  std::vector<std::pair<MeshId, Mesh>> two;
  for (std::uint32_t i = 0; i < 2; ++i) {
    Mesh m = positions(3);
    m.insert_indices(Indices::U32({0, 1, 2}));
    two.emplace_back(mesh_id(i), std::move(m));
  }
  unshared.allocate_meshes(two, layouts, settings);
  EXPECT_TRUE(unshared.vertex_placement(mesh_id(0))->large);
  EXPECT_NE(unshared.vertex_placement(mesh_id(0))->slab, unshared.vertex_placement(mesh_id(1))->slab);
  EXPECT_EQ(unshared.index_placement(mesh_id(0))->slab, unshared.index_placement(mesh_id(1))->slab);
}

TEST(MeshAllocator, UploadMakesMeshesResidentAndSlabIdsCountUp) {
  auto& gpu = render_test::gpu_context();
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  std::vector<std::pair<MeshId, Mesh>> meshes;
  Mesh a = positions(3);
  a.insert_indices(Indices::U16({0, 1, 2}));
  meshes.emplace_back(mesh_id(0), std::move(a));
  allocator.allocate_and_free(meshes, {}, layouts, MeshAllocatorSettings{}, gpu.resources.device, gpu.resources.queue);
  auto v = allocator.mesh_vertex_slice(mesh_id(0));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->end - v->start, 3u);
  auto i = allocator.mesh_index_slice(mesh_id(0));
  ASSERT_TRUE(i);
  EXPECT_EQ(i->end - i->start, 4u) << "whole slots";
  allocator.allocate_and_free({}, {mesh_id(0)}, layouts, MeshAllocatorSettings{}, gpu.resources.device,
                              gpu.resources.queue);
  EXPECT_TRUE(allocator.slabs().empty());
  std::vector<std::pair<MeshId, Mesh>> next;
  next.emplace_back(mesh_id(1), positions(3));
  allocator.allocate_meshes(next, layouts, MeshAllocatorSettings{});
  EXPECT_EQ(allocator.vertex_placement(mesh_id(1))->slab.value, 2u);
}

TEST(MeshAllocator, AMeshWhoseWriteWasNotMadeIsNotResident) {
  auto& gpu = render_test::gpu_context();
  MeshAllocator allocator(true);
  MeshVertexBufferLayouts layouts;
  std::vector<std::pair<MeshId, Mesh>> meshes;
  meshes.emplace_back(mesh_id(0), positions(3));
  allocator.allocate_meshes(meshes, layouts, MeshAllocatorSettings{});
  // No slab buffer was made, so nothing can be written.
  allocator.upload_meshes(meshes, gpu.resources.device, gpu.resources.queue);
  EXPECT_FALSE(allocator.mesh_vertex_slice(mesh_id(0)));
  EXPECT_FALSE(allocator.vertex_placement(mesh_id(0)));
  EXPECT_TRUE(allocator.slabs().empty()) << "the place was given back";
}

}  // namespace
