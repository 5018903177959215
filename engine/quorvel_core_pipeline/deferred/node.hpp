#pragma once
// Draws a deferred 3D view's opaque and alpha-mask deferred phases into its G-buffer, then
// copies the view depth into the prepass depth texture.
#include <tuple>

#include "quorvel_core_pipeline/deferred.hpp"
#include "quorvel_core_pipeline/prepass/node.hpp"

namespace quorvel_core_pipeline::deferred::node {

using quorvel_ecs::World;
using quorvel_render::render_graph::NodeResult;
using quorvel_render::render_graph::RenderGraphContext;
using quorvel_render::renderer::RenderContext;

struct DeferredGBufferPrepassNode {
  using ViewQuery = std::tuple<quorvel_ecs::Entity, const quorvel_render::camera::ExtractedCamera&,
                               const quorvel_render::view::ViewDepthTexture&, const prepass::ViewPrepassTextures&>;

  NodeResult run(RenderGraphContext& graph, RenderContext& render_context,
                 quorvel_render::render_graph::ViewQueryItem<DeferredGBufferPrepassNode> view,
                 const World& world) const;
};

}  // namespace quorvel_core_pipeline::deferred::node

QUORVEL_TYPE(quorvel_core_pipeline::deferred::node::DeferredGBufferPrepassNode);

namespace quorvel_core_pipeline::deferred {
using node::DeferredGBufferPrepassNode;
}  // namespace quorvel_core_pipeline::deferred
