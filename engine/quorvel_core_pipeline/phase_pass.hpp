#pragma once
// What the pass nodes that draw phases share: resources required from the render world, a
// view's phases looked up, a phase drawn with its error logged, and the pass recorded in a task
// on an encoder of its own (the opaque, prepass and deferred passes of both sub-graphs).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_render/camera/viewport.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::phase_pass {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_render::render_phase::BinnedRenderPhase;
using quorvel_render::render_phase::DrawFunctions;
using quorvel_render::render_phase::SortedRenderPhase;
using quorvel_render::render_phase::TrackedRenderPass;
using quorvel_render::render_phase::ViewBinnedRenderPhases;
using quorvel_render::render_phase::ViewSortedRenderPhases;

using render_world::require;

// Null when the resource or the view's phase is absent.
template <class P>
const BinnedRenderPhase<typename P::BinKey>* view_binned_phase(const World& world, Entity view) {
  const auto* phases = world.get_resource<ViewBinnedRenderPhases<P>>();
  if (!phases) return nullptr;
  auto it = phases->phases.find(view);
  return it == phases->phases.end() ? nullptr : &it->second;
}
template <class P>
const SortedRenderPhase<P>* view_sorted_phase(const World& world, Entity view) {
  const auto* phases = world.get_resource<ViewSortedRenderPhases<P>>();
  if (!phases) return nullptr;
  auto it = phases->phases.find(view);
  return it == phases->phases.end() ? nullptr : &it->second;
}

// Logged at error level under `target` as `message` followed by the error.
void log_draw_error(const char* target, const char* message, const quorvel_render::render_graph::error::DrawError& e);

// A draw error is logged under `target` as `message` followed by the error, and drawing goes on.
template <class P>
void draw_binned(const BinnedRenderPhase<typename P::BinKey>& phase, TrackedRenderPass& pass, const World& world,
                 Entity view, const char* target, const char* message, const std::vector<bool>* skip = nullptr) {
  auto r = quorvel_render::render_phase::render_binned_phase<P>(phase, require<DrawFunctions<P>>(world), pass, world,
                                                                view, skip);
  if (r.is_err()) log_draw_error(target, message, r.error());
}
template <class P>
void draw_sorted_range(const SortedRenderPhase<P>& phase, std::size_t begin, std::size_t end, TrackedRenderPass& pass,
                       const World& world, Entity view, const char* target, const char* message) {
  auto r = quorvel_render::render_phase::render_sorted_range(phase, begin, end, require<DrawFunctions<P>>(world), pass,
                                                             world, view);
  if (r.is_err()) log_draw_error(target, message, r.error());
}

// The draw of a task pass that draws the phase when it holds anything; with `bins_only`, items
// outside bins do not count (they are drawn only along with a bin).
template <class P>
std::function<void(TrackedRenderPass&)> binned_draw(const BinnedRenderPhase<typename P::BinKey>* phase,
                                                    const World& world, Entity view, const char* target,
                                                    const char* message, bool bins_only = false) {
  return [phase, world = &world, view, target, message, bins_only](TrackedRenderPass& pass) {
    const bool drawn = bins_only ? !phase->batchable_keys.empty() || !phase->unbatchable_keys.empty()
                                 : !phase->is_empty();
    if (drawn) draw_binned<P>(*phase, pass, *world, view, target, message);
  };
}

// A pass whose attachments were taken when its node ran (so the graph's order decides which
// pass clears), recorded later in a task: the draws in order, then `after` on the encoder.
struct TaskPass {
  const char* encoder_label = "";
  const char* label = "";
  // A diagnostics span named after the pass.
  bool span = true;
  std::vector<std::optional<gpu::RenderPassColorAttachment>> colors;
  std::optional<gpu::RenderPassDepthStencilAttachment> depth;
  std::optional<quorvel_render::camera::Viewport> viewport;
  // gpu::RenderPassDescriptor::cpu_raster_chunk.
  std::uint32_t cpu_raster_chunk = 0;
  std::vector<std::function<void(TrackedRenderPass&)>> draws;
  std::function<void(gpu::CommandEncoder&)> after;
};

// A task pass onto the view's main colour target and depth texture, both taken now.
TaskPass main_task_pass(const char* encoder_label, const char* label,
                        const quorvel_render::view::view_target::ViewTarget& target,
                        const quorvel_render::view::ViewDepthTexture& depth,
                        const std::optional<quorvel_render::camera::Viewport>& viewport);

// Flushes the context's encoder, so earlier work is submitted first, and queues the task.
void queue_task_pass(quorvel_render::renderer::RenderContext& render_context, TaskPass pass);

// Begins a pass on the context's encoder with a span named after it and the camera's viewport.
TrackedRenderPass begin_pass(quorvel_render::renderer::RenderContext& render_context,
                             const gpu::RenderPassDescriptor& desc,
                             const std::optional<quorvel_render::camera::Viewport>& viewport, bool span);
// Closes the span `begin_pass` opened and ends the pass.
void end_pass(quorvel_render::renderer::RenderContext& render_context, TrackedRenderPass& pass, bool span);

}  // namespace quorvel_core_pipeline::phase_pass
