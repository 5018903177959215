#pragma once
// Editing the render world's graph from a sub-application while plugins build: a sub-graph,
// nodes built from the render world, and chains of edges.
#include <memory>
#include <type_traits>
#include <vector>

#include "quorvel_app/sub_app.hpp"
#include "quorvel_render/render_graph/graph.hpp"

namespace quorvel_render::render_graph::app {

// Replaces (and drops) a sub-graph already under the label.
void add_render_sub_graph(quorvel_app::SubApp& sub_app, SubGraphLabel sub_graph);
// Warns and drops the node when the sub-graph does not exist.
void add_render_graph_node_boxed(quorvel_app::SubApp& sub_app, SubGraphLabel sub_graph, NodeLabel label,
                                 std::unique_ptr<RenderGraphNode> node);
// Front to back; an edge that already exists is kept as it is, any other edge error stops the
// program. Warns and adds nothing when the sub-graph does not exist.
void add_render_graph_edges(quorvel_app::SubApp& sub_app, SubGraphLabel sub_graph, const std::vector<NodeLabel>& chain);

// Orders the nodes of `chain` that the sub-graph holds, each before the next one it holds: for
// passes whose order changes the picture and that an app may each leave out. Does nothing when
// the sub-graph does not exist; an existing edge is kept, any other edge error stops the program.
void order_render_graph_nodes(quorvel_app::SubApp& sub_app, SubGraphLabel sub_graph,
                              const std::vector<NodeLabel>& chain);

// One edge; the same failures as a chain of two, named for a single edge.
void add_render_graph_edge(quorvel_app::SubApp& sub_app, SubGraphLabel sub_graph, NodeLabel from, NodeLabel to);

// Stops the program when the render world has no graph.
void require_render_graph_for_node(quorvel_app::SubApp& sub_app);

// Builds `N` from the render world (when it takes one) at this moment.
template <class N>
requires std::is_base_of_v<RenderGraphNode, N>
void add_render_graph_node(quorvel_app::SubApp& sub_app, SubGraphLabel sub_graph, NodeLabel label) {
  require_render_graph_for_node(sub_app);
  std::unique_ptr<RenderGraphNode> node;
  if constexpr (std::is_constructible_v<N, quorvel_ecs::World&>)
    node = std::make_unique<N>(sub_app.world());
  else
    node = std::make_unique<N>();
  add_render_graph_node_boxed(sub_app, sub_graph, label, std::move(node));
}

}  // namespace quorvel_render::render_graph::app

namespace quorvel_render::render_graph {
using app::add_render_graph_edge;
using app::add_render_graph_edges;
using app::add_render_graph_node;
using app::add_render_sub_graph;
using app::order_render_graph_nodes;
}  // namespace quorvel_render::render_graph
