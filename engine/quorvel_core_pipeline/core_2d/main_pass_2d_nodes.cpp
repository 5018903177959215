#include "quorvel_core_pipeline/core_2d/main_pass_2d_nodes.hpp"

#include <memory>
#include <vector>

#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_core_pipeline::core_2d::main_pass_2d_nodes {

using quorvel_render::render_phase::BinnedRenderPhase;
using quorvel_render::render_phase::DrawFunctions;
using quorvel_render::render_phase::ViewBinnedRenderPhases;
using quorvel_render::render_phase::ViewSortedRenderPhases;

quorvel_render::render_graph::NodeResult MainOpaquePass2dNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<MainOpaquePass2dNode> view, const quorvel_ecs::World& world) const {
  const quorvel_ecs::Entity view_entity = graph.view_entity();
  const auto& [camera, target, depth] = view;
  const auto* opaque_phases = world.get_resource<ViewBinnedRenderPhases<Opaque2d>>();
  const auto* alpha_mask_phases = world.get_resource<ViewBinnedRenderPhases<AlphaMask2d>>();
  if (!opaque_phases || !alpha_mask_phases) return {};
  {
    // Nothing to draw and the transparent pass follows with a pass of its own: it takes the
    // attachments first and so clears in this pass's place.
    auto opaque_it = opaque_phases->phases.find(view_entity);
    auto alpha_it = alpha_mask_phases->phases.find(view_entity);
    const auto* transparent_phases = world.get_resource<ViewSortedRenderPhases<Transparent2d>>();
    if (opaque_it != opaque_phases->phases.end() && alpha_it != alpha_mask_phases->phases.end() &&
        opaque_it->second.is_empty() && alpha_it->second.is_empty() && transparent_phases &&
        transparent_phases->phases.contains(view_entity))
      return {};
  }
  std::shared_ptr<quorvel_render::diagnostic::DiagnosticsRecorder> recorder = render_context.diagnostic_recorder();
  // Both consume their first-use flags here, so the graph's order decides which pass clears.
  std::vector<std::optional<gpu::RenderPassColorAttachment>> colors{target.get_color_attachment()};
  gpu::RenderPassDepthStencilAttachment depth_attachment = depth.get_attachment(gpu::StoreOp::Store);
  auto opaque_it = opaque_phases->phases.find(view_entity);
  auto alpha_it = alpha_mask_phases->phases.find(view_entity);
  if (opaque_it == opaque_phases->phases.end() || alpha_it == alpha_mask_phases->phases.end()) return {};
  const BinnedRenderPhase<Binned2dKey>* opaque = &opaque_it->second;
  const BinnedRenderPhase<Binned2dKey>* alpha_mask = &alpha_it->second;
  const std::optional<quorvel_render::camera::Viewport> viewport = camera.viewport;
  // The graph only reads the render world; draw functions take it mutably.
  quorvel_ecs::World* render_world = const_cast<quorvel_ecs::World*>(&world);

  render_context.flush_encoder();
  render_context.add_command_buffer_generation_task([colors = std::move(colors), depth_attachment, viewport, opaque,
                                                     alpha_mask, render_world, view_entity,
                                                     recorder](quorvel_render::renderer::RenderDevice device) mutable {
    constexpr const char* kTarget = "quorvel_core_pipeline::core_2d::main_opaque_pass_2d_node";
    gpu::CommandEncoder encoder = device.create_command_encoder("main_opaque_pass_2d_command_encoder");
    gpu::RenderPassDescriptor desc;
    desc.label = "main_opaque_pass_2d";
    desc.color_attachments = std::move(colors);
    desc.depth_stencil_attachment = depth_attachment;
    quorvel_render::render_phase::TrackedRenderPass pass(device.limits(), encoder.begin_render_pass(desc));
    quorvel_render::diagnostic::begin_pass_span(recorder, pass.pass(), "main_opaque_pass_2d");
    if (viewport) pass.set_camera_viewport(*viewport);
    if (!opaque->is_empty()) {
      const auto& functions = render_world->resource<DrawFunctions<Opaque2d>>();
      auto r = quorvel_render::render_phase::render_binned_phase<Opaque2d>(*opaque, functions, pass, *render_world,
                                                                           view_entity);
      if (r.is_err())
        QUORVEL_ERROR(kTarget, "Error encountered while rendering the 2d opaque phase ", r.error().debug_format());
    }
    if (!alpha_mask->is_empty()) {
      const auto& functions = render_world->resource<DrawFunctions<AlphaMask2d>>();
      auto r = quorvel_render::render_phase::render_binned_phase<AlphaMask2d>(*alpha_mask, functions, pass,
                                                                              *render_world, view_entity);
      if (r.is_err())
        QUORVEL_ERROR(kTarget, "Error encountered while rendering the 2d alpha mask phase ", r.error().debug_format());
    }
    quorvel_render::diagnostic::end_pass_span(recorder, pass.pass());
    pass.end();
    return encoder.finish();
  });
  return {};
}

quorvel_render::render_graph::NodeResult MainTransparentPass2dNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<MainTransparentPass2dNode> view,
    const quorvel_ecs::World& world) const {
  const quorvel_ecs::Entity view_entity = graph.view_entity();
  const auto& [camera, target, depth] = view;
  const auto* phases = world.get_resource<ViewSortedRenderPhases<Transparent2d>>();
  if (!phases) return {};
  auto it = phases->phases.find(view_entity);
  if (it == phases->phases.end()) return {};
  // An empty pass that would neither clear nor resolve changes nothing; the depth texture is
  // only an attachment, so its clear can wait for the next pass that takes it.
  if (it->second.items.empty() && !target.color_attachment_writes()) return {};
  const auto& recorder = render_context.diagnostic_recorder();
  gpu::RenderPassDescriptor desc;
  desc.label = "main_transparent_pass_2d";
  desc.color_attachments = {target.get_color_attachment()};
  desc.depth_stencil_attachment = depth.get_attachment(gpu::StoreOp::Store);
  quorvel_render::render_phase::TrackedRenderPass pass = render_context.begin_tracked_render_pass(desc);
  quorvel_render::diagnostic::begin_pass_span(recorder, pass.pass(), "main_transparent_pass_2d");
  if (camera.viewport) pass.set_camera_viewport(*camera.viewport);
  if (!it->second.items.empty()) {
    auto& render_world = const_cast<quorvel_ecs::World&>(world);
    const auto& functions = render_world.resource<DrawFunctions<Transparent2d>>();
    auto r = quorvel_render::render_phase::render_sorted_phase(it->second, functions, pass, render_world, view_entity);
    if (r.is_err())
      QUORVEL_ERROR("quorvel_core_pipeline::core_2d::main_transparent_pass_2d_node",
                    "Error encountered while rendering the transparent 2D phase ", r.error().debug_format());
  }
  quorvel_render::diagnostic::end_pass_span(recorder, pass.pass());
  pass.end();
  return {};
}

}  // namespace quorvel_core_pipeline::core_2d::main_pass_2d_nodes
