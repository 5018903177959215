#include "quorvel_core_pipeline/core_3d/main_transparent_pass_3d_node.hpp"

#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_core_pipeline::core_3d::main_transparent_pass_3d_node {

using quorvel_render::render_phase::DrawFunctions;
using quorvel_render::render_phase::ViewSortedRenderPhases;

quorvel_render::render_graph::NodeResult MainTransparentPass3dNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<MainTransparentPass3dNode> view,
    const quorvel_ecs::World& world) const {
  const quorvel_ecs::Entity view_entity = graph.view_entity();
  const auto& [camera, target, depth] = view;
  const auto* phases = world.get_resource<ViewSortedRenderPhases<Transparent3d>>();
  if (!phases) return {};
  auto it = phases->phases.find(view_entity);
  if (it == phases->phases.end()) return {};
  // Nothing to draw: no pass, so the attachments keep their first-use flags for a later pass.
  if (it->second.items.empty()) return {};

  const auto& recorder = render_context.diagnostic_recorder();
  gpu::RenderPassDescriptor desc;
  desc.label = "main_transparent_pass_3d";
  desc.color_attachments = {target.get_color_attachment()};
  desc.depth_stencil_attachment = depth.get_attachment(gpu::StoreOp::Store);
  quorvel_render::render_phase::TrackedRenderPass pass = render_context.begin_tracked_render_pass(desc);
  quorvel_render::diagnostic::begin_pass_span(recorder, pass.pass(), "main_transparent_pass_3d");
  if (camera.viewport) pass.set_camera_viewport(*camera.viewport);
  auto& render_world = const_cast<quorvel_ecs::World&>(world);
  const auto& functions = render_world.resource<DrawFunctions<Transparent3d>>();
  auto r = quorvel_render::render_phase::render_sorted_phase(it->second, functions, pass, render_world, view_entity);
  if (r.is_err())
    QUORVEL_ERROR("quorvel_core_pipeline::core_3d::main_transparent_pass_3d_node",
                  "Error encountered while rendering the transparent phase ", r.error().debug_format());
  quorvel_render::diagnostic::end_pass_span(recorder, pass.pass());
  pass.end();
  return {};
}

}  // namespace quorvel_core_pipeline::core_3d::main_transparent_pass_3d_node
