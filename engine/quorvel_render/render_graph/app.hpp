#pragma once
// Adding sub-graphs, nodes and edges to the render world's graph from plugins.
//
//   add_render_sub_graph(render_world, Core2d{}.intern());
//   add_render_graph_node(render_world, Core2d{}.intern(), label, std::make_unique<MyNode>());
//   add_render_graph_edges(render_world, Core2d{}.intern(), {a, b, c});
#include <memory>
#include <vector>

#include "quorvel_ecs/world.hpp"
#include "quorvel_render/render_graph/graph.hpp"

namespace quorvel_render::render_graph::app {

// Replaces (and drops) a sub-graph already under the label.
void add_render_sub_graph(quorvel_ecs::World& render_world, SubGraphLabel sub_graph);
// Warns and adds nothing when the sub-graph does not exist.
void add_render_graph_node(quorvel_ecs::World& render_world, SubGraphLabel sub_graph, NodeLabel label,
                           std::unique_ptr<RenderGraphNode> node);
void add_render_graph_edge(quorvel_ecs::World& render_world, SubGraphLabel sub_graph, NodeLabel from, NodeLabel to);
// One edge per neighbouring pair; an edge that already exists is skipped.
void add_render_graph_edges(quorvel_ecs::World& render_world, SubGraphLabel sub_graph,
                            const std::vector<NodeLabel>& chain);

}  // namespace quorvel_render::render_graph::app
