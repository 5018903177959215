/*
 * Draws the two full-screen passes of the effect for one view. `depth_of_field_passes` turns the
 * view's mode into two records, and `run` plays them in order, building a fresh view bind group
 * for each. The picture travels through the view target: each pass reads the source and writes the
 * destination of its own `post_process_write`. In bokeh mode a second result also travels through
 * the auxiliary texture, written by the first pass and read by the second.
 */
#include "quorvel_core_pipeline/dof.hpp"

#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_core_pipeline::dof {

using quorvel_render::render_resource::pipeline_cache::PipelineCache;

// The order is part of the result: the second record works on what the first one drew. Only bokeh
// sets the dual flags, output on pass 0 and input on pass 1, so Gaussian never needs the auxiliary
// texture.
std::array<DepthOfFieldPass, 2> depth_of_field_passes(const DepthOfFieldPipelines& p) {
  if (p.mode == DepthOfFieldMode::Gaussian)
    return {DepthOfFieldPass{"depth of field pass (horizontal Gaussian)",
                             "depth of field view bind group (horizontal Gaussian)", p.first, false, false},
            DepthOfFieldPass{"depth of field pass (vertical Gaussian)",
                             "depth of field view bind group (vertical Gaussian)", p.second, false, false}};
  return {DepthOfFieldPass{"depth of field pass (bokeh pass 0)", "depth of field view bind group (bokeh pass 0)",
                           p.first, false, true},
          DepthOfFieldPass{"depth of field pass (bokeh pass 1)", "depth of field view bind group (bokeh pass 1)",
                           p.second, true, false}};
}

using render_world::require;

NodeResult DepthOfFieldNode::run(RenderGraphContext& graph, RenderContext& render_context,
                                 quorvel_render::render_graph::ViewQueryItem<DepthOfFieldNode> view,
                                 const World& world) const {
  (void)graph;
  const auto& [uniform_offset, target, depth, pipelines, layouts, dof_index, auxiliary] = view;
  const auto& cache = require<PipelineCache>(world);
  const auto& view_uniforms = require<quorvel_render::view::uniforms::ViewUniforms>(world);
  // The resource starts out with an empty `bind_group`, so finding it is not enough; the loop
  // tests the optional as well.
  const auto& global = require<DepthOfFieldGlobalBindGroup>(world);
  const quorvel_render::renderer::RenderDevice& device = render_context.render_device();

  for (const DepthOfFieldPass& entry : depth_of_field_passes(pipelines)) {
    const auto* pipeline = cache.get_render_pipeline(entry.pipeline);
    if (!pipeline || !view_uniforms.uniforms.buffer || !global.bind_group) return {};
    // Checked before the flip, so a pass that cannot run leaves the picture where it was.
    if (entry.dual_input && (!auxiliary || !layouts.dual_input)) {
      QUORVEL_WARN_ONCE("quorvel_core_pipeline::dof", "Should have created the auxiliary depth of field texture by now");
      continue;
    }
    // Without the auxiliary texture both bokeh passes are skipped, pass 0 here and pass 1 at the
    // check above, so the view keeps its unblurred picture.
    if (entry.dual_output && !auxiliary) {
      QUORVEL_WARN_ONCE("quorvel_core_pipeline::dof", "Should have created the auxiliary depth of field texture by now");
      continue;
    }
    // Asked for once per pass, after the checks, so that the second pass gets the first one's
    // output as its source.
    const auto post_process = target.post_process_write();

    gpu::BindGroupDescriptor bind;
    bind.label = entry.view_bind_group_label;
    // The binding numbers 0 to 3 must match those in `view_layout`.
    bind.entries.push_back({0, gpu::BufferBinding{view_uniforms.uniforms.buffer->gpu(), 0,
                                                  quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE}});
    bind.entries.push_back({1, depth.view().gpu()});
    bind.entries.push_back({2, post_process.source.gpu()});
    if (entry.dual_input) {
      bind.layout = layouts.dual_input->gpu();
      bind.entries.push_back({3, auxiliary->texture.default_view.gpu()});
    } else {
      bind.layout = layouts.single_input.gpu();
    }
    auto view_bind_group = device.create_bind_group(bind);

    gpu::RenderPassDescriptor desc;
    desc.label = entry.pass_label;
    gpu::RenderPassColorAttachment main{post_process.destination.gpu()};
    main.load = gpu::LoadOp::Clear;
    main.clear_value = {0, 0, 0, 0};
    main.store = gpu::StoreOp::Store;
    desc.color_attachments.push_back(main);
    // The number of attachments must equal the pipeline's targets: two for bokeh pass 0, one
    // otherwise.
    if (entry.dual_output) {
      gpu::RenderPassColorAttachment aux{auxiliary->texture.default_view.gpu()};
      aux.load = gpu::LoadOp::Clear;
      aux.clear_value = {0, 0, 0, 0};
      aux.store = gpu::StoreOp::Store;
      desc.color_attachments.push_back(aux);
    }
    gpu::RenderPass pass = render_context.command_encoder().begin_render_pass(desc);
    pass.set_pipeline(pipeline->gpu());
    // Each group has one buffer with a dynamic offset, so each takes exactly one offset, which
    // picks this view's record in the shared buffer.
    const std::uint32_t view_offsets[] = {uniform_offset.offset};
    pass.set_bind_group(0, view_bind_group.gpu(), view_offsets);
    const std::uint32_t dof_offsets[] = {dof_index.index};
    pass.set_bind_group(1, global.bind_group->gpu(), dof_offsets);
    // Three vertices make one triangle over the whole target; no vertex buffer is bound.
    pass.draw(3, 1, 0, 0);
    pass.end();
  }
  return {};
}

}  // namespace quorvel_core_pipeline::dof
