/*
 * Draws one frame from the render world. The graph is updated and run into a `RenderContext`,
 * after-graph hooks append to the same context, and the finished buffers go to the queue in a
 * single submission. Presenting comes after that submission, followed by the after-present hooks
 * and the frame time. The diagnostics recorder leaves the world at the start, travels through the
 * context and returns once the frame is submitted. Graph errors, a lost device and a full time
 * channel all end in a panic.
 */
#include "quorvel_render/renderer/render_system.hpp"

#include <chrono>
#include <optional>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/renderer/graph_runner.hpp"
#include "quorvel_time/channel.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::renderer {

using diagnostic::DiagnosticsRecorder;
using quorvel_ecs::World;
using render_graph::RenderGraph;

void add_after_graph_hook(World& render_world, RenderFrameHooks::AfterGraph hook) {
  if (!render_world.contains_resource<RenderFrameHooks>()) render_world.insert_resource(RenderFrameHooks{});
  render_world.get_resource_mut<RenderFrameHooks>()->after_graph.push_back(std::move(hook));
}

void add_present_hook(World& render_world, RenderFrameHooks::Present hook) {
  if (!render_world.contains_resource<RenderFrameHooks>()) render_world.insert_resource(RenderFrameHooks{});
  render_world.get_resource_mut<RenderFrameHooks>()->present.push_back(std::move(hook));
}

void add_after_present_hook(World& render_world, RenderFrameHooks::Present hook) {
  if (!render_world.contains_resource<RenderFrameHooks>()) render_world.insert_resource(RenderFrameHooks{});
  render_world.get_resource_mut<RenderFrameHooks>()->after_present.push_back(std::move(hook));
}

namespace {
// A lost device draws nothing more: the app ends, with the loss named once.
void end_if_lost(const RenderDevice& device) {
  if (std::optional<gpu::DeviceLostInfo> lost = device.gpu().lost_info())
    quorvel_utils::panic("The GPU device was lost: " + lost->message);
}

// Copied: a hook may add resources to the world that holds the lists.
template <class Hook>
std::vector<Hook> hooks_of(const World& world, std::vector<Hook> RenderFrameHooks::*list) {
  // A world where no hook was registered gives an empty list. Each list is copied just before it
  // runs, so a hook added to the running list waits for the next frame, while an after-graph hook
  // that adds a present hook sees it run in this one.
  const auto* hooks = world.get_resource<RenderFrameHooks>();
  return hooks ? (*hooks).*list : std::vector<Hook>{};
}
}  // namespace

void render_system(World& world) {
  end_if_lost(world.resource<RenderDevice>());
  if (!world.contains_resource<FramesInFlight>()) world.insert_resource(FramesInFlight{});
  quorvel_app::world_ops::resource_scope<RenderGraph>(world, [](World& w, RenderGraph& graph) { graph.update(w); });
  // Taken out by value because the context needs to own it while nodes record. Until it is
  // inserted again after the submission, the world holds no recorder; without one, the frame runs
  // with no diagnostics.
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
  {
    // If the graph ended by queueing a buffer or task, this opens a new encoder, so the hooks'
    // commands still come after everything the graph produced. They must be recorded before
    // `finish`, which closes the encoder.
    gpu::CommandEncoder& encoder = context.command_encoder();
    for (const auto& hook : hooks_of(world, &RenderFrameHooks::after_graph)) hook(world, encoder);
  }
  RenderContext::Finished finished = std::move(context).finish();
  // With the limit of 2 and two submissions listed, the loop waits for the oldest and drops it,
  // leaving one; the submit below then brings the list back to two. Waiting before the submit is
  // what keeps the count from passing the limit.
  auto& in_flight = world.get_resource_mut<FramesInFlight>()->submitted;
  // A lost device returns at once; the check after the submit ends the app.
  for (; in_flight.size() >= FramesInFlight::kLimit; in_flight.pop_front()) device.gpu().poll_wait(in_flight.front());
  in_flight.push_back(queue.submit(finished.command_buffers));
  end_if_lost(device);  // the submit may be what reports the loss
  if (finished.recorder) {
    const auto& slot = world.resource<diagnostic::RenderDiagnosticsMutex>();
    // The callback captures this copy rather than a reference into the world, so it does not rely
    // on the resource staying in place; the lock guards the slot against readers on other threads.
    diagnostic::RenderDiagnosticsMutex shared = slot;
    finished.recorder->end_frame(device, [shared](diagnostic::FrameDiagnostics values) {
      std::lock_guard lock(*shared.mutex);
      *shared.slot = std::move(values);
    });
    world.insert_resource(std::move(*finished.recorder));
  }

  for (const auto& hook : hooks_of(world, &RenderFrameHooks::present)) hook(world);
  for (const auto& hook : hooks_of(world, &RenderFrameHooks::after_present)) hook(world);

  const auto& sender = world.resource<quorvel_time::TimeSender>();
  auto sent = sender.try_send(quorvel_utils::Instant::now());
  // Only a full channel is fatal, since it means nobody took the previous frame's time. Other send
  // errors are dropped and the frame ends normally.
  if (sent.is_err() && sent.error() == quorvel_time::TrySendError::Full) {
    quorvel_utils::panic(
        "The TimeSender channel should always be empty during render. You might need to add the "
        "quorvel::core::time_system to your app.");
  }
}

}  // namespace quorvel_render::renderer
