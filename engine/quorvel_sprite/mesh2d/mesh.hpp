#pragma once
// The 2D mesh road: per-mesh records extracted every frame, the pipeline every 2D mesh draw
// starts from and its 32-bit key, the per-instance GPU records and their upload, the view and
// mesh bind groups, and the draw commands a 2D mesh draw function is made of.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/core_2d/camera_2d.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_math/affine.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_render/batching/gpu_buffer.hpp"
#include "quorvel_render/batching/no_automatic_batching.hpp"
#include "quorvel_render/batching/no_gpu_preprocessing.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/mesh/allocator.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/texture/fallback_image.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_sprite::mesh2d::mesh {

using quorvel_asset::id::AssetId;
using quorvel_ecs::Entity;
using quorvel_mesh::mesh::Mesh;
using quorvel_render::render_resource::BindGroup;
using quorvel_render::render_resource::BindGroupId;
using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::render_resource::Buffer;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::sync_world::MainEntity;

extern const std::string_view MESH2D_VERTEX_OUTPUT_WGSL;
extern const std::string_view MESH2D_VIEW_TYPES_WGSL;
extern const std::string_view MESH2D_VIEW_BINDINGS_WGSL;
extern const std::string_view MESH2D_TYPES_WGSL;
extern const std::string_view MESH2D_FUNCTIONS_WGSL;
extern const std::string_view MESH2D_WGSL;
extern const std::string_view MESH2D_BINDINGS_WGSL;

// Low halves of the modules' fixed ids (the high half is zero).
inline constexpr std::uint64_t MESH2D_VERTEX_OUTPUT_SHADER_LOW = 0x4c4b3c5b7a1e3f02ull;
inline constexpr std::uint64_t MESH2D_VIEW_TYPES_SHADER_LOW = 0x1d5e0c9f6a2b7e13ull;
inline constexpr std::uint64_t MESH2D_VIEW_BINDINGS_SHADER_LOW = 0x6f3a8d2e4b1c9a24ull;
inline constexpr std::uint64_t MESH2D_TYPES_SHADER_LOW = 0x7e29b4c1d3f05a35ull;
inline constexpr std::uint64_t MESH2D_FUNCTIONS_SHADER_LOW = 0x3b6c9e0f2a4d8146ull;
inline constexpr std::uint64_t MESH2D_SHADER_LOW = 2971387252468633715ull;
inline constexpr std::uint64_t MESH2D_BINDINGS_SHADER_LOW = 0x58d1f3a7c9e2b657ull;

using quorvel_render::batching::NoAutomaticBatching;

struct Mesh2dTransforms {
  quorvel_math::Affine3A world_from_local = quorvel_math::Affine3A::IDENTITY;
  std::uint32_t flags = 0;
};

struct RenderMesh2dInstance {
  Mesh2dTransforms transforms;
  AssetId<Mesh> mesh_asset_id;
  std::optional<BindGroupId> material_bind_group_id;
  bool automatic_batching = true;
};

struct MainEntityHash {
  std::size_t operator()(const MainEntity& e) const { return quorvel_ecs::entity::EntityHash{}(e.entity); }
};

// The visible 2D meshes of this frame, by main-world entity; emptied and refilled every frame.
struct RenderMesh2dInstances {
  std::unordered_map<MainEntity, RenderMesh2dInstance, MainEntityHash> instances;
  const RenderMesh2dInstance* get(MainEntity e) const {
    if (instances.empty()) return nullptr;
    auto it = instances.find(e);
    return it == instances.end() ? nullptr : &it->second;
  }
  RenderMesh2dInstance* get_mut(MainEntity e) {
    if (instances.empty()) return nullptr;
    auto it = instances.find(e);
    return it == instances.end() ? nullptr : &it->second;
  }
};

namespace record {
using quorvel_render::render_resource::gpu_record::Field;
using quorvel_render::render_resource::gpu_record::Record;
using quorvel_render::render_resource::gpu_record::Type;
// `local_from_world_transpose_a` is a mat2x4<f32>: two vec4 columns, laid out as an array of two.
inline constexpr Field MESH2D_FIELDS[] = {
    {"world_from_local", Type::Mat3x4},
    {"local_from_world_transpose_a", Type::Vec4, 2},
    {"local_from_world_transpose_b", Type::F32},
    {"flags", Type::U32},
};
inline constexpr Record MESH2D{"Mesh2d", MESH2D_FIELDS};
}  // namespace record

// The per-instance GPU record of a 2D mesh.
struct Mesh2dUniform {
  static constexpr std::size_t SIZE = 96;
  std::array<std::array<float, 4>, 3> world_from_local{};  // rows of the transposed affine
  std::array<std::array<float, 4>, 2> local_from_world_transpose_a{};
  float local_from_world_transpose_b = 0;
  std::uint32_t flags = 0;

  // The inverse transpose of the linear part is packed with one reciprocal of the determinant,
  // so a singular transform gives non-finite values, which are kept.
  static Mesh2dUniform from_transforms(const Mesh2dTransforms& t);
  void encode(std::byte* out) const;
};
static_assert(quorvel_render::render_resource::gpu_record::size_of(
                  record::MESH2D, quorvel_render::render_resource::gpu_record::Space::Storage) == Mesh2dUniform::SIZE);

using Mesh2dInstanceBuffer = quorvel_render::batching::no_gpu_preprocessing::BatchedInstanceBuffer<Mesh2dUniform>;

// The GPU side of the frame's instance records; survives from frame to frame and only grows.
struct Mesh2dInstanceGpuBuffer {
  std::optional<Buffer> buffer;
  std::size_t capacity_bytes = 0;
  // Uniform form: the records per batch and the byte size one batch is bound with.
  std::optional<std::uint32_t> batch_size;
  // Storage form: the windows one binding each holds (the instance buffer's own).
  quorvel_render::batching::InstanceWindows windows;
};

// Bits 0 HDR, 1 tonemap in shader, 2 deband dither, 3 blend alpha, 4 may discard, 23-25 the
// tonemapping method, 26-28 the primitive topology, 29-31 log2 of the sample count.
struct Mesh2dPipelineKey {
  std::uint32_t bits = 0;
  static constexpr std::uint32_t NONE = 0;
  static constexpr std::uint32_t HDR = 1u << 0;
  static constexpr std::uint32_t TONEMAP_IN_SHADER = 1u << 1;
  static constexpr std::uint32_t DEBAND_DITHER = 1u << 2;
  static constexpr std::uint32_t BLEND_ALPHA = 1u << 3;
  static constexpr std::uint32_t MAY_DISCARD = 1u << 4;
  static constexpr std::uint32_t TONEMAP_METHOD_SHIFT = 23;
  static constexpr std::uint32_t PRIMITIVE_TOPOLOGY_SHIFT = 26;
  static constexpr std::uint32_t MSAA_SHIFT = 29;

  static Mesh2dPipelineKey from_msaa_samples(std::uint32_t samples);
  static Mesh2dPipelineKey from_hdr(bool hdr) { return {hdr ? HDR : 0u}; }
  static Mesh2dPipelineKey from_primitive_topology(gpu::PrimitiveTopology topology);
  std::uint32_t msaa_samples() const { return 1u << ((bits >> MSAA_SHIFT) & 7u); }
  // Field values 5 to 7 stand for a triangle list.
  gpu::PrimitiveTopology primitive_topology() const;
  std::uint32_t tonemap_method() const { return (bits >> TONEMAP_METHOD_SHIFT) & 7u; }
  Mesh2dPipelineKey operator|(Mesh2dPipelineKey o) const { return {bits | o.bits}; }
  bool operator==(const Mesh2dPipelineKey&) const = default;
  std::size_t hash() const { return bits; }
};

// The key bits a view contributes: its sample count and HDR flag, and for a view that is not
// HDR its tonemapping method and deband dithering.
Mesh2dPipelineKey mesh2d_view_key(bool hdr, std::uint32_t samples,
                                  const quorvel_core_pipeline::tonemapping::Tonemapping* tonemapping,
                                  const quorvel_core_pipeline::tonemapping::DebandDither* dither);

// The topology of a prepared mesh as the key stores it.
Mesh2dPipelineKey mesh2d_topology_key(const quorvel_render::mesh::RenderMesh& mesh);

struct Mesh2dBatchCompare {
  std::optional<BindGroupId> material_bind_group_id;
  AssetId<Mesh> mesh_asset_id;
  bool operator==(const Mesh2dBatchCompare&) const = default;
};

// What every 2D mesh pipeline shares; the batch-data provider of 2D mesh batching.
struct Mesh2dPipeline {
  using Key = Mesh2dPipelineKey;
  using Param = RenderMesh2dInstances;
  using BatchData = Mesh2dUniform;
  using CompareData = Mesh2dBatchCompare;

  BindGroupLayout view_layout;
  BindGroupLayout mesh_layout;
  quorvel_render::texture::gpu_image::GpuImage dummy_white_gpu_image;
  std::optional<std::uint32_t> per_object_buffer_batch_size;

  static Mesh2dPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_utils::Result<RenderPipelineDescriptor, quorvel_mesh::vertex::MissingVertexAttributeError> specialize(
      const Mesh2dPipelineKey& key, const quorvel_mesh::vertex::MeshVertexBufferLayoutRef& layout) const;

  static std::optional<std::pair<Mesh2dUniform, std::optional<Mesh2dBatchCompare>>> get_batch_data(
      const RenderMesh2dInstances& instances, MainEntity entity);
  static std::optional<Mesh2dUniform> get_binned_batch_data(const RenderMesh2dInstances& instances,
                                                            MainEntity entity);
};

// floor(min(limit, 1 MiB) / 96): the records of one uniform batch.
std::uint32_t mesh2d_uniform_batch_size(const gpu::Limits& limits);

// `value` binds the first window of the instance records, `later` each further one.
struct Mesh2dBindGroup {
  BindGroup value;
  std::vector<BindGroup> later;
  quorvel_render::batching::InstanceWindows windows;
};
struct Mesh2dViewBindGroup {
  BindGroup value;
};

using SpecializedMesh2dPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedMeshPipelines<Mesh2dPipeline>;

using quorvel_ecs::Commands;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_render::extract_param::Extract;
using quorvel_transform::components::global_transform::GlobalTransform;

using Mesh2dExtractQuery =
    Query<std::tuple<Entity, const quorvel_render::view::visibility::ViewVisibility&, const GlobalTransform&,
                     const quorvel_render::mesh::Mesh2d&, quorvel_ecs::query::fetch::Has<NoAutomaticBatching>>>;
void extract_mesh2d(ResMut<RenderMesh2dInstances> instances, Extract<Mesh2dExtractQuery> meshes);

// Uploads this frame's records (storage: when there are any; uniform: always).
void write_batched_instance_buffer(Res<quorvel_render::renderer::RenderDevice> device,
                                   Res<quorvel_render::renderer::RenderQueue> queue,
                                   ResMut<Mesh2dInstanceBuffer> buffer, ResMut<Mesh2dInstanceGpuBuffer> gpu_buffer);
// Empties the CPU side after the frame is drawn; the GPU buffer stays for reuse.
void clear_batched_cpu_instance_buffers(std::optional<ResMut<Mesh2dInstanceBuffer>> buffer);

void prepare_mesh2d_bind_group(Commands commands, Res<Mesh2dPipeline> pipeline,
                               Res<quorvel_render::renderer::RenderDevice> device,
                               Res<Mesh2dInstanceGpuBuffer> gpu_buffer);

using Mesh2dViews = Query<std::tuple<Entity, const quorvel_core_pipeline::tonemapping::Tonemapping&>,
                          std::tuple<quorvel_ecs::With<quorvel_render::view::extracted_view::ExtractedView>,
                                     quorvel_ecs::With<quorvel_core_pipeline::core_2d::Camera2d>>>;
void prepare_mesh2d_view_bind_groups(
    Commands commands, Res<quorvel_render::renderer::RenderDevice> device, Res<Mesh2dPipeline> pipeline,
    Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms, Mesh2dViews views,
    Res<quorvel_render::globals::GlobalsBuffer> globals,
    Res<quorvel_core_pipeline::tonemapping::TonemappingLuts> luts,
    Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>> images,
    Res<quorvel_render::texture::fallback_image::FallbackImage> fallback);

// The commands of 2D mesh draw functions. Each returns whether the draw goes on: a command
// that finds something not ready stops the item silently.
using quorvel_render::render_phase::TrackedRenderPass;
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;

struct SetItemPipeline {
  static bool render(const quorvel_ecs::World& world, TrackedRenderPass& pass, CachedRenderPipelineId pipeline);
};
template <std::uint32_t I>
struct SetMesh2dViewBindGroup {
  static bool render(TrackedRenderPass& pass, std::uint32_t view_offset, const Mesh2dViewBindGroup& group) {
    const std::uint32_t offsets[] = {view_offset};
    pass.set_bind_group(I, group.value, offsets);
    return true;
  }
};
// Binds the group over the window that holds the draw's instances.
void set_mesh2d_bind_group(const quorvel_ecs::World& world, TrackedRenderPass& pass, std::uint32_t index,
                           quorvel_render::render_phase::InstanceRange instances,
                           quorvel_render::render_phase::DrawExtraIndex extra_index);
template <std::uint32_t I>
struct SetMesh2dBindGroup {
  static bool render(const quorvel_ecs::World& world, TrackedRenderPass& pass,
                     quorvel_render::render_phase::InstanceRange instances,
                     quorvel_render::render_phase::DrawExtraIndex extra_index) {
    set_mesh2d_bind_group(world, pass, I, instances, extra_index);
    return true;
  }
};
// Draws the instances relative to their window, as the bound group sees them.
struct DrawMesh2d {
  static bool render(const quorvel_ecs::World& world, TrackedRenderPass& pass, MainEntity entity,
                     quorvel_render::render_phase::InstanceRange instances);
};

// The view's uniform offset and 2D view bind group, or the error a draw returns without them.
struct Mesh2dView {
  std::uint32_t offset = 0;
  const Mesh2dViewBindGroup* group = nullptr;
  std::optional<quorvel_render::render_graph::error::DrawError> error;
};
Mesh2dView mesh2d_view_of(const quorvel_ecs::World& world, Entity view);

class Mesh2dRenderPlugin final : public quorvel_app::PluginBase<Mesh2dRenderPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_sprite::mesh2d::mesh

QUORVEL_TYPE(quorvel_sprite::mesh2d::mesh::RenderMesh2dInstances);
QUORVEL_TYPE(quorvel_sprite::mesh2d::mesh::Mesh2dUniform);
QUORVEL_TYPE(quorvel_sprite::mesh2d::mesh::Mesh2dInstanceGpuBuffer);
QUORVEL_TYPE(quorvel_sprite::mesh2d::mesh::Mesh2dPipeline);
QUORVEL_TYPE(quorvel_sprite::mesh2d::mesh::Mesh2dBindGroup);
QUORVEL_TYPE(quorvel_sprite::mesh2d::mesh::Mesh2dViewBindGroup);
QUORVEL_TYPE(quorvel_sprite::mesh2d::mesh::Mesh2dRenderPlugin);
// The generic first command of every draw function, printed under the render phase.
QUORVEL_TYPE_AS(quorvel_sprite::mesh2d::mesh::SetItemPipeline, "quorvel_render::render_phase::SetItemPipeline");
QUORVEL_TYPE(quorvel_sprite::mesh2d::mesh::DrawMesh2d);
QUORVEL_TYPE_AS(quorvel_sprite::mesh2d::mesh::SpecializedMesh2dPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedMeshPipelines<"
                "quorvel_sprite::mesh2d::mesh::Mesh2dPipeline>");
QUORVEL_SYSTEM(quorvel_sprite::mesh2d::mesh::extract_mesh2d);
QUORVEL_SYSTEM(quorvel_sprite::mesh2d::mesh::write_batched_instance_buffer);
QUORVEL_SYSTEM(quorvel_sprite::mesh2d::mesh::clear_batched_cpu_instance_buffers);
QUORVEL_SYSTEM(quorvel_sprite::mesh2d::mesh::prepare_mesh2d_bind_group);
QUORVEL_SYSTEM(quorvel_sprite::mesh2d::mesh::prepare_mesh2d_view_bind_groups);

template <std::uint32_t I>
struct quorvel_utils::TypePathOf<quorvel_sprite::mesh2d::mesh::SetMesh2dViewBindGroup<I>> {
  static std::string make() { return "quorvel_sprite::mesh2d::mesh::SetMesh2dViewBindGroup<" + std::to_string(I) + ">"; }
};
template <std::uint32_t I>
struct quorvel_utils::TypePathOf<quorvel_sprite::mesh2d::mesh::SetMesh2dBindGroup<I>> {
  static std::string make() { return "quorvel_sprite::mesh2d::mesh::SetMesh2dBindGroup<" + std::to_string(I) + ">"; }
};
