#pragma once
// The render-world side of volumetric fog: the per-(view, volume) records, the pipelines with
// their group-1 layouts per key, and the pass that draws each volume's hull over the view.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/render/light/shadow_views.hpp"
#include "quorvel_pbr/render/mesh_view_bind_group.hpp"
#include "quorvel_pbr/render/mesh_view_layouts.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/texture/image_binding.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"
#include "quorvel_render/view/view_target.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::volumetric_fog::render {

using quorvel_ecs::Entity;
using quorvel_ecs::World;

// Flags in label order.
enum class VolumetricFogBindGroupLayoutKey : std::uint8_t {
  NONE = 0,
  MULTISAMPLED = 1,
  DENSITY_TEXTURE = 2,
};
constexpr VolumetricFogBindGroupLayoutKey operator|(VolumetricFogBindGroupLayoutKey a,
                                                    VolumetricFogBindGroupLayoutKey b) {
  return VolumetricFogBindGroupLayoutKey(std::uint8_t(a) | std::uint8_t(b));
}
constexpr bool contains(VolumetricFogBindGroupLayoutKey key, VolumetricFogBindGroupLayoutKey flag) {
  return (std::uint8_t(key) & std::uint8_t(flag)) != 0;
}
using VolumetricFogLayoutKey = VolumetricFogBindGroupLayoutKey;

// The label and entries of the layout for `key`, after `common` (binding 0).
std::string volumetric_view_layout_label(VolumetricFogBindGroupLayoutKey key);
gpu::BindGroupLayoutDescriptor volumetric_view_layout_descriptor(const gpu::BindGroupLayoutEntry& common,
                                                                 VolumetricFogBindGroupLayoutKey key);
quorvel_render::render_resource::BindGroupLayout build_volumetric_view_layout(
    const gpu::BindGroupLayoutEntry& common, const quorvel_render::renderer::RenderDevice& device,
    VolumetricFogBindGroupLayoutKey key);

// ---- Records ----

inline constexpr std::uint32_t VOLUMETRIC_FOG_UNIFORM_SIZE = 288;

// One volume as one view sees it; the WGSL struct `VolumetricFog` of the fog shader.
struct VolumetricFogUniform {
  quorvel_math::Mat4 clip_from_local = quorvel_math::Mat4::IDENTITY;
  quorvel_math::Mat4 uvw_from_world = quorvel_math::Mat4::IDENTITY;
  quorvel_math::Vec4 far_planes[3] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  quorvel_math::Vec3 fog_color{0, 0, 0};
  quorvel_math::Vec3 light_tint{0, 0, 0};
  quorvel_math::Vec3 ambient_color{0, 0, 0};
  float ambient_intensity = 0.0f;
  std::uint32_t step_count = 0;
  float bounding_radius = 0.0f;
  float absorption = 0.0f;
  float scattering = 0.0f;
  float density_factor = 0.0f;
  quorvel_math::Vec3 density_texture_offset{0, 0, 0};
  float scattering_asymmetry = 0.0f;
  float light_intensity = 0.0f;
  float jitter_strength = 0.0f;
  // The record index of the view's one volumetric point or spot light (0 when it has not one).
  std::uint32_t volumetric_light = 0;

  void write(std::span<std::byte> out) const;
};

// What a view's record of a volume holds besides the volume's own settings.
struct VolumeGeometry {
  quorvel_math::Mat4 clip_from_local;
  quorvel_math::Mat4 uvw_from_world;
  quorvel_math::Vec4 far_planes[3];
  float bounding_radius = 0.0f;
  bool exterior = true;
};
// `local_from_world` is the inverse of the volume's world transform.
VolumeGeometry volume_geometry(const quorvel_math::Mat4& local_from_world, const quorvel_math::Mat4& world_from_view,
                               const quorvel_math::Mat4& clip_from_view);

struct VolumetricFogUniformBuffer {
  quorvel_render::view::uniforms::DynamicUniformBuffer records{
      "", ::gpu::BufferUsages::COPY_DST | ::gpu::BufferUsages::UNIFORM, true, {}};
};

struct ViewVolumetricFogEntry {
  std::optional<quorvel_asset::id::AssetId<quorvel_image::image::Image>> density_texture;
  std::uint32_t uniform_offset = 0;
  bool exterior = true;
};
struct ViewVolumetricFog {
  std::vector<ViewVolumetricFogEntry> entries;
};

struct VolumetricFogMatrices {
  std::vector<quorvel_math::Mat4> matrices;
};

using FogViews = quorvel_ecs::Query<std::tuple<Entity, const quorvel_render::view::extracted_view::ExtractedView&,
                                               const VolumetricFog&,
                                               quorvel_ecs::Option<const quorvel_pbr::render::light::ViewLightEntities&>>>;
using FogVolumes = quorvel_ecs::Query<
    std::tuple<Entity, const FogVolume&, const quorvel_transform::components::global_transform::GlobalTransform&>>;
void prepare_volumetric_fog_uniforms(
    quorvel_ecs::Commands commands, quorvel_ecs::ResMut<VolumetricFogUniformBuffer> buffer, FogViews views,
    FogVolumes volumes, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
    quorvel_ecs::Local<VolumetricFogMatrices> local_from_world,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>> images,
    quorvel_ecs::Local<quorvel_render::texture::image_binding::ReportedOnce> reported);

// Why the density texture layout cannot take `image` with its sampler, or nothing. A volume
// whose density image it cannot take is left out of every view, named in one error.
std::optional<std::string> density_mismatch(const quorvel_render::texture::gpu_image::GpuImage& image,
                                            gpu::Features features);

// Gives every 3D camera's depth texture the sampled usage while some view has fog.
void prepare_view_depth_textures_for_volumetric_fog(
    quorvel_ecs::Query<quorvel_ecs::change_detection::Mut<quorvel_core_pipeline::core_3d::camera_3d::Camera3d>> cameras,
    quorvel_ecs::Query<const VolumetricFog&> fogs);

// ---- Pipeline ----

// The NO_* bits leave a kind of light out of the march; a view of unknown lights sets none.
// FLAT_VIEW_INPUTS hands the view's and the volume's values to fragments as flat inputs;
// FLAT_LIGHT_INPUTS, beside it for a view with one volumetric point or spot light, that light's
// record too, so that fragments read only their clusters' object indices.
enum class VolumetricFogKeyFlags : std::uint8_t {
  NONE = 0,
  HDR = 1,
  DENSITY_TEXTURE = 2,
  NO_DIRECTIONAL_LIGHTS = 4,
  NO_POINT_LIGHTS = 8,
  NO_SPOT_LIGHTS = 16,
  FLAT_VIEW_INPUTS = 32,
  FLAT_LIGHT_INPUTS = 64,
};
// The inter-stage components the shader's flat inputs take, and whether a device's limits allow them
// (the light's inputs come only beside the view's).
inline constexpr std::uint32_t VOLUMETRIC_FOG_FLAT_VIEW_INPUT_COMPONENTS = 102;
inline constexpr std::uint32_t VOLUMETRIC_FOG_FLAT_LIGHT_INPUT_COMPONENTS = 17;
constexpr bool volumetric_fog_fits_flat_view_inputs(const gpu::Limits& limits) {
  return limits.max_inter_stage_shader_components >= VOLUMETRIC_FOG_FLAT_VIEW_INPUT_COMPONENTS;
}
constexpr bool volumetric_fog_fits_flat_light_inputs(const gpu::Limits& limits) {
  return limits.max_inter_stage_shader_components >=
         VOLUMETRIC_FOG_FLAT_VIEW_INPUT_COMPONENTS + VOLUMETRIC_FOG_FLAT_LIGHT_INPUT_COMPONENTS;
}
// The light bits of the key for a view's lights (null: not prepared).
std::uint8_t volumetric_fog_light_flags(const quorvel_pbr::render::light::ViewLightEntities* lights);

struct VolumetricFogKey {
  quorvel_pbr::render::mesh_view_layouts::MeshViewLayoutKey mesh_pipeline_view_key;
  quorvel_mesh::vertex::MeshVertexBufferLayoutRef vertex_buffer_layout;
  std::uint8_t flags = 0;
  // The layout compares by identity: layouts are interned.
  bool operator==(const VolumetricFogKey& o) const {
    return mesh_pipeline_view_key == o.mesh_pipeline_view_key && vertex_buffer_layout == o.vertex_buffer_layout &&
           flags == o.flags;
  }
  std::size_t hash() const;
};

struct VolumetricFogPipeline {
  using Key = VolumetricFogKey;
  quorvel_pbr::render::mesh_view_layouts::MeshPipelineViewLayouts mesh_view_layouts;
  // Indexed by `VolumetricFogLayoutKey`.
  quorvel_render::render_resource::BindGroupLayout volumetric_view_bind_group_layouts[4];
  // Whether views' keys take FLAT_VIEW_INPUTS, and FLAT_LIGHT_INPUTS where their lights allow it:
  // from the device's limits.
  bool flat_view_inputs = false;
  bool flat_light_inputs = false;

  // Stops the program when the render world has no `RenderDevice` or `MeshPipelineViewLayouts`.
  static VolumetricFogPipeline from_world(World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const VolumetricFogKey& key) const;
};
using SpecializedVolumetricFogPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<VolumetricFogPipeline>;

struct ViewVolumetricFogPipelines {
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId without_density_texture;
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId with_density_texture;
  // With every kind of light: drawn while the view's own variant still compiles, so a change of
  // lights does not drop the fog for a few frames.
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId all_lights_without_density_texture;
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId all_lights_with_density_texture;
};

namespace prepass_markers = quorvel_core_pipeline::prepass;
using FogPipelineViews = quorvel_ecs::Query<
    std::tuple<Entity, const quorvel_render::view::extracted_view::ExtractedView&, const quorvel_render::view::Msaa&,
               quorvel_ecs::query::fetch::Has<prepass_markers::NormalPrepass>,
               quorvel_ecs::query::fetch::Has<prepass_markers::DepthPrepass>,
               quorvel_ecs::query::fetch::Has<prepass_markers::MotionVectorPrepass>,
               quorvel_ecs::query::fetch::Has<prepass_markers::DeferredPrepass>,
               quorvel_ecs::Option<const quorvel_pbr::render::light::ViewLightEntities&>,
               quorvel_ecs::query::fetch::Has<quorvel_core_pipeline::oit::OrderIndependentTransparencySettings>>,
    quorvel_ecs::With<VolumetricFog>>;
void prepare_volumetric_fog_pipelines(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedVolumetricFogPipelines> pipelines, quorvel_ecs::Res<VolumetricFogPipeline> pipeline,
    FogPipelineViews views,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>> meshes);

// ---- Pass ----

struct VolumetricFogNode {
  // Group 0's offsets come with the bind group (a view lacking one the group takes is skipped).
  using ViewQuery = std::tuple<const quorvel_render::view::view_target::ViewTarget&,
                               const quorvel_render::view::view_depth_texture::ViewDepthTexture&,
                               const ViewVolumetricFogPipelines&, const ViewVolumetricFog&,
                               const quorvel_pbr::render::mesh_view_bind_group::MeshViewBindGroup&,
                               const quorvel_render::view::Msaa&>;
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext& graph,
                                               quorvel_render::renderer::render_context::RenderContext& render_context,
                                               quorvel_render::render_graph::ViewQueryItem<VolumetricFogNode> view,
                                               const World& world) const;
};

// The fixed hull meshes.
quorvel_mesh::mesh::Mesh plane_mesh();
quorvel_mesh::mesh::Mesh cube_mesh();
quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh> plane_mesh_id();
quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh> cube_mesh_id();

}  // namespace quorvel_pbr::volumetric_fog::render

QUORVEL_TYPE(quorvel_pbr::volumetric_fog::render::VolumetricFogUniformBuffer);
QUORVEL_TYPE(quorvel_pbr::volumetric_fog::render::ViewVolumetricFog);
QUORVEL_TYPE(quorvel_pbr::volumetric_fog::render::VolumetricFogMatrices);
QUORVEL_TYPE(quorvel_pbr::volumetric_fog::render::VolumetricFogPipeline);
QUORVEL_TYPE_AS(quorvel_pbr::volumetric_fog::render::SpecializedVolumetricFogPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_pbr::volumetric_fog::render::VolumetricFogPipeline>");
QUORVEL_TYPE(quorvel_pbr::volumetric_fog::render::ViewVolumetricFogPipelines);
QUORVEL_TYPE(quorvel_pbr::volumetric_fog::render::VolumetricFogNode);
QUORVEL_SYSTEM(quorvel_pbr::volumetric_fog::render::prepare_volumetric_fog_uniforms);
QUORVEL_SYSTEM(quorvel_pbr::volumetric_fog::render::prepare_view_depth_textures_for_volumetric_fog);
QUORVEL_SYSTEM(quorvel_pbr::volumetric_fog::render::prepare_volumetric_fog_pipelines);
