/*
 * Runs the anti-aliasing pass for one view, either at once or as a write handed to the view
 * target. The pass is packed into a closure that both routes share. For a deferred write the node
 * also passes the bind group and a callback that supplies a pipeline for the output's format, so
 * that the output pass can draw the result itself. The cached bind group is shared between views
 * and guarded by a mutex.
 */
#include "quorvel_core_pipeline/fxaa/node.hpp"

#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_core_pipeline/upscaling/output_pipelines.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_core_pipeline::fxaa::node {

using quorvel_render::render_resource::pipeline_cache::PipelineCache;

quorvel_render::render_graph::NodeResult FxaaNode::run(quorvel_render::render_graph::RenderGraphContext& graph,
                                                       quorvel_render::renderer::RenderContext& render_context,
                                                       quorvel_render::render_graph::ViewQueryItem<FxaaNode> view,
                                                       const quorvel_ecs::World& world) const {
  const auto& [target, camera_pipeline, fxaa] = view;
  const auto& cache = render_world::require<PipelineCache>(world);
  const auto& fxaa_pipeline = render_world::require<FxaaPipeline>(world);
  if (!fxaa.enabled) return {};
  const auto* pipeline = cache.get_render_pipeline(camera_pipeline.pipeline_id);
  // A pipeline that is not ready skips the pass for this view. The check comes before
  // post_process_write, so no destination is requested that would then be left undrawn.
  if (!pipeline) return {};

  const auto post_process = target.post_process_write();
  // Held until run returns, since the cached group is read again below for the closure and the
  // deferred write.
  std::lock_guard lock(cache_mutex);
  // One entry is kept, keyed by the source view's id: sources 5, 5, 9 build a group for the first
  // and the third.
  if (!cached_texture_bind_group || cached_texture_bind_group->first != post_process.source.id()) {
    gpu::BindGroupDescriptor desc;
    desc.layout = fxaa_pipeline.texture_bind_group.gpu();
    desc.entries = {{0, post_process.source.gpu()}, {1, fxaa_pipeline.sampler.gpu()}};
    cached_texture_bind_group.emplace(post_process.source.id(), render_context.render_device().create_bind_group(desc));
  }

  // The pipeline, group and destination are captured by value, so the closure can run after this
  // function returns and after the cached group is replaced. The context is a bare pointer and
  // must still be alive then.
  auto record = [context = &render_context, pipeline = pipeline->gpu(), group = cached_texture_bind_group->second.gpu(),
                 destination = post_process.destination.gpu()] {
    gpu::RenderPassDescriptor desc;
    desc.label = "fxaa_pass";
    desc.color_attachments.push_back(gpu::RenderPassColorAttachment{destination, std::nullopt, gpu::LoadOp::Clear,
                                                                    gpu::Color{0, 0, 0, 0}, gpu::StoreOp::Store});
    gpu::RenderPass pass = context->command_encoder().begin_render_pass(desc);
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group, {});
    pass.draw(3, 1, 0, 0);
    pass.end();
  };

  // An HDR view that goes on to its output may have the pass drawn there instead, rounded as
  // the main texture would hold it: the pass waits until something reads the main texture, and
  // the output pass draws it if nothing has, sparing a full-screen write and copy.
  const quorvel_ecs::Entity entity = graph.view_entity();
  const bool onto_output = fxaa_pipeline.onto_outputs &&
                           target.main_texture_format == gpu::TextureFormat::Rgba16Float &&
                           upscaling::draws_onto_output(world, entity);
  if (!onto_output) {
    record();
    return {};
  }
  quorvel_render::view::view_target::DeferredWrite write;
  write.view = entity;
  write.record = std::move(record);
  write.bind_group = cached_texture_bind_group->second.gpu();
  write.output_label = "fxaa_upscaling_pass";
  const FxaaPipelineKey key{fxaa.edge_threshold, fxaa.edge_threshold_min, target.main_texture_format,
                            capabilities::offers_quad_swaps(cache), std::nullopt};
  // The cache and FxaaPipeline are references to world resources, not to locals, so capturing them
  // by reference stays valid after run returns, as long as the world and this node live. The key
  // is copied.
  write.output_pipeline = [this, &cache, &fxaa_pipeline, key](
                              gpu::TextureFormat format,
                              const std::optional<gpu::BlendState>& blend) -> const gpu::RenderPipeline* {
    FxaaPipelineKey output_key = key;
    // The 1 is the sample count. Format and blend state become part of the key, so outputs that
    // differ in either get different keys.
    output_key.output = blit::BlitKey{format, blend, 1};
    return output_pipelines.get(cache, output_key, [&](const auto& k) { return fxaa_pipeline.specialize(k); });
  };
  target.defer_write(std::move(write));
  return {};
}

}  // namespace quorvel_core_pipeline::fxaa::node
