#pragma once
// The node of the main render graph that runs every sorted camera's sub-graph in order, then
// clears each window that no camera drew to with the global clear colour.
#include "quorvel_ecs/label.hpp"
#include "quorvel_render/render_graph/label.hpp"
#include "quorvel_render/render_graph/node.hpp"

namespace quorvel_render::camera::camera_driver_node {

struct CameraDriverLabel final : render_graph::RenderLabelBase<CameraDriverLabel> {};

class CameraDriverNode final : public render_graph::RenderGraphNodeBase<CameraDriverNode> {
 public:
  CameraDriverNode() = default;
  explicit CameraDriverNode(quorvel_ecs::World&) {}
  render_graph::NodeResult run(render_graph::context::RenderGraphContext& graph,
                               renderer::render_context::RenderContext& render_context,
                               const quorvel_ecs::World& world) override;
};

}  // namespace quorvel_render::camera::camera_driver_node

QUORVEL_TYPE(quorvel_render::camera::camera_driver_node::CameraDriverLabel);
QUORVEL_TYPE(quorvel_render::camera::camera_driver_node::CameraDriverNode);
