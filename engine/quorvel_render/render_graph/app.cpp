/*
 * Edits the sub-graphs held by the render world's main graph. Each operation first fetches that
 * graph and panics if it is absent, then looks up the sub-graph by label, so a sub-graph has to be
 * added before its nodes, and nodes before the edges that join them. A missing sub-graph is
 * milder: the edit is skipped, usually with a warning.
 */
#include "quorvel_render/render_graph/app.hpp"

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::render_graph::app {

namespace {
// `operation` only goes into the panic text, to tell the caller which function was used on the
// wrong sub-application.
RenderGraph& require_graph(quorvel_app::SubApp& sub_app, const char* operation) {
  RenderGraph* graph = sub_app.world().get_resource_mut<RenderGraph>();
  if (!graph)
    quorvel_utils::panic(
        quorvel_utils::concat("RenderGraph not found. Make sure you are using ", operation, " on the RenderApp"));
  return *graph;
}
}  // namespace

// Lets the node template check for the graph before it runs the node's constructor.
void require_render_graph_for_node(quorvel_app::SubApp& sub_app) { require_graph(sub_app, "add_render_graph_node"); }

void add_render_sub_graph(quorvel_app::SubApp& sub_app, SubGraphLabel sub_graph) {
  require_graph(sub_app, "add_render_sub_graph").add_sub_graph(sub_graph, RenderGraph());
}

void add_render_graph_node_boxed(quorvel_app::SubApp& sub_app, SubGraphLabel sub_graph, NodeLabel label,
                                 std::unique_ptr<RenderGraphNode> node) {
  RenderGraph* graph = require_graph(sub_app, "add_render_graph_node").sub_graph_mut(sub_graph);
  if (!graph) {
    QUORVEL_WARN("quorvel_render::render_graph::app", "Tried adding a render graph node to ", label_text(sub_graph),
                 " but the sub graph doesn't exist");
    return;
  }
  graph->add_node(label, std::move(node));
}

void add_render_graph_edges(quorvel_app::SubApp& sub_app, SubGraphLabel sub_graph,
                            const std::vector<NodeLabel>& chain) {
  RenderGraph* graph = require_graph(sub_app, "add_render_graph_edges").sub_graph_mut(sub_graph);
  if (!graph) {
    QUORVEL_WARN("quorvel_render::render_graph::app", "Tried adding render graph edges to ", label_text(sub_graph),
                 " but the sub graph doesn't exist");
    return;
  }
  // Starts at 1, so a chain of no labels or one label adds nothing. A, B, C gives the edges A to B
  // and B to C.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    auto r = graph->try_add_node_edge(chain[i - 1], chain[i]);
    // Tolerating an existing edge lets several plugins state overlapping chains.
    if (r.is_err() && !std::holds_alternative<RenderGraphError::EdgeAlreadyExists>(r.error().value))
      quorvel_utils::panic(quorvel_utils::unwrap_err_text(r.error().debug_format()));
  }
}

void order_render_graph_nodes(quorvel_app::SubApp& sub_app, SubGraphLabel sub_graph,
                              const std::vector<NodeLabel>& chain) {
  RenderGraph* graph = require_graph(sub_app, "order_render_graph_nodes").sub_graph_mut(sub_graph);
  // Silent, unlike the other edits, because this order is optional.
  if (!graph) return;
  std::vector<NodeLabel> present;
  // Absent labels are dropped before linking, so the nodes around a gap are still ordered: A, B, C
  // without B gives one edge from A to C.
  for (NodeLabel label : chain) {
    if (graph->get_node_state(label).is_ok()) present.push_back(label);
  }
  add_render_graph_edges(sub_app, sub_graph, present);
}

void add_render_graph_edge(quorvel_app::SubApp& sub_app, SubGraphLabel sub_graph, NodeLabel from, NodeLabel to) {
  RenderGraph* graph = require_graph(sub_app, "add_render_graph_edge").sub_graph_mut(sub_graph);
  if (!graph) {
    QUORVEL_WARN("quorvel_render::render_graph::app", "Tried adding a render graph edge to ", label_text(sub_graph),
                 " but the sub graph doesn't exist");
    return;
  }
  graph->add_node_edge(from, to);
}

}  // namespace quorvel_render::render_graph::app
