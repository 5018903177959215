/*
 * Records one pass that draws the whole sorted transparent phase of a view, straight away and not
 * through a queued task. It relies on the phase having been sorted by distance beforehand.
 */
#include "quorvel_core_pipeline/core_3d/main_transparent_pass_3d_node.hpp"

#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/phase_pass.hpp"

namespace quorvel_core_pipeline::core_3d::main_transparent_pass_3d_node {

quorvel_render::render_graph::NodeResult MainTransparentPass3dNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<MainTransparentPass3dNode> view,
    const quorvel_ecs::World& world) const {
  const quorvel_ecs::Entity view_entity = graph.view_entity();
  const auto& [camera, target, depth] = view;
  const auto* phase = phase_pass::view_sorted_phase<Transparent3d>(world, view_entity);
  // Nothing to draw: no pass, so the attachments keep their first-use flags for a later pass.
  if (!phase || phase->items.empty()) return {};

  gpu::RenderPassDescriptor desc;
  desc.label = "main_transparent_pass_3d";
  // Taking the attachments uses up their first-use flags, so this must stay below the early
  // return. The transmissive node does the reverse and takes them before its own test for
  // emptiness.
  desc.color_attachments = {target.get_color_attachment()};
  desc.depth_stencil_attachment = depth.get_attachment(gpu::StoreOp::Store);
  auto pass = phase_pass::begin_pass(render_context, desc, camera.viewport, true);
  // The range covers all items in one go, from 0 to the item count; blending depends on the order,
  // so they are drawn as sorted.
  phase_pass::draw_sorted_range(*phase, 0, phase->items.size(), pass, world, view_entity,
                                "quorvel_core_pipeline::core_3d::main_transparent_pass_3d_node",
                                "Error encountered while rendering the transparent phase ");
  phase_pass::end_pass(render_context, pass, true);
  return {};
}

}  // namespace quorvel_core_pipeline::core_3d::main_transparent_pass_3d_node
