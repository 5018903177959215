#include "quorvel_core_pipeline/core_3d/main_opaque_pass_3d_node.hpp"

#include <memory>
#include <vector>

#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_core_pipeline::core_3d::main_opaque_pass_3d_node {

using quorvel_render::render_phase::BinnedRenderPhase;
using quorvel_render::render_phase::DrawFunctions;
using quorvel_render::render_phase::ViewBinnedRenderPhases;

namespace {
constexpr const char* kTarget = "quorvel_core_pipeline::core_3d::main_opaque_pass_3d_node";
}

quorvel_render::render_graph::NodeResult MainOpaquePass3dNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<MainOpaquePass3dNode> view, const quorvel_ecs::World& world) const {
  const quorvel_ecs::Entity view_entity = graph.view_entity();
  const auto& [camera, target, depth, uniform_offset] = view;
  (void)uniform_offset;
  const auto* opaque_phases = world.get_resource<ViewBinnedRenderPhases<Opaque3d>>();
  const auto* alpha_mask_phases = world.get_resource<ViewBinnedRenderPhases<AlphaMask3d>>();
  if (!opaque_phases || !alpha_mask_phases) return {};
  auto opaque_it = opaque_phases->phases.find(view_entity);
  auto alpha_it = alpha_mask_phases->phases.find(view_entity);
  if (opaque_it == opaque_phases->phases.end() || alpha_it == alpha_mask_phases->phases.end()) return {};
  const BinnedRenderPhase<Opaque3dBinKey>* opaque = &opaque_it->second;
  const BinnedRenderPhase<MaterialMeshBinKey>* alpha_mask = &alpha_it->second;
  if (opaque->is_empty() && alpha_mask->is_empty() && !target.color_attachment_writes() &&
      !depth.attachment.would_clear())
    return {};

  std::shared_ptr<quorvel_render::diagnostic::DiagnosticsRecorder> recorder = render_context.diagnostic_recorder();
  // Both consume their first-use flags now, so the graph's order decides which pass clears.
  std::vector<std::optional<gpu::RenderPassColorAttachment>> colors{target.get_color_attachment()};
  gpu::RenderPassDepthStencilAttachment depth_attachment = depth.get_attachment(gpu::StoreOp::Store);
  const std::optional<quorvel_render::camera::Viewport> viewport = camera.viewport;
  // The graph only reads the render world; draw functions take it mutably.
  quorvel_ecs::World* render_world = const_cast<quorvel_ecs::World*>(&world);

  render_context.flush_encoder();
  render_context.add_command_buffer_generation_task([colors = std::move(colors), depth_attachment, viewport, opaque,
                                                     alpha_mask, render_world, view_entity,
                                                     recorder](quorvel_render::renderer::RenderDevice device) mutable {
    gpu::CommandEncoder encoder = device.create_command_encoder("main_opaque_pass_3d_command_encoder");
    gpu::RenderPassDescriptor desc;
    desc.label = "main_opaque_pass_3d";
    desc.color_attachments = std::move(colors);
    desc.depth_stencil_attachment = depth_attachment;
    quorvel_render::render_phase::TrackedRenderPass pass(device.limits(), encoder.begin_render_pass(desc));
    quorvel_render::diagnostic::begin_pass_span(recorder, pass.pass(), "main_opaque_pass_3d");
    if (viewport) pass.set_camera_viewport(*viewport);
    if (!opaque->is_empty()) {
      const auto& functions = render_world->resource<DrawFunctions<Opaque3d>>();
      auto r = quorvel_render::render_phase::render_binned_phase<Opaque3d>(*opaque, functions, pass, *render_world,
                                                                           view_entity);
      if (r.is_err())
        QUORVEL_ERROR(kTarget, "Error encountered while rendering the opaque phase ", r.error().debug_format());
    }
    if (!alpha_mask->is_empty()) {
      const auto& functions = render_world->resource<DrawFunctions<AlphaMask3d>>();
      auto r = quorvel_render::render_phase::render_binned_phase<AlphaMask3d>(*alpha_mask, functions, pass,
                                                                              *render_world, view_entity);
      if (r.is_err())
        QUORVEL_ERROR(kTarget, "Error encountered while rendering the alpha mask phase ", r.error().debug_format());
    }
    quorvel_render::diagnostic::end_pass_span(recorder, pass.pass());
    pass.end();
    return encoder.finish();
  });
  return {};
}

}  // namespace quorvel_core_pipeline::core_3d::main_opaque_pass_3d_node
