#pragma once
// Draws a 3D view's transparent phase, in sorted order, over its main colour target with its
// depth texture; records into the render context's encoder while it runs.
#include <tuple>

#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::core_3d::main_transparent_pass_3d_node {

struct MainTransparentPass3dNode {
  using ViewQuery =
      std::tuple<const quorvel_render::camera::ExtractedCamera&, const quorvel_render::view::view_target::ViewTarget&,
                 const quorvel_render::view::ViewDepthTexture&>;

  quorvel_render::render_graph::NodeResult run(
      quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
      quorvel_render::render_graph::ViewQueryItem<MainTransparentPass3dNode> view,
      const quorvel_ecs::World& world) const;
};

}  // namespace quorvel_core_pipeline::core_3d::main_transparent_pass_3d_node

QUORVEL_TYPE_AS(quorvel_core_pipeline::core_3d::main_transparent_pass_3d_node::MainTransparentPass3dNode,
                "quorvel_core_pipeline::core_3d::main_transparent_pass_3d_node::MainTransparentPass3dNode");

namespace quorvel_core_pipeline::core_3d {
using main_transparent_pass_3d_node::MainTransparentPass3dNode;
}
