#include "quorvel_core_pipeline/deferred/node.hpp"

#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_core_pipeline::deferred::node {

using quorvel_render::render_phase::BinnedRenderPhase;
using quorvel_render::render_phase::DrawFunctions;
using quorvel_render::render_phase::TrackedRenderPass;
using quorvel_render::render_phase::ViewBinnedRenderPhases;

namespace {

template <class P>
const BinnedRenderPhase<MaterialMeshBinKey>* view_phase(const World& world, quorvel_ecs::Entity view) {
  const auto* phases = world.get_resource<ViewBinnedRenderPhases<P>>();
  if (!phases) return nullptr;
  auto it = phases->phases.find(view);
  return it == phases->phases.end() ? nullptr : &it->second;
}

}  // namespace

NodeResult DeferredGBufferPrepassNode::run(RenderGraphContext& graph, RenderContext& render_context,
                                           quorvel_render::render_graph::ViewQueryItem<DeferredGBufferPrepassNode> view,
                                           const World& world) const {
  (void)graph;
  const auto& [entity, camera, view_depth, textures] = view;
  const auto* opaque = view_phase<Opaque3dDeferred>(world, entity);
  const auto* alpha_mask = view_phase<AlphaMask3dDeferred>(world, entity);
  if (!opaque || !alpha_mask) return {};

  auto colors = prepass::node::pass_color_list(prepass::node::prepass_color_slots(textures, true));
  auto depth = view_depth.get_attachment(gpu::StoreOp::Store);
  const auto* camera_ptr = &camera;
  const auto* textures_ptr = &textures;
  const auto* view_depth_ptr = &view_depth;
  const quorvel_ecs::Entity view_entity = entity;
  const World* world_ptr = &world;

  render_context.flush_encoder();
  render_context.add_command_buffer_generation_task([=, colors = std::move(colors)](
                                                        quorvel_render::renderer::RenderDevice device) {
    const gpu::Device& d = device.gpu();
    gpu::CommandEncoder encoder = d.create_command_encoder("deferred_prepass_command_encoder");
    {
      gpu::RenderPassDescriptor desc;
      desc.label = "deferred_prepass";
      desc.color_attachments = colors;
      desc.depth_stencil_attachment = depth;
      TrackedRenderPass pass(d.limits(), encoder.begin_render_pass(desc));
      if (camera_ptr->viewport) pass.set_camera_viewport(*camera_ptr->viewport);
      World& w = const_cast<World&>(*world_ptr);
      if (!opaque->batchable_keys.empty() || !opaque->unbatchable_keys.empty()) {
        auto r = quorvel_render::render_phase::render_binned_phase<Opaque3dDeferred>(
            *opaque, w.resource<DrawFunctions<Opaque3dDeferred>>(), pass, w, view_entity);
        if (r.is_err())
          QUORVEL_ERROR("quorvel_core_pipeline::deferred::node",
                        "Error encountered while rendering the opaque deferred phase ", r.error().debug_format());
      }
      if (!alpha_mask->is_empty()) {
        auto r = quorvel_render::render_phase::render_binned_phase<AlphaMask3dDeferred>(
            *alpha_mask, w.resource<DrawFunctions<AlphaMask3dDeferred>>(), pass, w, view_entity);
        if (r.is_err())
          QUORVEL_ERROR("quorvel_core_pipeline::deferred::node",
                        "Error encountered while rendering the alpha mask deferred phase ", r.error().debug_format());
      }
      pass.end();
    }
    if (textures_ptr->depth) {
      encoder.copy_texture_to_texture({view_depth_ptr->texture.gpu(), 0, {}, gpu::TextureAspect::All},
                                      {textures_ptr->depth->texture.texture.gpu(), 0, {}, gpu::TextureAspect::All},
                                      textures_ptr->size);
    }
    return encoder.finish();
  });
  return {};
}

}  // namespace quorvel_core_pipeline::deferred::node
