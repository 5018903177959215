/*
 * Blurs one view with a full-screen draw that reads the current main texture, motion vectors and
 * depth and writes the other main texture. The checks come first and return without recording
 * anything, so a view that is switched off or not ready keeps its picture unblurred for that
 * frame. Only then are the main textures swapped, the inputs bound and the pass recorded.
 */
#include "quorvel_core_pipeline/motion_blur/node.hpp"

#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/render_resource/component_uniforms.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"

namespace quorvel_core_pipeline::motion_blur::node {

quorvel_render::render_graph::NodeResult MotionBlurNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<MotionBlurNode> view, const quorvel_ecs::World& world) const {
  (void)graph;
  const auto& [target, pipeline_id, prepass_textures, settings, settings_index, msaa] = view;
  // A NaN angle passes this test and reaches the shader.
  if (settings.samples == 0 || settings.shutter_angle <= 0.0f) return {};

  using render_world::require;
  const auto& motion_blur_pipeline = require<MotionBlurPipeline>(world);
  const auto& cache = require<quorvel_render::render_resource::pipeline_cache::PipelineCache>(world);
  const auto& uniforms = require<quorvel_render::render_resource::ComponentUniforms<MotionBlur>>(world);
  // Null while the cache has no usable pipeline for this id; the view is then skipped, not waited
  // for.
  const auto* pipeline = cache.get_render_pipeline(pipeline_id.id);
  if (!pipeline || !uniforms.buffer) return {};
  const auto* motion_vectors = prepass_textures.motion_vectors_texture();
  const auto* depth = prepass_textures.depth_texture();
  if (!motion_vectors || !depth) return {};
  const auto& globals = require<quorvel_render::globals::GlobalsBuffer>(world);
  if (!globals.buffer) return {};

  // Swaps which main texture is current, so it must stay below every early return: a swap with no
  // draw after it would leave later passes reading a texture this node never filled.
  const auto post_process = target.post_process_write();
  const bool multisampled = msaa.samples() != 1;
  gpu::BindGroupDescriptor bind;
  bind.label = "motion_blur_bind_group";
  // Has to test the sample count the same way as `specialize`, or the group would not fit the
  // pipeline's layout.
  bind.layout = (multisampled ? motion_blur_pipeline.layout_msaa : motion_blur_pipeline.layout).gpu();
  // The slots match `motion_blur_layout`. The view's offset is fixed in slot 4 here, so
  // `set_bind_group` gets no dynamic offsets.
  bind.entries = {
      {0, post_process.source.gpu()},
      {1, motion_vectors->default_view.gpu()},
      {2, depth->default_view.gpu()},
      {3, motion_blur_pipeline.sampler.gpu()},
      {4, gpu::BufferBinding{uniforms.buffer->gpu(), settings_index.index, MotionBlur::UNIFORM_SIZE}},
      {5, gpu::BufferBinding{globals.buffer->gpu(), 0, globals.buffer->size()}},
  };
  const auto group = render_context.render_device().create_bind_group(bind);

  gpu::RenderPassDescriptor desc;
  desc.label = "motion_blur_pass";
  gpu::RenderPassColorAttachment attachment{post_process.destination.gpu()};
  attachment.load = gpu::LoadOp::Clear;
  attachment.clear_value = {0, 0, 0, 0};
  attachment.store = gpu::StoreOp::Store;
  desc.color_attachments.push_back(attachment);
  gpu::RenderPass pass = render_context.command_encoder().begin_render_pass(desc);
  pass.set_pipeline(pipeline->gpu());
  pass.set_bind_group(0, group.gpu(), {});
  pass.draw(3, 1, 0, 0);
  pass.end();
  return {};
}

}  // namespace quorvel_core_pipeline::motion_blur::node
