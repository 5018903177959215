/*
 * Turns one view's deferred phases into a single pass description and hands it to the render
 * context. The node records no draw itself: it fills in the labels, attachments, viewport, two
 * draws and a closing depth copy, then moves the lot into `queue_task_pass`.
 */
#include "quorvel_core_pipeline/deferred/node.hpp"

#include "quorvel_core_pipeline/phase_pass.hpp"

namespace quorvel_core_pipeline::deferred::node {

NodeResult DeferredGBufferPrepassNode::run(RenderGraphContext& graph, RenderContext& render_context,
                                           quorvel_render::render_graph::ViewQueryItem<DeferredGBufferPrepassNode> view,
                                           const World& world) const {
  (void)graph;
  constexpr const char* kTarget = "quorvel_core_pipeline::deferred::node";
  const auto& [entity, camera, view_depth, textures] = view;
  const auto* opaque = phase_pass::view_binned_phase<Opaque3dDeferred>(world, entity);
  const auto* alpha_mask = phase_pass::view_binned_phase<AlphaMask3dDeferred>(world, entity);
  // Both phases must be there for the view; if either lookup gives null, nothing is queued and the
  // depth copy is left out too.
  if (!opaque || !alpha_mask) return {};

  phase_pass::TaskPass pass;
  pass.encoder_label = "deferred_prepass_command_encoder";
  pass.label = "deferred_prepass";
  pass.span = false;
  pass.colors = prepass::node::pass_color_list(prepass::node::prepass_color_slots(textures, true));
  pass.depth = view_depth.get_attachment(gpu::StoreOp::Store);
  pass.viewport = camera.viewport;
  pass.draws = {phase_pass::binned_draw<Opaque3dDeferred>(
                    opaque, world, entity, kTarget, "Error encountered while rendering the opaque deferred phase ",
                    true),
                phase_pass::binned_draw<AlphaMask3dDeferred>(
                    alpha_mask, world, entity, kTarget,
                    "Error encountered while rendering the alpha mask deferred phase ")};
  // Handed over as the pass's `after` step, since the copy needs the depth that both draws leave
  // behind.
  pass.after = prepass::node::copy_depth(view_depth, textures);
  phase_pass::queue_task_pass(render_context, std::move(pass));
  return {};
}

}  // namespace quorvel_core_pipeline::deferred::node
