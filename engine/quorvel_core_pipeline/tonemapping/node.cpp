/*
 * Draws the tonemapping pass for one view, or leaves it to be drawn later. run() first rules out
 * views it cannot or need not draw, then tries to take over bloom's last pass, then claims a
 * source and a destination from the ViewTarget. The plain bind group is kept in the node between
 * runs, behind a mutex, while the one with bloom's inputs is built anew. At the end the same draw
 * is either recorded at once or handed to the ViewTarget as a deferred write that can also go
 * straight into the output.
 */
#include "quorvel_core_pipeline/tonemapping/node.hpp"

#include <algorithm>
#include <vector>

#include "quorvel_core_pipeline/bloom/bloom.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_core_pipeline/upscaling/upscaling.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_core_pipeline::tonemapping::node {

using quorvel_render::render_resource::pipeline_cache::PipelineCache;
using quorvel_render::texture::fallback_image::FallbackImage;
using quorvel_render::texture::gpu_image::GpuImage;
using quorvel_render::view::uniforms::ViewUniformOffset;
using quorvel_render::view::uniforms::ViewUniforms;
using quorvel_render::view::view_target::ViewTarget;

using render_world::require;

quorvel_render::render_graph::NodeResult TonemappingNode::run(
    quorvel_render::render_graph::node::RenderGraphContext& graph,
    quorvel_render::render_graph::node::RenderContext& render_context, const quorvel_ecs::World& world) {
  const quorvel_ecs::Entity view = graph.view_entity();
  const ViewUniformOffset* offset = world.get<ViewUniformOffset>(view);
  const ViewTarget* target = world.get<ViewTarget>(view);
  const tonemapping::ViewTonemappingPipeline* view_pipeline = world.get<tonemapping::ViewTonemappingPipeline>(view);
  const tonemapping::Tonemapping* method = world.get<tonemapping::Tonemapping>(view);
  // A view that lacks one of these components is skipped without an error.
  if (!offset || !target || !view_pipeline || !method) return {};

  const auto& cache = require<PipelineCache>(world);
  const auto& tonemapping_pipeline = require<tonemapping::TonemappingPipeline>(world);
  const auto& images = require<quorvel_render::render_asset::RenderAssets<GpuImage>>(world);
  const auto& fallback = require<FallbackImage>(world);
  const auto& view_uniforms = require<ViewUniforms>(world);
  if (!view_uniforms.uniforms.buffer) quorvel_utils::panic("the view uniform buffer does not exist on the GPU yet");
  const quorvel_render::render_resource::Buffer& uniform_buffer = *view_uniforms.uniforms.buffer;

  // These returns stand before post_process_write(), so a skipped view does not claim a
  // destination that nothing would then draw.
  if (*method == tonemapping::Tonemapping::None) return {};
  if (target->main_texture_format != gpu::TextureFormat::Rgba16Float) return {};
  const quorvel_render::render_resource::RenderPipeline* pipeline = cache.get_render_pipeline(view_pipeline->id);
  if (!pipeline) return {};

  // Bloom's last pass, when it was left to this one; taken before the write below would draw it.
  std::optional<quorvel_render::view::view_target::DeferredWrite> bloom_columns;
  tonemapping::TonemappingKey key = view_pipeline->key;
  // Stays null until the bloom variant is ready. Until then bloom's write is not taken and is
  // drawn as a pass of its own.
  const gpu::RenderPipeline* folded = nullptr;
  const auto* bloom_texture = world.get<bloom::BloomTexture>(view);
  const auto* bloom_settings = world.get<bloom::Bloom>(view);
  if (bloom_texture && bloom_texture->final_rows && bloom_settings) {
    if (auto deferred = target->deferred_write(view); deferred && deferred->output_label == bloom::FINAL_PASS_LABEL) {
      key.bloom = bloom_settings->composite_mode == bloom::BloomCompositeMode::Additive
                      ? tonemapping::FoldedBloom::Additive
                      : tonemapping::FoldedBloom::EnergyConserving;
      folded = output_pipelines_.get(cache, key, [&](const auto& k) { return tonemapping_pipeline.specialize(k); });
      // The write is taken only once a pipeline can replace it. Its recorded draw is not used from
      // here on; its presence alone says that this pass must do bloom's work.
      if (folded) bloom_columns = target->take_deferred_write(view, bloom::FINAL_PASS_LABEL);
    }
  }
  // The key is captured for the output pipeline further down. Without this reset, a fold that did
  // not happen would ask there for the layout with bindings 5 to 7 while the bind group has only 0
  // to 4.
  if (!bloom_columns) key = view_pipeline->key;

  const quorvel_render::view::view_target::PostProcessPair post_process = target->post_process_write();

  // Both locks are held until run() returns, taken in this order: method, then cache.
  std::lock_guard method_lock(method_mutex_);
  // The cache does not record the method, which picks the table. If a view went from AgX to
  // TonyMcMapface with the same source and uniforms, the ids alone would match and the old table
  // would stay bound.
  const bool method_changed = !last_method_ || *last_method_ != *method;
  if (method_changed) last_method_ = *method;

  std::lock_guard cache_lock(cache_mutex_);
  // A group built with the fallback table is not reused, so it is rebuilt on each run until the
  // real table has arrived.
  const bool reuse = cached_ && cached_->uniforms == uniform_buffer.id() &&
                     cached_->source == post_process.source.id() && cached_->lut != fallback.d3.texture_view.id() &&
                     !method_changed;
  // The view, its source and its method's table: the first five entries of either layout.
  const auto entries = [&](tonemapping::LutBindings& lut) {
    // The table goes back through lut because the caller needs its id for the cache.
    lut = tonemapping::get_lut_bindings(images, require<tonemapping::TonemappingLuts>(world), *method, fallback);
    return std::vector<gpu::BindGroupEntry>{
        {0, gpu::BufferBinding{uniform_buffer.gpu(), 0, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE}},
        {1, post_process.source.gpu()},
        {2, tonemapping_pipeline.sampler.gpu()},
        {3, lut.view->gpu()},
        {4, lut.sampler->gpu()},
    };
  };
  if (!reuse) {
    tonemapping::LutBindings lut{};
    gpu::BindGroupDescriptor desc;
    desc.layout = tonemapping_pipeline.texture_layout.gpu();
    desc.entries = entries(lut);
    cached_ = Cached{uniform_buffer.id(), post_process.source.id(), lut.view->id(),
                     render_context.render_device().create_bind_group(desc)};
  }

  gpu::BindGroup group = cached_->bind_group.gpu();
  if (bloom_columns) {
    // Four floats make up the 16 bytes of binding 7. The blend factor is taken for level 0 with
    // the last level as its upper end: with 8 mip levels the arguments are 0 and 7.
    const float fold[4] = {
        bloom::upsample_blend_factor(*bloom_settings, 0.0f, float(bloom_texture->mip_levels - 1)),
        bloom_settings->uv_offset, 0.0f, 0.0f};
    const auto fold_buffer = render_context.render_device().create_buffer_with_data(
        "tonemapping_bloom_fold", std::as_bytes(std::span(fold)), gpu::BufferUsages::UNIFORM);
    gpu::BindGroupDescriptor desc;
    desc.layout = tonemapping_pipeline.bloom_layout.gpu();
    tonemapping::LutBindings lut{};
    desc.entries = entries(lut);
    desc.entries.push_back({5, bloom_texture->final_rows->default_view.gpu()});
    desc.entries.push_back({6, require<bloom::BloomDownsamplingPipeline>(world).sampler.gpu()});
    desc.entries.push_back({7, gpu::BufferBinding{fold_buffer.gpu(), 0, 16}});
    group = render_context.render_device().create_bind_group(desc).gpu();
  }
  // folded can be set although the take gave nothing, so both are tested. The pipeline and the
  // bind group must come from the same layout.
  const gpu::RenderPipeline& draw_pipeline = folded && bloom_columns ? *folded : pipeline->gpu();

  // The draw may run after run() has returned, so it copies the pipeline, bind group, destination
  // and offset. The render context is held by address and has to outlive it.
  auto record = [context = &render_context, pipeline = draw_pipeline, group,
                 destination = post_process.destination.gpu(), uniform_offset = offset->offset] {
    const std::uint32_t dynamic_offsets[] = {uniform_offset};
    fullscreen_vertex_shader::draw_fullscreen(
        *context, "tonemapping_pass",
        gpu::RenderPassColorAttachment{destination, std::nullopt, gpu::LoadOp::Load, gpu::Color{0, 0, 0, 0},
                                       gpu::StoreOp::Store},
        pipeline, group, dynamic_offsets);
  };

  // A view that goes on to its output may have this pass drawn there directly: the pass waits
  // until something reads the main texture, and the output pass draws it if nothing has.
  if (!upscaling::draws_onto_output(world, view)) {
    record();
    return {};
  }
  quorvel_render::view::view_target::DeferredWrite write;
  write.view = view;
  write.record = std::move(record);
  write.bind_group = group;
  write.dynamic_offsets = {offset->offset};
  write.output_label = "tonemapping_upscaling_pass";
  // The node, the cache and the tonemapping pipeline are held by reference and must outlive the
  // write. The key is copied and keeps its bloom choice, which matches write.bind_group; only its
  // output part is replaced.
  write.output_pipeline = [this, &cache, &tonemapping_pipeline, key](
                              gpu::TextureFormat format,
                              const std::optional<gpu::BlendState>& blend) -> const gpu::RenderPipeline* {
    tonemapping::TonemappingKey output_key = key;
    output_key.output = blit::BlitKey{format, blend, 1};
    return output_pipelines_.get(cache, output_key, [&](const auto& k) { return tonemapping_pipeline.specialize(k); });
  };
  target->defer_write(std::move(write));
  return {};
}

}  // namespace quorvel_core_pipeline::tonemapping::node
