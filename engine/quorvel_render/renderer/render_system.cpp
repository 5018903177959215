#include "quorvel_render/renderer/render_system.hpp"

#include <chrono>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/gpu_readback.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/renderer/graph_runner.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/window.hpp"
#include "quorvel_render/view/window/screenshot.hpp"
#include "quorvel_time/channel.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_render::renderer {

using diagnostic::DiagnosticsRecorder;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using render_graph::RenderGraph;

void render_system(World& world, quorvel_ecs::Local<ViewTargetQuery> views) {
  using ViewFilter = quorvel_ecs::query::filter::With<view::ViewTarget>;
  if (!views->state) views->state = quorvel_ecs::system::query::make_query_state<Entity, ViewFilter>(world);

  quorvel_app::world_ops::resource_scope<RenderGraph>(world, [](World& w, RenderGraph& graph) { graph.update(w); });
  std::optional<DiagnosticsRecorder> recorder = world.remove_resource<DiagnosticsRecorder>();

  const RenderGraph& graph = world.resource<RenderGraph>();
  const RenderDevice& device = world.resource<RenderDevice>();
  const RenderQueue& queue = world.resource<RenderQueue>();
  const RenderAdapter& adapter = world.resource<RenderAdapter>();

  if (recorder) recorder->start_frame();
  RenderContext context(device, adapter.adapter.get_info(), std::move(recorder));
  auto run = RenderGraphRunner::run_graph(graph, std::nullopt, context, world, {}, std::nullopt);
  if (run.is_err()) {
    QUORVEL_ERROR("quorvel_render::renderer", "Error running render graph:");
    for (const std::string& text : run.error().chain()) QUORVEL_ERROR("quorvel_render::renderer", "> ", text);
    quorvel_utils::panic("Error running render graph: " + run.error().display_format());
  }
  // A draw still deferred into a main texture has nothing left to read it, and recording it
  // needs this graph run's context.
  for (Entity e : quorvel_ecs::system::query::query_view<Entity, ViewFilter>(*views->state, world)) {
    view::view_target::DeferredWriteSlot& slot = *world.get<view::ViewTarget>(e)->main_textures.deferred;
    std::lock_guard lock(slot.mutex);
    slot.write.reset();
  }
  {
    gpu::CommandEncoder& encoder = context.command_encoder();
    if (world.contains_resource<view::window::screenshot::RenderScreenshotTargets>()) {
      view::window::screenshot::submit_screenshot_commands(world, encoder);
    }
    if (const auto* readbacks = world.get_resource<gpu_readback::GpuReadbacks>()) {
      gpu_readback::record_readbacks(*readbacks, encoder);
    }
  }
  RenderContext::Finished finished = std::move(context).finish();
  queue.submit(finished.command_buffers);
  if (finished.recorder) {
    const auto& slot = world.resource<diagnostic::RenderDiagnosticsMutex>();
    diagnostic::RenderDiagnosticsMutex shared = slot;
    finished.recorder->end_frame(device, [shared](diagnostic::FrameDiagnostics values) {
      std::lock_guard lock(*shared.mutex);
      *shared.slot = std::move(values);
    });
    world.insert_resource(std::move(*finished.recorder));
  }

  // present_frames
  std::vector<Entity> with_targets;
  for (Entity e : quorvel_ecs::system::query::query_view<Entity, ViewFilter>(*views->state, world))
    with_targets.push_back(e);
  for (Entity e : with_targets) world.entity_mut(e).remove<view::ViewTarget>();
  if (auto* windows = world.get_resource_mut<view::window::ExtractedWindows>()) view::window::present_frames(*windows);

  if (world.contains_resource<view::window::screenshot::RenderScreenshotsPrepared>() &&
      world.contains_resource<view::window::screenshot::RenderScreenshotsSender>()) {
    view::window::screenshot::collect_screenshots(world);
  }

  const auto& sender = world.resource<quorvel_time::TimeSender>();
  auto sent = sender.try_send(quorvel_utils::Instant::now());
  if (sent.is_err() && sent.error() == quorvel_time::TrySendError::Full) {
    quorvel_utils::panic(
        "The TimeSender channel should always be empty during render. You might need to add the "
        "quorvel::core::time_system to your app.");
  }
}

}  // namespace quorvel_render::renderer
