#include "quorvel_core_pipeline/msaa_writeback/msaa_writeback.hpp"

#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_core_pipeline/idle_view.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_core_pipeline::msaa_writeback::msaa_writeback {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;
using quorvel_render::RenderSystemSet;
using quorvel_render::render_resource::pipeline_cache::PipelineCache;
using quorvel_render::view::Msaa;
using quorvel_render::view::view_target::ViewTarget;

using render_world::require;

void MsaaWritebackPlugin::build(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  render->add_systems(quorvel_render::Render{}, SystemConfigs(make_system<&prepare_msaa_writeback_pipelines>())
                                                    .in_set(RenderSystemSet(RenderSystemSet::Value::Prepare)));
  using core_2d::Core2dNodeLabel;
  namespace graph_app = quorvel_render::render_graph::app;
  graph_app::add_render_graph_node<MsaaWritebackNode>(*render, core_2d::Core2d{}.intern(),
                                                      Core2dNodeLabel::of(Core2dNodeLabel::Value::MsaaWriteback));
  graph_app::add_render_graph_edge(*render, core_2d::Core2d{}.intern(),
                                   Core2dNodeLabel::of(Core2dNodeLabel::Value::MsaaWriteback),
                                   Core2dNodeLabel::of(Core2dNodeLabel::Value::StartMainPass));
  using core_3d::Node3d;
  graph_app::add_render_graph_node<MsaaWritebackNode>(*render, core_3d::Core3d{}.intern(),
                                                      core_3d::node_3d(Node3d::MsaaWriteback));
  graph_app::add_render_graph_edge(*render, core_3d::Core3d{}.intern(), core_3d::node_3d(Node3d::MsaaWriteback),
                                   core_3d::node_3d(Node3d::StartMainPass));
}

void prepare_msaa_writeback_pipelines(quorvel_ecs::Commands commands, quorvel_ecs::Res<PipelineCache> cache,
                                      quorvel_ecs::ResMut<blit::SpecializedBlitPipelines> pipelines,
                                      quorvel_ecs::Res<blit::BlitPipeline> blit_pipeline,
                                      MsaaWritebackViewQuery views) {
  for (auto [entity, target, camera, msaa] : views) {
    // The first camera on a target has nothing to write back.
    if (msaa.samples() > 1 && camera.msaa_writeback && camera.target_sort_index > 0) {
      blit::BlitKey key{target.main_texture_format, std::nullopt, msaa.samples()};
      auto id = pipelines->specialize(*cache, *blit_pipeline, key);
      commands.entity(entity).insert(std::tuple{MsaaWritebackBlitPipeline{id}});
    } else {
      commands.entity(entity).remove<MsaaWritebackBlitPipeline>();
    }
  }
}

quorvel_render::render_graph::NodeResult MsaaWritebackNode::run(
    quorvel_render::render_graph::node::RenderGraphContext& graph,
    quorvel_render::render_graph::node::RenderContext& render_context, const quorvel_ecs::World& world) {
  const quorvel_ecs::Entity view = graph.view_entity();
  const ViewTarget* target = world.get<ViewTarget>(view);
  const MsaaWritebackBlitPipeline* blit_id = world.get<MsaaWritebackBlitPipeline>(view);
  const Msaa* msaa = world.get<Msaa>(view);
  if (!target || !blit_id || !msaa) return {};
  if (*msaa == Msaa::Off || idle_view::is_idle(world, view)) return {};
  const auto& blit_pipeline = require<blit::BlitPipeline>(world);
  const auto& cache = require<PipelineCache>(world);
  const quorvel_render::render_resource::RenderPipeline* pipeline = cache.get_render_pipeline(blit_id->id);
  if (!pipeline) return {};

  auto multisampled = target->multisampled_texture_view();
  if (!multisampled) quorvel_utils::panic("MSAA writeback on a view without a multisampled main texture");
  // Asked before the swap below: outside it the samples already hold the current texture.
  const std::optional<idle_view::PixelRect> region = idle_view::writeback_region(world, view);
  // A view whose passes resolve only around its draws resolves into the texture copied here,
  // which holds the rest of the picture already; otherwise into the other one, which it fills.
  quorvel_render::view::view_target::PostProcessPair post_process;
  const std::optional<idle_view::PixelRect> resolved = idle_view::resolve_region(world, view);
  if (resolved) {
    const quorvel_render::render_resource::TextureView& current = target->current_main_texture_view();
    post_process = {current, current};
  } else {
    post_process = target->post_process_write();
  }

  // The copy's resolve waits like a deferred write: the camera's first main pass resolves these
  // samples into the same texture anyway, so the resolve is recorded only if something reads
  // the texture before that. The unblended full-screen copy writes every sample: a clear
  // first would only cost lavapipe a pass over the whole multisampled texture.
  if (!region || !region->empty()) {
    gpu::BindGroupDescriptor group_desc;
    group_desc.layout = blit_pipeline.texture_layout.gpu();
    group_desc.entries = {{0, post_process.source.gpu()}, {1, blit_pipeline.sampler.gpu()}};
    gpu::BindGroup group = render_context.render_device().gpu().create_bind_group(group_desc);
    std::optional<quorvel_render::camera::Viewport> scissor;
    if (region)
      scissor = quorvel_render::camera::Viewport{
          {region->x0, region->y0}, {region->x1 - region->x0, region->y1 - region->y0}, {}};
    fullscreen_vertex_shader::draw_fullscreen(
        render_context, "msaa_writeback",
        gpu::RenderPassColorAttachment{multisampled->gpu(), std::nullopt, gpu::LoadOp::Load, gpu::Color{0, 0, 0, 1},
                                       gpu::StoreOp::Store},
        pipeline->gpu(), group, {}, scissor);
  }
  quorvel_render::view::view_target::DeferredWrite resolve;
  resolve.view = view;
  resolve.record = [context = &render_context, samples = multisampled->gpu(),
                    destination = post_process.destination.gpu(), resolved] {
    gpu::RenderPassDescriptor desc;
    desc.label = "msaa_writeback_resolve";
    // Such a view may have written back only there: the samples elsewhere are not the texture's.
    if (resolved) desc.render_area = resolved->render_area();
    desc.color_attachments.push_back(
        gpu::RenderPassColorAttachment{samples, destination, gpu::LoadOp::Load, {}, gpu::StoreOp::Store});
    gpu::RenderPass pass = context->command_encoder().begin_render_pass(desc);
    const auto& recorder = context->diagnostic_recorder();
    quorvel_render::diagnostic::begin_pass_span(recorder, pass, desc.label);
    quorvel_render::diagnostic::end_pass_span(recorder, pass);
    pass.end();
  };
  target->defer_write(std::move(resolve));
  return {};
}

}  // namespace quorvel_core_pipeline::msaa_writeback::msaa_writeback
