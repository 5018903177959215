#include "quorvel_core_pipeline/core_2d/main_pass_2d_nodes.hpp"

#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/idle_view.hpp"
#include "quorvel_core_pipeline/phase_pass.hpp"

namespace quorvel_core_pipeline::core_2d::main_pass_2d_nodes {

quorvel_render::render_graph::NodeResult MainOpaquePass2dNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<MainOpaquePass2dNode> view, const quorvel_ecs::World& world) const {
  constexpr const char* kTarget = "quorvel_core_pipeline::core_2d::main_opaque_pass_2d_node";
  const quorvel_ecs::Entity view_entity = graph.view_entity();
  const auto& [camera, target, depth] = view;
  if (!world.get_resource<quorvel_render::render_phase::ViewBinnedRenderPhases<Opaque2d>>() ||
      !world.get_resource<quorvel_render::render_phase::ViewBinnedRenderPhases<AlphaMask2d>>())
    return {};
  const auto* opaque = phase_pass::view_binned_phase<Opaque2d>(world, view_entity);
  const auto* alpha_mask = phase_pass::view_binned_phase<AlphaMask2d>(world, view_entity);
  // Nothing to draw and the transparent pass follows with a pass of its own: it takes the
  // attachments first and so clears in this pass's place.
  if (opaque && alpha_mask && opaque->is_empty() && alpha_mask->is_empty() &&
      phase_pass::view_sorted_phase<Transparent2d>(world, view_entity))
    return {};
  // Without a phase no pass follows to resolve in place of a deferred write: record it.
  if (!opaque || !alpha_mask) target.settle();
  // Both attachments consume their first-use flags here, so the graph's order decides which pass clears.
  phase_pass::TaskPass pass = phase_pass::main_task_pass("main_opaque_pass_2d_command_encoder", "main_opaque_pass_2d",
                                                         target, depth, camera.viewport);
  if (!opaque || !alpha_mask) return {};
  pass.draws = {phase_pass::binned_draw<Opaque2d>(opaque, world, view_entity, kTarget,
                                                  "Error encountered while rendering the 2d opaque phase "),
                phase_pass::binned_draw<AlphaMask2d>(alpha_mask, world, view_entity, kTarget,
                                                     "Error encountered while rendering the 2d alpha mask phase ")};
  phase_pass::queue_task_pass(render_context, std::move(pass));
  return {};
}

quorvel_render::render_graph::NodeResult MainTransparentPass2dNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<MainTransparentPass2dNode> view,
    const quorvel_ecs::World& world) const {
  const quorvel_ecs::Entity view_entity = graph.view_entity();
  const auto& [camera, target, depth] = view;
  const auto* phase = phase_pass::view_sorted_phase<Transparent2d>(world, view_entity);
  if (!phase) return {};
  // An empty pass that would neither clear nor resolve changes nothing; the depth texture is
  // only an attachment, so its clear can wait for the next pass that takes it.
  if (phase->items.empty() && !target.color_attachment_writes()) return {};
  // Its write-back was skipped too: resolving would bring back what the multisampled texture held.
  if (phase->items.empty() && idle_view::is_idle(world, view_entity)) return {};
  gpu::RenderPassDescriptor desc;
  desc.label = "main_transparent_pass_2d";
  desc.color_attachments = {target.get_color_attachment()};
  desc.depth_stencil_attachment = depth.get_attachment(gpu::StoreOp::Store);
  // Outside the view's own draws a resolve would only put back what the main texture holds.
  if (const std::optional<idle_view::PixelRect> region = idle_view::resolve_region(world, view_entity))
    desc.render_area = region->render_area();
  auto pass = phase_pass::begin_pass(render_context, desc, camera.viewport, true);
  if (!phase->items.empty())
    phase_pass::draw_sorted_range(*phase, 0, phase->items.size(), pass, world, view_entity,
                                  "quorvel_core_pipeline::core_2d::main_transparent_pass_2d_node",
                                  "Error encountered while rendering the transparent 2D phase ");
  phase_pass::end_pass(render_context, pass, true);
  return {};
}

}  // namespace quorvel_core_pipeline::core_2d::main_pass_2d_nodes
