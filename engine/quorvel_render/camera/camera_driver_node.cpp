/*
 * Runs the sub-graph of each sorted camera, then records a bare clear pass for the extracted
 * windows those cameras left alone. A single set of window entities joins the two halves: the
 * camera loop fills it and the window loop skips what it holds. A camera whose target is not a
 * window still runs its sub-graph but adds nothing to the set. An error from a sub-graph ends the
 * run at once, before the clear passes are recorded.
 */
#include "quorvel_render/camera/camera_driver_node.hpp"

#include <unordered_set>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/clear_color.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/window.hpp"

namespace quorvel_render::camera::camera_driver_node {

using camera::ExtractedCamera;
using camera::SortedCameras;
using quorvel_ecs::Entity;

namespace {
// Panics with the resource's type path when it is missing, so callers can use the reference
// without a null test.
template <class R>
const R& require(const quorvel_ecs::World& world) {
  const R* r = world.get_resource<R>();
  if (!r) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<R>());
  return *r;
}
}  // namespace

render_graph::NodeResult CameraDriverNode::run(render_graph::context::RenderGraphContext& graph,
                                               renderer::render_context::RenderContext& render_context,
                                               const quorvel_ecs::World& world) {
  const auto& sorted = require<SortedCameras>(world);
  const auto& windows = require<view::window::ExtractedWindows>(world);
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> camera_windows;
  for (const camera::SortedCamera& entry : sorted.cameras) {
    const ExtractedCamera* camera = world.get<ExtractedCamera>(entry.entity);
    if (!camera) continue;
    if (camera->target) {
      if (const Entity* w = camera->target->window_entity()) {
        auto it = windows.windows.find(*w);
        // An unextracted window, or one with a zero side such as 0 x 600, skips the whole camera:
        // its sub-graph is not run and the window is not marked as drawn.
        if (it == windows.windows.end() || it->second.physical_width == 0 || it->second.physical_height == 0) continue;
        camera_windows.insert(*w);
      }
    }
    auto queued = graph.run_sub_graph(camera->render_graph, {}, entry.entity);
    if (queued.is_err()) return quorvel_utils::Err(render_graph::NodeRunError{queued.error()});
  }
  const auto& clear = require<clear_color::ClearColor>(world);
  quorvel_color::color::LinearRgba linear = clear.color.to_linear();
  for (const auto& [entity, window] : require<view::window::ExtractedWindows>(world).windows) {
    // Without a swap chain view there is no attachment to clear.
    if (camera_windows.contains(entity) || !window.swap_chain_texture_view) continue;
    gpu::RenderPassDescriptor desc;
    desc.label = "no_camera_clear_pass";
    desc.color_attachments.push_back(gpu::RenderPassColorAttachment{
        window.swap_chain_texture_view->gpu(), std::nullopt, gpu::LoadOp::Clear,
        gpu::Color{double(linear.red), double(linear.green), double(linear.blue), double(linear.alpha)},
        gpu::StoreOp::Store});
    // The pass draws nothing: the Clear load operation does the work and Store keeps its result.
    gpu::RenderPass pass = render_context.command_encoder().begin_render_pass(desc);
    diagnostic::begin_pass_span(render_context.diagnostic_recorder(), pass, "no_camera_clear_pass");
    diagnostic::end_pass_span(render_context.diagnostic_recorder(), pass);
    pass.end();
  }
  return {};
}

}  // namespace quorvel_render::camera::camera_driver_node
