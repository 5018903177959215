#pragma once
// The render mesh, the render-world record of one mesh (its data lives in the allocator's
// slabs), and the plugins that wire meshes into the application.
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_mesh/morph.hpp"
#include "quorvel_render/mesh/allocator.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/texture/gpu_image.hpp"

namespace quorvel_render::mesh {

using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::mesh::MeshVertexBufferLayoutRef;
using quorvel_mesh::mesh::MeshVertexBufferLayouts;

struct RenderMeshIndexing {
  bool indexed = false;
  std::uint32_t count = 0;
  gpu::IndexFormat index_format = gpu::IndexFormat::Uint16;
  static RenderMeshIndexing Indexed(std::uint32_t count, gpu::IndexFormat format) { return {true, count, format}; }
  static RenderMeshIndexing Unindexed() { return {}; }
  bool operator==(const RenderMeshIndexing&) const = default;
};

// Pipeline-relevant bits from the high end down, so keys that embed them keep the low bits.
struct MeshKeyBits {
  static constexpr std::uint64_t MORPH_TARGETS = 1ull << 63;
  static constexpr unsigned kTopologyShift = 60;
  std::uint64_t bits = 0;
  static MeshKeyBits from_primitive_topology(gpu::PrimitiveTopology topology);
  gpu::PrimitiveTopology primitive_topology() const;
  bool operator==(const MeshKeyBits&) const = default;
};

struct RenderMesh {
  using Source = Mesh;

  std::uint32_t vertex_count = 0;
  RenderMeshIndexing indexing;
  MeshVertexBufferLayoutRef layout;
  MeshKeyBits pipeline_key;
  // The view of the prepared morph-target image, when the mesh has one.
  std::optional<render_resource::TextureView> morph_targets;

  static render_asset::RenderAssetUsages asset_usage(const Mesh& mesh) { return mesh.asset_usage; }
  // Vertex size × vertex count + index bytes.
  static std::optional<std::size_t> byte_length(const Mesh& mesh);
  using PrepareParams = std::tuple<quorvel_ecs::Res<render_asset::RenderAssets<texture::gpu_image::GpuImage>>,
                                   quorvel_ecs::ResMut<MeshVertexBufferLayouts>>;
  // Retries, untouched, until the morph-target image is prepared; refuses a mesh with an index
  // past its vertices or a vertex layout vertex buffers cannot have.
  static quorvel_utils::Result<RenderMesh, render_asset::PrepareError<Mesh>> prepare(Mesh&& mesh,
                                                                                     PrepareParams& params);
};

// Why a mesh's indices cannot be drawn from `vertex_count` vertices (the first index naming none
// of them, a strip's restart value aside), or nothing.
std::optional<std::string> index_past_vertices(const Mesh& mesh, std::size_t vertex_count);
// Why no vertex buffer can have the mesh's interleaved layout (its stride is not a multiple of
// 4, or an attribute is not aligned to its size up to 4 bytes), or nothing.
std::optional<std::string> vertex_layout_fault(const Mesh& mesh, const quorvel_mesh::mesh::MeshVertexBufferLayout& layout);

// Places, grows, uploads and frees this frame's extracted meshes.
void allocate_and_free_meshes(quorvel_ecs::World& render_world);

class MeshAllocatorPlugin final : public quorvel_app::PluginBase<MeshAllocatorPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

// Needs the asset server (the asset plugin) in the main world.
class MeshPlugin final : public quorvel_app::PluginBase<MeshPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

// Nodes whose weights changed since the last run (the primitives themselves are not nodes).
using MorphNodes = quorvel_ecs::Query<
    std::tuple<const quorvel_hierarchy::components::Children&, const quorvel_mesh::morph::MorphWeights&>,
    std::tuple<quorvel_ecs::query::filter::Without<Mesh3d>,
               quorvel_ecs::query::filter::Changed<quorvel_mesh::morph::MorphWeights>>>;
using MorphPrimitives =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::change_detection::Mut<quorvel_mesh::morph::MeshMorphWeights>>,
                       quorvel_ecs::query::filter::With<Mesh3d>>;
// Copies each changed node's weights into the primitive weights of its direct Mesh3d children.
void inherit_weights(MorphNodes nodes, MorphPrimitives primitives);

class MorphPlugin final : public quorvel_app::PluginBase<MorphPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_render::mesh

QUORVEL_TYPE(quorvel_render::mesh::RenderMesh);
QUORVEL_TYPE(quorvel_render::mesh::MeshAllocatorPlugin);
QUORVEL_TYPE(quorvel_render::mesh::MeshPlugin);
QUORVEL_TYPE(quorvel_render::mesh::MorphPlugin);
QUORVEL_SYSTEM(quorvel_render::mesh::inherit_weights);
QUORVEL_SYSTEM(quorvel_render::mesh::allocate_and_free_meshes);
