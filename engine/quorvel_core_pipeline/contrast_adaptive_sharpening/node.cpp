/*
 * Records the sharpening draw for the graph's current view. `update` brings the query state up to
 * date while the world is mutable, and `run` then uses it to find the view's target, pipeline id
 * and uniform index. A view that lacks one of these, or whose pipeline is not available yet, is
 * passed over without an error. The bind group is kept between runs and rebuilt when the buffer or
 * the source texture differs.
 */
#include "quorvel_core_pipeline/contrast_adaptive_sharpening/node.hpp"

#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/render_resource/component_uniforms.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_core_pipeline::contrast_adaptive_sharpening::node {

using quorvel_render::render_resource::ComponentUniforms;
using quorvel_render::render_resource::pipeline_cache::PipelineCache;

CasNode::CasNode(quorvel_ecs::World& world) : state_(quorvel_ecs::system::query::make_query_state<Data, Filter>(world)) {}

void CasNode::update(quorvel_ecs::World& world) { state_.refresh_archetypes(world); }

quorvel_render::render_graph::NodeResult CasNode::run(quorvel_render::render_graph::node::RenderGraphContext& graph,
                                                      quorvel_render::render_graph::node::RenderContext& render_context,
                                                      const quorvel_ecs::World& world) {
  const quorvel_ecs::Entity view = graph.view_entity();
  const auto& cache = render_world::require<PipelineCache>(world);
  const auto& cas_pipeline = render_world::require<CasPipeline>(world);
  const auto& uniforms = render_world::require<ComponentUniforms<CasUniform>>(world);

  state_.validate_world(world.id());
  quorvel_ecs::Query<Data, Filter> query(world, state_, world.last_change_tick(), world.change_tick());
  auto item = query.get(view);
  if (item.is_err()) return {};
  const auto& [target, view_pipeline, uniform_index] = item.value().get();

  if (!uniforms.buffer) quorvel_utils::panic("the sharpening uniform buffer does not exist on the GPU");
  const quorvel_render::render_resource::Buffer& buffer = *uniforms.buffer;
  const auto* pipeline = cache.get_render_pipeline(view_pipeline.id);
  // Leaves before `post_process_write` is called, because whoever takes its destination has to
  // fill it.
  if (!pipeline) return {};

  const auto post_process = target.post_process_write();
  std::lock_guard lock(cache_mutex_);
  // Holds a single entry, so views with sources A, B, A rebuild it each time. The uniform index is
  // not compared, as it only enters as an offset at bind time. The lock lasts to the end of the
  // function because the cached group is still used below.
  if (!cached_ || cached_->buffer != buffer.id() || cached_->source != post_process.source.id()) {
    gpu::BindGroupDescriptor desc;
    desc.label = "cas_bind_group";
    desc.layout = cas_pipeline.texture_bind_group.gpu();
    // The range covers one `CasUniform` from offset 0, and the dynamic offset shifts it to the
    // view's own slot.
    desc.entries = {{0, post_process.source.gpu()},
                    {1, cas_pipeline.sampler.gpu()},
                    {2, gpu::BufferBinding{buffer.gpu(), 0, CasUniform::UNIFORM_SIZE}}};
    cached_ = Cached{buffer.id(), post_process.source.id(), render_context.render_device().create_bind_group(desc)};
  }

  gpu::RenderPassDescriptor desc;
  desc.label = "contrast_adaptive_sharpening";
  desc.color_attachments.push_back(gpu::RenderPassColorAttachment{
      post_process.destination.gpu(), std::nullopt, gpu::LoadOp::Clear, gpu::Color{0, 0, 0, 0}, gpu::StoreOp::Store});
  gpu::RenderPass pass = render_context.command_encoder().begin_render_pass(desc);
  pass.set_pipeline(pipeline->gpu());
  const std::uint32_t offsets[] = {uniform_index.index};
  pass.set_bind_group(0, cached_->bind_group.gpu(), offsets);
  // Three vertices make one triangle covering the whole target; the positions come from the
  // fullscreen vertex stage, with no vertex buffer set.
  pass.draw(3, 1, 0, 0);
  pass.end();
  return {};
}

}  // namespace quorvel_core_pipeline::contrast_adaptive_sharpening::node
