#pragma once
// The FXAA pass of one view: reads the current main texture, writes the other one, or the
// view's output when nothing else reads that texture.
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "quorvel_core_pipeline/fxaa/fxaa.hpp"
#include "quorvel_core_pipeline/upscaling/output_pipelines.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::fxaa::node {

struct FxaaNode {
  using ViewQuery = std::tuple<const quorvel_render::view::view_target::ViewTarget&, const CameraFxaaPipeline&,
                               const Fxaa&>;

  FxaaNode() = default;
  FxaaNode(FxaaNode&&) noexcept {}

  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext& graph,
                                               quorvel_render::renderer::RenderContext& render_context,
                                               quorvel_render::render_graph::ViewQueryItem<FxaaNode> view,
                                               const quorvel_ecs::World& world) const;

  // The bind group of the last source view; one node serves every view of its sub-graph.
  mutable std::mutex cache_mutex;
  mutable std::optional<std::pair<quorvel_render::render_resource::TextureViewId,
                                  quorvel_render::render_resource::BindGroup>>
      cached_texture_bind_group;
  // The pipelines that draw straight into an output.
  mutable upscaling::OutputPipelines<FxaaPipelineKey> output_pipelines;
};

}  // namespace quorvel_core_pipeline::fxaa::node

QUORVEL_TYPE(quorvel_core_pipeline::fxaa::node::FxaaNode);
