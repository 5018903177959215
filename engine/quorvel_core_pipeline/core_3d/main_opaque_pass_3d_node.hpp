#pragma once
// Draws a 3D view's opaque, then alpha-mask phase into its main colour target and depth
// texture, in a task the render context runs later; the attachments are fixed when the node
// runs.
#include <tuple>

#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::core_3d::main_opaque_pass_3d_node {

struct MainOpaquePass3dNode {
  using ViewQuery =
      std::tuple<const quorvel_render::camera::ExtractedCamera&, const quorvel_render::view::view_target::ViewTarget&,
                 const quorvel_render::view::ViewDepthTexture&,
                 const quorvel_render::view::uniforms::ViewUniformOffset&>;

  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext& graph,
                                               quorvel_render::renderer::RenderContext& render_context,
                                               quorvel_render::render_graph::ViewQueryItem<MainOpaquePass3dNode> view,
                                               const quorvel_ecs::World& world) const;
};

}  // namespace quorvel_core_pipeline::core_3d::main_opaque_pass_3d_node

QUORVEL_TYPE_AS(quorvel_core_pipeline::core_3d::main_opaque_pass_3d_node::MainOpaquePass3dNode,
                "quorvel_core_pipeline::core_3d::main_opaque_pass_3d_node::MainOpaquePass3dNode");

namespace quorvel_core_pipeline::core_3d {
using main_opaque_pass_3d_node::MainOpaquePass3dNode;
}
