#pragma once
// The graphs a schedule is made of (set hierarchy, ordering, ambiguity exemptions) and the
// operations its build needs of them: strongly connected components, elementary cycles,
// reachability, redundant edges and the transitive reduction. Node and neighbour order is
// insertion order everywhere, because it decides the run order wherever constraints leave
// it open.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvel_ecs/bit_set.hpp"

namespace quorvel_ecs::schedule::graph_utils {

using bit_set::BitSet;

enum class NodeKind : std::uint8_t { System = 0, Set = 1 };

// A node of a schedule graph. Systems and sets are numbered separately; ids order by kind
// (systems first), then by index.
struct ScheduleNodeId {
  NodeKind kind = NodeKind::System;
  std::size_t index = 0;

  static ScheduleNodeId system(std::size_t index) { return {NodeKind::System, index}; }
  static ScheduleNodeId set(std::size_t index) { return {NodeKind::Set, index}; }
  bool is_system() const { return kind == NodeKind::System; }
  bool is_set() const { return kind == NodeKind::Set; }

  bool operator==(const ScheduleNodeId&) const = default;
  auto operator<=>(const ScheduleNodeId&) const = default;
  // "System(3)" / "Set(1)"
  std::string debug_format() const;
};

struct NodeIdHash {
  std::size_t operator()(const ScheduleNodeId& id) const {
    std::uint64_t z = (static_cast<std::uint64_t>(id.index) << 1) | static_cast<std::uint64_t>(id.kind);
    z = (z ^ (z >> 33)) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(z ^ (z >> 33));
  }
};

using NodePair = std::pair<ScheduleNodeId, ScheduleNodeId>;

struct NodePairHash {
  std::size_t operator()(const NodePair& p) const {
    return NodeIdHash{}(p.first) * 31u ^ NodeIdHash {}(p.second);
  }
};

using NodeIdSet = std::unordered_set<ScheduleNodeId, NodeIdHash>;
using NodePairSet = std::unordered_set<NodePair, NodePairHash>;
template <class V>
using NodeIdMap = std::unordered_map<ScheduleNodeId, V, NodeIdHash>;

enum class Direction : std::uint8_t { Outgoing = 0, Incoming = 1 };

// Directed graph. Adding an edge adds its missing ends and appends one neighbour entry at
// each end (a single entry for an edge to itself); an existing edge changes nothing.
class DiGraph {
 public:
  void add_node(ScheduleNodeId n);
  void add_edge(ScheduleNodeId a, ScheduleNodeId b);
  bool contains_node(ScheduleNodeId n) const { return entries_.count(n) != 0; }
  bool contains_edge(ScheduleNodeId a, ScheduleNodeId b) const { return edges_.count({a, b}) != 0; }
  void remove_edge(ScheduleNodeId a, ScheduleNodeId b);
  // Removes the node with its edges; the last node takes its place in the node order.
  void remove_node(ScheduleNodeId n);

  const std::vector<ScheduleNodeId>& nodes() const { return nodes_; }
  std::size_t node_count() const { return nodes_.size(); }
  std::size_t edge_count() const { return edges_.size(); }
  // Neighbours in the given direction, in the order their edges were added.
  std::vector<ScheduleNodeId> neighbors(ScheduleNodeId n, Direction dir) const;
  std::vector<ScheduleNodeId> successors(ScheduleNodeId n) const { return neighbors(n, Direction::Outgoing); }
  std::vector<ScheduleNodeId> predecessors(ScheduleNodeId n) const { return neighbors(n, Direction::Incoming); }
  // Every (neighbour, direction) entry of a node, in order.
  const std::vector<std::pair<ScheduleNodeId, Direction>>& entries(ScheduleNodeId n) const;
  // Every edge, grouped by source in node order, targets in neighbour order.
  std::vector<NodePair> all_edges() const;

 private:
  struct Entry {
    std::size_t position = 0;
    std::vector<std::pair<ScheduleNodeId, Direction>> adjacent;
  };
  std::vector<ScheduleNodeId> nodes_;
  NodeIdMap<Entry> entries_;
  NodePairSet edges_;
};

// Undirected graph: edges kept in insertion order, each pair once.
class UnGraph {
 public:
  void add_edge(ScheduleNodeId a, ScheduleNodeId b);
  bool contains_edge(ScheduleNodeId a, ScheduleNodeId b) const;
  const std::vector<NodePair>& edges() const { return edges_; }
  // Number of edges touching the node.
  std::size_t degree(ScheduleNodeId n) const;

 private:
  std::vector<NodePair> edges_;
  NodePairSet keys_;  // (smaller, larger)
  NodeIdMap<std::size_t> degrees_;
};

// Tarjan's components: walks from each unvisited node in node order, successors in list
// order; each component is handed out as soon as it is complete, its nodes in the order the
// walk finished them (its first visited node last). Components come out in reverse
// topological order.
void strongly_connected_components(const DiGraph& graph, const std::function<void(std::vector<ScheduleNodeId>)>& sink);

// A topological order, or, when the graph is cyclic, the nodes of each component of two or
// more nodes, in the order the components were handed out.
struct SortResult {
  std::vector<ScheduleNodeId> order;
  std::vector<std::vector<ScheduleNodeId>> cyclic_components;
};
SortResult topological_sort(const DiGraph& graph);

// Every elementary cycle inside one strongly connected component (Johnson's method), each in
// path order starting at the node it was rooted at.
std::vector<std::vector<ScheduleNodeId>> simple_cycles(const DiGraph& graph,
                                                       const std::vector<ScheduleNodeId>& component);
// The same cycles handed to `found` one by one, as they are found; the enumeration stops as soon
// as `found` returns false, so a dense component costs what the cycles taken cost.
void for_each_simple_cycle(const DiGraph& graph, const std::vector<ScheduleNodeId>& component,
                           const std::function<bool(const std::vector<ScheduleNodeId>&)>& found);

inline std::size_t matrix_index(std::size_t row, std::size_t column, std::size_t n) { return row * n + column; }

struct GraphAnalysis {
  BitSet reachable;  // bit i*n+j: position i reaches position j
  NodePairSet connected;
  std::vector<NodePair> unconnected;  // row-major over positions
  std::vector<NodePair> redundant_edges;
  DiGraph reduction;
};

// `order` must be a topological order of `graph` holding every node once.
GraphAnalysis analyse_graph(const DiGraph& graph, const std::vector<ScheduleNodeId>& order);

}  // namespace quorvel_ecs::schedule::graph_utils
