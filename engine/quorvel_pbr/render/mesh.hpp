#pragma once
// The plugin that makes meshes drawable by the physically based renderer: the mesh shader
// modules, skin and morph buffers with their extraction and upload, the culling records of GPU
// preprocessing, and at finish the 64 view layouts and the mesh pipeline resource.
#include <optional>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_mesh/morph.hpp"
#include "quorvel_mesh/skinning.hpp"
#include "quorvel_pbr/render/gpu_buffer_vec.hpp"
#include "quorvel_pbr/render/mesh_instance_data.hpp"
#include "quorvel_pbr/render/mesh_skin_morph.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/batching/no_automatic_batching.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/global_transform.hpp"

namespace quorvel_pbr::render::mesh {

using quorvel_ecs::entity::Entity;
using quorvel_render::extract_param::Extract;

class MeshRenderPlugin final : public quorvel_app::PluginBase<MeshRenderPlugin> {
 public:
  bool build_instances_on_gpu = true;
  MeshRenderPlugin() = default;
  explicit MeshRenderPlugin(bool gpu) : build_instances_on_gpu(gpu) {}
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

// The compute pass that builds instance records on the GPU, before any camera draws.
class GpuMeshPreprocessPlugin final : public quorvel_app::PluginBase<GpuMeshPreprocessPlugin> {
 public:
  bool build_instances_on_gpu = true;
  GpuMeshPreprocessPlugin() = default;
  explicit GpuMeshPreprocessPlugin(bool gpu) : build_instances_on_gpu(gpu) {}
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

// The set of the mesh extraction systems of `ExtractSchedule`.
struct ExtractMeshesSet final : quorvel_ecs::schedule::set::SystemSetBase<ExtractMeshesSet> {};

using MeshBatchedInstanceBuffers =
    quorvel_render::batching::gpu_preprocessing::BatchedInstanceBuffers<mesh_instance_data::MeshUniform,
                                                                        mesh_instance_data::MeshInputUniform>;
// Empties the GPU-built instance buffers before the frame's extraction refills them; views'
// work lists, capacities and GPU buffers stay. Nothing without the resource (CPU building).
void clear_batched_gpu_instance_buffers(std::optional<quorvel_ecs::ResMut<MeshBatchedInstanceBuffers>> buffers);

// The model-space boxes of this frame's input records, at the inputs' indices.
struct MeshCullingDataBuffer {
  gpu_buffer_vec::GpuBufferVec<mesh_instance_data::MeshCullingData> buffer{gpu::BufferUsages::STORAGE,
                                                                            "mesh culling data buffer"};
};

// Inserts the eight mesh shader modules under their fixed ids (mesh_bindings comes at finish,
// with the device's definitions).
void register_mesh_shaders(quorvel_app::App& app);
// "mesh_bindings.wgsl" with PER_OBJECT_BUFFER_BATCH_SIZE when the device has no storage buffers.
void register_mesh_bindings(quorvel_app::App& app, std::optional<std::uint32_t> per_object_batch_size);

using ExtractSkinned = Extract<quorvel_ecs::Query<
    std::tuple<Entity, const quorvel_render::view::visibility::ViewVisibility&, const quorvel_mesh::skinning::SkinnedMesh&>>>;
// Optional: apps without mesh assets have no skins to resolve.
using ExtractBindposes = Extract<
    std::optional<quorvel_ecs::Res<quorvel_asset::Assets<quorvel_mesh::skinning::SkinnedMeshInverseBindposes>>>>;
using ExtractJointTransforms = Extract<quorvel_ecs::Query<const quorvel_transform::components::global_transform::GlobalTransform&>>;
using ExtractMorphed = Extract<quorvel_ecs::Query<
    std::tuple<Entity, const quorvel_render::view::visibility::ViewVisibility&, const quorvel_mesh::morph::MeshMorphWeights&>>>;

// Skinned and morphed meshes are deformed per entity, so batching never merges them.
using UnmarkedSkins =
    quorvel_ecs::Query<Entity, std::tuple<quorvel_ecs::With<quorvel_mesh::skinning::SkinnedMesh>,
                                          quorvel_ecs::Without<quorvel_render::batching::NoAutomaticBatching>>>;
using UnmarkedMorphs =
    quorvel_ecs::Query<Entity, std::tuple<quorvel_ecs::With<quorvel_mesh::morph::MeshMorphWeights>,
                                          quorvel_ecs::Without<quorvel_render::batching::NoAutomaticBatching>>>;
void no_automatic_skin_batching(quorvel_ecs::Commands commands, UnmarkedSkins skins);
void no_automatic_morph_batching(quorvel_ecs::Commands commands, UnmarkedMorphs morphs);

void extract_skins(quorvel_ecs::ResMut<mesh_skin_morph::SkinIndices> indices,
                   quorvel_ecs::ResMut<mesh_skin_morph::SkinUniforms> uniforms, ExtractSkinned skinned,
                   ExtractBindposes bindposes, ExtractJointTransforms transforms);
void extract_morphs(quorvel_ecs::ResMut<mesh_skin_morph::MorphIndices> indices,
                    quorvel_ecs::ResMut<mesh_skin_morph::MorphUniforms> uniforms, ExtractMorphed morphed);
void prepare_skins(quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                   quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
                   quorvel_ecs::ResMut<mesh_skin_morph::SkinUniforms> uniforms);
void prepare_morphs(quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
                    quorvel_ecs::ResMut<mesh_skin_morph::MorphUniforms> uniforms);
void write_mesh_culling_data_buffer(quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                                    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
                                    quorvel_ecs::ResMut<MeshCullingDataBuffer> buffer);

}  // namespace quorvel_pbr::render::mesh

QUORVEL_TYPE(quorvel_pbr::render::mesh::MeshRenderPlugin);
// Named after the preprocessing module (gpu_preprocess.hpp), whose pass it installs.
QUORVEL_TYPE_AS(quorvel_pbr::render::mesh::GpuMeshPreprocessPlugin,
                "quorvel_pbr::render::gpu_preprocess::GpuMeshPreprocessPlugin");
QUORVEL_TYPE(quorvel_pbr::render::mesh::MeshCullingDataBuffer);
QUORVEL_SYSTEM(quorvel_pbr::render::mesh::no_automatic_skin_batching);
QUORVEL_SYSTEM(quorvel_pbr::render::mesh::no_automatic_morph_batching);
QUORVEL_TYPE(quorvel_pbr::render::mesh::ExtractMeshesSet);
QUORVEL_SYSTEM(quorvel_pbr::render::mesh::clear_batched_gpu_instance_buffers);
QUORVEL_SYSTEM(quorvel_pbr::render::mesh::extract_skins);
QUORVEL_SYSTEM(quorvel_pbr::render::mesh::extract_morphs);
QUORVEL_SYSTEM(quorvel_pbr::render::mesh::prepare_skins);
QUORVEL_SYSTEM(quorvel_pbr::render::mesh::prepare_morphs);
QUORVEL_SYSTEM(quorvel_pbr::render::mesh::write_mesh_culling_data_buffer);
