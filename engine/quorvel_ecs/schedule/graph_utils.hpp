#pragma once
// The graphs a schedule is made of (set hierarchy, ordering, ambiguity exemptions) and the
// operations its build needs of them: strongly connected components, elementary cycles,
// reachability, redundant edges and the transitive reduction. Node and neighbour order is
// insertion order everywhere, because it decides the run order wherever constraints leave
// it open.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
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
  // The node's place in nodes().
  std::size_t position(ScheduleNodeId n) const;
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

struct GraphAnalysis;

// Which position of a topological order reaches which later one. A row keeps only the words
// between the first and the last position it reaches: a sink costs nothing, a set over a few
// members a few words, and a chain of n about n * n / 2 bits, in place of n * n for every graph.
class Reachability {
 public:
  using Word = std::uint64_t;
  static constexpr std::size_t kWordBits = 64;

  std::size_t node_count() const { return order_.size(); }
  const std::vector<ScheduleNodeId>& order() const { return order_; }
  // Position in the order, or node_count() for a node outside it.
  std::size_t position(ScheduleNodeId id) const {
    auto it = position_.find(id);
    return it == position_.end() ? order_.size() : it->second;
  }
  // Whether a path of one or more edges leads from position `from` to position `to`.
  bool reaches(std::size_t from, std::size_t to) const {
    const Row& row = rows_[from];
    const std::size_t word = to / kWordBits;
    if (word < row.first_word || word >= row.first_word + row.word_count) return false;
    return ((words_[row.offset + word - row.first_word] >> (to % kWordBits)) & 1u) != 0;
  }
  bool reaches(ScheduleNodeId a, ScheduleNodeId b) const {
    const std::size_t pa = position(a);
    const std::size_t pb = position(b);
    return pa < order_.size() && pb < order_.size() && reaches(pa, pb);
  }
  // Calls f(to) for every position reached from `from`, ascending.
  template <class F>
  void for_each_reached(std::size_t from, F&& f) const {
    const Row& row = rows_[from];
    for (std::size_t w = 0; w < row.word_count; ++w) {
      for (Word bits = words_[row.offset + w]; bits != 0; bits &= bits - 1) {
        f((row.first_word + w) * kWordBits + static_cast<std::size_t>(__builtin_ctzll(bits)));
      }
    }
  }
  // Calls f(to) for every later position not reached from `from`, ascending.
  template <class F>
  void for_each_unreached(std::size_t from, F&& f) const {
    for (std::size_t to = from + 1; to < order_.size(); ++to) {
      if (!reaches(from, to)) f(to);
    }
  }
  std::size_t reached_count(std::size_t from) const;
  // Bytes of the rows themselves (bits and row bounds); deterministic for a graph and order.
  std::size_t row_bytes() const { return words_.capacity() * sizeof(Word) + rows_.capacity() * sizeof(Row); }

 private:
  friend GraphAnalysis analyse_graph(const DiGraph& graph, const std::vector<ScheduleNodeId>& order);
  struct Row {
    std::size_t offset = 0;      // into words_
    std::size_t first_word = 0;  // column word of words_[offset]
    std::size_t word_count = 0;
  };
  std::vector<ScheduleNodeId> order_;
  NodeIdMap<std::size_t> position_;
  std::vector<Row> rows_;
  std::vector<Word> words_;
};

// The pairs (earlier, later) of an order joined by a path, read from the reachability rows.
class ConnectedPairs {
 public:
  explicit ConnectedPairs(std::shared_ptr<const Reachability> reach) : reach_(std::move(reach)) {}
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  std::size_t count(const NodePair& pair) const { return reach_->reaches(pair.first, pair.second) ? 1 : 0; }
  // Row-major over positions.
  template <class F>
  void for_each(F&& f) const {
    const auto& order = reach_->order();
    for (std::size_t i = 0; i < order.size(); ++i) {
      reach_->for_each_reached(i, [&](std::size_t j) { f(NodePair{order[i], order[j]}); });
    }
  }
  std::vector<NodePair> to_vector() const;

 private:
  std::shared_ptr<const Reachability> reach_;
};

// The pairs (earlier, later) of an order not joined by a path, row-major over positions.
class UnconnectedPairs {
 public:
  explicit UnconnectedPairs(std::shared_ptr<const Reachability> reach) : reach_(std::move(reach)) {}
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  template <class F>
  void for_each(F&& f) const {
    const auto& order = reach_->order();
    for (std::size_t i = 0; i < order.size(); ++i) {
      reach_->for_each_unreached(i, [&](std::size_t j) { f(NodePair{order[i], order[j]}); });
    }
  }
  std::vector<NodePair> to_vector() const;
  bool operator==(const std::vector<NodePair>& pairs) const { return to_vector() == pairs; }
  const Reachability& reachability() const { return *reach_; }

 private:
  std::shared_ptr<const Reachability> reach_;
};

std::ostream& operator<<(std::ostream& out, const ConnectedPairs& pairs);
std::ostream& operator<<(std::ostream& out, const UnconnectedPairs& pairs);

// The pair views read `reachable`; nothing holds a pair per entry.
struct GraphAnalysis {
  std::shared_ptr<const Reachability> reachable = std::make_shared<const Reachability>();
  ConnectedPairs connected{reachable};
  UnconnectedPairs unconnected{reachable};
  std::vector<NodePair> redundant_edges;
  DiGraph reduction;
};

// `order` must be a topological order of `graph` holding every node once.
GraphAnalysis analyse_graph(const DiGraph& graph, const std::vector<ScheduleNodeId>& order);

}  // namespace quorvel_ecs::schedule::graph_utils
