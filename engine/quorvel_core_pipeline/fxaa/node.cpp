#include "quorvel_core_pipeline/fxaa/node.hpp"

#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_core_pipeline::fxaa::node {

using quorvel_render::render_resource::pipeline_cache::PipelineCache;

quorvel_render::render_graph::NodeResult FxaaNode::run(quorvel_render::render_graph::RenderGraphContext& graph,
                                                       quorvel_render::renderer::RenderContext& render_context,
                                                       quorvel_render::render_graph::ViewQueryItem<FxaaNode> view,
                                                       const quorvel_ecs::World& world) const {
  (void)graph;
  const auto& [target, camera_pipeline, fxaa] = view;
  const auto& cache = render_world::require<PipelineCache>(world);
  const auto& fxaa_pipeline = render_world::require<FxaaPipeline>(world);
  if (!fxaa.enabled) return {};
  const auto* pipeline = cache.get_render_pipeline(camera_pipeline.pipeline_id);
  if (!pipeline) return {};

  const auto post_process = target.post_process_write();
  std::lock_guard lock(cache_mutex);
  if (!cached_texture_bind_group || cached_texture_bind_group->first != post_process.source.id()) {
    gpu::BindGroupDescriptor desc;
    desc.layout = fxaa_pipeline.texture_bind_group.gpu();
    desc.entries = {{0, post_process.source.gpu()}, {1, fxaa_pipeline.sampler.gpu()}};
    cached_texture_bind_group.emplace(post_process.source.id(), render_context.render_device().create_bind_group(desc));
  }

  gpu::RenderPassDescriptor desc;
  desc.label = "fxaa_pass";
  desc.color_attachments.push_back(gpu::RenderPassColorAttachment{
      post_process.destination.gpu(), std::nullopt, gpu::LoadOp::Clear, gpu::Color{0, 0, 0, 0}, gpu::StoreOp::Store});
  gpu::RenderPass pass = render_context.command_encoder().begin_render_pass(desc);
  pass.set_pipeline(pipeline->gpu());
  pass.set_bind_group(0, cached_texture_bind_group->second.gpu(), {});
  pass.draw(3, 1, 0, 0);
  pass.end();
  return {};
}

}  // namespace quorvel_core_pipeline::fxaa::node
