#pragma once
// The mesh pipeline resource and its specialisation: a key and a mesh vertex layout give a full
// render pipeline description. Material pipelines run it first and add their own group 2.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_mesh/vertex.hpp"
#include "quorvel_pbr/lightmap/lightmap.hpp"
#include "quorvel_pbr/render/mesh_instance_data.hpp"
#include "quorvel_pbr/render/mesh_instances.hpp"
#include "quorvel_pbr/render/mesh_skin_morph.hpp"
#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_pbr/render/mesh_pipeline_key.hpp"
#include "quorvel_pbr/render/mesh_view_layouts.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::mesh {
struct RenderMesh;
}

namespace quorvel_pbr::render::mesh_pipeline {

using mesh_pipeline_key::MeshVariantKey;
using mesh_pipeline_key::MeshViewLayoutIndex;
using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;

// Bytes of one instance record and of the skin and morph binding windows.
inline constexpr std::uint64_t MESH_UNIFORM_SIZE = 160;
inline constexpr std::uint64_t JOINT_MATRICES_WINDOW = 16384;
inline constexpr std::uint64_t MORPH_WEIGHTS_WINDOW = 256;

enum class MeshLayoutKind : std::uint8_t {
  ModelOnly,
  Lightmapped,
  Skinned,
  SkinnedMotion,
  Morphed,
  MorphedMotion,
  MorphedSkinned,
  MorphedSkinnedMotion,
};
inline constexpr std::size_t MESH_LAYOUT_KINDS = 8;

// Group 1: binding 0 is the instance array; storage when `storage` (no dynamic offset),
// otherwise a uniform window moved by a dynamic offset.
std::string_view mesh_layout_label(MeshLayoutKind kind);
std::vector<gpu::BindGroupLayoutEntry> mesh_layout_entries(MeshLayoutKind kind, bool storage);

struct MeshGroupLayouts {
  std::array<BindGroupLayout, MESH_LAYOUT_KINDS> layouts;
  static MeshGroupLayouts build(const quorvel_render::renderer::RenderDevice& device, bool storage);
  const BindGroupLayout& get(MeshLayoutKind kind) const { return layouts[std::size_t(kind)]; }
};

// The layout a mesh takes: skinned when it has both joint attributes, morphed by the key.
MeshLayoutKind mesh_layout_kind_for(MeshVariantKey key, bool skinned);
bool is_skinned(const quorvel_mesh::vertex::MeshVertexBufferLayout& layout);
// Skinned by its layout unless the key says its entity draws without joint matrices.
bool is_skinned(MeshVariantKey key, const quorvel_mesh::vertex::MeshVertexBufferLayout& layout);

// The prepared mesh's key bits as `entity` draws them this frame, from the same facts its
// group-1 bind group is chosen by (`mesh_deformation`): `MORPH_TARGETS` only with weights,
// `UNSKINNED` for joint attributes without joint matrices. None when the entity is left out.
std::optional<MeshVariantKey> entity_mesh_key(const quorvel_render::mesh::RenderMesh& mesh,
                                              const mesh_skin_morph::SkinIndices& skins,
                                              const mesh_skin_morph::MorphIndices& morphs, quorvel_ecs::Entity entity);
// The same facts of a prepared mesh, for its draw.
std::optional<mesh_skin_morph::MeshDeformation> mesh_deformation(const quorvel_render::mesh::RenderMesh& mesh,
                                                                 const mesh_skin_morph::SkinIndices& skins,
                                                                 const mesh_skin_morph::MorphIndices& morphs,
                                                                 quorvel_ecs::Entity entity);

// The definitions that leave out the light and fog code a view cannot use, decided on the
// CPU: a rasterizer that runs both sides of a branch pays for it on every fragment otherwise.
// The forward and the deferred lighting pipelines take the same.
void push_view_lighting_defs(MeshVariantKey key,
                             std::vector<quorvel_render::render_resource::shader::ShaderDefVal>& defs);

// floor(min(limit, 1 MiB) / 160) on devices without storage buffers; none otherwise.
std::optional<std::uint32_t> per_object_batch_size(const gpu::Limits& limits);

// Sorted items merge into one draw only when these match (and both meshes are batchable). The
// draw binds the run's first item's lightmap, so the image is part of what must match.
struct MeshBatchCompare {
  std::uint32_t material_bind_group = 0;
  quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh> mesh;
  std::optional<quorvel_pbr::lightmap::ImageId> lightmap_image;
  bool operator==(const MeshBatchCompare&) const = default;
};

// What the batching hooks read: the instance table and, for the CPU records, the lightmaps.
struct MeshBatchParam {
  MeshBatchParam(const mesh_instances::RenderMeshInstances& instances,
                 const quorvel_pbr::lightmap::RenderLightmaps* lightmaps = nullptr)
      : instances(&instances), lightmaps(lightmaps) {}
  const mesh_instances::RenderMeshInstances* instances;
  const quorvel_pbr::lightmap::RenderLightmaps* lightmaps;
};

// Also the batching provider of every mesh phase.
struct MeshPipeline {
  using Param = MeshBatchParam;
  using ParamFetch = std::tuple<quorvel_ecs::Res<mesh_instances::RenderMeshInstances>,
                                std::optional<quorvel_ecs::Res<quorvel_pbr::lightmap::RenderLightmaps>>>;
  static MeshBatchParam param_of(const ParamFetch& fetched) {
    const auto& lightmaps = std::get<1>(fetched);
    return MeshBatchParam(*std::get<0>(fetched), lightmaps ? &**lightmaps : nullptr);
  }
  using BatchData = mesh_instance_data::MeshUniform;
  using BatchInput = mesh_instance_data::MeshInputUniform;
  using CompareData = MeshBatchCompare;
  using MainEntity = quorvel_render::sync_world::MainEntity;

  // Each hook answers in its own building mode only; in the other it logs and answers nothing.
  // GPU mode: the instance's input index.
  static std::optional<std::uint32_t> get_binned_index(const Param& instances, MainEntity entity);
  static std::optional<std::pair<std::uint32_t, std::optional<MeshBatchCompare>>> get_index_and_compare_data(
      const Param& instances, MainEntity entity);
  // Culled views draw through indirect records, which need the mesh's index range; the
  // instance map does not hold it, so such a view draws nothing (batching warns).
  static std::optional<std::uint32_t> get_batch_indirect_parameters_index(
      const Param& instances, quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer& indirect,
      MainEntity entity, std::uint32_t output_index);
  // CPU mode: the full record.
  static std::optional<mesh_instance_data::MeshUniform> get_binned_batch_data(const Param& instances, MainEntity entity);
  static std::optional<std::pair<mesh_instance_data::MeshUniform, std::optional<MeshBatchCompare>>> get_batch_data(
      const Param& instances, MainEntity entity);

  mesh_view_layouts::MeshPipelineViewLayouts view_layouts;
  MeshGroupLayouts mesh_layouts;
  std::optional<std::uint32_t> instances_per_batch;
  bool texture_arrays_supported = false;
  bool clustered_storage = true;
  // 1x1 white image for bindings whose texture is missing.
  std::optional<quorvel_render::render_resource::Texture> dummy_white_image;
  std::optional<quorvel_render::render_resource::TextureView> dummy_white_view;

  static MeshPipeline build(const quorvel_render::renderer::RenderDevice& device,
                            const quorvel_render::renderer::RenderQueue* queue,
                            mesh_view_layouts::MeshPipelineViewLayouts view_layouts);

  const BindGroupLayout& view_layout(MeshViewLayoutIndex index) const { return view_layouts.get(index); }
  quorvel_utils::Result<RenderPipelineDescriptor, quorvel_mesh::vertex::MissingVertexAttributeError> specialize(
      MeshVariantKey key, const quorvel_mesh::vertex::MeshVertexBufferLayout& layout) const;
};

}  // namespace quorvel_pbr::render::mesh_pipeline

QUORVEL_TYPE(quorvel_pbr::render::mesh_pipeline::MeshPipeline);
