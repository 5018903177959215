#include "quorvel_core_pipeline/prepass/node.hpp"

#include <memory>

#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_core_pipeline::prepass::node {

using quorvel_render::render_phase::BinnedRenderPhase;
using quorvel_render::render_phase::DrawFunctions;
using quorvel_render::render_phase::TrackedRenderPass;
using quorvel_render::render_phase::ViewBinnedRenderPhases;

PrepassColorSlots prepass_color_slots(const ViewPrepassTextures& textures, bool with_deferred) {
  PrepassColorSlots slots;
  auto take = [](const std::optional<ColorAttachment>& a) -> std::optional<gpu::RenderPassColorAttachment> {
    if (!a) return std::nullopt;
    return a->color_attachment_for_pass();
  };
  slots[0] = take(textures.normal);
  slots[1] = take(textures.motion_vectors);
  if (with_deferred) {
    slots[2] = take(textures.deferred);
    slots[3] = take(textures.deferred_lighting_pass_id);
  }
  return slots;
}

std::vector<std::optional<gpu::RenderPassColorAttachment>> pass_color_list(const PrepassColorSlots& slots) {
  for (const auto& s : slots)
    if (s) return {slots.begin(), slots.end()};
  return {};
}

namespace {

template <class P>
const BinnedRenderPhase<MaterialMeshBinKey>* view_phase(const World& world, quorvel_ecs::Entity view) {
  const auto* phases = world.get_resource<ViewBinnedRenderPhases<P>>();
  if (!phases) return nullptr;
  auto it = phases->phases.find(view);
  return it == phases->phases.end() ? nullptr : &it->second;
}

}  // namespace

NodeResult PrepassNode::run(RenderGraphContext& graph, RenderContext& render_context,
                            quorvel_render::render_graph::ViewQueryItem<PrepassNode> view, const World& world) const {
  (void)graph;
  const auto& [entity, camera, view_depth, textures, uniform_offset, has_deferred] = view;
  (void)uniform_offset;
  const auto* opaque = view_phase<Opaque3dPrepass>(world, entity);
  const auto* alpha_mask = view_phase<AlphaMask3dPrepass>(world, entity);
  if (!opaque || !alpha_mask) return {};

  std::shared_ptr<quorvel_render::diagnostic::DiagnosticsRecorder> recorder = render_context.diagnostic_recorder();
  // Attachments are taken now, in graph order, whatever order the tasks record in.
  auto colors = pass_color_list(prepass_color_slots(textures, false));
  auto depth = view_depth.get_attachment(gpu::StoreOp::Store);
  const auto* camera_ptr = &camera;
  const auto* textures_ptr = &textures;
  const auto* view_depth_ptr = &view_depth;
  const bool deferred = has_deferred;
  const quorvel_ecs::Entity view_entity = entity;
  const World* world_ptr = &world;

  render_context.flush_encoder();
  render_context.add_command_buffer_generation_task([=, colors = std::move(colors), recorder = std::move(recorder)](
                                                        quorvel_render::renderer::RenderDevice device) {
    const gpu::Device& d = device.gpu();
    gpu::CommandEncoder encoder = d.create_command_encoder("prepass_command_encoder");
    {
      gpu::RenderPassDescriptor desc;
      desc.label = "prepass";
      desc.color_attachments = colors;
      desc.depth_stencil_attachment = depth;
      TrackedRenderPass pass(d.limits(), encoder.begin_render_pass(desc));
      quorvel_render::diagnostic::begin_pass_span(recorder, pass.pass(), "prepass");
      if (camera_ptr->viewport) pass.set_camera_viewport(*camera_ptr->viewport);
      // Draw functions may prepare from the world; the graph holds it for the whole run.
      World& w = const_cast<World&>(*world_ptr);
      if (!opaque->batchable_keys.empty() || !opaque->unbatchable_keys.empty()) {
        auto r = quorvel_render::render_phase::render_binned_phase<Opaque3dPrepass>(
            *opaque, w.resource<DrawFunctions<Opaque3dPrepass>>(), pass, w, view_entity);
        if (r.is_err())
          QUORVEL_ERROR("quorvel_core_pipeline::prepass::node",
                        "Error encountered while rendering the opaque prepass phase ", r.error().debug_format());
      }
      if (!alpha_mask->is_empty()) {
        auto r = quorvel_render::render_phase::render_binned_phase<AlphaMask3dPrepass>(
            *alpha_mask, w.resource<DrawFunctions<AlphaMask3dPrepass>>(), pass, w, view_entity);
        if (r.is_err())
          QUORVEL_ERROR("quorvel_core_pipeline::prepass::node",
                        "Error encountered while rendering the alpha mask prepass phase ", r.error().debug_format());
      }
      quorvel_render::diagnostic::end_pass_span(recorder, pass.pass());
      pass.end();
    }
    if (!deferred && textures_ptr->depth) {
      encoder.copy_texture_to_texture({view_depth_ptr->texture.gpu(), 0, {}, gpu::TextureAspect::All},
                                      {textures_ptr->depth->texture.texture.gpu(), 0, {}, gpu::TextureAspect::All},
                                      textures_ptr->size);
    }
    return encoder.finish();
  });
  return {};
}

}  // namespace quorvel_core_pipeline::prepass::node
