/*
 * Declares a node that remembers the bind group of the last main texture it copied, so that
 * repeated runs on the same source reuse it.
 */
#pragma once
// The render-graph node that draws a view onto its output.
#include <mutex>
#include <optional>

#include "quorvel_render/render_graph/node.hpp"
#include "quorvel_render/render_resource/resource.hpp"

namespace quorvel_core_pipeline::upscaling::node {

class UpscalingNode final : public quorvel_render::render_graph::RenderGraphNodeBase<UpscalingNode> {
 public:
  UpscalingNode() = default;
  // Takes nothing from its source, because a mutex cannot be moved: the new node starts with an
  // empty cache and fills it at its first copy.
  UpscalingNode(UpscalingNode&&) noexcept {}
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::node::RenderGraphContext& graph,
                                               quorvel_render::render_graph::node::RenderContext& render_context,
                                               const quorvel_ecs::World& world) override;

 private:
  struct Cached {
    // The bind group below is valid only for this source, so the two are replaced together.
    quorvel_render::render_resource::TextureViewId source;
    quorvel_render::render_resource::BindGroup bind_group;
  };
  // Guards the cache below, which run both reads and replaces.
  std::mutex mutex_;
  std::optional<Cached> cached_;
};

}  // namespace quorvel_core_pipeline::upscaling::node

QUORVEL_TYPE_AS(quorvel_core_pipeline::upscaling::node::UpscalingNode,
                "quorvel_core_pipeline::upscaling::UpscalingNode");

namespace quorvel_core_pipeline::upscaling {
using node::UpscalingNode;
}
