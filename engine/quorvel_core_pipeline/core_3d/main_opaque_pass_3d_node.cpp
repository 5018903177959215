/*
 * Gathers a view's two binned phases and its sky draw, decides whether a pass is needed at all,
 * and queues one whose draws are stored as callbacks. Because the callbacks run later, the phases
 * and the world they point to must stay alive and in place until then.
 */
#include "quorvel_core_pipeline/core_3d/main_opaque_pass_3d_node.hpp"

#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/phase_pass.hpp"
#include "quorvel_core_pipeline/skybox/skybox.hpp"
#include "quorvel_render/render_phase/overdrawn.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"

namespace quorvel_core_pipeline::core_3d::main_opaque_pass_3d_node {

namespace {
constexpr const char* kTarget = "quorvel_core_pipeline::core_3d::main_opaque_pass_3d_node";
}

// If either phase is missing for the view, nothing is drawn, even when the other one has items.
// Two empty phases are not enough to skip the pass: a sky, a pending colour write or a depth clear
// still needs one to happen in.
quorvel_render::render_graph::NodeResult MainOpaquePass3dNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<MainOpaquePass3dNode> view, const quorvel_ecs::World& world) const {
  const quorvel_ecs::Entity view_entity = graph.view_entity();
  const auto& [camera, target, depth, uniform_offset] = view;
  const auto* opaque = phase_pass::view_binned_phase<Opaque3d>(world, view_entity);
  const auto* alpha_mask = phase_pass::view_binned_phase<AlphaMask3d>(world, view_entity);
  if (!opaque || !alpha_mask) return {};
  auto sky = skybox::skybox_draw(world, view_entity, uniform_offset.offset);
  if (opaque->is_empty() && alpha_mask->is_empty() && !sky && !target.color_attachment_writes() &&
      !depth.attachment.would_clear())
    return {};

  // Both attachments consume their first-use flags now, so the graph's order decides which pass clears.
  phase_pass::TaskPass pass = phase_pass::main_task_pass("main_opaque_pass_3d_command_encoder", "main_opaque_pass_3d",
                                                         target, depth, camera.viewport);
  // Without the resource the pass keeps its own default chunk setting.
  if (const auto* chunk = world.get_resource<OpaqueRasterChunk>()) pass.cpu_raster_chunk = chunk->draws;
  // An entity drawn again over the same samples (two materials on one mesh) keeps only its later draw.
  auto opaque_draw = [opaque, world = &world, view_entity](quorvel_render::render_phase::TrackedRenderPass& p) {
    // The pass may exist only for a clear, the sky or the alpha-mask phase, so an empty opaque
    // phase is normal here.
    if (opaque->is_empty()) return;
    // Looked up when the task runs, not when the node does. Without a cache the skip list stays
    // empty and no bin is marked as overdrawn.
    const auto* cache = world->get_resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
    std::vector<bool> skip;
    if (cache) skip = quorvel_render::render_phase::overdrawn::overdrawn_bins(*opaque, *cache);
    phase_pass::draw_binned<Opaque3d>(*opaque, p, *world, view_entity, kTarget,
                                      "Error encountered while rendering the opaque phase ", &skip);
  };
  // The order of this list is the drawing order: opaque, alpha mask, then the sky if there is one.
  pass.draws = {std::move(opaque_draw),
                 phase_pass::binned_draw<AlphaMask3d>(alpha_mask, world, view_entity, kTarget,
                                                      "Error encountered while rendering the alpha mask phase ")};
  // Behind everything opaque: the sky fills only the pixels whose depth is still empty.
  if (sky) pass.draws.push_back(std::move(sky));
  phase_pass::queue_task_pass(render_context, std::move(pass));
  return {};
}

}  // namespace quorvel_core_pipeline::core_3d::main_opaque_pass_3d_node
