#include "quorvel_core_pipeline/idle_view.hpp"

#include "quorvel_core_pipeline/msaa_writeback/msaa_writeback.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::idle_view {

using quorvel_render::camera::CameraOutputMode;
using quorvel_render::camera::ExtractedCamera;
using quorvel_render::view::extracted_view::ExtractedView;
using quorvel_render::view::view_target::ViewTarget;

bool is_idle(const quorvel_ecs::World& world, quorvel_ecs::Entity view) {
  const auto* checks = world.get_resource<IdleViewChecks>();
  const auto* sorted = world.get_resource<quorvel_render::camera::SortedCameras>();
  const auto* camera = world.get<ExtractedCamera>(view);
  const auto* target = world.get<ViewTarget>(view);
  const auto* extracted = world.get<ExtractedView>(view);
  if (!checks || !sorted || !camera || !target || !extracted) return false;
  if (!(camera->render_graph == checks->graph) || camera->output_mode.kind != CameraOutputMode::Kind::Write ||
      camera->output_mode.blend_state)
    return false;
  // A clear, or a multisampled texture that is not written back first, would change the picture.
  const auto& textures = target->main_textures;
  if (textures.a.clear_color || textures.b.clear_color) return false;
  if (textures.a.sampled && !world.get<msaa_writeback::MsaaWritebackBlitPipeline>(view)) return false;
  for (DrawCheck draws : checks->draws)
    if (draws(world, view)) return false;

  // The camera before this one on its output.
  const ExtractedCamera* before = nullptr;
  const ViewTarget* before_target = nullptr;
  const ExtractedView* before_view = nullptr;
  for (const auto& entry : sorted->cameras) {
    if (entry.entity == view) break;
    const auto* c = world.get<ExtractedCamera>(entry.entity);
    const auto* t = world.get<ViewTarget>(entry.entity);
    if (!c || !t || c->output_mode.kind != CameraOutputMode::Kind::Write ||
        t->output.view.id() != target->output.view.id())
      continue;
    before = c;
    before_target = t;
    before_view = world.get<ExtractedView>(entry.entity);
  }
  return before && before_view && !before->output_mode.blend_state &&
         before_target->main_texture_index == target->main_texture_index &&
         before_view->viewport == extracted->viewport;
}

void add_draw_check(quorvel_ecs::World& render_world, quorvel_render::render_graph::InternedRenderSubGraph graph,
                    DrawCheck check) {
  if (auto* checks = render_world.get_resource_mut<IdleViewChecks>()) {
    checks->draws.push_back(check);
  } else {
    render_world.insert_resource(IdleViewChecks{graph, {check}});
  }
}

}  // namespace quorvel_core_pipeline::idle_view
