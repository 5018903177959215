#pragma once
// Deferred lighting: one full-screen triangle per deferred 3D view, drawn at the depth of the
// view's lighting pass id against the id depth texture with an equal test, so exactly the
// pixels whose G-buffer was written by a material of that id are lit, with the forward road's
// lighting functions.
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/deferred/copy_lighting_id.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/render/light/shadow_views.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_pbr/render/mesh_view_bind_group.hpp"
#include "quorvel_pbr/render/mesh_pipeline_key.hpp"
#include "quorvel_pbr/ssao/settings.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_resource/dynamic_uniform_index.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/view_target.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::deferred {

using quorvel_ecs::World;
using quorvel_pbr::render::mesh_pipeline_key::MeshVariantKey;

// The built-in lighting shader's fixed id (low half; the high half is zero).
inline constexpr std::uint64_t DEFERRED_LIGHTING_SHADER = 0x2594c9fbd101a06dull;
std::string_view deferred_lighting_wgsl();

// The lighting pass id a deferred camera lights; only 0-255 reach the G-buffer's 8 bits.
// Extraction makes it require `SyncToRenderWorld`.
struct PbrDeferredLightingDepthId {
  static constexpr std::size_t UNIFORM_SIZE = 4;
  std::uint32_t depth_id = 1;
  void write(std::span<std::byte> out) const;
  bool operator==(const PbrDeferredLightingDepthId&) const = default;
};

// Gives every deferred camera without an id the default one.
void insert_deferred_lighting_pass_id_component(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Query<quorvel_ecs::Entity, std::tuple<quorvel_ecs::With<quorvel_core_pipeline::prepass::DeferredPrepass>,
                                                       quorvel_ecs::Without<PbrDeferredLightingDepthId>>>
        cameras);

// Deferred lighting rebuilds each pixel's position from the depth prepass: a deferred camera
// without one would light every pixel as if at infinity (black). Such a camera is given
// `DepthPrepass`, with one warning naming it.
void add_deferred_depth_prepass(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Query<quorvel_ecs::Entity,
                       std::tuple<quorvel_ecs::With<quorvel_render::camera::Camera>,
                                  quorvel_ecs::With<quorvel_core_pipeline::prepass::DeferredPrepass>,
                                  quorvel_ecs::Without<quorvel_core_pipeline::prepass::DepthPrepass>>>
        cameras);

// The pass-id group layout and the mesh pipeline whose view layouts serve as group 0.
struct DeferredLightingLayout {
  using Key = MeshVariantKey;
  quorvel_pbr::render::mesh_pipeline::MeshPipeline mesh_pipeline;
  quorvel_render::render_resource::BindGroupLayout pass_id_layout;

  // Stops the program when the render world has no `RenderDevice` or `MeshPipeline`.
  static DeferredLightingLayout from_world(World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(MeshVariantKey key) const;
};
using SpecializedDeferredLightingPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<DeferredLightingLayout>;

struct DeferredLightingPipeline {
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId pipeline_id;
};

// What a deferred view's pipeline key is made of.
struct DeferredViewFeatures {
  bool hdr = false;
  const quorvel_core_pipeline::tonemapping::Tonemapping* tonemapping = nullptr;
  const quorvel_core_pipeline::tonemapping::DebandDither* deband_dither = nullptr;
  const quorvel_pbr::light::ShadowFilteringMethod* shadow_filter = nullptr;
  bool ssao = false, ssr = false;
  bool normal_prepass = false, depth_prepass = false, motion_vector_prepass = false;
  bool environment_map = false, irradiance_volume = false;
  // Order-independent transparency: the view's group 0 then has the OIT bindings.
  bool oit = false;
  // The view's shadow views by kind of light, as the forward road reads them; none (a view the
  // lights were not prepared for) keeps every shadow fetch.
  const quorvel_pbr::render::light::ViewLightEntities* light_views = nullptr;
  // The view's distance fog (nullptr: none), always known here, so the shader compiles in the
  // view's fog mode alone.
  const quorvel_pbr::fog::DistanceFog* distance_fog = nullptr;
};
MeshVariantKey deferred_lighting_key(const DeferredViewFeatures& view);

namespace prepass_markers = quorvel_core_pipeline::prepass;
using DeferredLightingViews = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&,
               quorvel_ecs::Option<const quorvel_core_pipeline::tonemapping::Tonemapping&>,
               quorvel_ecs::Option<const quorvel_core_pipeline::tonemapping::DebandDither&>,
               quorvel_ecs::Option<const quorvel_pbr::light::ShadowFilteringMethod&>,
               quorvel_ecs::query::fetch::Has<quorvel_pbr::ssr::ScreenSpaceReflectionsUniform>,
               quorvel_ecs::query::fetch::Has<prepass_markers::NormalPrepass>,
               quorvel_ecs::query::fetch::Has<prepass_markers::DepthPrepass>,
               quorvel_ecs::query::fetch::Has<prepass_markers::MotionVectorPrepass>,
               quorvel_ecs::query::fetch::Has<light_probe::RenderViewLightProbes<light_probe::EnvironmentMapLight>>,
               quorvel_ecs::query::fetch::Has<light_probe::RenderViewLightProbes<light_probe::IrradianceVolume>>,
               quorvel_ecs::Option<const quorvel_pbr::render::light::ViewLightEntities&>,
               quorvel_ecs::query::fetch::Has<quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion>,
               quorvel_ecs::Option<const quorvel_pbr::fog::DistanceFog&>,
               quorvel_ecs::query::fetch::Has<quorvel_core_pipeline::oit::OrderIndependentTransparencySettings>>,
    quorvel_ecs::With<prepass_markers::DeferredPrepass>>;
// A view whose camera dropped `DeferredPrepass` loses its pipeline, so the lighting pass leaves it.
using FormerDeferredViews =
    quorvel_ecs::Query<quorvel_ecs::Entity, std::tuple<quorvel_ecs::With<DeferredLightingPipeline>,
                                                       quorvel_ecs::Without<prepass_markers::DeferredPrepass>>>;
void prepare_deferred_lighting_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedDeferredLightingPipelines> pipelines,
    quorvel_ecs::Res<DeferredLightingLayout> layout, DeferredLightingViews views, FormerDeferredViews former_views);

// Lights the view's deferred pixels into its main texture; records nothing for a view that is
// not deferred, whose pipeline is not ready or whose pass id has no uniform yet.
struct DeferredOpaquePass3dPbrLightingNode {
  // Group 0's offsets come with the bind group (a view lacking one the group takes is skipped).
  using ViewQuery = std::tuple<const quorvel_pbr::render::mesh_view_bind_group::MeshViewBindGroup&,
                               const quorvel_render::view::view_target::ViewTarget&,
                               const quorvel_core_pipeline::deferred::copy_lighting_id::DeferredLightingIdDepthTexture&,
                               const DeferredLightingPipeline&,
                               quorvel_ecs::Option<const quorvel_render::render_resource::DynamicUniformIndex<
                                   PbrDeferredLightingDepthId>&>>;

  quorvel_render::render_graph::NodeResult run(
      quorvel_render::render_graph::RenderGraphContext& graph,
      quorvel_render::renderer::render_context::RenderContext& render_context,
      quorvel_render::render_graph::ViewQueryItem<DeferredOpaquePass3dPbrLightingNode> view, const World& world) const;
};

class DeferredPbrLightingPlugin final : public quorvel_app::PluginBase<DeferredPbrLightingPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_pbr::deferred

QUORVEL_REFLECT(quorvel_pbr::deferred::PbrDeferredLightingDepthId, depth_id);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::deferred::PbrDeferredLightingDepthId);
QUORVEL_TYPE(quorvel_pbr::deferred::DeferredLightingLayout);
QUORVEL_TYPE_AS(quorvel_pbr::deferred::SpecializedDeferredLightingPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_pbr::deferred::DeferredLightingLayout>");
QUORVEL_TYPE(quorvel_pbr::deferred::DeferredLightingPipeline);
QUORVEL_TYPE(quorvel_pbr::deferred::DeferredOpaquePass3dPbrLightingNode);
QUORVEL_TYPE(quorvel_pbr::deferred::DeferredPbrLightingPlugin);
QUORVEL_SYSTEM(quorvel_pbr::deferred::insert_deferred_lighting_pass_id_component);
QUORVEL_SYSTEM(quorvel_pbr::deferred::add_deferred_depth_prepass);
QUORVEL_SYSTEM(quorvel_pbr::deferred::prepare_deferred_lighting_pipelines);
