#include "quorvel_ecs/schedule/graph_utils.hpp"

#include <algorithm>

#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::schedule::graph_utils {

std::string ScheduleNodeId::debug_format() const {
  return quorvel_utils::concat(is_system() ? "System(" : "Set(", index, ")");
}

// ---- DiGraph -----------------------------------------------------------------------------

void DiGraph::add_node(ScheduleNodeId n) {
  auto [it, inserted] = entries_.try_emplace(n);
  if (inserted) {
    it->second.position = nodes_.size();
    nodes_.push_back(n);
  }
}

void DiGraph::add_edge(ScheduleNodeId a, ScheduleNodeId b) {
  if (!edges_.insert({a, b}).second) return;
  add_node(a);
  add_node(b);
  entries_[a].adjacent.emplace_back(b, Direction::Outgoing);
  if (a != b) entries_[b].adjacent.emplace_back(a, Direction::Incoming);
}

namespace {
void erase_entry(std::vector<std::pair<ScheduleNodeId, Direction>>& list, ScheduleNodeId n, Direction dir) {
  auto it = std::find(list.begin(), list.end(), std::make_pair(n, dir));
  if (it != list.end()) list.erase(it);
}
}  // namespace

void DiGraph::remove_edge(ScheduleNodeId a, ScheduleNodeId b) {
  if (edges_.erase({a, b}) == 0) return;
  erase_entry(entries_[a].adjacent, b, Direction::Outgoing);
  if (a != b) erase_entry(entries_[b].adjacent, a, Direction::Incoming);
}

void DiGraph::remove_node(ScheduleNodeId n) {
  auto it = entries_.find(n);
  if (it == entries_.end()) return;
  for (const auto& [m, dir] : it->second.adjacent) {
    if (dir == Direction::Outgoing) {
      edges_.erase({n, m});
      if (m != n) erase_entry(entries_[m].adjacent, n, Direction::Incoming);
    } else {
      edges_.erase({m, n});
      erase_entry(entries_[m].adjacent, n, Direction::Outgoing);
    }
  }
  std::size_t position = it->second.position;
  entries_.erase(it);
  ScheduleNodeId last = nodes_.back();
  nodes_.pop_back();
  if (position < nodes_.size()) {
    nodes_[position] = last;
    entries_[last].position = position;
  }
}

const std::vector<std::pair<ScheduleNodeId, Direction>>& DiGraph::entries(ScheduleNodeId n) const {
  auto it = entries_.find(n);
  if (it == entries_.end()) quorvel_utils::panic("internal error: node missing from the graph");
  return it->second.adjacent;
}

std::vector<ScheduleNodeId> DiGraph::neighbors(ScheduleNodeId n, Direction dir) const {
  std::vector<ScheduleNodeId> out;
  for (const auto& [m, d] : entries(n)) {
    if (d == dir || (m == n && dir == Direction::Incoming)) out.push_back(m);
  }
  return out;
}

std::vector<NodePair> DiGraph::all_edges() const {
  std::vector<NodePair> out;
  out.reserve(edges_.size());
  for (ScheduleNodeId a : nodes_) {
    for (const auto& [b, d] : entries(a)) {
      if (d == Direction::Outgoing) out.emplace_back(a, b);
    }
  }
  return out;
}

// ---- UnGraph -----------------------------------------------------------------------------

void UnGraph::add_edge(ScheduleNodeId a, ScheduleNodeId b) {
  NodePair key = a < b ? NodePair{a, b} : NodePair{b, a};
  if (!keys_.insert(key).second) return;
  edges_.emplace_back(a, b);
  ++degrees_[a];
  if (a != b) ++degrees_[b];
}

bool UnGraph::contains_edge(ScheduleNodeId a, ScheduleNodeId b) const {
  return keys_.count(a < b ? NodePair{a, b} : NodePair{b, a}) != 0;
}

std::size_t UnGraph::degree(ScheduleNodeId n) const {
  auto it = degrees_.find(n);
  return it == degrees_.end() ? 0 : it->second;
}

// ---- components and sorting --------------------------------------------------------------

void strongly_connected_components(const DiGraph& graph, const std::function<void(std::vector<ScheduleNodeId>)>& sink) {
  // Pearce's variant of Tarjan's method: a node joins the stack when its walk finishes, so a
  // component leaves it in finishing order with its root appended last.
  constexpr std::size_t kUnvisited = static_cast<std::size_t>(-1);
  NodeIdMap<std::size_t> index;  // visit index, or the component's mark once done
  NodeIdMap<bool> is_root;
  NodeIdSet done;
  std::vector<ScheduleNodeId> stack;
  std::size_t next_index = 0;
  struct Frame {
    ScheduleNodeId node;
    std::vector<ScheduleNodeId> successors;
    std::size_t cursor;
  };
  auto low = [&](ScheduleNodeId n) -> std::size_t& { return index[n]; };
  for (ScheduleNodeId start : graph.nodes()) {
    if (index.count(start) != 0) continue;
    std::vector<Frame> walk;
    index[start] = next_index++;
    is_root[start] = true;
    walk.push_back({start, graph.successors(start), 0});
    while (!walk.empty()) {
      Frame& top = walk.back();
      if (top.cursor < top.successors.size()) {
        ScheduleNodeId s = top.successors[top.cursor++];
        auto found = index.find(s);
        if (found == index.end()) {
          index[s] = next_index++;
          is_root[s] = true;
          walk.push_back({s, graph.successors(s), 0});
          continue;
        }
        if (done.count(s) == 0 && found->second < low(top.node)) {
          low(top.node) = found->second;
          is_root[top.node] = false;
        }
        continue;
      }
      ScheduleNodeId n = top.node;
      std::size_t n_low = low(n);
      bool root = is_root[n];
      walk.pop_back();
      if (root) {
        std::vector<ScheduleNodeId> component;
        while (!stack.empty() && index[stack.back()] >= n_low) {
          component.push_back(stack.back());
          stack.pop_back();
        }
        std::reverse(component.begin(), component.end());
        component.push_back(n);
        for (ScheduleNodeId m : component) {
          done.insert(m);
          index[m] = kUnvisited;
        }
        sink(std::move(component));
      } else {
        stack.push_back(n);
      }
      if (!walk.empty()) {
        ScheduleNodeId parent = walk.back().node;
        if (done.count(n) == 0 && n_low < low(parent)) {
          low(parent) = n_low;
          is_root[parent] = false;
        }
      }
    }
  }
}

SortResult topological_sort(const DiGraph& graph) {
  SortResult result;
  result.order.reserve(graph.node_count());
  strongly_connected_components(graph, [&](std::vector<ScheduleNodeId> component) {
    if (component.size() > 1) result.cyclic_components.push_back(component);
    result.order.insert(result.order.end(), component.begin(), component.end());
  });
  if (result.cyclic_components.empty()) std::reverse(result.order.begin(), result.order.end());
  return result;
}

std::vector<std::vector<ScheduleNodeId>> simple_cycles(const DiGraph& graph,
                                                       const std::vector<ScheduleNodeId>& component) {
  std::vector<std::vector<ScheduleNodeId>> cycles;
  for_each_simple_cycle(graph, component, [&](const std::vector<ScheduleNodeId>& cycle) {
    cycles.push_back(cycle);
    return true;
  });
  return cycles;
}

void for_each_simple_cycle(const DiGraph& graph, const std::vector<ScheduleNodeId>& component,
                           const std::function<bool(const std::vector<ScheduleNodeId>&)>& found) {
  std::vector<std::vector<ScheduleNodeId>> work{component};
  while (!work.empty()) {
    std::vector<ScheduleNodeId> nodes = std::move(work.back());
    work.pop_back();
    DiGraph sub;
    NodeIdSet members(nodes.begin(), nodes.end());
    for (ScheduleNodeId n : nodes) sub.add_node(n);
    for (ScheduleNodeId n : nodes) {
      for (ScheduleNodeId s : graph.successors(n)) {
        if (members.count(s) != 0) sub.add_edge(n, s);
      }
    }
    ScheduleNodeId root = nodes.back();
    std::vector<ScheduleNodeId> path{root};
    NodeIdSet blocked{root};
    NodeIdMap<NodeIdSet> unblock_together;
    NodeIdSet maybe_in_more_cycles;
    struct Frame {
      ScheduleNodeId node;
      std::vector<ScheduleNodeId> successors;
      std::size_t cursor;
    };
    std::vector<Frame> walk;
    walk.push_back({root, sub.successors(root), 0});
    while (!walk.empty()) {
      Frame& top = walk.back();
      if (top.cursor < top.successors.size()) {
        ScheduleNodeId s = top.successors[top.cursor++];
        if (s == root) {
          maybe_in_more_cycles.insert(path.begin(), path.end());
          if (!found(path)) return;
        } else if (blocked.count(s) == 0) {
          maybe_in_more_cycles.erase(s);
          path.push_back(s);
          blocked.insert(s);
          walk.push_back({s, sub.successors(s), 0});
        }
        continue;
      }
      ScheduleNodeId n = top.node;
      if (maybe_in_more_cycles.count(n) != 0) {
        std::vector<ScheduleNodeId> unblock{n};
        while (!unblock.empty()) {
          ScheduleNodeId u = unblock.back();
          unblock.pop_back();
          if (blocked.erase(u) != 0) {
            NodeIdSet& together = unblock_together[u];
            unblock.insert(unblock.end(), together.begin(), together.end());
            together.clear();
          }
        }
      } else {
        for (ScheduleNodeId t : top.successors) unblock_together[t].insert(n);
      }
      path.pop_back();
      walk.pop_back();
    }
    sub.remove_node(root);
    strongly_connected_components(sub, [&](std::vector<ScheduleNodeId> c) {
      if (c.size() > 1) work.push_back(std::move(c));
    });
  }
}

// ---- analysis ----------------------------------------------------------------------------

GraphAnalysis analyse_graph(const DiGraph& graph, const std::vector<ScheduleNodeId>& order) {
  GraphAnalysis result;
  const std::size_t n = order.size();
  if (n == 0) return result;
  NodeIdMap<std::size_t> position;
  DiGraph sorted;
  for (std::size_t i = 0; i < n; ++i) {
    position[order[i]] = i;
    sorted.add_node(order[i]);
    for (ScheduleNodeId p : graph.predecessors(order[i])) sorted.add_edge(p, order[i]);
  }
  auto pos = [&](ScheduleNodeId id) {
    auto it = position.find(id);
    if (it == position.end()) quorvel_utils::panic("internal error: node missing from the order");
    return it->second;
  };
  result.reachable = BitSet(n * n);
  DiGraph closure;
  for (ScheduleNodeId id : order) {
    result.reduction.add_node(id);
    closure.add_node(id);
  }
  BitSet visited(n);
  for (std::size_t k = n; k-- > 0;) {
    ScheduleNodeId a = order[k];
    for (ScheduleNodeId b : sorted.successors(a)) {
      const std::size_t pb = pos(b);
      if (!visited.contains(pb)) {
        result.reduction.add_edge(a, b);
        closure.add_edge(a, b);
        result.reachable.insert(matrix_index(k, pb, n));
        for (ScheduleNodeId c : closure.successors(b)) {
          const std::size_t pc = pos(c);
          if (!visited.contains(pc)) {
            visited.insert(pc);
            closure.add_edge(a, c);
            result.reachable.insert(matrix_index(k, pc, n));
          }
        }
      } else {
        result.redundant_edges.emplace_back(a, b);
      }
    }
    visited.clear();
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (result.reachable.contains(matrix_index(i, j, n))) {
        result.connected.insert({order[i], order[j]});
      } else {
        result.unconnected.emplace_back(order[i], order[j]);
      }
    }
  }
  return result;
}

}  // namespace quorvel_ecs::schedule::graph_utils
