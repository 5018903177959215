#include "quorvel_core_pipeline/tonemapping/node.hpp"

#include "quorvel_app/world_ops.hpp"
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

namespace {
template <class R>
const R& require(const quorvel_ecs::World& world) {
  const R* r = world.get_resource<R>();
  if (!r) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<R>());
  return *r;
}
}  // namespace

quorvel_render::render_graph::NodeResult TonemappingNode::run(
    quorvel_render::render_graph::node::RenderGraphContext& graph,
    quorvel_render::render_graph::node::RenderContext& render_context, const quorvel_ecs::World& world) {
  const quorvel_ecs::Entity view = graph.view_entity();
  const ViewUniformOffset* offset = world.get<ViewUniformOffset>(view);
  const ViewTarget* target = world.get<ViewTarget>(view);
  const tonemapping::ViewTonemappingPipeline* view_pipeline = world.get<tonemapping::ViewTonemappingPipeline>(view);
  const tonemapping::Tonemapping* method = world.get<tonemapping::Tonemapping>(view);
  if (!offset || !target || !view_pipeline || !method) return {};

  const auto& cache = require<PipelineCache>(world);
  const auto& tonemapping_pipeline = require<tonemapping::TonemappingPipeline>(world);
  const auto& images = require<quorvel_render::render_asset::RenderAssets<GpuImage>>(world);
  const auto& fallback = require<FallbackImage>(world);
  const auto& view_uniforms = require<ViewUniforms>(world);
  if (!view_uniforms.uniforms.buffer) quorvel_utils::panic("the view uniform buffer does not exist on the GPU yet");
  const quorvel_render::render_resource::Buffer& uniform_buffer = *view_uniforms.uniforms.buffer;

  if (*method == tonemapping::Tonemapping::None) return {};
  if (target->main_texture_format != gpu::TextureFormat::Rgba16Float) return {};
  const quorvel_render::render_resource::RenderPipeline* pipeline = cache.get_render_pipeline(view_pipeline->id);
  if (!pipeline) return {};

  const quorvel_render::view::view_target::PostProcessPair post_process = target->post_process_write();

  std::lock_guard method_lock(method_mutex_);
  const bool method_changed = !last_method_ || *last_method_ != *method;
  if (method_changed) last_method_ = *method;

  std::lock_guard cache_lock(cache_mutex_);
  const bool reuse = cached_ && cached_->uniforms == uniform_buffer.id() &&
                     cached_->source == post_process.source.id() && cached_->lut != fallback.d3.texture_view.id() &&
                     !method_changed;
  if (!reuse) {
    const auto& luts = require<tonemapping::TonemappingLuts>(world);
    const tonemapping::LutBindings lut = tonemapping::get_lut_bindings(images, luts, *method, fallback);
    gpu::BindGroupDescriptor desc;
    desc.layout = tonemapping_pipeline.texture_layout.gpu();
    desc.entries = {
        {0, gpu::BufferBinding{uniform_buffer.gpu(), 0, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE}},
        {1, post_process.source.gpu()},
        {2, tonemapping_pipeline.sampler.gpu()},
        {3, lut.view->gpu()},
        {4, lut.sampler->gpu()},
    };
    cached_ = Cached{uniform_buffer.id(), post_process.source.id(), lut.view->id(),
                     render_context.render_device().create_bind_group(desc)};
  }

  gpu::RenderPassDescriptor pass_desc;
  pass_desc.label = "tonemapping_pass";
  pass_desc.color_attachments.push_back(gpu::RenderPassColorAttachment{
      post_process.destination.gpu(), std::nullopt, gpu::LoadOp::Clear, gpu::Color{0, 0, 0, 0}, gpu::StoreOp::Store});
  gpu::RenderPass pass = render_context.command_encoder().begin_render_pass(pass_desc);
  const auto& recorder = render_context.diagnostic_recorder();
  quorvel_render::diagnostic::begin_pass_span(recorder, pass, "tonemapping_pass");
  pass.set_pipeline(pipeline->gpu());
  const std::uint32_t dynamic_offsets[] = {offset->offset};
  pass.set_bind_group(0, cached_->bind_group.gpu(), dynamic_offsets);
  pass.draw(3);
  quorvel_render::diagnostic::end_pass_span(recorder, pass);
  pass.end();
  return {};
}

}  // namespace quorvel_core_pipeline::tonemapping::node
