/*
 * Checks how a mesh becomes a RenderMesh and how its topology is packed into the pipeline key. The
 * quad helper builds a four-vertex mesh with an optional index list, which is measured by
 * RenderMesh::byte_length and then moved through prepare_from_world. That step works against a
 * world, so the vertex layout store and the GPU image assets are inserted there first. One world
 * serves all the cases, which lets the layouts of two meshes be compared.
 */
#include <gtest/gtest.h>

#include "quorvel_render/mesh.hpp"
#include "quorvel_render/texture/gpu_image.hpp"

namespace {

using quorvel_asset::render_asset::RenderAssetUsages;
using quorvel_mesh::mesh::Indices;
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::mesh::VertexAttributeValues;
using quorvel_render::mesh::MeshKeyBits;
using quorvel_render::mesh::RenderMesh;

Mesh quad(std::optional<Indices> indices) {
  Mesh m(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all());
  std::vector<std::array<float, 3>> v(4, {0, 0, 0});
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(v));
  m.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(v));
  if (indices) m.insert_indices(*indices);
  return m;
}

TEST(RenderMesh, PreparesCountsIndexingKeyAndSharedLayouts) {
  quorvel_ecs::World world;
  world.insert_resource(quorvel_mesh::mesh::MeshVertexBufferLayouts{});
  world.insert_resource(quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>{});
  struct Case {
    std::optional<Indices> indices;
    std::size_t bytes;
  };
  // Position and normal take 12 bytes each, so four vertices make 4 * 24 = 96. Six 16-bit indices
  // add 12 for 108, and six 32-bit ones add 24 for 120.
  const Case cases[] = {{Indices::U16({0, 1, 2, 0, 2, 3}), 108}, {Indices::U32({0, 1, 2, 0, 2, 3}), 120}, {{}, 96}};
  std::vector<RenderMesh> prepared;
  for (const Case& c : cases) {
    Mesh m = quad(c.indices);
    EXPECT_EQ(RenderMesh::byte_length(m), c.bytes);
    RenderMesh r = quorvel_render::render_asset::prepare_from_world<RenderMesh>(std::move(m), world).unwrap();
    EXPECT_EQ(r.vertex_count, 4u);
    EXPECT_EQ(r.indexing.indexed, c.indices.has_value());
    if (c.indices) {
      EXPECT_EQ(r.indexing.count, 6u);
      EXPECT_EQ(r.indexing.index_format, c.indices->index_format());
    }
    EXPECT_EQ(r.pipeline_key.bits, 3ull << 60);
    prepared.push_back(std::move(r));
  }
  EXPECT_EQ(prepared[0].layout, prepared[1].layout) << "equal layouts are interned once";
  Mesh empty(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all());
  // Without vertex attributes the indices still count: 3 * 2 = 6 bytes.
  empty.insert_indices(Indices::U16({0, 1, 2}));
  EXPECT_EQ(RenderMesh::byte_length(empty), 6u);
}

TEST(MeshKeyBits, TopologyRoundTripsAndHighOrdinalsReadAsTriangleList) {
  for (auto t : {gpu::PrimitiveTopology::PointList, gpu::PrimitiveTopology::LineList, gpu::PrimitiveTopology::LineStrip,
                 gpu::PrimitiveTopology::TriangleList, gpu::PrimitiveTopology::TriangleStrip})
    EXPECT_EQ(MeshKeyBits::from_primitive_topology(t).primitive_topology(), t);
  // The five topologies end at ordinal 4, so 7 names none of them and falls back to the triangle
  // list, whose own ordinal is 3.
  EXPECT_EQ(MeshKeyBits{7ull << 60}.primitive_topology(), gpu::PrimitiveTopology::TriangleList);
}

}  // namespace
