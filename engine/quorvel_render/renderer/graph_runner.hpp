#pragma once
// Walks a render graph in dependency order, running each node once and each requested
// sub-graph right after the node that asked for it. Of the nodes free to run, the one added to
// the graph first runs first, so one graph always runs in one order.
#include <optional>
#include <vector>

#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/renderer/render_context.hpp"

namespace quorvel_render::renderer::graph_runner {

using RunResult = quorvel_utils::Result<void, render_graph::RenderGraphRunnerError>;

struct RenderGraphRunner {
  static RunResult run_graph(const render_graph::RenderGraph& graph,
                             std::optional<render_graph::SubGraphLabel> sub_graph, RenderContext& render_context,
                             const quorvel_ecs::World& world, const std::vector<render_graph::SlotValue>& inputs,
                             std::optional<quorvel_ecs::Entity> view_entity);
};

}  // namespace quorvel_render::renderer::graph_runner

namespace quorvel_render::renderer {
using graph_runner::RenderGraphRunner;
}
