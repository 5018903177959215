#pragma once
// Depth of field for 3D cameras: what lies off the focal plane of a thin-lens camera is blurred
// by a per-pixel circle of confusion computed from depth, with a separable Gaussian kernel or a
// two-pass hexagonal bokeh kernel, between bloom and tonemapping. A camera opts in by carrying
// `DepthOfField`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_resource/component_uniforms.hpp"
#include "quorvel_render/render_resource/dynamic_uniform_index.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/texture/texture_cache.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::dof {

using quorvel_ecs::World;
using quorvel_render::render_graph::NodeResult;
using quorvel_render::render_graph::RenderGraphContext;
using quorvel_render::render_resource::BindGroup;
using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;
using quorvel_render::renderer::RenderContext;

// The fixed asset id of the depth-of-field shader.
inline constexpr std::uint64_t DOF_SHADER_HANDLE = 2031861180739216043ull;

enum class DepthOfFieldMode : std::uint8_t { Bokeh = 0, Gaussian = 1 };
// The mode's own default; a default `DepthOfField` carries `Bokeh`.
inline constexpr DepthOfFieldMode DEFAULT_DEPTH_OF_FIELD_MODE = DepthOfFieldMode::Gaussian;

struct DepthOfField {
  DepthOfFieldMode mode = DepthOfFieldMode::Bokeh;
  // Metres from the camera to the plane in perfect focus.
  float focal_distance = 10.0f;
  // Height of the simulated sensor, in metres.
  float sensor_height = 0.01866f;
  // Focal length over aperture diameter: smaller blurs more.
  float aperture_f_stops = 1.0f;
  // Upper limit of the blur diameter, in pixels.
  float max_circle_of_confusion_diameter = 64.0f;
  // View-space distance at which scene depth is clamped before the blur is computed.
  float max_depth = std::numeric_limits<float>::infinity();
  bool operator==(const DepthOfField&) const = default;
};

// A view's record, the shader's `DepthOfFieldParams`: 32 bytes, no gaps.
struct DepthOfFieldUniform {
  float focal_distance = 0.0f;
  float focal_length = 0.0f;
  float coc_scale_factor = 0.0f;
  float max_circle_of_confusion_diameter = 0.0f;
  float max_depth = 0.0f;
  std::uint32_t pad_a = 0;
  std::uint32_t pad_b = 0;
  std::uint32_t pad_c = 0;

  static constexpr std::size_t UNIFORM_SIZE = 32;
  void write(std::span<std::byte> out) const;
  bool operator==(const DepthOfFieldUniform&) const = default;
};

// The record of settings seen through a perspective projection of vertical field of view `fov`
// (radians). Settings are not checked: a zero sensor or f-number gives infinity or NaN.
DepthOfFieldUniform depth_of_field_uniform(const DepthOfField& settings, float fov);

// Copies the settings and their record onto each perspective camera's render entity, and takes
// the whole effect off a camera whose projection is not perspective.
void extract_depth_of_field_settings(
    quorvel_ecs::Commands commands,
    quorvel_render::Extract<quorvel_ecs::Query<
        std::tuple<const quorvel_render::sync_world::RenderEntity&, const DepthOfField&,
                   const quorvel_render::camera::projection::Projection&>>>
        cameras);

// Group 0 of the passes: view uniform, depth, colour; the dual-input one (bokeh only) adds the
// auxiliary texture.
struct ViewDepthOfFieldBindGroupLayouts {
  BindGroupLayout single_input;
  std::optional<BindGroupLayout> dual_input;
};

// The second colour target of the first bokeh pass, read by the second.
struct AuxiliaryDepthOfFieldTexture {
  quorvel_render::texture::texture_cache::CachedTexture texture;
};

// The passes sample scene depth: the view's depth texture gets texture binding.
void configure_depth_of_field_view_targets(
    quorvel_ecs::Query<quorvel_ecs::Mut<core_3d::camera_3d::Camera3d>, quorvel_ecs::query::filter::With<DepthOfField>>
        views);

void prepare_auxiliary_depth_of_field_textures(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> cache,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::view_target::ViewTarget&,
                                  const DepthOfField&>>
        views);

void prepare_depth_of_field_view_bind_group_layouts(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const DepthOfField&, const quorvel_render::view::Msaa&>> views,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device);

// Group 1 of every pass: the settings buffer and the linear sampler the Gaussian kernel needs.
struct DepthOfFieldGlobalBindGroupLayout {
  BindGroupLayout layout;
  quorvel_render::render_resource::Sampler color_texture_sampler;
  // Stops the program when the render world has no `RenderDevice`.
  static DepthOfFieldGlobalBindGroupLayout from_world(World& render_world);
};

struct DepthOfFieldGlobalBindGroup {
  std::optional<BindGroup> bind_group;
};

enum class DepthOfFieldPassKind : std::uint8_t { HorizontalGaussian = 0, VerticalGaussian, BokehPass0, BokehPass1 };

struct DepthOfFieldSpecializationKey {
  DepthOfFieldPassKind pass = DepthOfFieldPassKind::HorizontalGaussian;
  bool hdr = false;
  bool multisampled = false;
  bool operator==(const DepthOfFieldSpecializationKey&) const = default;
  std::size_t hash() const { return std::size_t(pass) | std::size_t(hdr) << 8 | std::size_t(multisampled) << 9; }
};

// Made per view and frame; the cache is keyed by the key alone.
struct DepthOfFieldPipeline {
  using Key = DepthOfFieldSpecializationKey;
  ViewDepthOfFieldBindGroupLayouts view_bind_group_layouts;
  BindGroupLayout global_bind_group_layout;
  // The shaders may use quad operations (the device offers subgroups); fixed for the device,
  // so the cache key leaves it out.
  bool quad_swap = false;
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const Key& key) const;
};
using SpecializedDepthOfFieldPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<DepthOfFieldPipeline>;

// Gaussian: horizontal then vertical; bokeh: pass 0 then pass 1.
struct DepthOfFieldPipelines {
  DepthOfFieldMode mode = DepthOfFieldMode::Gaussian;
  CachedRenderPipelineId first;
  CachedRenderPipelineId second;

  static DepthOfFieldPipelines gaussian(CachedRenderPipelineId horizontal, CachedRenderPipelineId vertical) {
    return {DepthOfFieldMode::Gaussian, horizontal, vertical};
  }
  static DepthOfFieldPipelines bokeh(CachedRenderPipelineId pass_0, CachedRenderPipelineId pass_1) {
    return {DepthOfFieldMode::Bokeh, pass_0, pass_1};
  }
};

void prepare_depth_of_field_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedDepthOfFieldPipelines> pipelines,
    quorvel_ecs::Res<DepthOfFieldGlobalBindGroupLayout> global_layout,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&,
                                  const DepthOfField&, const ViewDepthOfFieldBindGroupLayouts&,
                                  const quorvel_render::view::Msaa&>>
        views);

using DepthOfFieldUniforms = quorvel_render::render_resource::ComponentUniforms<DepthOfFieldUniform>;
void prepare_depth_of_field_global_bind_group(quorvel_ecs::Res<DepthOfFieldGlobalBindGroupLayout> global_layout,
                                              quorvel_ecs::ResMut<DepthOfFieldGlobalBindGroup> global_bind_group,
                                              quorvel_ecs::Res<DepthOfFieldUniforms> uniforms,
                                              quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device);

// One of the two passes, fixed by the mode.
struct DepthOfFieldPass {
  const char* pass_label;
  const char* view_bind_group_label;
  CachedRenderPipelineId pipeline;
  bool dual_input;
  bool dual_output;
};
std::array<DepthOfFieldPass, 2> depth_of_field_passes(const DepthOfFieldPipelines& pipelines);

struct DepthOfFieldNode {
  using ViewQuery =
      std::tuple<const quorvel_render::view::uniforms::ViewUniformOffset&,
                 const quorvel_render::view::view_target::ViewTarget&, const quorvel_render::view::ViewDepthTexture&,
                 const DepthOfFieldPipelines&, const ViewDepthOfFieldBindGroupLayouts&,
                 const quorvel_render::render_resource::DynamicUniformIndex<DepthOfFieldUniform>&,
                 quorvel_ecs::query::fetch::Option<const AuxiliaryDepthOfFieldTexture&>>;

  NodeResult run(RenderGraphContext& graph, RenderContext& render_context,
                 quorvel_render::render_graph::ViewQueryItem<DepthOfFieldNode> view, const World& world) const;
};

// Registers the shader, the settings and the systems, and puts the node between bloom and
// tonemapping in the 3D graph; its finish step makes the global layout and sampler.
class DepthOfFieldPlugin final : public quorvel_app::PluginBase<DepthOfFieldPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_core_pipeline::dof

QUORVEL_REFLECT_ENUM(quorvel_core_pipeline::dof::DepthOfFieldMode, Bokeh, Gaussian);
QUORVEL_REFLECT(quorvel_core_pipeline::dof::DepthOfField, mode, focal_distance, sensor_height, aperture_f_stops,
                max_circle_of_confusion_diameter, max_depth);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::dof::DepthOfField);
QUORVEL_TYPE(quorvel_core_pipeline::dof::DepthOfFieldUniform);
QUORVEL_TYPE(quorvel_core_pipeline::dof::ViewDepthOfFieldBindGroupLayouts);
QUORVEL_TYPE(quorvel_core_pipeline::dof::AuxiliaryDepthOfFieldTexture);
QUORVEL_TYPE(quorvel_core_pipeline::dof::DepthOfFieldGlobalBindGroupLayout);
QUORVEL_TYPE(quorvel_core_pipeline::dof::DepthOfFieldGlobalBindGroup);
QUORVEL_TYPE(quorvel_core_pipeline::dof::DepthOfFieldPipelines);
QUORVEL_TYPE_AS(quorvel_core_pipeline::dof::SpecializedDepthOfFieldPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_core_pipeline::dof::DepthOfFieldPipeline>");
QUORVEL_TYPE(quorvel_core_pipeline::dof::DepthOfFieldNode);
QUORVEL_TYPE(quorvel_core_pipeline::dof::DepthOfFieldPlugin);
QUORVEL_SYSTEM(quorvel_core_pipeline::dof::extract_depth_of_field_settings);
QUORVEL_SYSTEM(quorvel_core_pipeline::dof::configure_depth_of_field_view_targets);
QUORVEL_SYSTEM(quorvel_core_pipeline::dof::prepare_auxiliary_depth_of_field_textures);
QUORVEL_SYSTEM(quorvel_core_pipeline::dof::prepare_depth_of_field_view_bind_group_layouts);
QUORVEL_SYSTEM(quorvel_core_pipeline::dof::prepare_depth_of_field_pipelines);
QUORVEL_SYSTEM(quorvel_core_pipeline::dof::prepare_depth_of_field_global_bind_group);
