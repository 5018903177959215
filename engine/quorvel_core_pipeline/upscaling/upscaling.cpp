/*
 * Gives each view the blit pipeline that will draw it onto its output. The plugin registers the
 * system in the render sub-app's Prepare set. The system sorts the views by camera order,
 * remembers which outputs have been written so far in this run, derives a blend from that, and
 * stores the pipeline id with the blend on the view's entity.
 */
#include "quorvel_core_pipeline/upscaling/upscaling.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "quorvel_render/render_app.hpp"

namespace quorvel_core_pipeline::upscaling::upscaling {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;
using quorvel_render::RenderSystemSet;

void UpscalingPlugin::build(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render sub-app nothing is registered, and the plugin has no effect.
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
  // The first camera drawn into an output replaces it and the later ones blend over it, so
  // the choice follows the cameras' draw order, not the order the query meets them in: an
  // overlay camera spawned before the scene's would otherwise overwrite the scene.
  struct Row {
    quorvel_ecs::Entity entity;
    const quorvel_render::view::view_target::ViewTarget* target;
    const quorvel_render::camera::ExtractedCamera* camera;
  };
  std::vector<Row> rows;
  for (auto [entity, target, camera] : views) rows.push_back({entity, &target, camera ? &*camera : nullptr});
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // A view without a camera gets the lowest order, so its output is already marked as written
    // when later cameras choose their blend.
    const std::int64_t oa = a.camera ? a.camera->order : INT64_MIN, ob = b.camera ? b.camera->order : INT64_MIN;
    return oa < ob;
  });
  for (const auto& [entity, target, camera] : rows) {
    const std::uint32_t output = target->output.view.id().value;
    std::optional<gpu::BlendState> blend;
    if (!camera) {
      written.insert(output);
    } else if (camera->output_mode.kind == CameraOutputMode::Kind::Write) {
      // An explicit blend wins even for the first writer. With none set, cameras of order 0 and 1
      // on one output get no blend and alpha blending respectively. A camera in another mode
      // leaves the output unmarked.
      if (camera->output_mode.blend_state) {
        blend = camera->output_mode.blend_state;
      } else if (written.contains(output)) {
        blend = blit::alpha_blending();
      }
      written.insert(output);
    }
    blit::BlitKey key{target->output.format, blend, 1};
    auto id = pipelines->specialize(*cache, *blit_pipeline, key);
    cache->block_on_render_pipeline(id);
    commands.entity(entity).insert(std::tuple{ViewUpscalingPipeline{id, blend}});
  }
}

}  // namespace quorvel_core_pipeline::upscaling::upscaling
