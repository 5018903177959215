#pragma once
// The animation graph asset (clip leaves under blend and add nodes, with mask groups), the
// player's handle to it, and its threaded form: a post-order of the nodes reachable from the
// root with sorted children and effective masks, rebuilt on the graph's asset events.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_animation/clip.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/event.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_animation::graph {

using quorvel_asset::AssetEvent;
using quorvel_asset::Assets;
using quorvel_asset::handle::Handle;
using quorvel_asset::id::AssetId;

inline constexpr AnimationNodeIndex kNoNode = 0xFFFFFFFFu;

struct AnimationNodeType {
  enum class Kind : std::uint8_t { Clip = 0, Blend = 1, Add = 2 };
  Kind kind = Kind::Blend;
  Handle<AnimationClip> clip{};  // only for `Clip`

  static AnimationNodeType clip_node(Handle<AnimationClip> h) { return {Kind::Clip, std::move(h)}; }
  static AnimationNodeType blend() { return {Kind::Blend, {}}; }
  static AnimationNodeType add() { return {Kind::Add, {}}; }
  bool operator==(const AnimationNodeType& o) const { return kind == o.kind && (kind != Kind::Clip || clip == o.clip); }
  std::string debug_format() const;
};

struct AnimationGraphNode {
  AnimationNodeType node_type{};
  AnimationMask mask = 0;
  float weight = 1.0f;
  bool operator==(const AnimationGraphNode&) const = default;
  std::string debug_format() const;
};

struct AnimationGraphEdge {
  AnimationNodeIndex source = 0;
  AnimationNodeIndex target = 0;
  bool operator==(const AnimationGraphEdge&) const = default;
};

// Nodes and edges in insertion order; node i is the i-th node added.
class AnimationGraph {
 public:
  // One `Blend` root at index 0.
  AnimationGraph();

  AnimationNodeIndex add_clip(Handle<AnimationClip> clip, float weight, AnimationNodeIndex parent);
  AnimationNodeIndex add_clip(Handle<AnimationClip> clip, AnimationNodeIndex parent) {
    return add_clip(std::move(clip), 1.0f, parent);
  }
  AnimationNodeIndex add_blend(float weight, AnimationNodeIndex parent);
  AnimationNodeIndex add_additive_blend(float weight, AnimationNodeIndex parent);
  // A node without a parent (graph files, tests of unreachable nodes).
  AnimationNodeIndex add_node(AnimationGraphNode node);
  void add_edge(AnimationNodeIndex parent, AnimationNodeIndex child);
  void add_target_to_mask_group(const AnimationTargetId& target, std::uint32_t group);

  std::size_t node_count() const { return nodes_.size(); }
  std::size_t edge_count() const { return edges_.size(); }
  const AnimationGraphNode* get(AnimationNodeIndex i) const { return i < nodes_.size() ? &nodes_[i] : nullptr; }
  AnimationGraphNode* get_mut(AnimationNodeIndex i) { return i < nodes_.size() ? &nodes_[i] : nullptr; }
  const std::vector<AnimationGraphNode>& nodes() const { return nodes_; }
  const std::vector<AnimationGraphEdge>& edges() const { return edges_; }
  // Child node indices of `i`, in edge order.
  const std::vector<AnimationNodeIndex>& children(AnimationNodeIndex i) const { return children_[i]; }

  AnimationNodeIndex root = 0;
  std::unordered_map<AnimationTargetId, AnimationMask, AnimationTargetIdHash> mask_groups;

  bool operator==(const AnimationGraph& o) const {
    return nodes_ == o.nodes_ && edges_ == o.edges_ && root == o.root && mask_groups == o.mask_groups;
  }
  std::string debug_format() const;

  // An empty graph, for readers that add every node themselves.
  static AnimationGraph empty();

 private:
  struct Empty {};
  explicit AnimationGraph(Empty) {}
  std::vector<AnimationGraphNode> nodes_;
  std::vector<AnimationGraphEdge> edges_;
  std::vector<std::vector<AnimationNodeIndex>> children_;
};

// The component naming the graph a player plays.
struct AnimationGraphHandle {
  Handle<AnimationGraph> handle{};
};

struct EdgeRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const EdgeRange&) const = default;
};

struct ThreadedAnimationGraph {
  std::vector<AnimationNodeIndex> threaded_graph;
  std::vector<EdgeRange> sorted_edge_ranges;
  std::vector<AnimationNodeIndex> sorted_edges;
  std::vector<AnimationMask> computed_masks;

  // Clears and refills the four arrays (their storage is kept). A root out of range gives an
  // empty order; a child already on the path being walked (a cycle) is not entered again.
  // False when the walk was cut at the cap below.
  bool rebuild(const AnimationGraph& graph);
  // Appends node `i`'s subtree below the accumulated `mask`; false when cut at the cap.
  bool visit_node(const AnimationGraph& graph, AnimationNodeIndex i, AnimationMask mask);

  // The walk stops at this many visits, or before a visit would list more children than this in
  // `sorted_edges`: a graph file whose shared nodes multiply the paths, or whose nodes list
  // themselves many times, could otherwise ask for arrays longer than memory.
  static constexpr std::size_t kMaxVisits = std::size_t{1} << 20;
};

struct AssetIdHash {
  std::size_t operator()(const AssetId<AnimationGraph>& id) const { return id.hash(); }
};

struct ThreadedAnimationGraphs {
  std::unordered_map<AssetId<AnimationGraph>, ThreadedAnimationGraph, AssetIdHash> graphs;
  const ThreadedAnimationGraph* get(AssetId<AnimationGraph> id) const {
    auto it = graphs.find(id);
    return it == graphs.end() ? nullptr : &it->second;
  }
};

void thread_animation_graphs(quorvel_ecs::ResMut<ThreadedAnimationGraphs> threaded_graphs,
                             quorvel_ecs::Res<Assets<AnimationGraph>> graphs,
                             quorvel_ecs::event::EventReader<AssetEvent<AnimationGraph>> events);

}  // namespace quorvel_animation::graph

namespace quorvel_animation {
using graph::AnimationGraph;
using graph::AnimationGraphHandle;
using graph::AnimationGraphNode;
using graph::AnimationNodeType;
using graph::ThreadedAnimationGraph;
using graph::ThreadedAnimationGraphs;
}  // namespace quorvel_animation

// Reflected whole; its serialised form is the graph file's.
QUORVEL_REFLECT_OPAQUE(quorvel_animation::graph::AnimationGraph);
QUORVEL_TYPE(quorvel_animation::graph::AnimationGraphNode);
QUORVEL_TYPE(quorvel_animation::graph::AnimationNodeType);
QUORVEL_REFLECT_OPAQUE(quorvel_animation::graph::AnimationGraphHandle);
QUORVEL_TYPE(quorvel_animation::graph::ThreadedAnimationGraph);
QUORVEL_REFLECT_OPAQUE(quorvel_animation::graph::ThreadedAnimationGraphs);
QUORVEL_SYSTEM(quorvel_animation::graph::thread_animation_graphs);
