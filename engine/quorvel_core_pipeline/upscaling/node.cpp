/*
 * Puts a view's finished image onto its output as one full-screen draw. The run method first drops
 * views with nothing to draw, then works out the clear colour that both drawing paths share. It
 * prefers to send a draw the view has deferred straight to the output, which is allowed only if
 * the next camera on the same main textures does not need the result. Otherwise it copies the
 * current main texture with the blit layout and sampler, through a bind group kept under a mutex.
 */
#include "quorvel_core_pipeline/upscaling/node.hpp"

#include <cstdint>
#include <span>

#include "quorvel_core_pipeline/blit/blit.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_core_pipeline/idle_view.hpp"
#include "quorvel_core_pipeline/msaa_writeback/msaa_writeback.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_core_pipeline/upscaling/output_pipelines.hpp"
#include "quorvel_core_pipeline/upscaling/upscaling.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/clear_color.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::upscaling::node {

using quorvel_render::camera::CameraOutputMode;
using quorvel_render::camera::ExtractedCamera;
using quorvel_render::render_resource::pipeline_cache::PipelineCache;
using quorvel_render::view::view_target::ViewTarget;

using render_world::require;

namespace {
// Whether the next camera after `view` on the same main textures reads the current one before
// clearing it: it has no clear colour, or writes it back into its multisampled texture.
bool read_by_a_later_view(const quorvel_ecs::World& world, quorvel_ecs::Entity view, const ViewTarget& target) {
  const auto* sorted = world.get_resource<quorvel_render::camera::SortedCameras>();
  if (!sorted) return false;
  // Stays false until the loop passes the view itself, so earlier cameras are ignored; a view
  // absent from the list gives false.
  bool after = false;
  for (const auto& camera : sorted->cameras) {
    if (camera.entity == view) {
      after = true;
      continue;
    }
    if (!after) continue;
    const ViewTarget* other = world.get<ViewTarget>(camera.entity);
    // Comparing the index pointers, not their values, tells whether two targets share the same
    // pair of main textures.
    if (!other || other->main_texture_index != target.main_texture_index) continue;
    const auto& current = other->main_texture_index->load(std::memory_order_seq_cst) == 0 ? other->main_textures.a
                                                                                           : other->main_textures.b;
    // The first later camera that shares the textures settles the answer. With cameras A, B, C on
    // one pair and A asking, B decides and C is not looked at: if B clears, nothing of A is left
    // for C.
    return world.get<msaa_writeback::MsaaWritebackBlitPipeline>(camera.entity) || !current.would_clear();
  }
  return false;
}
}  // namespace

quorvel_render::render_graph::NodeResult UpscalingNode::run(
    quorvel_render::render_graph::node::RenderGraphContext& graph,
    quorvel_render::render_graph::node::RenderContext& render_context, const quorvel_ecs::World& world) {
  const quorvel_ecs::Entity view = graph.view_entity();
  const ViewTarget* target = world.get<ViewTarget>(view);
  const upscaling::ViewUpscalingPipeline* upscaling_pipeline = world.get<upscaling::ViewUpscalingPipeline>(view);
  // A view without a target or an upscaling pipeline is normal here and ends the node with an
  // empty result. The camera, by contrast, may be null further down, where it means a default
  // clear setting and no viewport.
  if (!target || !upscaling_pipeline) return {};
  const ExtractedCamera* camera = world.get<ExtractedCamera>(view);

  const auto& cache = require<PipelineCache>(world);
  const auto& blit_pipeline = require<blit::BlitPipeline>(world);
  const auto& clear_color = require<quorvel_render::camera::clear_color::ClearColor>(world);

  if (camera && camera->output_mode.kind == CameraOutputMode::Kind::Skip) return {};
  // The output already holds what this view would blend onto it.
  if (idle_view::is_idle(world, view)) return {};

  // Stays empty when the setting is neither the default nor a custom colour, and the attachment is
  // then requested without a clear value. It must be settled before the lambda below is called,
  // since that captures it by reference.
  std::optional<quorvel_render::view::view_target::LinearRgba> clear;
  const quorvel_render::camera::clear_color::ClearColorConfig config =
      camera ? camera->output_mode.clear_color : quorvel_render::camera::clear_color::ClearColorConfig{};
  std::optional<quorvel_color::color::Color> color;
  if (config.is_default()) {
    color = clear_color.color;
  } else if (const quorvel_color::color::Color* custom = config.custom_color()) {
    color = *custom;
  }
  if (color) {
    auto linear = color->to_linear();
    clear = quorvel_render::view::view_target::LinearRgba{linear.red, linear.green, linear.blue, linear.alpha};
  }

  // One full-screen draw onto the output, inside the camera's viewport.
  auto draw_onto_output = [&](const std::string& label, const gpu::RenderPipeline& pipeline, const gpu::BindGroup& group,
                              std::span<const std::uint32_t> offsets) {
    fullscreen_vertex_shader::draw_fullscreen(render_context, label, target->output_color_attachment(clear), pipeline,
                                              group, offsets, camera ? camera->viewport : std::nullopt);
  };

  // A draw deferred into the main texture by this view (tonemapping, FXAA) goes straight to the
  // output when its pipeline for the output is ready and no later view reads the main texture
  // (that one would need it drawn there too: drawn once, a plain copy is cheaper).
  if (auto deferred = target->deferred_write(view); deferred && !read_by_a_later_view(world, view, *target)) {
    // Null when the deferred draw offers no output pipeline or that pipeline is not ready yet;
    // control then falls through to the copy, so the view is still handled in this run.
    const gpu::RenderPipeline* direct =
        deferred->output_pipeline ? deferred->output_pipeline(target->output.format, upscaling_pipeline->blend) : nullptr;
    if (direct) {
      draw_onto_output(deferred->output_label, *direct, deferred->bind_group, deferred->dynamic_offsets);
      return {};
    }
  }

  const quorvel_render::render_resource::TextureView& source = target->current_main_texture_view();
  // Held to the end of the function, so another run cannot replace the cached bind group while
  // this one is recording its draw with it.
  std::lock_guard lock(mutex_);
  // One entry is kept, keyed by the source view's id alone. Runs with sources 1, 1, 2, 1 create
  // three bind groups, since the return to 1 finds 2 cached.
  if (!cached_ || cached_->source != source.id()) {
    gpu::BindGroupDescriptor desc;
    desc.layout = blit_pipeline.texture_layout.gpu();
    desc.entries = {{0, source.gpu()}, {1, blit_pipeline.sampler.gpu()}};
    cached_ = Cached{source.id(), render_context.render_device().create_bind_group(desc)};
  }
  const quorvel_render::render_resource::RenderPipeline* pipeline = cache.get_render_pipeline(upscaling_pipeline->id);
  // A pipeline that is not ready means no draw in this run, but the bind group made above stays
  // cached for the next one.
  if (!pipeline) return {};
  draw_onto_output("upscaling_pass", pipeline->gpu(), cached_->bind_group.gpu(), {});
  return {};
}

}  // namespace quorvel_core_pipeline::upscaling::node

namespace quorvel_core_pipeline::upscaling {

// Uses the same pipeline and skip tests as the node's run method, and a missing camera counts as
// not skipping. True does not promise a draw, because run also needs a view target and leaves out
// idle views.
bool draws_onto_output(const quorvel_ecs::World& world, quorvel_ecs::Entity view) {
  const auto* camera = world.get<quorvel_render::camera::ExtractedCamera>(view);
  return world.get<ViewUpscalingPipeline>(view) &&
         !(camera && camera->output_mode.kind == quorvel_render::camera::CameraOutputMode::Kind::Skip);
}

}  // namespace quorvel_core_pipeline::upscaling
