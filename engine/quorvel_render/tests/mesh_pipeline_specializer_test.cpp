// The mesh pipeline key cache: meshes whose layouts agree share a pipeline per key, and a
// mesh lacking an attribute gets the error with the pipeline's type name and is not cached.
#include <gtest/gtest.h>

#include <memory>

#include "quorvel_mesh/mesh.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "render_app_util.hpp"

namespace mesh_specializer_test {

using namespace quorvel_render::render_resource;
using pipeline::RenderPipelineDescriptor;
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::vertex::MeshVertexBufferLayout;
using quorvel_mesh::vertex::MeshVertexBufferLayoutRef;
using quorvel_mesh::vertex::MissingVertexAttributeError;

// A minimal pipeline for the cache to specialize: it needs positions and normals, and its key
// becomes the sample count. `built` counts the calls to specialize and is mutable because
// specialize is const.
struct LitPipeline {
  using Key = std::uint32_t;  // sample count
  mutable int built = 0;
  quorvel_utils::Result<RenderPipelineDescriptor, MissingVertexAttributeError> specialize(
      Key key, const MeshVertexBufferLayoutRef& layout) const {
    // Counted before the layout is looked at, so attempts that end in an error are counted too;
    // the second test relies on that.
    ++built;
    const quorvel_mesh::vertex::VertexAttributeDescriptor wanted[] = {Mesh::ATTRIBUTE_POSITION.at_shader_location(0),
                                                                      Mesh::ATTRIBUTE_NORMAL.at_shader_location(1)};
    auto buffer = layout->layout_for_attributes(wanted);
    // The error is passed on as it is, without a pipeline name; the name in the message the second
    // test expects is added by the caller.
    if (buffer.is_err()) return quorvel_utils::Err(std::move(buffer.error()));
    RenderPipelineDescriptor d;
    d.label = "lit";
    d.vertex.entry_point = "vs";
    d.vertex.buffers.push_back(std::move(buffer.value()));
    d.multisample.count = key;
    return d;
  }
};

}  // namespace mesh_specializer_test

// Gives the type the name that appears in the error text below. The type therefore sits in a named
// namespace, and this line stands outside it with the full path.
QUORVEL_TYPE(mesh_specializer_test::LitPipeline);

namespace mesh_specializer_test {
namespace {

// Each call allocates a new shared layout, so two meshes with equal attributes give equal content
// behind different pointers.
MeshVertexBufferLayoutRef layout_of(Mesh mesh) {
  return std::make_shared<const MeshVertexBufferLayout>(mesh.compute_vertex_buffer_layout());
}

// Positions are always there, and each attribute has three values, to keep the vertex counts
// equal.
Mesh mesh_with(bool normals, bool uvs) {
  Mesh m(gpu::PrimitiveTopology::TriangleList, quorvel_mesh::mesh::RenderAssetUsages::all());
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION,
                     quorvel_mesh::vertex::VertexAttributeValues::Float32x3(std::vector<std::array<float, 3>>(3)));
  if (normals)
    m.insert_attribute(Mesh::ATTRIBUTE_NORMAL,
                       quorvel_mesh::vertex::VertexAttributeValues::Float32x3(std::vector<std::array<float, 3>>(3)));
  if (uvs)
    m.insert_attribute(Mesh::ATTRIBUTE_UV_0,
                       quorvel_mesh::vertex::VertexAttributeValues::Float32x2(std::vector<std::array<float, 2>>(3)));
  return m;
}

TEST(SpecializedMeshPipelines, LayoutsWithTheSameVertexBufferShareOnePipelinePerKey) {
  pipeline_cache::PipelineCache cache(render_test::gpu_context().resources.device, true);
  pipeline_specializer::SpecializedMeshPipelines<LitPipeline> specialized;
  LitPipeline lit;
  // Distinct shared layouts with equal content, and one whose extra attribute the pipeline
  // does not read but which changes the stride.
  MeshVertexBufferLayoutRef a = layout_of(mesh_with(true, false));
  MeshVertexBufferLayoutRef b = layout_of(mesh_with(true, false));
  MeshVertexBufferLayoutRef c = layout_of(mesh_with(true, true));
  ASSERT_NE(a.get(), b.get());

  auto a1 = specialized.specialize(cache, lit, 1, a).unwrap();
  // `b` is another pointer, so the pipeline is specialized a second time, but the resulting vertex
  // buffer equals that of `a` and the existing pipeline id is returned.
  auto b1 = specialized.specialize(cache, lit, 1, b).unwrap();
  EXPECT_EQ(a1, b1);
  EXPECT_EQ(specialized.specialize(cache, lit, 1, a).unwrap(), a1);
  EXPECT_EQ(lit.built, 2);  // the repeat for `a` is one lookup
  // A new key for a known layout gives a new pipeline, as the sample count is part of the
  // descriptor.
  auto a4 = specialized.specialize(cache, lit, 4, a).unwrap();
  auto c1 = specialized.specialize(cache, lit, 1, c).unwrap();
  EXPECT_NE(a4, a1);
  EXPECT_NE(c1, a1);
  // One entry for each pair of key and shared layout: 1 with a, 1 with b, 4 with a, and 1 with c.
  EXPECT_EQ(specialized.mesh_layout_entries(), 4u);
  // By content there are just two vertex buffers: a and b have a stride of 24 bytes, and c has 32
  // with its texture coordinates.
  EXPECT_EQ(specialized.vertex_layout_entries(), 2u);
  cache.process_queue();
  // The four entries lead to three pipelines, since a and b share one at key 1.
  EXPECT_EQ(cache.pipeline_count(), 3u);
}

TEST(SpecializedMeshPipelines, AMissingAttributeNamesThePipelineAndIsTriedAgain) {
  pipeline_cache::PipelineCache cache(render_test::gpu_context().resources.device, true);
  pipeline_specializer::SpecializedMeshPipelines<LitPipeline> specialized;
  LitPipeline lit;
  // Texture coordinates but no normals, so the request for the normal attribute is the one that
  // fails.
  MeshVertexBufferLayoutRef bare = layout_of(mesh_with(false, true));
  // The second round shows that a failure is not remembered: `built` rises to 2, where a cached
  // error would have left it at 1.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto r = specialized.specialize(cache, lit, 1, bare);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().display_format(),
              "Mesh is missing requested attribute: Vertex_Normal (MeshVertexAttributeId(1), pipeline type: "
              "Some(\"mesh_specializer_test::LitPipeline\"))");
    EXPECT_EQ(lit.built, attempt);
  }
  EXPECT_EQ(specialized.mesh_layout_entries(), 0u);
  cache.process_queue();
  // Specializing failed before a descriptor existed, so nothing was queued.
  EXPECT_EQ(cache.pipeline_count(), 0u);
}

}  // namespace
}  // namespace mesh_specializer_test
