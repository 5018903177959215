/*
 * Builds the core rendering plugin by adding its sub-plugins in a fixed order: the shared vertex
 * shader and prepass markers, the 2D and 3D graphs, then the passes that attach to them. When a
 * render sub-app exists, it also registers a draw check for the 2D graph. That check reads the
 * view's components in the render world and nothing else, so it returns true for a view with an
 * active effect even when nothing was drawn there.
 */
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"

#include "quorvel_core_pipeline/blit/blit.hpp"
#include "quorvel_core_pipeline/bloom/bloom.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/core_2d/plugin.hpp"
#include "quorvel_core_pipeline/contrast_adaptive_sharpening/contrast_adaptive_sharpening.hpp"
#include "quorvel_core_pipeline/core_3d/plugin.hpp"
#include "quorvel_core_pipeline/deferred/copy_lighting_id.hpp"
#include "quorvel_core_pipeline/dof.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_core_pipeline/fxaa/fxaa.hpp"
#include "quorvel_core_pipeline/idle_view.hpp"
#include "quorvel_core_pipeline/motion_blur.hpp"
#include "quorvel_core_pipeline/msaa_writeback/msaa_writeback.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_core_pipeline/post_process.hpp"
#include "quorvel_core_pipeline/prepass/marker_registration.hpp"
#include "quorvel_core_pipeline/smaa/smaa.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_core_pipeline/upscaling/upscaling.hpp"
#include "quorvel_render/render_app.hpp"

namespace quorvel_core_pipeline {

namespace {
// The 2D graph's effect nodes each rewrite the main texture of a view that has its component
// (in the render world), whether or not anything was drawn into it.
bool effects_draw(const quorvel_ecs::World& world, quorvel_ecs::Entity view) {
  // Null when the view has no tonemapping component, which counts the same as the None method.
  const auto* method = world.get<tonemapping::Tonemapping>(view);
  // Tonemapping is tested by value, the other effects by the presence of their component. A view
  // with None and nothing else gives false, while None together with Bloom gives true.
  return (method && *method != tonemapping::Tonemapping::None) || world.get<bloom::Bloom>(view) ||
         world.get<post_process::ChromaticAberration>(view) || world.get<fxaa::Fxaa>(view) ||
         world.get<smaa::Smaa>(view) || world.get<contrast_adaptive_sharpening::CasUniform>(view);
}
}  // namespace

void CorePipelinePlugin::build(quorvel_app::App& app) {
  fullscreen_vertex_shader::load_fullscreen_shader(app);
  prepass::marker_registration::register_prepass_markers(app);
  app.add_plugins(core_2d::Core2dPlugin{});
  app.add_plugins(core_3d::Core3dPlugin{});
  app.add_plugins(deferred::copy_lighting_id::CopyDeferredLightingIdPlugin{});
  app.add_plugins(blit::BlitPlugin{});
  app.add_plugins(msaa_writeback::MsaaWritebackPlugin{});
  app.add_plugins(tonemapping::TonemappingPlugin{});
  app.add_plugins(upscaling::UpscalingPlugin{});
  app.add_plugins(bloom::BloomPlugin{});
  app.add_plugins(fxaa::FxaaPlugin{});
  app.add_plugins(contrast_adaptive_sharpening::CasPlugin{});
  // Motion blur's edges need the bloom node.
  app.add_plugins(motion_blur::MotionBlurPlugin{});
  app.add_plugins(dof::DepthOfFieldPlugin{});
  app.add_plugins(smaa::SmaaPlugin{});
  app.add_plugins(post_process::PostProcessingPlugin{});
  // This one comes last.
  app.add_plugins(oit::OrderIndependentTransparencyPlugin{});
  // Without a render sub-app the plugins above are still added and just the check is skipped.
  // effects_draw is passed by address and keeps no state, so its answer depends on the world and
  // view of each call.
  if (quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{}))
    idle_view::add_draw_check(render->world(), core_2d::Core2d{}.intern(), &effects_draw);
}

}  // namespace quorvel_core_pipeline
