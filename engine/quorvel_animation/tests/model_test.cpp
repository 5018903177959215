/*
 * Tests the data behind playback without running any systems: default values, graph editing, clips
 * with their curves and events, and the threaded form of a graph. Threading turns the graph into
 * flat arrays by walking it from the root. These hold an evaluation order with children before
 * parents, a list of child indices with one range per node, and masks inherited from above. The
 * later tests push that walk to its limits, with cycles, very many parallel edges and a very deep
 * chain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvel_utils/testing.hpp"
#include "support.hpp"

namespace model_test_local {
namespace {

using namespace anim_test;
using NodeKind = AnimationNodeType::Kind;

TEST(AnimationModel, NewRecordsHaveTheirDefaults) {
  const ActiveAnimation a;
  EXPECT_EQ(a.weight, 1.0f);
  EXPECT_EQ(a.speed, 1.0f);
  EXPECT_EQ(a.repeat, RepeatAnimation::never());
  EXPECT_EQ(a.elapsed, 0.0f);
  EXPECT_EQ(a.seek_time, 0.0f);
  // An unset last seek time means the animation has not been advanced yet, which is different from
  // having been at time 0.
  EXPECT_FALSE(a.last_seek_time);
  EXPECT_EQ(a.completions, 0u);
  EXPECT_FALSE(a.just_completed);
  EXPECT_FALSE(a.paused);

  const AnimationGraph g;
  ASSERT_EQ(g.node_count(), 1u);
  // A new graph is not without nodes: it already holds its root, a blend node at index 0. That is
  // why the first node added to it gets index 1.
  EXPECT_EQ(g.nodes()[0], (AnimationGraphNode{AnimationNodeType::blend(), 0, 1.0f}));
  EXPECT_EQ(g.root, 0u);
  EXPECT_EQ(g.edge_count(), 0u);
  EXPECT_TRUE(g.mask_groups.empty());

  const AnimationClip clip;
  EXPECT_TRUE(clip.curves().empty());
  EXPECT_TRUE(clip.events().empty());
  EXPECT_EQ(clip.duration(), 0.0f);

  const AnimationPlayer player;
  EXPECT_TRUE(player.active_animations.empty());
  EXPECT_TRUE(player.blend_weights.empty());
  const AnimationTransitions transitions;
  EXPECT_FALSE(transitions.main_animation);
  EXPECT_TRUE(transitions.transitions.empty());
  EXPECT_EQ(target_id(0xab).debug_format(), "AnimationTargetId(00000000-0000-1234-0000-0000000000ab)");
}

TEST(AnimationModel, GraphAndPlayerOperations) {
  AnimationGraph g;
  const AnimationNodeIndex clip = g.add_clip(Handle<AnimationClip>{}, 0);
  EXPECT_EQ(clip, 1u);
  ASSERT_EQ(g.node_count(), 2u);
  EXPECT_EQ(g.nodes()[1].node_type.kind, NodeKind::Clip);
  EXPECT_EQ(g.nodes()[1].weight, 1.0f);
  EXPECT_EQ(g.nodes()[1].mask, 0u);
  EXPECT_EQ(g.edges(), (std::vector<graph::AnimationGraphEdge>{{0, 1}}));
  // A parent has to exist before a child is attached to it. Index 7 in a graph of two nodes panics
  // instead of leaving a dangling edge.
  EXPECT_PANIC(g.add_clip(Handle<AnimationClip>{}, 7), "Graph::add_edge: node index out of bounds");

  AnimationPlayer player;
  ActiveAnimation& entry = player.active_animation_entry(1);
  entry.speed = -2.0f;
  entry.repeat = RepeatAnimation::forever();
  // Asking again for a playing node returns the same entry with its settings kept, so the call
  // finds or creates and does not restart anything.
  ActiveAnimation& again = player.active_animation_entry(1);
  EXPECT_EQ(&again, &entry);
  EXPECT_EQ(again.speed, -2.0f);
  EXPECT_EQ(again.repeat, RepeatAnimation::forever());
  EXPECT_EQ(again.weight, 1.0f);
  // Unlike `active_animation_entry`, this lookup creates nothing, so callers have to handle null.
  // The list of playing nodes below still holds only node 1.
  EXPECT_EQ(player.active_mut(7), nullptr);
  EXPECT_EQ(player.playing_nodes(), (std::vector<AnimationNodeIndex>{1}));
}

// The duration is the latest end among curves with a bounded domain. It goes from 0 to 2.5 and
// stays there when a curve of length 1 follows, even though that one belongs to another target.
TEST(AnimationModel, ClipDurationFollowsBoundedCurvesAndEventsStayOrdered) {
  AnimationClip clip;
  clip.add_curve_to_target(target_id(1), constant_translation({1, 2, 3}));
  EXPECT_EQ(clip.duration(), 0.0f);  // unbounded domain
  clip.add_curve_to_target(target_id(1), ramp_translation(2.5f));
  EXPECT_EQ(clip.duration(), 2.5f);
  clip.add_curve_to_target(target_id(2), ramp_translation(1.0f));
  EXPECT_EQ(clip.duration(), 2.5f);
  EXPECT_EQ(clip.curves_for_target(target_id(1))->size(), 2u);

  std::vector<int> order;
  // The times are added out of order and 1.0 occurs twice. The list has to come out sorted with
  // both kept, since playback takes events from it by time window.
  for (auto [time, tag] : std::vector<std::pair<float, int>>{{1.0f, 0}, {0.5f, 1}, {1.0f, 2}, {0.0f, 3}}) {
    clip.add_event(time, [&order, tag = tag](quorvel_ecs::Commands&, Entity, float, float) { order.push_back(tag); });
  }
  const EventList* events = clip.events_for(AnimationEventTarget::root());
  ASSERT_NE(events, nullptr);
  std::vector<float> times;
  for (const auto& e : *events) times.push_back(e.time);
  EXPECT_EQ(times, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
  // Events added without a target are filed under the root only. A target that has curves does not
  // get an event list from that.
  EXPECT_EQ(clip.events_for(AnimationEventTarget::node(target_id(1))), nullptr);

  const AnimationClip copy = clip.clone();
  EXPECT_EQ(copy.duration(), 2.5f);
  EXPECT_EQ(copy.curves_for_target(target_id(1))->size(), 2u);
}

// The flat index must agree with the map however the lists grew, also in a copy.
TEST(AnimationModel, CurveSpansAgreeWithTheCurveMap) {
  AnimationClip clip;
  // Three passes with steps 1, 2 and 3 give the targets lists of different lengths: target 0 gets
  // one curve, target 1 two and target 5 three. Later passes extend lists that already have others
  // after them, so the index must follow each change.
  for (std::uint64_t round = 0; round < 3; ++round)
    for (std::uint64_t t = round; t < 300; t += 1 + round)
      clip.add_curve_to_target(target_id(t), ramp_translation(1.0f));
  const AnimationClip copy = clip.clone();
  // The cast gives both pointers the same type, which the braced list needs in order to deduce its
  // element type.
  for (const AnimationClip* c : {static_cast<const AnimationClip*>(&clip), &copy}) {
    for (std::uint64_t t = 0; t < 310; ++t) {
      const ClipCurveList* list = c->curves_for_target(target_id(t));
      const auto span = c->curve_span(target_id(t));
      if (!list) {
        EXPECT_TRUE(span.empty()) << t;
        continue;
      }
      ASSERT_EQ(span.size(), list->size()) << t;
      // Equal addresses show that the span views the map's own list and not a second copy. For the
      // cloned clip it must therefore point into the clone.
      EXPECT_EQ(span.data(), list->data()) << t;
    }
  }
  EXPECT_TRUE(AnimationClip{}.curve_span(target_id(0)).empty());
}

TEST(AnimationModel, ThreadingListsChildrenBeforeParents) {
  struct Case {
    const char* name;
    std::vector<std::pair<AnimationNodeIndex, AnimationNodeIndex>> edges;  // added in this order
    // Nodes are numbered from 0 to this count minus one, and node 0 is the root.
    std::size_t nodes;
    std::vector<AnimationMask> masks;
    std::vector<AnimationNodeIndex> threaded;
    // The children of each visited node, one visit after another, in ascending order within a
    // visit whatever order the edges were added in.
    std::vector<AnimationNodeIndex> sorted_edges;
    // One half-open range into `sorted_edges` per node. A node visited more than once keeps the
    // range of its last visit: node 3 of the shared case ends with {4, 4}, not {3, 3}.
    std::vector<graph::EdgeRange> ranges;
    // The node's own mask combined with those of its ancestors. In the grandchild case, node 3
    // gets 8 | 4 | 1 = 13. An unreachable node keeps 0, even if its own mask is set.
    std::vector<AnimationMask> computed;
  };
  const std::vector<Case> cases = {
      {"new graph", {}, 1, {0}, {0}, {}, {{0, 0}}, {0}},
      {"two children, edges in order",
       {{0, 1}, {0, 2}},
       3,
       {0, 0, 0},
       {2, 1, 0},
       {1, 2},
       {{0, 2}, {2, 2}, {2, 2}},
       {0, 0, 0}},
      {"two children, edges reversed",
       {{0, 2}, {0, 1}},
       3,
       {0, 0, 0},
       {2, 1, 0},
       {1, 2},
       {{0, 2}, {2, 2}, {2, 2}},
       {0, 0, 0}},
      {"grandchild under the higher child",
       {{0, 1}, {0, 2}, {2, 3}},
       4,
       {1, 0, 4, 8},
       {3, 2, 1, 0},
       {1, 2, 3},
       {{0, 2}, {3, 3}, {2, 3}, {3, 3}},
       {1, 1, 5, 13}},
      {"unreachable node", {{0, 1}}, 3, {0, 0, 2}, {1, 0}, {1}, {{0, 1}, {1, 1}, {0, 0}}, {0, 0, 0}},
      {"shared child listed per path",
       {{0, 1}, {0, 2}, {1, 3}, {2, 3}},
       4,
       {0, 0, 0, 0},
       {3, 2, 3, 1, 0},
       {1, 2, 3, 3},
       {{0, 2}, {3, 4}, {2, 3}, {4, 4}},
       {0, 0, 0, 0}},
      {"cycle is not entered again", {{0, 1}, {1, 0}}, 2, {0, 0}, {1, 0}, {1, 0}, {{0, 1}, {1, 2}}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `empty` starts without the root that a new graph has, so row i of the masks becomes node i.
    // All nodes are added before the edges because an edge needs both of its ends to exist.
    AnimationGraph g = AnimationGraph::empty();
    for (std::size_t i = 0; i < c.nodes; ++i) g.add_node({AnimationNodeType::blend(), c.masks[i], 1.0f});
    for (auto [a, b] : c.edges) g.add_edge(a, b);
    ThreadedAnimationGraph t;
    t.rebuild(g);
    EXPECT_EQ(t.threaded_graph, c.threaded);
    EXPECT_EQ(t.sorted_edges, c.sorted_edges);
    EXPECT_EQ(t.sorted_edge_ranges, c.ranges);
    EXPECT_EQ(t.computed_masks, c.computed);
  }
  // A root outside the graph threads to nothing rather than reading past the nodes.
  AnimationGraph g;
  g.root = 7;
  ThreadedAnimationGraph t;
  t.rebuild(g);
  EXPECT_TRUE(t.threaded_graph.empty());
}

// Self-loops cost no visit but each visit lists them: the cap bounds the listed children too, so
// the threaded form holds at most the cap's entries whatever the graph's shape.
TEST(AnimationModel, ThreadingStopsAtTheCapOnListedChildren) {
  AnimationGraph g = AnimationGraph::empty();
  for (int i = 0; i < 3; ++i) g.add_node({});
  // Parallel edges are kept and count one by one: 65,536 + 60 * 16,384 = 1,048,576. A 61st visit
  // of node 1 would list children past the cap, so the walk ends before it.
  for (int i = 0; i < 65536; ++i) g.add_edge(0, 1);
  for (int i = 0; i < 16384; ++i) g.add_edge(1, 1);
  ThreadedAnimationGraph t;
  EXPECT_FALSE(t.rebuild(g));
  constexpr std::size_t kCap = ThreadedAnimationGraph::kMaxVisits;
  // The root lists 65,536 children and 60 visits of node 1 list 16,384 each: exactly the cap.
  EXPECT_EQ(t.sorted_edges.size(), kCap);
  // The root still closes the order after the walk is cut short, so even the partial result has
  // children before their parent.
  std::vector<AnimationNodeIndex> order(60, 1);
  order.push_back(0);
  EXPECT_EQ(t.threaded_graph, order);
  EXPECT_LE(t.sorted_edges.capacity(), 2 * kCap);
  EXPECT_LE(t.threaded_graph.capacity(), kCap);
  EXPECT_EQ(t.sorted_edge_ranges[0], (graph::EdgeRange{0, 65536}));
  // Node 2 has no edge leading to it, so its range keeps the default value.
  EXPECT_EQ(t.sorted_edge_ranges[2], graph::EdgeRange{});
  // A rebuild of a graph within the cap succeeds again in the same storage.
  AnimationGraph small;
  small.add_blend(1.0f, 0);
  EXPECT_TRUE(t.rebuild(small));
  EXPECT_EQ(t.threaded_graph, (std::vector<AnimationNodeIndex>{1, 0}));
}

TEST(AnimationModel, ThreadingADeepChainDoesNotRecurse) {
  AnimationGraph g;
  constexpr AnimationNodeIndex kDepth = 200000;
  // Each new blend hangs under the one before it, giving a single path of 200,001 nodes. A walk
  // with one call per level could exhaust the stack, while the path itself stays well below the
  // cap.
  for (AnimationNodeIndex i = 0; i < kDepth; ++i) g.add_blend(1.0f, i);
  ThreadedAnimationGraph t;
  t.rebuild(g);
  ASSERT_EQ(t.threaded_graph.size(), kDepth + 1);
  EXPECT_EQ(t.threaded_graph.front(), kDepth);
  EXPECT_EQ(t.threaded_graph.back(), 0u);
}

}  // namespace
}  // namespace model_test_local
