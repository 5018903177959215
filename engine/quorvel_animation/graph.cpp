/*
 * Builds animation graphs and flattens each into arrays that give its evaluation order. Edits
 * append to `nodes_`, `edges_` and the per-node `children_`; asset events then make
 * thread_animation_graphs rebuild the stored threaded form, where visit_node walks down from the
 * root, ORing masks on the way, and lists a node after its children. A node reachable along
 * several paths is listed once per path, so the order can be longer than the node list.
 */
#include "quorvel_animation/graph.hpp"

#include <algorithm>
#include <string_view>

#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_animation::graph {

namespace {
constexpr std::string_view kTarget = "quorvel_animation";
}  // namespace

std::string AnimationNodeType::debug_format() const {
  switch (kind) {
    case Kind::Clip: return "Clip(" + clip.debug_format() + ")";
    case Kind::Blend: return "Blend";
    case Kind::Add: return "Add";
  }
  return "Blend";
}

std::string AnimationGraphNode::debug_format() const {
  return quorvel_utils::DebugStruct("AnimationGraphNode")
      .field("node_type", node_type.debug_format())
      .field("mask", std::to_string(mask))
      .field("weight", quorvel_utils::debug_f32(weight))
      .finish();
}

AnimationGraph::AnimationGraph() { add_node(AnimationGraphNode{}); }

AnimationGraph AnimationGraph::empty() { return AnimationGraph(Empty{}); }

AnimationNodeIndex AnimationGraph::add_node(AnimationGraphNode node) {
  // Keeps real indices below kNoNode, so that value cannot name a node.
  if (nodes_.size() >= kNoNode) quorvel_utils::panic("Graph node count exceeds the node index type maximum");
  nodes_.push_back(std::move(node));
  children_.emplace_back();
  return static_cast<AnimationNodeIndex>(nodes_.size() - 1);
}

void AnimationGraph::add_edge(AnimationNodeIndex parent, AnimationNodeIndex child) {
  if (edges_.size() >= kNoNode) quorvel_utils::panic("Graph edge count exceeds the edge index type maximum");
  if (parent >= nodes_.size() || child >= nodes_.size())
    quorvel_utils::panic("Graph::add_edge: node index out of bounds");
  edges_.push_back({parent, child});
  // `children_` repeats the edge list by parent, so the walk finds a node's children without
  // scanning the edges; both must change together.
  children_[parent].push_back(child);
}

AnimationNodeIndex AnimationGraph::add_clip(Handle<AnimationClip> clip, float weight, AnimationNodeIndex parent) {
  // The node goes in first because add_edge accepts only indices that already exist.
  const AnimationNodeIndex i = add_node({AnimationNodeType::clip_node(std::move(clip)), 0, weight});
  add_edge(parent, i);
  return i;
}

AnimationNodeIndex AnimationGraph::add_blend(float weight, AnimationNodeIndex parent) {
  const AnimationNodeIndex i = add_node({AnimationNodeType::blend(), 0, weight});
  add_edge(parent, i);
  return i;
}

AnimationNodeIndex AnimationGraph::add_additive_blend(float weight, AnimationNodeIndex parent) {
  const AnimationNodeIndex i = add_node({AnimationNodeType::add(), 0, weight});
  add_edge(parent, i);
  return i;
}

void AnimationGraph::add_target_to_mask_group(const AnimationTargetId& target, std::uint32_t group) {
  // Only the low six bits of the group count, which keeps the shift within the 64-bit mask: group
  // 3 sets the bit of value 8, and group 67 sets the same one.
  mask_groups[target] |= AnimationMask{1} << (group & 63u);
}

std::string AnimationGraph::debug_format() const {
  quorvel_utils::DebugList nodes;
  for (const auto& n : nodes_) nodes.entry(n.debug_format());
  quorvel_utils::DebugList edges;
  for (const auto& e : edges_) edges.entry("(" + std::to_string(e.source) + ", " + std::to_string(e.target) + ")");
  std::vector<std::pair<std::string, std::string>> groups;
  for (const auto& [id, mask] : mask_groups) groups.emplace_back(id.debug_format(), std::to_string(mask));
  // The hash map has no fixed order, so the entries are sorted to make equal graphs print alike.
  std::sort(groups.begin(), groups.end());
  std::string map = "{";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i) map += ", ";
    map += groups[i].first + ": " + groups[i].second;
  }
  map += "}";
  return quorvel_utils::DebugStruct("AnimationGraph")
      .field("graph",
             quorvel_utils::DebugStruct("Graph").field("nodes", nodes.finish()).field("edges", edges.finish()).finish())
      .field("root", std::to_string(root))
      .field("mask_groups", map)
      .finish();
}

bool ThreadedAnimationGraph::rebuild(const AnimationGraph& graph) {
  const std::size_t n = graph.node_count();
  threaded_graph.clear();
  sorted_edge_ranges.clear();
  sorted_edges.clear();
  computed_masks.clear();
  threaded_graph.reserve(std::min(n, kMaxVisits));
  sorted_edges.reserve(std::min(graph.edge_count(), kMaxVisits));
  // Both arrays are indexed by node and must have n elements before the walk writes to them;
  // unreached nodes keep an empty range and mask 0.
  sorted_edge_ranges.assign(n, EdgeRange{});
  computed_masks.assign(n, 0);
  return visit_node(graph, graph.root, 0);
}

bool ThreadedAnimationGraph::visit_node(const AnimationGraph& graph, AnimationNodeIndex root, AnimationMask mask) {
  if (root >= graph.node_count()) return true;
  // Walked with an explicit stack: a deep chain from a file must not exhaust the thread's stack.
  struct Frame {
    AnimationNodeIndex node;
    AnimationMask mask;
    std::uint32_t next;  // children left to enter, counted down from the highest
  };
  std::vector<Frame> stack;
  // Marks only the nodes on the current path, so a cycle is stopped while a node shared by two
  // parents is still entered from each.
  std::vector<bool> on_path(graph.node_count(), false);
  std::size_t visits = 0;
  // A visit lists all of the node's children, even those on the path (self-loops cost no visit),
  // so the cap counts listed children as well as visits.
  auto enter = [&](AnimationNodeIndex i, AnimationMask above) {
    const auto& children = graph.children(i);
    // The inner min keeps the unsigned subtraction from wrapping. With 1,048,570 children listed,
    // a node with 6 more still fits, and one with 7 is refused before anything is written for it.
    if (visits >= kMaxVisits || children.size() > kMaxVisits - std::min(sorted_edges.size(), kMaxVisits)) return false;
    const AnimationMask m = above | graph.nodes()[i].mask;
    computed_masks[i] = m;
    const auto s = static_cast<std::uint32_t>(sorted_edges.size());
    sorted_edges.insert(sorted_edges.end(), children.begin(), children.end());
    // Sorts just the part this visit appended. Repeated edges stay, so a child listed twice by one
    // parent is entered twice.
    std::sort(sorted_edges.begin() + s, sorted_edges.end());
    sorted_edge_ranges[i] = {s, static_cast<std::uint32_t>(sorted_edges.size())};
    stack.push_back({i, m, static_cast<std::uint32_t>(children.size())});
    on_path[i] = true;
    ++visits;
    return true;
  };
  bool cut = !enter(root, mask);
  while (!stack.empty()) {
    Frame& top = stack.back();
    // After a cut no more children are entered, but the open frames still unwind, so the nodes
    // already entered all reach the order.
    if (top.next == 0 || cut) {
      threaded_graph.push_back(top.node);
      on_path[top.node] = false;
      stack.pop_back();
      continue;
    }
    --top.next;
    const EdgeRange r = sorted_edge_ranges[top.node];
    // Taken from the highest index down: a root 0 with leaf children 1 and 2 gives the order 2, 1,
    // 0.
    const AnimationNodeIndex child = sorted_edges[r.start + top.next];
    if (on_path[child]) continue;
    // The push inside enter may move the frames, so `top` must not be used after this call.
    cut = !enter(child, top.mask);
  }
  return !cut;
}

void thread_animation_graphs(quorvel_ecs::ResMut<ThreadedAnimationGraphs> threaded_graphs,
                             quorvel_ecs::Res<Assets<AnimationGraph>> graphs,
                             quorvel_ecs::event::EventReader<AssetEvent<AnimationGraph>> events) {
  using Kind = AssetEvent<AnimationGraph>::Kind;
  for (const AssetEvent<AnimationGraph>& event : events.read()) {
    switch (event.kind) {
      case Kind::Added:
      case Kind::Modified:
      case Kind::FullyLoaded: {
        const AnimationGraph* graph = graphs->get(event.id);
        if (!graph) break;
        auto& map = threaded_graphs->graphs;
        ThreadedAnimationGraph threaded;
        if (auto it = map.find(event.id); it != map.end()) {
          // Moving the old entry out lets rebuild reuse the storage of its vectors.
          threaded = std::move(it->second);
          map.erase(it);
        }
        if (!threaded.rebuild(*graph)) {
          QUORVEL_WARN(kTarget, "Animation graph ", event.id.debug_format(), " reaches more than ",
                       ThreadedAnimationGraph::kMaxVisits,
                       " node visits or listed children from its root; the nodes past that are not evaluated");
        }
        // Reached after a cut as well, so the shortened order replaces the old one.
        map.emplace(event.id, std::move(threaded));
        break;
      }
      case Kind::Removed: threaded_graphs->graphs.erase(event.id); break;
      case Kind::Unreferenced: break;
    }
  }
}

}  // namespace quorvel_animation::graph
