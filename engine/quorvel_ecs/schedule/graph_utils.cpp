/*
 * Keeps the schedule's graphs and works out run order, cycles and reachability from them. The
 * component walk is the base: the topological sort reverses its output, and the cycle search uses
 * it to split what remains after each root is removed. A successful sort gives the order that the
 * analysis needs, since the analysis fills its rows from the last position back to the first and
 * relies on edges leading only to later positions. The pair views then share those rows instead of
 * storing pairs.
 */
#include "quorvel_ecs/schedule/graph_utils.hpp"

#include <algorithm>
#include <ostream>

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

// The edge set decides whether anything happens, so a repeated edge cannot add a second neighbour
// entry. An edge to itself gets just an Outgoing entry, which the code that removes or lists
// neighbours has to allow for.
void DiGraph::add_edge(ScheduleNodeId a, ScheduleNodeId b) {
  if (!edges_.insert({a, b}).second) return;
  add_node(a);
  add_node(b);
  entries_[a].adjacent.emplace_back(b, Direction::Outgoing);
  if (a != b) entries_[b].adjacent.emplace_back(a, Direction::Incoming);
}

namespace {
// Erases by shifting rather than by swapping in the last entry, because the order of the remaining
// neighbours matters.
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

// Clears the node's edges from the edge set and from the other ends first, then fills its slot in
// the node order with the last node. With nodes A, B, C, D, removing B leaves A, D, C, and D's
// stored position becomes 1.
void DiGraph::remove_node(ScheduleNodeId n) {
  auto it = entries_.find(n);
  if (it == entries_.end()) return;
  for (const auto& [m, dir] : it->second.adjacent) {
    if (dir == Direction::Outgoing) {
      edges_.erase({n, m});
      // For an edge to itself the other end's list is the one being iterated, so it must not be
      // changed here.
      if (m != n) erase_entry(entries_[m].adjacent, n, Direction::Incoming);
    } else {
      edges_.erase({m, n});
      erase_entry(entries_[m].adjacent, n, Direction::Outgoing);
    }
  }
  // Copied out because erasing the entry invalidates the iterator.
  std::size_t position = it->second.position;
  entries_.erase(it);
  ScheduleNodeId last = nodes_.back();
  nodes_.pop_back();
  // False when the removed node was itself the last one; then no node has to move.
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

std::size_t DiGraph::position(ScheduleNodeId n) const {
  auto it = entries_.find(n);
  if (it == entries_.end()) quorvel_utils::panic("internal error: node missing from the graph");
  return it->second.position;
}

std::vector<ScheduleNodeId> DiGraph::neighbors(ScheduleNodeId n, Direction dir) const {
  std::vector<ScheduleNodeId> out;
  for (const auto& [m, d] : entries(n)) {
    // An edge to itself is stored only as Outgoing, so the second test reports the node as its own
    // predecessor too.
    if (d == dir || (m == n && dir == Direction::Incoming)) out.push_back(m);
  }
  return out;
}

std::vector<NodePair> DiGraph::all_edges() const {
  std::vector<NodePair> out;
  out.reserve(edges_.size());
  for (ScheduleNodeId a : nodes_) {
    for (const auto& [b, d] : entries(a)) {
      // Each edge has exactly one Outgoing entry, so it is listed once.
      if (d == Direction::Outgoing) out.emplace_back(a, b);
    }
  }
  return out;
}

// ---- UnGraph -----------------------------------------------------------------------------

void UnGraph::add_edge(ScheduleNodeId a, ScheduleNodeId b) {
  // The ordered key makes (a, b) and (b, a) the same edge, while the edge list keeps the ends as
  // first given.
  NodePair key = a < b ? NodePair{a, b} : NodePair{b, a};
  if (!keys_.insert(key).second) return;
  edges_.emplace_back(a, b);
  ++degrees_[a];
  // An edge to itself adds one to the degree, not two.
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
  // component leaves it in finishing order with its root appended last. The walk runs over
  // node positions, so it hashes once per node and edge, not at every step.
  const std::vector<ScheduleNodeId>& nodes = graph.nodes();
  const std::size_t n = nodes.size();
  // Flat successor lists: those of position p occupy succ[succ_start[p]] up to, but not including,
  // succ[succ_start[p + 1]]. The extra last element closes the final list.
  std::vector<std::size_t> succ_start(n + 1, 0);
  std::vector<std::size_t> succ;
  for (std::size_t p = 0; p < n; ++p) {
    succ_start[p] = succ.size();
    for (const auto& [m, d] : graph.entries(nodes[p])) {
      if (d == Direction::Outgoing) succ.push_back(graph.position(m));
    }
  }
  succ_start[n] = succ.size();
  constexpr std::size_t kDone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> low(n, 0);  // visit index, lowered to the component's; kDone once done
  std::vector<char> visited(n, 0);
  std::vector<char> done(n, 0);
  std::vector<char> is_root(n, 0);
  std::vector<std::size_t> stack;
  std::size_t next_index = 0;
  struct Frame {
    std::size_t node;
    std::size_t cursor;  // into succ
  };
  // An explicit stack in place of recursion, so a long chain of nodes cannot exhaust the call
  // stack.
  std::vector<Frame> walk;
  // Every node starts as the presumed root of its own component and loses that role once it is
  // found to reach a lower index. Pushing may reallocate the walk, so a reference to its top frame
  // must not be used after this call.
  auto enter = [&](std::size_t v) {
    visited[v] = 1;
    low[v] = next_index++;
    is_root[v] = 1;
    walk.push_back({v, succ_start[v]});
  };
  for (std::size_t start = 0; start < n; ++start) {
    if (visited[start] != 0) continue;
    enter(start);
    while (!walk.empty()) {
      Frame& top = walk.back();
      if (top.cursor < succ_start[top.node + 1]) {
        const std::size_t s = succ[top.cursor++];
        if (visited[s] == 0) {
          enter(s);
          continue;
        }
        // A finished component cannot be joined any more, so only unfinished nodes may lower the
        // value. For A -> B -> C -> A the indices are 0, 1, 2; C sees A and drops to 0, B takes 0
        // from C, and A stays the root. C and B wait on the stack, and the component comes out as
        // C, B, A.
        if (done[s] == 0 && low[s] < low[top.node]) {
          low[top.node] = low[s];
          is_root[top.node] = 0;
        }
        continue;
      }
      // Copied before the pop, which ends the life of `top`.
      const std::size_t v = top.node;
      const std::size_t v_low = low[v];
      const bool root = is_root[v] != 0;
      walk.pop_back();
      if (root) {
        std::vector<ScheduleNodeId> component;
        // Members of this component lie together at the top of the stack with values no lower than
        // the root's; the scan stops at the first node that belongs to a component still open
        // further up the walk.
        std::size_t first = stack.size();
        while (first > 0 && low[stack[first - 1]] >= v_low) --first;
        component.reserve(stack.size() - first + 1);
        for (std::size_t k = first; k < stack.size(); ++k) component.push_back(nodes[stack[k]]);
        component.push_back(nodes[v]);
        for (std::size_t k = first; k < stack.size(); ++k) {
          done[stack[k]] = 1;
          low[stack[k]] = kDone;
        }
        stack.resize(first);
        done[v] = 1;
        low[v] = kDone;
        sink(std::move(component));
      } else {
        // Not a root, so it waits here until the root of its component finishes.
        stack.push_back(v);
      }
      if (!walk.empty()) {
        const std::size_t parent = walk.back().node;
        // Does for a tree edge what the check above does for an edge to a visited node: the parent
        // takes over the child's lower value, unless the child's component has just been closed.
        if (done[v] == 0 && v_low < low[parent]) {
          low[parent] = v_low;
          is_root[parent] = 0;
        }
      }
    }
  }
}

SortResult topological_sort(const DiGraph& graph) {
  SortResult result;
  result.order.reserve(graph.node_count());
  // A component is handed out after those it leads to, so appending builds the order backwards and
  // one reversal at the end corrects it. If a cycle was found the order is left unreversed and is
  // not a topological order; callers must look at `cyclic_components` first.
  strongly_connected_components(graph, [&](std::vector<ScheduleNodeId> component) {
    if (component.size() > 1) result.cyclic_components.push_back(component);
    result.order.insert(result.order.end(), component.begin(), component.end());
  });
  if (result.cyclic_components.empty()) std::reverse(result.order.begin(), result.order.end());
  return result;
}

// Collects every cycle, and their number can grow exponentially with the size of a dense
// component; the callback form can stop early.
std::vector<std::vector<ScheduleNodeId>> simple_cycles(const DiGraph& graph,
                                                       const std::vector<ScheduleNodeId>& component) {
  std::vector<std::vector<ScheduleNodeId>> cycles;
  for_each_simple_cycle(graph, component, [&](const std::vector<ScheduleNodeId>& cycle) {
    cycles.push_back(cycle);
    return true;
  });
  return cycles;
}

// Takes one component at a time, reports the cycles through a chosen root, removes that root and
// queues the components that are left. A cycle is therefore reported only under the first of its
// nodes to become root. For A <-> B with root A the path A, B is reported, and B alone is then
// dropped.
void for_each_simple_cycle(const DiGraph& graph, const std::vector<ScheduleNodeId>& component,
                           const std::function<bool(const std::vector<ScheduleNodeId>&)>& found) {
  std::vector<std::vector<ScheduleNodeId>> work{component};
  while (!work.empty()) {
    std::vector<ScheduleNodeId> nodes = std::move(work.back());
    work.pop_back();
    DiGraph sub;
    NodeIdSet members(nodes.begin(), nodes.end());
    for (ScheduleNodeId n : nodes) sub.add_node(n);
    // Only edges between members are copied, so the search cannot wander out of the component.
    for (ScheduleNodeId n : nodes) {
      for (ScheduleNodeId s : graph.successors(n)) {
        if (members.count(s) != 0) sub.add_edge(n, s);
      }
    }
    ScheduleNodeId root = nodes.back();
    std::vector<ScheduleNodeId> path{root};
    // Nodes not to be entered now: those on the path, and those left behind as dead ends.
    NodeIdSet blocked{root};
    // For a blocked node, the nodes to release along with it once it is unblocked.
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
          // Everything on the path takes part in this cycle, so each of these nodes must be
          // unblocked when the walk leaves it.
          maybe_in_more_cycles.insert(path.begin(), path.end());
          // Ends the whole enumeration, including the components still queued.
          if (!found(path)) return;
        } else if (blocked.count(s) == 0) {
          // A mark from an earlier visit says nothing about the present path.
          maybe_in_more_cycles.erase(s);
          path.push_back(s);
          blocked.insert(s);
          walk.push_back({s, sub.successors(s), 0});
        }
        continue;
      }
      ScheduleNodeId n = top.node;
      // A node that was part of a cycle may lie on another one by a different path, so it is
      // released, together with the nodes that were waiting for it, and in turn those waiting for
      // them.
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
        // No cycle was closed through this node, so trying it again is pointless until one of its
        // successors is released. It stays blocked and registers with each of them.
        for (ScheduleNodeId t : top.successors) unblock_together[t].insert(n);
      }
      path.pop_back();
      walk.pop_back();
    }
    sub.remove_node(root);
    // A single remaining node has no cycle through a second node, so only larger components are
    // queued.
    strongly_connected_components(sub, [&](std::vector<ScheduleNodeId> c) {
      if (c.size() > 1) work.push_back(std::move(c));
    });
  }
}

// ---- analysis ----------------------------------------------------------------------------

std::size_t Reachability::reached_count(std::size_t from) const {
  // `from` must be a valid position; a node with no successors has an empty row and gives 0.
  const Row& row = rows_[from];
  std::size_t count = 0;
  for (std::size_t w = 0; w < row.word_count; ++w) {
    count += static_cast<std::size_t>(__builtin_popcountll(words_[row.offset + w]));
  }
  return count;
}

std::size_t ConnectedPairs::size() const {
  std::size_t count = 0;
  for (std::size_t i = 0; i < reach_->node_count(); ++i) count += reach_->reached_count(i);
  return count;
}

std::vector<NodePair> ConnectedPairs::to_vector() const {
  std::vector<NodePair> out;
  for_each([&](const NodePair& pair) { out.push_back(pair); });
  return out;
}

std::size_t UnconnectedPairs::size() const {
  const std::size_t n = reach_->node_count();
  // Paths lead only to later positions, so the connected pairs are a subset of the n * (n - 1) / 2
  // ordered ones. With 4 nodes and 3 connected pairs, 6 - 3 leaves 3.
  return n * (n - (n != 0 ? 1 : 0)) / 2 - ConnectedPairs(reach_).size();
}

std::vector<NodePair> UnconnectedPairs::to_vector() const {
  std::vector<NodePair> out;
  for_each([&](const NodePair& pair) { out.push_back(pair); });
  return out;
}

namespace {
std::ostream& print_pairs(std::ostream& out, const std::vector<NodePair>& pairs) {
  out << "{";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    out << (i == 0 ? "" : ", ") << "(" << pairs[i].first.debug_format() << ", " << pairs[i].second.debug_format()
        << ")";
  }
  return out << "}";
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const ConnectedPairs& pairs) { return print_pairs(out, pairs.to_vector()); }
std::ostream& operator<<(std::ostream& out, const UnconnectedPairs& pairs) {
  return print_pairs(out, pairs.to_vector());
}

// Counts successors, sizes the rows, then fills them, the last two from the end of the order so
// that a node's successors are complete before the node itself.
GraphAnalysis analyse_graph(const DiGraph& graph, const std::vector<ScheduleNodeId>& order) {
  GraphAnalysis result;
  const std::size_t n = order.size();
  // The default result already has views over an empty reachability.
  if (n == 0) return result;
  constexpr std::size_t kBits = Reachability::kWordBits;
  auto reach = std::make_shared<Reachability>();
  reach->order_ = order;
  reach->position_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) reach->position_.emplace(order[i], i);
  auto pos = [&](ScheduleNodeId id) {
    const std::size_t p = reach->position(id);
    if (p == n) quorvel_utils::panic("internal error: node missing from the order");
    return p;
  };
  // Successors by position, ascending (each node's predecessors are entered in order).
  std::vector<std::size_t> succ_start(n + 1, 0);
  // For edges 0 -> 1, 0 -> 2 and 1 -> 2 the counts 0, 2, 1, 0 sum up to the starts 0, 2, 3, 3, and
  // the lists become 1, 2 | 2 | none.
  std::vector<std::size_t> succ;
  for (std::size_t i = 0; i < n; ++i) {
    for (const auto& [m, d] : graph.entries(order[i])) {
      if (d == Direction::Incoming) ++succ_start[pos(m) + 1];
    }
  }
  for (std::size_t i = 0; i < n; ++i) succ_start[i + 1] += succ_start[i];
  succ.resize(succ_start[n]);
  {
    // A separate write cursor per node, so the starts themselves stay intact.
    std::vector<std::size_t> fill(succ_start.begin(), succ_start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      for (const auto& [m, d] : graph.entries(order[i])) {
        if (d == Direction::Incoming) succ[fill[pos(m)]++] = i;
      }
    }
  }
  // A row spans the words of its successors and of their rows, known before it is filled,
  // so the rows are sized exactly and laid out once.
  std::vector<Reachability::Row>& rows = reach->rows_;
  rows.resize(n);
  std::vector<std::size_t> last_word(n, 0);  // one past the row's last word
  std::size_t total = 0;
  for (std::size_t k = n; k-- > 0;) {
    std::size_t first = static_cast<std::size_t>(-1);
    std::size_t last = 0;
    for (std::size_t e = succ_start[k]; e < succ_start[k + 1]; ++e) {
      const std::size_t b = succ[e];
      first = std::min(first, b / kBits);
      last = std::max(last, b / kBits + 1);
      // An empty row has a first word of 0 that means nothing and would stretch this row down to
      // column 0.
      if (rows[b].word_count != 0) {
        first = std::min(first, rows[b].first_word);
        last = std::max(last, last_word[b]);
      }
    }
    // Stays 0 only without successors, as any successor makes it at least 1. Successors at 3 and
    // 130 give words 0 to 2, so three words are kept, the unused middle one included.
    if (last != 0) {
      rows[k].first_word = first;
      rows[k].word_count = last - first;
      last_word[k] = last;
      total += last - first;
    }
  }
  std::size_t offset = 0;
  for (Reachability::Row& row : rows) {
    row.offset = offset;
    offset += row.word_count;
  }
  reach->words_.assign(total, 0);
  Reachability::Word* words = reach->words_.data();
  // Added before any edge, so the reduction keeps the given order and also holds nodes without
  // edges.
  for (ScheduleNodeId id : order) result.reduction.add_node(id);
  for (std::size_t k = n; k-- > 0;) {
    const Reachability::Row& row_a = rows[k];
    for (std::size_t e = succ_start[k]; e < succ_start[k + 1]; ++e) {
      const std::size_t b = succ[e];
      // Successors come in ascending position and every row is complete before its
      // predecessors', so b is already set exactly when an earlier successor reaches it.
      if (reach->reaches(k, b)) {
        // The earlier successor that reaches b has already merged in all that b reaches, so b's
        // row can be skipped too.
        result.redundant_edges.emplace_back(order[k], order[b]);
        continue;
      }
      result.reduction.add_edge(order[k], order[b]);
      // For b = 130 this sets bit 2 of column word 2, which is the row's second word if its first
      // word is 1.
      words[row_a.offset + b / kBits - row_a.first_word] |= Reachability::Word{1} << (b % kBits);
      const Reachability::Row& row_b = rows[b];
      // Lines up the two rows by column word. Sizing took in the bounds of every filled successor
      // row, so its words all fall inside this one.
      Reachability::Word* into = words + row_a.offset + (row_b.first_word - row_a.first_word);
      const Reachability::Word* from = words + row_b.offset;
      for (std::size_t w = 0; w < row_b.word_count; ++w) into[w] |= from[w];
    }
  }
  result.reachable = reach;
  // The views built by default still point at the empty reachability and have to be replaced along
  // with it.
  result.connected = ConnectedPairs(result.reachable);
  result.unconnected = UnconnectedPairs(result.reachable);
  return result;
}

}  // namespace quorvel_ecs::schedule::graph_utils
