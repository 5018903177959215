#pragma once
// The render world's graph of pass nodes, their edges and named sub-graphs.
#include <memory>
#include <unordered_map>

#include "quorvel_render/render_graph/node.hpp"

namespace quorvel_render::render_graph::graph {

using EdgeResult = quorvel_utils::Result<void, RenderGraphError>;

class RenderGraph {
 public:
  using NodeMap = std::unordered_map<NodeLabel, NodeState, quorvel_ecs::intern::InternedLabelHash>;
  using SubGraphMap = std::unordered_map<SubGraphLabel, RenderGraph, quorvel_ecs::intern::InternedLabelHash>;

  RenderGraph();
  RenderGraph(RenderGraph&&) noexcept;
  RenderGraph& operator=(RenderGraph&&) noexcept;
  ~RenderGraph();

  // Replaces (and drops, with its edges) a node already under the label.
  void add_node(NodeLabel label, std::unique_ptr<RenderGraphNode> node);
  template <class L, class N>
  requires std::is_base_of_v<RenderGraphNode, N>
  void add_node(const L& label, N node) {
    add_node(label.intern(), std::unique_ptr<RenderGraphNode>(std::make_unique<N>(std::move(node))));
  }
  EdgeResult try_add_node_edge(NodeLabel output_node, NodeLabel input_node);
  // Stops the program on failure, showing the error's debug form.
  void add_node_edge(NodeLabel output_node, NodeLabel input_node);
  EdgeResult try_add_slot_edge(NodeLabel output_node, const SlotLabel& output_slot, NodeLabel input_node,
                               const SlotLabel& input_slot);
  void add_slot_edge(NodeLabel output_node, const SlotLabel& output_slot, NodeLabel input_node,
                     const SlotLabel& input_slot);
  // Each edge of a list, in order: a chain.
  void add_node_edges(const std::vector<NodeLabel>& chain);
  EdgeResult validate_edge(const Edge& edge) const;

  quorvel_utils::Result<const NodeState*, RenderGraphError> get_node_state(NodeLabel label) const;
  NodeState* node_state_mut(NodeLabel label);
  const NodeState* get_input_node() const;
  const RenderGraph* get_sub_graph(SubGraphLabel label) const;
  RenderGraph* sub_graph_mut(SubGraphLabel label);
  void add_sub_graph(SubGraphLabel label, RenderGraph graph);
  const NodeMap& nodes() const { return nodes_; }
  const SubGraphMap& sub_graphs() const { return *sub_graphs_; }

  // Every node's update, then every sub-graph's.
  void update(quorvel_ecs::World& world);

 private:
  EdgeResult add_edge(Edge edge);
  NodeMap nodes_;
  std::unique_ptr<SubGraphMap> sub_graphs_;
};

}  // namespace quorvel_render::render_graph::graph

QUORVEL_TYPE(quorvel_render::render_graph::graph::RenderGraph);

namespace quorvel_render::render_graph {
using graph::RenderGraph;
}
