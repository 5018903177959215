/*
 * Draws one view's stored transparent fragments onto its colour target. The pipeline and the
 * shared bind group come from the world, while the depth bind group is built on the spot from the
 * view's own depth texture.
 */
#include "quorvel_core_pipeline/oit/resolve/node.hpp"

#include "quorvel_core_pipeline/render_world.hpp"

namespace quorvel_core_pipeline::oit::resolve::node {

using quorvel_render::render_resource::pipeline_cache::PipelineCache;

quorvel_render::render_graph::NodeResult OitResolveNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<OitResolveNode> view, const quorvel_ecs::World& world) const {
  (void)graph;
  const auto& [camera, target, uniform_offset, pipeline_id, depth] = view;
  const auto* resolve_pipeline = world.get_resource<OitResolvePipeline>();
  if (!resolve_pipeline) return {};
  const auto& cache = render_world::require<PipelineCache>(world);
  const auto& bind_group = render_world::require<OitResolveBindGroup>(world);
  const auto* pipeline = cache.get_render_pipeline(pipeline_id.id);
  // A pipeline the cache cannot supply yet skips the pass for this view without failing the graph.
  if (!pipeline) return {};

  gpu::BindGroupDescriptor depth_desc;
  depth_desc.label = "oit_resolve_depth_bind_group";
  depth_desc.layout = resolve_pipeline->depth_bind_group_layout.gpu();
  depth_desc.entries = {{0, depth.view().gpu()}};
  const auto depth_bind_group = render_context.render_device().create_bind_group(depth_desc);

  gpu::RenderPassDescriptor desc;
  desc.label = "oit_resolve_pass";
  // No depth attachment is set; the shader reads depth through bind group 1 instead.
  desc.color_attachments.push_back(target.get_color_attachment());
  auto pass = render_context.begin_tracked_render_pass(desc);
  if (camera.viewport) pass.set_camera_viewport(*camera.viewport);
  pass.set_render_pipeline(*pipeline);
  // Selects this view's record in the shared view uniforms.
  const std::uint32_t offsets[] = {uniform_offset.offset};
  pass.set_bind_group(0, bind_group.bind_group, offsets);
  pass.set_bind_group(1, depth_bind_group);
  // No vertex buffer is bound, so the vertex shader must work from the vertex index.
  pass.draw(3);
  pass.end();
  return {};
}

}  // namespace quorvel_core_pipeline::oit::resolve::node
