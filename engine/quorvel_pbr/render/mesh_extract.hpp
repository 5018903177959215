#pragma once
// Mesh extraction in both instance-building modes, the collection of the GPU mode's pending
// records into the instance map and the input buffer, the mesh pipeline's batching hooks, and
// the per-frame upload and clean-up of the batching buffers.
//
// For queueing (materials, prepass, shadows): `RenderMeshInstances::queue_data(main entity)`
// gives the instance's common part (mesh id, options, material bind group slot) and its world
// translation; an entity without a record is not drawn this frame.
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_math/affine.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/lightmap/lightmap.hpp"
#include "quorvel_pbr/prepass/previous.hpp"
#include "quorvel_pbr/render/mesh.hpp"
#include "quorvel_pbr/render/mesh_instance_data.hpp"
#include "quorvel_pbr/render/mesh_instances.hpp"
#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/batching/no_automatic_batching.hpp"
#include "quorvel_render/batching/no_gpu_preprocessing.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/mesh/allocator.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_render/view/visibility/range.hpp"
#include "quorvel_render/view/view_target.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::render::mesh {

using mesh_instance_data::MeshCullingData;
using mesh_instance_data::MeshInputUniform;
using mesh_instance_data::MeshUniform;
using mesh_instances::RenderMeshInstanceCommon;
using mesh_instances::RenderMeshInstances;

// A visible mesh as extraction leaves it for collection (GPU mode).
struct PendingMeshInstance {
  RenderMeshInstanceCommon common;
  quorvel_math::Affine3A world_from_local;
  std::array<std::uint32_t, 2> lightmap_uv_rect{0, 0};
  std::optional<std::uint32_t> previous_input_index;
  std::uint32_t flags = 0;
};

struct MeshInstanceThreadQueue {
  enum class State : std::uint8_t { Unset, WithoutCulling, WithCulling };
  State state = State::Unset;
  std::vector<std::pair<Entity, PendingMeshInstance>> without_culling;
  std::vector<std::tuple<Entity, PendingMeshInstance, MeshCullingData>> with_culling;

  // Empties the list of this frame's kind, keeping its storage; the other kind's is freed.
  void reset(bool culling);
};

// One queue per extracting thread; each keeps its storage for the rest of the run.
struct RenderMeshInstanceGpuQueues {
  std::vector<MeshInstanceThreadQueue> queues;
};

// The GPU road also reads each mesh's lightmap and bounds; the CPU road needs neither.
using MeshExtractData =
    std::tuple<Entity, const quorvel_render::view::visibility::ViewVisibility&,
               const quorvel_transform::components::global_transform::GlobalTransform&,
               quorvel_ecs::Option<const quorvel_pbr::prepass::PreviousGlobalTransform&>,
               quorvel_ecs::Option<const quorvel_pbr::lightmap::Lightmap&>,
               quorvel_ecs::Option<const quorvel_render::primitives::Aabb&>, const quorvel_render::mesh::Mesh3d&,
               quorvel_ecs::query::fetch::Has<quorvel_pbr::light::NotShadowReceiver>,
               quorvel_ecs::query::fetch::Has<quorvel_pbr::light::TransmittedShadowReceiver>,
               quorvel_ecs::query::fetch::Has<quorvel_pbr::light::NotShadowCaster>,
               quorvel_ecs::query::fetch::Has<quorvel_render::batching::NoAutomaticBatching>,
               quorvel_ecs::query::fetch::Has<quorvel_render::view::visibility::range::VisibilityRange>>;
using MeshExtractDataCpu =
    std::tuple<Entity, const quorvel_render::view::visibility::ViewVisibility&,
               const quorvel_transform::components::global_transform::GlobalTransform&,
               quorvel_ecs::Option<const quorvel_pbr::prepass::PreviousGlobalTransform&>,
               const quorvel_render::mesh::Mesh3d&,
               quorvel_ecs::query::fetch::Has<quorvel_pbr::light::NotShadowReceiver>,
               quorvel_ecs::query::fetch::Has<quorvel_pbr::light::TransmittedShadowReceiver>,
               quorvel_ecs::query::fetch::Has<quorvel_pbr::light::NotShadowCaster>,
               quorvel_ecs::query::fetch::Has<quorvel_render::batching::NoAutomaticBatching>,
               quorvel_ecs::query::fetch::Has<quorvel_render::view::visibility::range::VisibilityRange>>;
using ExtractMeshes = Extract<quorvel_ecs::Query<MeshExtractData>>;
using ExtractMeshesCpu = Extract<quorvel_ecs::Query<MeshExtractDataCpu>>;
using ExtractCullingCameras = Extract<quorvel_ecs::Query<
    Entity, std::tuple<quorvel_ecs::With<quorvel_render::camera::camera::Camera>,
                       quorvel_ecs::With<quorvel_render::view::extracted_view::GpuCulling>>>>;

void extract_meshes_for_cpu_building(quorvel_ecs::ResMut<RenderMeshInstances> instances,
                                     quorvel_ecs::Res<quorvel_render::view::visibility::range::RenderVisibilityRanges> ranges,
                                     ExtractMeshesCpu meshes);
void extract_meshes_for_gpu_building(quorvel_ecs::ResMut<RenderMeshInstances> instances,
                                     quorvel_ecs::Res<quorvel_render::view::visibility::range::RenderVisibilityRanges> ranges,
                                     quorvel_ecs::ResMut<RenderMeshInstanceGpuQueues> queues, ExtractMeshes meshes,
                                     ExtractCullingCameras cameras);

// Turns this frame's queues into the instance map, the current inputs and the culling records.
void collect_meshes_for_gpu_building(quorvel_ecs::ResMut<RenderMeshInstances> instances,
                                     quorvel_ecs::ResMut<MeshBatchedInstanceBuffers> buffers,
                                     quorvel_ecs::ResMut<MeshCullingDataBuffer> culling,
                                     quorvel_ecs::ResMut<RenderMeshInstanceGpuQueues> queues,
                                     quorvel_ecs::Res<quorvel_render::mesh::allocator::MeshAllocator> allocator,
                                     quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>> meshes);
// CPU mode: the first vertex of each instance's mesh in its slab, once meshes are placed.
void resolve_cpu_first_vertex_indices(quorvel_ecs::ResMut<RenderMeshInstances> instances,
                                      quorvel_ecs::Res<quorvel_render::mesh::allocator::MeshAllocator> allocator);

using MeshCpuInstanceBuffer = quorvel_render::batching::no_gpu_preprocessing::BatchedInstanceBuffer<MeshUniform>;

void write_batched_instance_buffers(quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                                    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
                                    quorvel_ecs::ResMut<MeshBatchedInstanceBuffers> buffers);
using LiveViews = quorvel_ecs::Query<Entity, quorvel_ecs::With<quorvel_render::view::view_target::ViewTarget>>;
void delete_old_work_item_buffers(quorvel_ecs::ResMut<MeshBatchedInstanceBuffers> buffers, LiveViews views);
void write_batched_instance_buffer(quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                                   quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
                                   quorvel_ecs::ResMut<MeshCpuInstanceBuffer> buffer);
// Empties the CPU records after the frame is drawn; the GPU buffer stays for reuse.
void clear_batched_cpu_instance_buffers(std::optional<quorvel_ecs::ResMut<MeshCpuInstanceBuffer>> buffer);

}  // namespace quorvel_pbr::render::mesh

QUORVEL_TYPE(quorvel_pbr::render::mesh::RenderMeshInstanceGpuQueues);
QUORVEL_SYSTEM(quorvel_pbr::render::mesh::extract_meshes_for_cpu_building);
QUORVEL_SYSTEM(quorvel_pbr::render::mesh::extract_meshes_for_gpu_building);
QUORVEL_SYSTEM(quorvel_pbr::render::mesh::collect_meshes_for_gpu_building);
QUORVEL_SYSTEM(quorvel_pbr::render::mesh::resolve_cpu_first_vertex_indices);
QUORVEL_SYSTEM_AS(quorvel_pbr::render::mesh::write_batched_instance_buffers,
                  "quorvel_render::batching::gpu_preprocessing::write_batched_instance_buffers<"
                  "quorvel_pbr::render::mesh_pipeline::MeshPipeline>");
QUORVEL_SYSTEM_AS(quorvel_pbr::render::mesh::delete_old_work_item_buffers,
                  "quorvel_render::batching::gpu_preprocessing::delete_old_work_item_buffers<"
                  "quorvel_pbr::render::mesh_pipeline::MeshPipeline>");
QUORVEL_SYSTEM_AS(quorvel_pbr::render::mesh::write_batched_instance_buffer,
                  "quorvel_render::batching::no_gpu_preprocessing::write_batched_instance_buffer<"
                  "quorvel_pbr::render::mesh_pipeline::MeshPipeline>");
QUORVEL_SYSTEM_AS(quorvel_pbr::render::mesh::clear_batched_cpu_instance_buffers,
                  "quorvel_render::batching::no_gpu_preprocessing::clear_batched_cpu_instance_buffers<"
                  "quorvel_pbr::render::mesh_pipeline::MeshPipeline>");
