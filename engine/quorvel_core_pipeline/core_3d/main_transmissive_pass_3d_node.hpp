#pragma once
// Draws a 3D view's transmissive phase in steps; before each step the view's current colour is
// copied into its transmission texture, so later items sample what earlier ones drew.
#include <tuple>

#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::core_3d::main_transmissive_pass_3d_node {

struct MainTransmissivePass3dNode {
  using ViewQuery = std::tuple<const quorvel_render::camera::ExtractedCamera&, const Camera3d&,
                               const quorvel_render::view::view_target::ViewTarget&,
                               quorvel_ecs::query::fetch::Option<const ViewTransmissionTexture&>,
                               const quorvel_render::view::ViewDepthTexture&>;

  quorvel_render::render_graph::NodeResult run(
      quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
      quorvel_render::render_graph::ViewQueryItem<MainTransmissivePass3dNode> view,
      const quorvel_ecs::World& world) const;
};

}  // namespace quorvel_core_pipeline::core_3d::main_transmissive_pass_3d_node

QUORVEL_TYPE_AS(quorvel_core_pipeline::core_3d::main_transmissive_pass_3d_node::MainTransmissivePass3dNode,
                "quorvel_core_pipeline::core_3d::main_transmissive_pass_3d_node::MainTransmissivePass3dNode");

namespace quorvel_core_pipeline::core_3d {
using main_transmissive_pass_3d_node::MainTransmissivePass3dNode;
}
