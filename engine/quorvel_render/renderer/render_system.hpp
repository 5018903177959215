#pragma once
// One finished frame: graph update and run, finalising copies, one submission, diagnostics
// hand-off, the hooks of the modules above and the frame-time send.
#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

#include "gpu/gpu.hpp"

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/world.hpp"

namespace quorvel_render::renderer {

// Work of the modules above the renderer (views, windows, screenshots, readbacks) that the
// frame routine runs without naming them, each list in the order registered: after the graph
// (recording into the frame's encoder before the submission), then to present, then after
// presenting.
struct RenderFrameHooks {
  using AfterGraph = std::function<void(quorvel_ecs::World&, gpu::CommandEncoder&)>;
  using Present = std::function<void(quorvel_ecs::World&)>;
  std::vector<AfterGraph> after_graph;
  std::vector<Present> present;
  std::vector<Present> after_present;
};

// Each adds the resource to the render world when it is missing.
void add_after_graph_hook(quorvel_ecs::World& render_world, RenderFrameHooks::AfterGraph hook);
void add_present_hook(quorvel_ecs::World& render_world, RenderFrameHooks::Present hook);
void add_after_present_hook(quorvel_ecs::World& render_world, RenderFrameHooks::Present hook);

// The frames the GPU may still be drawing, oldest first. Before it submits one past the limit the
// render system waits for the oldest, so what they hold (staging, bind groups, the driver's work)
// stays bounded when the GPU is slower than the CPU; windows' frames are bounded by their
// images too, off-screen ones by this alone. Made by the first frame.
struct FramesInFlight {
  static constexpr std::size_t kLimit = 2;
  std::deque<gpu::SubmissionIndex> submitted;
};

void render_system(quorvel_ecs::World& world);

}  // namespace quorvel_render::renderer

QUORVEL_TYPE(quorvel_render::renderer::RenderFrameHooks);
QUORVEL_TYPE(quorvel_render::renderer::FramesInFlight);
QUORVEL_SYSTEM(quorvel_render::renderer::render_system);
