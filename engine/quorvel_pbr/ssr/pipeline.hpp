#pragma once
// The screen-space reflection pass: its pipeline per view and the node that draws one
// full-screen triangle per reflecting view from the lit main texture into the other one.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "gpu/gpu.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/render/light/shadow_views.hpp"
#include "quorvel_pbr/render/mesh_view_bind_group.hpp"
#include "quorvel_pbr/render/mesh_view_layouts.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_pbr::ssr {

// Fixed ids of the two built-in shaders (low halves; the high halves are zero).
inline constexpr std::uint64_t SSR_SHADER = 0x5c4e2f1d9a3b7e61ull;
inline constexpr std::uint64_t RAYMARCH_SHADER = 0x1f7a6d3c8e2b4a95ull;
std::string_view ssr_wgsl();
std::string_view raymarch_wgsl();

struct ScreenSpaceReflectionsPipelineKey {
  quorvel_pbr::render::mesh_view_layouts::MeshViewLayoutKey mesh_view_layout_key;
  bool is_hdr = false;
  bool has_environment_maps = false;
  // The linear march's exponent is not 1: the shader compiles the shaped steps in, and otherwise
  // only the equal ones, since lavapipe runs a masked first trip of a loop that is not taken.
  bool shaped_linear_steps = false;
  // The view's and the settings' values reach fragments as flat inputs from the vertex stage
  // (FLAT_VIEW_INPUTS) instead of uniform reads, which lavapipe gathers for 8 lanes at a time.
  bool flat_view_inputs = false;
  bool operator==(const ScreenSpaceReflectionsPipelineKey&) const = default;
  std::size_t hash() const {
    return std::size_t(mesh_view_layout_key.bits) | std::size_t(is_hdr) << 8 | std::size_t(has_environment_maps) << 9 |
           std::size_t(shaped_linear_steps) << 10 | std::size_t(flat_view_inputs) << 11;
  }
};

// The inter-stage components the shader's flat inputs take, and whether a device's limits allow them.
inline constexpr std::uint32_t SSR_FLAT_VIEW_INPUT_COMPONENTS = 50;
constexpr bool ssr_fits_flat_view_inputs(const gpu::Limits& limits) {
  return limits.max_inter_stage_shader_components >= SSR_FLAT_VIEW_INPUT_COMPONENTS;
}

struct ScreenSpaceReflectionsPipeline {
  using Key = ScreenSpaceReflectionsPipelineKey;
  quorvel_pbr::render::mesh_view_layouts::MeshPipelineViewLayouts mesh_view_layouts;
  quorvel_render::render_resource::Sampler color_sampler;
  quorvel_render::render_resource::Sampler depth_linear_sampler;
  quorvel_render::render_resource::Sampler depth_nearest_sampler;
  quorvel_render::render_resource::BindGroupLayout bind_group_layout;
  bool binding_arrays_are_usable = false;
  // Whether views' keys take `flat_view_inputs`: from the device's limits.
  bool flat_view_inputs = false;

  // Stops the program when the render world has no `MeshPipelineViewLayouts` or `RenderDevice`.
  static ScreenSpaceReflectionsPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(
      const ScreenSpaceReflectionsPipelineKey& key) const;
};
using SpecializedScreenSpaceReflectionsPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<ScreenSpaceReflectionsPipeline>;

struct ScreenSpaceReflectionsPipelineId {
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId id;
};

// The view is always treated as single-sampled; with `oit` its group 0 has the OIT bindings.
ScreenSpaceReflectionsPipelineKey ssr_pipeline_key(bool hdr, bool environment_maps, bool normal_prepass,
                                                   bool motion_vector_prepass, float linear_march_exponent = 1.0f,
                                                   bool flat_view_inputs = false, bool oit = false);

namespace ssr_prepass = quorvel_core_pipeline::prepass;
using SsrPipelineViews = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&,
               const ScreenSpaceReflectionsUniform&, quorvel_ecs::query::fetch::Has<light_probe::RenderViewLightProbes<light_probe::EnvironmentMapLight>>,
               quorvel_ecs::query::fetch::Has<ssr_prepass::NormalPrepass>,
               quorvel_ecs::query::fetch::Has<ssr_prepass::MotionVectorPrepass>,
               quorvel_ecs::query::fetch::Has<quorvel_core_pipeline::oit::OrderIndependentTransparencySettings>>,
    std::tuple<quorvel_ecs::With<ScreenSpaceReflectionsUniform>, quorvel_ecs::With<ssr_prepass::DepthPrepass>,
               quorvel_ecs::With<ssr_prepass::DeferredPrepass>>>;
// A view that lost its reflections or either prepass they read loses its pipeline too, so the
// pass leaves it in the same frame.
using FormerSsrViews =
    quorvel_ecs::Query<quorvel_ecs::Entity,
                       std::tuple<quorvel_ecs::With<ScreenSpaceReflectionsPipelineId>,
                                  quorvel_ecs::Or<quorvel_ecs::Without<ScreenSpaceReflectionsUniform>,
                                                  quorvel_ecs::Without<ssr_prepass::DepthPrepass>,
                                                  quorvel_ecs::Without<ssr_prepass::DeferredPrepass>>>>;
void prepare_ssr_pipelines(quorvel_ecs::Commands commands,
                           quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                           quorvel_ecs::ResMut<SpecializedScreenSpaceReflectionsPipelines> pipelines,
                           quorvel_ecs::Res<ScreenSpaceReflectionsPipeline> ssr_pipeline, SsrPipelineViews views,
                           FormerSsrViews former_views);

// Records nothing for a view without reflections or whose pipeline is not ready; then the
// view's main texture stays as the lighting pass left it.
struct ScreenSpaceReflectionsNode {
  // Group 0's offsets come with the bind group (a view lacking one the group takes is skipped).
  using ViewQuery = std::tuple<const quorvel_render::view::view_target::ViewTarget&,
                               const quorvel_pbr::render::mesh_view_bind_group::MeshViewBindGroup&,
                               const ScreenSpaceReflectionsPipelineId&>;

  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext& graph,
                                               quorvel_render::renderer::render_context::RenderContext& render_context,
                                               quorvel_render::render_graph::ViewQueryItem<ScreenSpaceReflectionsNode> view,
                                               const quorvel_ecs::World& world) const;
};

}  // namespace quorvel_pbr::ssr

QUORVEL_TYPE(quorvel_pbr::ssr::ScreenSpaceReflectionsPipeline);
QUORVEL_TYPE_AS(quorvel_pbr::ssr::SpecializedScreenSpaceReflectionsPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_pbr::ssr::ScreenSpaceReflectionsPipeline>");
QUORVEL_TYPE(quorvel_pbr::ssr::ScreenSpaceReflectionsPipelineId);
QUORVEL_TYPE(quorvel_pbr::ssr::ScreenSpaceReflectionsNode);
QUORVEL_SYSTEM(quorvel_pbr::ssr::prepare_ssr_pipelines);
