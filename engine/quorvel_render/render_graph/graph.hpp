#pragma once
// The render world's graph of pass nodes, their edges and named sub-graphs.
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "quorvel_render/render_graph/node.hpp"

namespace quorvel_render::render_graph::graph {

using EdgeResult = quorvel_utils::Result<void, RenderGraphError>;

// Labels keyed by their interned address, walked in the order the entries were added. A label's
// hash is its address, which each process lays out anew, so walking a hashed map would run the
// nodes that no edge orders in another order in every process (and so draw another picture).
template <class K, class V>
class AddedOrderMap {
 public:
  using value_type = std::pair<const K, V>;
  using iterator = typename std::list<value_type>::iterator;
  using const_iterator = typename std::list<value_type>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(const K& key) const { return index_.contains(key); }
  iterator find(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? entries_.end() : it->second;
  }
  const_iterator find(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? entries_.end() : const_iterator(it->second);
  }
  // An entry already under the key is dropped; the new one comes last, as just added.
  V& replace(K key, V value) {
    if (auto it = index_.find(key); it != index_.end()) {
      entries_.erase(it->second);
      index_.erase(it);
    }
    entries_.emplace_back(key, std::move(value));
    index_.emplace(key, std::prev(entries_.end()));
    return entries_.back().second;
  }

 private:
  std::list<value_type> entries_;
  std::unordered_map<K, iterator, quorvel_ecs::intern::InternedLabelHash> index_;
};

class RenderGraph {
 public:
  using NodeMap = AddedOrderMap<NodeLabel, NodeState>;
  using SubGraphMap = AddedOrderMap<SubGraphLabel, RenderGraph>;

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

  // Every node's update, then every sub-graph's, each in the order added.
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
