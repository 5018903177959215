/*
 * Declares the two graph nodes that draw a 2D view, both fed the same camera, target and depth
 * texture through one query. The opaque node has to run before the transparent one, because
 * whichever pass takes the attachments first is the one that clears them. When the opaque node has
 * nothing to draw it can leave them untouched, which hands the clear to the transparent pass.
 */
#pragma once
// The two main passes of a 2D view: the opaque and alpha-mask phases (recorded in a task on
// their own encoder), then the sorted transparent phase, both over the view's depth texture.
#include <tuple>

#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::core_2d::main_pass_2d_nodes {

using MainPass2dQuery =
    std::tuple<const quorvel_render::camera::ExtractedCamera&, const quorvel_render::view::view_target::ViewTarget&,
               const quorvel_render::view::ViewDepthTexture&>;

// If the phase resources exist but this view has no entry in one of them, the node still takes the
// attachments, using up their first-use state, and queues no draws.
struct MainOpaquePass2dNode {
  using ViewQuery = MainPass2dQuery;
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext& graph,
                                               quorvel_render::renderer::RenderContext& render_context,
                                               quorvel_render::render_graph::ViewQueryItem<MainOpaquePass2dNode> view,
                                               const quorvel_ecs::World& world) const;
};

// An empty phase does not by itself skip the pass: it still runs when the target has a clear or
// resolve pending and the view is not idle.
struct MainTransparentPass2dNode {
  using ViewQuery = MainPass2dQuery;
  quorvel_render::render_graph::NodeResult run(
      quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
      quorvel_render::render_graph::ViewQueryItem<MainTransparentPass2dNode> view,
      const quorvel_ecs::World& world) const;
};

}  // namespace quorvel_core_pipeline::core_2d::main_pass_2d_nodes

QUORVEL_TYPE_AS(quorvel_core_pipeline::core_2d::main_pass_2d_nodes::MainOpaquePass2dNode,
                "quorvel_core_pipeline::core_2d::main_opaque_pass_2d_node::MainOpaquePass2dNode");
QUORVEL_TYPE_AS(quorvel_core_pipeline::core_2d::main_pass_2d_nodes::MainTransparentPass2dNode,
                "quorvel_core_pipeline::core_2d::main_transparent_pass_2d_node::MainTransparentPass2dNode");

namespace quorvel_core_pipeline::core_2d {
using main_pass_2d_nodes::MainOpaquePass2dNode;
using main_pass_2d_nodes::MainTransparentPass2dNode;
}  // namespace quorvel_core_pipeline::core_2d
