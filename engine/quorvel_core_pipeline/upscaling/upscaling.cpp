#include "quorvel_core_pipeline/upscaling/upscaling.hpp"

#include <unordered_set>

#include "quorvel_render/render_app.hpp"

namespace quorvel_core_pipeline::upscaling::upscaling {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;
using quorvel_render::RenderSystemSet;

void UpscalingPlugin::build(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  render->add_systems(quorvel_render::Render{}, SystemConfigs(make_system<&prepare_view_upscaling_pipelines>())
                                                    .in_set(RenderSystemSet(RenderSystemSet::Value::Prepare)));
}

void prepare_view_upscaling_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::ResMut<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<blit::SpecializedBlitPipelines> pipelines, quorvel_ecs::Res<blit::BlitPipeline> blit_pipeline,
    UpscalingViewQuery views) {
  using quorvel_render::camera::CameraOutputMode;
  std::unordered_set<std::uint32_t> written;
  for (auto [entity, target, camera] : views) {
    const std::uint32_t output = target.output.view.id().value;
    std::optional<gpu::BlendState> blend;
    if (!camera) {
      written.insert(output);
    } else if (camera->output_mode.kind == CameraOutputMode::Kind::Write) {
      if (camera->output_mode.blend_state) {
        blend = camera->output_mode.blend_state;
      } else if (written.contains(output)) {
        blend = blit::alpha_blending();
      }
      written.insert(output);
    }
    blit::BlitKey key{target.output.format, blend, 1};
    auto id = pipelines->specialize(*cache, *blit_pipeline, key);
    cache->block_on_render_pipeline(id);
    commands.entity(entity).insert(std::tuple{ViewUpscalingPipeline{id, blend}});
  }
}

}  // namespace quorvel_core_pipeline::upscaling::upscaling
