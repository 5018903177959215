#pragma once
// The last step of every camera's sub-graph: the view's current main texture drawn onto its
// output (window surface or image) with the blit pipeline, blending over earlier cameras.
#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/blit/blit.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::upscaling::upscaling {

struct ViewUpscalingPipeline {
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId id;
  // The blend the pipeline was made with.
  std::optional<gpu::BlendState> blend;
};

class UpscalingPlugin final : public quorvel_app::PluginBase<UpscalingPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

using UpscalingViewQuery =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::view_target::ViewTarget&,
                                  quorvel_ecs::query::fetch::Option<const quorvel_render::camera::ExtractedCamera&>>>;

// Waits for each view's pipeline, so the node never meets one still compiling.
void prepare_view_upscaling_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::ResMut<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<blit::SpecializedBlitPipelines> pipelines, quorvel_ecs::Res<blit::BlitPipeline> blit_pipeline,
    UpscalingViewQuery views);

}  // namespace quorvel_core_pipeline::upscaling::upscaling

QUORVEL_TYPE_AS(quorvel_core_pipeline::upscaling::upscaling::ViewUpscalingPipeline,
                "quorvel_core_pipeline::upscaling::ViewUpscalingPipeline");
QUORVEL_TYPE_AS(quorvel_core_pipeline::upscaling::upscaling::UpscalingPlugin,
                "quorvel_core_pipeline::upscaling::UpscalingPlugin");
QUORVEL_SYSTEM_AS(quorvel_core_pipeline::upscaling::upscaling::prepare_view_upscaling_pipelines,
                  "quorvel_core_pipeline::upscaling::prepare_view_upscaling_pipelines");

namespace quorvel_core_pipeline::upscaling {
using upscaling::prepare_view_upscaling_pipelines;
using upscaling::UpscalingPlugin;
using upscaling::ViewUpscalingPipeline;
}  // namespace quorvel_core_pipeline::upscaling
