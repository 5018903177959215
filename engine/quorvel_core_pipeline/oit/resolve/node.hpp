/*
 * Declares the graph label and the view node of the resolve pass. The plugin registers the node
 * under that label through a ViewNodeRunner, which fetches ViewQuery for the current view and
 * passes the result to run.
 */
#pragma once
// The resolve pass of one 3D view with order-independent transparency, between its main
// transparent pass and the end of its main passes.
#include <tuple>

#include "quorvel_core_pipeline/oit/resolve/resolve.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_graph/label.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::oit::resolve::node {

// Carries no data; the type alone identifies the pass when nodes and edges are added.
struct OitResolvePass final : quorvel_render::render_graph::RenderLabelBase<OitResolvePass> {};

// Keeps no state between views. All five components in ViewQuery are required, so a view lacking a
// resolve pipeline id or a depth texture is not resolved. The order of the tuple must match the
// structured binding in run.
struct OitResolveNode {
  using ViewQuery =
      std::tuple<const quorvel_render::camera::ExtractedCamera&, const quorvel_render::view::view_target::ViewTarget&,
                 const quorvel_render::view::uniforms::ViewUniformOffset&, const OitResolvePipelineId&,
                 const quorvel_render::view::ViewDepthTexture&>;

  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext& graph,
                                               quorvel_render::renderer::RenderContext& render_context,
                                               quorvel_render::render_graph::ViewQueryItem<OitResolveNode> view,
                                               const quorvel_ecs::World& world) const;
};

}  // namespace quorvel_core_pipeline::oit::resolve::node

QUORVEL_TYPE(quorvel_core_pipeline::oit::resolve::node::OitResolvePass);
QUORVEL_TYPE(quorvel_core_pipeline::oit::resolve::node::OitResolveNode);
