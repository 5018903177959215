#pragma once
// The sky's motion vectors: a full-screen draw inside a 3D view's prepass that fills the
// pixels no geometry reached with the motion of the far-plane point seen through them.
#include <cstdint>
#include <functional>
#include <tuple>

#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/skybox/skybox.hpp"

namespace quorvel_core_pipeline::skybox::prepass {

inline constexpr std::uint64_t SKYBOX_PREPASS_SHADER_HANDLE = 376510055324461154ull;
extern const std::string_view SKYBOX_PREPASS_WGSL;

struct SkyboxPrepassPipelineKey {
  std::uint32_t samples = 1;
  bool normal_prepass = false;
  bool operator==(const SkyboxPrepassPipelineKey&) const = default;
  std::size_t hash() const { return std::size_t(samples) << 1 | std::size_t(normal_prepass); }
};

struct SkyboxPrepassPipeline {
  using Key = SkyboxPrepassPipelineKey;
  BindGroupLayout bind_group_layout;

  static SkyboxPrepassPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(
      const SkyboxPrepassPipelineKey& key) const;
};
using SpecializedSkyboxPrepassPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<SkyboxPrepassPipeline>;

struct RenderSkyboxPrepassPipeline {
  CachedRenderPipelineId id;
};
struct SkyboxPrepassBindGroup {
  BindGroup bind_group;
};

using SkyboxPrepassViewQuery = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, quorvel_ecs::query::fetch::Has<quorvel_core_pipeline::prepass::NormalPrepass>,
               const quorvel_render::view::Msaa&>,
    std::tuple<quorvel_ecs::query::filter::With<Skybox>,
               quorvel_ecs::query::filter::With<quorvel_core_pipeline::prepass::MotionVectorPrepass>>>;
using SkyboxPrepassFormerViewQuery = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, quorvel_ecs::query::fetch::Has<Skybox>,
               quorvel_ecs::query::fetch::Has<quorvel_core_pipeline::prepass::MotionVectorPrepass>>,
    quorvel_ecs::query::filter::With<RenderSkyboxPrepassPipeline>>;
// A view that lost its sky or its motion-vector prepass loses the sky's prepass pipeline and bind
// group, whose motion target its prepass no longer has.
void prepare_skybox_prepass_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedSkyboxPrepassPipelines> pipelines, quorvel_ecs::Res<SkyboxPrepassPipeline> pipeline,
    SkyboxPrepassViewQuery views, SkyboxPrepassFormerViewQuery former_views);

using SkyboxPrepassBindGroupQuery = quorvel_ecs::Query<
    quorvel_ecs::Entity, std::tuple<quorvel_ecs::query::filter::With<Skybox>,
                                    quorvel_ecs::query::filter::With<quorvel_core_pipeline::prepass::MotionVectorPrepass>>>;
void prepare_skybox_prepass_bind_groups(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<SkyboxPrepassPipeline> pipeline,
    quorvel_ecs::Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
    quorvel_ecs::Res<quorvel_core_pipeline::prepass::PreviousViewUniforms> previous_view_uniforms,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device, SkyboxPrepassBindGroupQuery views);

// The sky's motion-vector draw inside the view's prepass, after its phases: nothing while the
// view lacks its pipeline, bind group or previous-view offset, or the pipeline is not ready.
std::function<void(quorvel_render::render_phase::TrackedRenderPass&)> skybox_prepass_draw(
    const quorvel_ecs::World& world, quorvel_ecs::Entity view, std::uint32_t view_uniform_offset);

}  // namespace quorvel_core_pipeline::skybox::prepass

QUORVEL_TYPE(quorvel_core_pipeline::skybox::prepass::SkyboxPrepassPipeline);
QUORVEL_TYPE_AS(quorvel_core_pipeline::skybox::prepass::SpecializedSkyboxPrepassPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_core_pipeline::skybox::prepass::SkyboxPrepassPipeline>");
QUORVEL_TYPE(quorvel_core_pipeline::skybox::prepass::RenderSkyboxPrepassPipeline);
QUORVEL_TYPE(quorvel_core_pipeline::skybox::prepass::SkyboxPrepassBindGroup);
QUORVEL_SYSTEM(quorvel_core_pipeline::skybox::prepass::prepare_skybox_prepass_pipelines);
QUORVEL_SYSTEM(quorvel_core_pipeline::skybox::prepass::prepare_skybox_prepass_bind_groups);
