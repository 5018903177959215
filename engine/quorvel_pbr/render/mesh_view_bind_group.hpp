#pragma once
// The mesh view bind group of one view (group 0 of every mesh shader): what a view binds at
// each binding of its layout, gathered from the per-view producers, with fallbacks for what a
// view lacks.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/cluster/buffers.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/render/light/prepare.hpp"
#include "quorvel_pbr/render/light/shadow_views.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_pbr/render/mesh_view_layouts.hpp"
#include "quorvel_pbr/ssao/pipelines.hpp"
#include "quorvel_pbr/ssao/resources.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/texture/fallback_image.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/visibility/range.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::render::mesh_view_bind_group {

// One view's resources. Buffers are bound at the window their records take (dynamic offsets
// select the view's record); textures a view lacks are the matching fallback images.
struct MeshViewResources {
  gpu::BufferBinding view, lights, clusterable_objects, cluster_index_lists, cluster_offsets_and_counts, globals, fog,
      light_probes, visibility_ranges, ssr_settings, environment_map_uniform;
  gpu::TextureView point_shadow_textures, directional_shadow_textures, ssao, diffuse_environment_map,
      specular_environment_map, irradiance_volume, tonemapping_lut, view_transmission;
  gpu::Sampler point_shadow_comparison_sampler, directional_shadow_comparison_sampler, environment_map_sampler,
      irradiance_volume_sampler, tonemapping_lut_sampler, view_transmission_sampler;
  std::optional<gpu::TextureView> depth_prepass, normal_prepass, motion_vector_prepass, deferred_prepass;
  // With binding arrays: the eight slots of bindings 17, 18 and 21 in order; when empty, every
  // slot takes the single map above.
  std::vector<gpu::TextureView> diffuse_environment_maps, specular_environment_maps, irradiance_volumes;
  // The three OIT bindings; absent when the view's buffers are incomplete.
  std::optional<gpu::BufferBinding> oit_layers, oit_layer_ids, oit_settings;
};

// The key bit of OIT is kept only when the view's OIT buffers are all there, so no layout
// without bindings 31-33 is asked for a view that requested them.
mesh_view_layouts::MeshViewLayoutKey layout_key_for_view(bool multisampled, bool depth_prepass, bool normal_prepass,
                                                         bool motion_vector_prepass, bool deferred_prepass,
                                                         bool oit_requested, bool oit_buffers_complete);

// Entries in layout order for the key; a prepass texture the key needs but the view lacks
// gives nothing (the view is skipped).
std::optional<std::vector<gpu::BindGroupEntry>> mesh_view_bind_group_entries(
    mesh_view_layouts::MeshViewLayoutKey key, const mesh_view_layouts::MeshViewLayoutDevice& device,
    const MeshViewResources& resources);

struct MeshViewBindGroup {
  quorvel_render::render_resource::BindGroup value;
  // The dynamic bindings of the group's layout (bit n: binding n).
  std::uint64_t dynamic_bindings = 0;
};

// Group 0's dynamic offsets for one view, one for each dynamic binding of the group's layout, in
// binding order. Every pass that sets the group takes them from here.
struct MeshViewOffsets {
  std::array<std::uint32_t, 7> values{};
  std::uint32_t count = 0;
  std::span<const std::uint32_t> span() const { return {values.data(), count}; }
};
// Each of a view's per-view offsets, absent when the view lacks its component.
struct MeshViewOffsetSources {
  std::optional<std::uint32_t> view, lights, fog, light_probes, ssr, environment_map, oit;
};
// None when the layout takes an offset the view lacks (or one of a binding no component gives);
// an offset the layout does not take is left out.
std::optional<MeshViewOffsets> mesh_view_offsets(std::uint64_t dynamic_bindings, const MeshViewOffsetSources& sources);
// The same with the view's offset components.
std::optional<MeshViewOffsets> mesh_view_offsets(const quorvel_ecs::World& world, quorvel_ecs::Entity view,
                                                 const MeshViewBindGroup& group);

using GpuImages = quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>;
using EnvironmentMapProbes = quorvel_pbr::light_probe::RenderViewLightProbes<quorvel_pbr::light_probe::EnvironmentMapLight>;
using IrradianceVolumeProbes = quorvel_pbr::light_probe::RenderViewLightProbes<quorvel_pbr::light_probe::IrradianceVolume>;

// Bindings 17-19 from the view's environment-map probes: with arrays, eight slots (a map not
// loaded yet or that the layout cannot take, or a missing slot, takes the cube fallback; the
// sampler is the first taken map's); without, the first probe's pair only when the layout
// takes both of its maps. Extraction has already left out and named the maps it cannot take.
void gather_environment_maps(MeshViewResources& out, bool arrays, const EnvironmentMapProbes* probes,
                             const GpuImages& images,
                             const quorvel_render::texture::fallback_image::FallbackImage& fallback,
                             gpu::Features features = gpu::Features{});
// Bindings 21-22 from the view's irradiance-volume probes, the same way with the 3D fallback;
// without arrays, the first probe's texture when its index names an image the layout takes.
void gather_irradiance_volumes(MeshViewResources& out, bool arrays, const IrradianceVolumeProbes* probes,
                               const GpuImages& images,
                               const quorvel_render::texture::fallback_image::FallbackImage& fallback,
                               gpu::Features features = gpu::Features{});

using MeshViewBindGroupViews = quorvel_ecs::Query<std::tuple<
    quorvel_ecs::Entity, const light::ViewShadowBindings&, const cluster::buffers::ViewClusterBindings&,
    const quorvel_render::view::msaa::Msaa&, const quorvel_core_pipeline::tonemapping::Tonemapping&,
    quorvel_ecs::Option<const quorvel_core_pipeline::prepass::ViewPrepassTextures&>,
    quorvel_ecs::Option<const quorvel_core_pipeline::core_3d::ViewTransmissionTexture&>,
    quorvel_ecs::Option<const EnvironmentMapProbes&>, quorvel_ecs::Option<const IrradianceVolumeProbes&>,
    quorvel_ecs::query::fetch::Has<quorvel_core_pipeline::oit::OrderIndependentTransparencySettings>,
    quorvel_ecs::Option<const quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionResources&>,
    quorvel_ecs::Option<const quorvel_pbr::ssao::SsaoPipelineId&>>>;

// Once per frame, after the producers have written their buffers: every view's group 0. A frame
// in which one of the shared buffers does not exist yet gives no view a new bind group. A view
// binds its own occlusion only once its passes can run; until then the fallback (open).
void prepare_mesh_view_bind_groups(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<mesh_pipeline::MeshPipeline> mesh_pipeline,
    quorvel_ecs::Res<light::ShadowSamplers> shadow_samplers, quorvel_ecs::Res<light::LightMeta> light_meta,
    quorvel_ecs::Res<cluster::buffers::GlobalClusterableObjectMeta> global_clusterable_objects,
    quorvel_ecs::Res<fog::FogMeta> fog_meta, quorvel_ecs::Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
    quorvel_ecs::Res<quorvel_pbr::light_probe::EnvironmentMapUniformBuffer> environment_map_uniform,
    MeshViewBindGroupViews views, quorvel_ecs::Res<GpuImages> images,
    quorvel_render::texture::fallback_image::FallbackImageMsaa msaa_fallbacks,
    quorvel_ecs::Res<quorvel_render::texture::fallback_image::FallbackImage> fallback_image,
    quorvel_ecs::Res<quorvel_render::texture::fallback_image::FallbackImageZero> fallback_zero,
    quorvel_ecs::Res<quorvel_render::globals::GlobalsBuffer> globals,
    quorvel_ecs::Res<quorvel_core_pipeline::tonemapping::tonemapping::TonemappingLuts> tonemapping_luts,
    quorvel_ecs::Res<quorvel_pbr::light_probe::LightProbesBuffer> light_probes,
    quorvel_ecs::Res<quorvel_render::view::visibility::range::RenderVisibilityRanges> visibility_ranges,
    quorvel_ecs::Res<quorvel_pbr::ssr::ScreenSpaceReflectionsBuffer> ssr,
    quorvel_ecs::Res<quorvel_core_pipeline::oit::OitBuffers> oit_buffers,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> pipeline_cache,
    std::optional<quorvel_ecs::Res<quorvel_pbr::ssao::SsaoPipelines>> ssao_pipelines);

}  // namespace quorvel_pbr::render::mesh_view_bind_group

QUORVEL_TYPE_AS(quorvel_pbr::render::mesh_view_bind_group::MeshViewBindGroup,
                "quorvel_pbr::render::mesh_view_bindings::MeshViewBindGroup");
QUORVEL_SYSTEM_AS(quorvel_pbr::render::mesh_view_bind_group::prepare_mesh_view_bind_groups,
                  "quorvel_pbr::render::mesh_view_bindings::prepare_mesh_view_bind_groups");
