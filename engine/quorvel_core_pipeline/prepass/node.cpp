/*
 * Gathers a view's attachments, phase draws and optional depth copy into one pass description and
 * queues it for recording. The attachments are chosen while the node runs, whereas the drawing and
 * the copy happen when the queued pass is recorded.
 */
#include "quorvel_core_pipeline/prepass/node.hpp"

#include "quorvel_core_pipeline/phase_pass.hpp"
#include "quorvel_core_pipeline/skybox/prepass.hpp"

namespace quorvel_core_pipeline::prepass::node {

PrepassColorSlots prepass_color_slots(const ViewPrepassTextures& textures, bool with_deferred) {
  PrepassColorSlots slots;
  auto take = [](const std::optional<ColorAttachment>& a) -> std::optional<gpu::RenderPassColorAttachment> {
    if (!a) return std::nullopt;
    return a->color_attachment_for_pass();
  };
  // A slot's index is the shader output's location, so an absent texture leaves a gap and does not
  // move the later ones up.
  slots[0] = take(textures.normal);
  slots[1] = take(textures.motion_vectors);
  if (with_deferred) {
    slots[2] = take(textures.deferred);
    slots[3] = take(textures.deferred_lighting_pass_id);
  }
  return slots;
}

// With motion vectors alone the list is none, motion vectors, none, none; with no texture at all
// it has no entries.
std::vector<std::optional<gpu::RenderPassColorAttachment>> pass_color_list(const PrepassColorSlots& slots) {
  for (const auto& s : slots)
    if (s) return {slots.begin(), slots.end()};
  return {};
}

NodeResult PrepassNode::run(RenderGraphContext& graph, RenderContext& render_context,
                            quorvel_render::render_graph::ViewQueryItem<PrepassNode> view, const World& world) const {
  (void)graph;
  constexpr const char* kTarget = "quorvel_core_pipeline::prepass::node";
  const auto& [entity, camera, view_depth, textures, uniform_offset, has_deferred] = view;
  const auto* opaque = phase_pass::view_binned_phase<Opaque3dPrepass>(world, entity);
  const auto* alpha_mask = phase_pass::view_binned_phase<AlphaMask3dPrepass>(world, entity);
  // Leaves before any attachment is taken, so a view without both phases does not use up a
  // first-use flag.
  if (!opaque || !alpha_mask) return {};

  phase_pass::TaskPass pass;
  pass.encoder_label = "prepass_command_encoder";
  pass.label = "prepass";
  // Attachments are taken now, in graph order, whatever order the tasks record in.
  pass.colors = pass_color_list(prepass_color_slots(textures, false));
  // The depth must be stored, because copy_depth reads it after the pass.
  pass.depth = view_depth.get_attachment(gpu::StoreOp::Store);
  pass.viewport = camera.viewport;
  pass.draws = {phase_pass::binned_draw<Opaque3dPrepass>(
                    opaque, world, entity, kTarget, "Error encountered while rendering the opaque prepass phase ",
                    true),
                phase_pass::binned_draw<AlphaMask3dPrepass>(
                    alpha_mask, world, entity, kTarget, "Error encountered while rendering the alpha mask prepass phase ")};
  // The sky's motion vectors, on the pixels no geometry reached.
  if (auto sky = skybox::prepass::skybox_prepass_draw(world, entity, uniform_offset.offset))
    pass.draws.push_back(std::move(sky));
  // The deferred prepass copies the depth once it has drawn.
  if (!has_deferred) pass.after = copy_depth(view_depth, textures);
  phase_pass::queue_task_pass(render_context, std::move(pass));
  return {};
}

std::function<void(gpu::CommandEncoder&)> copy_depth(const quorvel_render::view::ViewDepthTexture& view_depth,
                                                     const ViewPrepassTextures& textures) {
  // Captures pointers to the two components, not copies, so both must stay in place until the pass
  // has been recorded. Whether there is a depth texture to fill is tested only then.
  return [view_depth = &view_depth, textures = &textures](gpu::CommandEncoder& encoder) {
    if (!textures->depth) return;
    // Both textures must agree in format and sample count, and the extent covers the whole of the
    // prepass texture.
    encoder.copy_texture_to_texture({view_depth->texture.gpu(), 0, {}, gpu::TextureAspect::All},
                                    {textures->depth->texture.texture.gpu(), 0, {}, gpu::TextureAspect::All},
                                    textures->size);
  };
}

}  // namespace quorvel_core_pipeline::prepass::node
