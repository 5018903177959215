// Ghost-transparent walks, stacking, clipping and target cameras over small hand-built trees;
// a chain of a million nodes laid out, first and after a change deep down; and parent cycles,
// hand-edited or made through the hierarchy, ending every walk with one warning.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"
#include "ui_world.hpp"

namespace ui_tree_walk_test {
namespace {

using quorvel_math::Vec2;
using quorvel_math::Vec3;
using quorvel_ui::Node;
using quorvel_ui::Val;
using ui_world_support::Entity;
using ui_world_support::Transform;
using ui_world_support::UiWorld;
namespace ui_node = quorvel_ui::ui_node;

struct Walks {
  std::vector<Entity> roots;
  std::vector<Entity> children;
  std::optional<Entity> parent;
  bool changed = false;
};
Entity g_of;
Entity g_parent_of;
struct ChangedClips {
  int count = 0;
};
struct ChangedGeometry {
  int computed = 0, transforms = 0;
};
void count_changed_clips(
    quorvel_ecs::Query<Entity, quorvel_ecs::Changed<ui_node::CalculatedClip>> clips,
    quorvel_ecs::Query<Entity, quorvel_ecs::Changed<ui_node::ComputedNode>> computed,
    quorvel_ecs::Query<Entity, std::tuple<quorvel_ecs::With<Node>, quorvel_ecs::Changed<ui_world_support::Transform>>>
        transforms,
    quorvel_ecs::ResMut<ChangedClips> out, quorvel_ecs::ResMut<ChangedGeometry> geometry) {
  out->count = 0;
  for (Entity e : clips) {
    (void)e;
    ++out->count;
  }
  geometry->computed = 0;
  for (Entity e : computed) {
    (void)e;
    ++geometry->computed;
  }
  geometry->transforms = 0;
  for (Entity e : transforms) {
    (void)e;
    ++geometry->transforms;
  }
}
void record_walks(quorvel_ui::UiRootNodes roots, quorvel_ui::UiChildren children, quorvel_ecs::ResMut<Walks> out) {
  out->roots = roots.roots();
  out->children = children.children_list(g_of);
  out->parent = children.ui_parent_of(g_parent_of);
  out->changed = children.children_changed(g_of);
}

struct Reparent {
  Entity parent, child;
};
void reparent(quorvel_ecs::Commands commands, quorvel_ecs::Res<Reparent> r) {
  quorvel_hierarchy::child_builder::add_child(commands, r->parent, r->child);
}

}  // namespace
}  // namespace ui_tree_walk_test

QUORVEL_TYPE(ui_tree_walk_test::Walks);
QUORVEL_TYPE(ui_tree_walk_test::ChangedClips);
QUORVEL_TYPE(ui_tree_walk_test::ChangedGeometry);
QUORVEL_SYSTEM(ui_tree_walk_test::count_changed_clips);
QUORVEL_SYSTEM(ui_tree_walk_test::record_walks);
QUORVEL_TYPE(ui_tree_walk_test::Reparent);
QUORVEL_SYSTEM(ui_tree_walk_test::reparent);

namespace ui_tree_walk_test {
namespace {

TEST(GhostWalks, GhostsArePassedThrough) {
  UiWorld u;
  auto& w = u.world;
  const Entity a = u.root(Node{});
  const Entity g1 = w.spawn(std::tuple{quorvel_ui::GhostNode{}}).id();
  const Entity b = u.node(Node{}), g2 = w.spawn(std::tuple{quorvel_ui::GhostNode{}}).id(), c = u.node(Node{}),
               d = u.node(Node{});
  const Entity plain = w.spawn(std::tuple{ui_node::ZIndex{}}).id();
  const Entity hidden = u.node(Node{});
  using quorvel_hierarchy::child_builder::attach_child;
  attach_child(w, a, g1);
  attach_child(w, g1, b);
  attach_child(w, g1, g2);
  attach_child(w, g2, c);
  attach_child(w, g1, d);
  attach_child(w, a, plain);
  attach_child(w, plain, hidden);
  const Entity ghost_root = w.spawn(std::tuple{quorvel_ui::GhostNode{}}).id();
  const Entity under_ghost = u.node(Node{});
  attach_child(w, ghost_root, under_ghost);

  w.insert_resource(Walks{});
  quorvel_ecs::system::FunctionSystem<&record_walks> walk;
  walk.initialize(w);
  g_of = a;
  g_parent_of = c;
  walk.run(w);
  const Walks& r = w.resource<Walks>();
  EXPECT_EQ(r.children, (std::vector<Entity>{b, c, d}));
  EXPECT_EQ(r.parent, a);
  ASSERT_EQ(r.roots.size(), 2u);
  EXPECT_EQ(r.roots.back(), under_ghost) << "the children of parentless ghosts come after the parentless nodes";
  EXPECT_TRUE(r.changed);
  walk.run(w);
  EXPECT_FALSE(w.resource<Walks>().changed);
  // A change below a ghost counts for the node above it; one below a node child does not.
  attach_child(w, g2, u.node(Node{}));
  walk.run(w);
  EXPECT_TRUE(w.resource<Walks>().changed);
  attach_child(w, b, u.node(Node{}));
  walk.run(w);
  EXPECT_FALSE(w.resource<Walks>().changed);
}

TEST(Stacking, SiblingsByZIndexAndLiftedSubtrees) {
  UiWorld u;
  const Entity r1 = u.root(Node{});
  std::vector<Entity> kids;
  for (int z : {2, -1, 0, -1}) {
    Entity k = u.child(r1, Node{});
    u.world.get_mut<ui_node::ZIndex>(k)->value = z;
    kids.push_back(k);
  }
  const Entity lifted = u.child(kids[0], Node{});
  u.world.entity_mut(lifted).insert(ui_node::GlobalZIndex{1});
  const Entity r0 = u.root(Node{});
  u.world.get_mut<ui_node::ZIndex>(r0)->value = -1;
  const Entity under = u.child(r0, Node{});
  u.world.get_mut<ui_node::ZIndex>(under)->value = 100;
  u.frame();
  const auto& nodes = u.world.resource<quorvel_ui::UiStack>().nodes;
  EXPECT_EQ(nodes, (std::vector<Entity>{r0, under, r1, kids[1], kids[3], kids[2], kids[0], lifted}));
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(u.computed(nodes[i]).stack_index, i);
}

TEST(Clipping, OverflowBoxesMarginsAndNesting) {
  UiWorld u({800, 600}, 2.0f);
  Node outer;
  outer.width = Val::px(50);
  outer.height = Val::px(25);
  outer.border = quorvel_ui::UiRect::all(Val::px(1));
  outer.padding = quorvel_ui::UiRect::all(Val::px(1.5f));
  outer.overflow = ui_node::Overflow::clip();
  outer.overflow_clip_margin = {ui_node::OverflowClipBox::ContentBox, 0};
  const Entity root = u.root(outer);
  Node inner;
  inner.width = Val::px(10);
  inner.height = Val::px(10);
  inner.overflow = ui_node::Overflow::clip_x();
  inner.overflow_clip_margin = {ui_node::OverflowClipBox::BorderBox, 4};
  const Entity mid = u.child(root, inner);
  const Entity leaf = u.child(mid, Node{});
  u.frame();
  u.frame();  // the clips inserted by the first run's commands are in place now
  EXPECT_FALSE(u.world.get<ui_node::CalculatedClip>(root));
  // Root 100 by 50 physical centred at (50, 25), inset by border 2 plus padding 3.
  const auto* mid_clip = u.world.get<ui_node::CalculatedClip>(mid);
  ASSERT_TRUE(mid_clip);
  EXPECT_EQ(mid_clip->clip, (ui_node::Rect{{5, 5}, {95, 45}}));
  // mid is 20 by 20 at the content box's corner (5, 5); 4 logical of margin are 8 physical;
  // y is open, so the outer clip decides it.
  const auto* leaf_clip = u.world.get<ui_node::CalculatedClip>(leaf);
  ASSERT_TRUE(leaf_clip);
  EXPECT_EQ(leaf_clip->clip, (ui_node::Rect{{5, 5}, {33, 45}}));
  // Unchanged clips, sizes and places are not written again: nothing is reported changed.
  u.world.insert_resource(ChangedClips{});
  u.world.insert_resource(ChangedGeometry{});
  quorvel_ecs::system::FunctionSystem<&count_changed_clips> changed;
  changed.initialize(u.world);
  changed.run(u.world);
  EXPECT_EQ(u.world.resource<ChangedClips>().count, 2);
  u.frame();
  changed.run(u.world);
  EXPECT_EQ(u.world.resource<ChangedClips>().count, 0);
  EXPECT_EQ(u.world.resource<ChangedGeometry>().computed, 0);
  EXPECT_EQ(u.world.resource<ChangedGeometry>().transforms, 0);

  // Hidden through display: a zero rectangle for the node and everything below it.
  u.world.get_mut<Node>(mid)->display = ui_node::Display::None;
  u.frame();
  u.frame();
  EXPECT_EQ(u.world.get<ui_node::CalculatedClip>(mid)->clip, (ui_node::Rect{{0, 0}, {0, 0}}));
  EXPECT_EQ(u.world.get<ui_node::CalculatedClip>(leaf)->clip, (ui_node::Rect{{0, 0}, {0, 0}}));
  // Nothing clips any more: every clip goes.
  u.world.get_mut<Node>(mid)->display = ui_node::Display::Flex;
  u.world.get_mut<Node>(root)->overflow = ui_node::Overflow::visible();
  u.world.get_mut<Node>(mid)->overflow = ui_node::Overflow::visible();
  u.frame();
  u.frame();
  EXPECT_FALSE(u.world.get<ui_node::CalculatedClip>(mid));
  EXPECT_FALSE(u.world.get<ui_node::CalculatedClip>(leaf));
}

TEST(TargetCameras, SetChangedAndRemovedOnTheRootReachEveryDescendant) {
  UiWorld u;
  const Entity other = u.spawn_camera({100, 100}, 1.0f, -1);
  Node full;
  full.width = Val::percent(100);
  const Entity root = u.root(full);
  const Entity ghost = u.world.spawn(std::tuple{quorvel_ui::GhostNode{}}).id();
  quorvel_hierarchy::child_builder::attach_child(u.world, root, ghost);
  const Entity child = u.node(Node{});
  quorvel_hierarchy::child_builder::attach_child(u.world, ghost, child);
  const Entity grandchild = u.child(child, Node{});
  auto camera_of = [&](Entity e) -> std::optional<Entity> {
    const auto* t = u.world.get<ui_node::TargetCamera>(e);
    return t ? std::optional(t->camera) : std::nullopt;
  };
  u.frame();
  EXPECT_EQ(camera_of(child), std::nullopt);
  u.world.entity_mut(root).insert(ui_node::TargetCamera{other});
  u.frame();
  EXPECT_EQ(camera_of(child), other);
  EXPECT_EQ(camera_of(grandchild), other);
  EXPECT_EQ(u.computed(root).size.x, 100.0f) << "laid out against the other camera's viewport";
  u.world.get_mut<ui_node::TargetCamera>(root)->camera = u.camera;
  u.frame();
  EXPECT_EQ(camera_of(grandchild), u.camera);
  // Removal is no change, yet it must reach the descendants all the same.
  u.world.entity_mut(root).remove<ui_node::TargetCamera>();
  u.frame();
  EXPECT_EQ(camera_of(child), std::nullopt);
  EXPECT_EQ(camera_of(grandchild), std::nullopt);
  // A node moved under a parent with a camera takes it on the next run.
  const Entity root2 = u.root(Node{});
  u.world.entity_mut(root2).insert(ui_node::TargetCamera{other});
  u.frame();
  quorvel_hierarchy::child_builder::attach_child(u.world, root2, child);
  u.frame();
  EXPECT_EQ(camera_of(grandchild), other);
}

TEST(DepthGuard, AParentCycleEndsEveryWalk) {
  UiWorld u;
  const Entity root = u.root(Node{});
  const Entity a = u.child(root, Node{});
  u.frame();
  // A hand-edited scene: the child lists the root as its own child, the root names no parent.
  u.world.entity_mut(a).insert(quorvel_hierarchy::components::children::Children{{root}});
  // Two ghosts that hold each other.
  const Entity g1 = u.world.spawn(std::tuple{quorvel_ui::GhostNode{}}).id();
  const Entity g2 = u.world.spawn(std::tuple{quorvel_ui::GhostNode{}}).id();
  u.world.entity_mut(g1).insert(quorvel_hierarchy::components::children::Children{{g2}});
  u.world.entity_mut(g2).insert(quorvel_hierarchy::components::children::Children{{g1}});
  u.world.entity_mut(root).insert(quorvel_hierarchy::components::children::Children{{a, g1}});
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  u.frame();
  int guard_warnings = 0;
  for (const auto& m : logs->messages()) guard_warnings += m.find("stopped at a cycle") != std::string::npos;
  EXPECT_EQ(guard_warnings, 2) << "one for each loop, however many walks meet it: "
                               << ::testing::PrintToString(logs->messages());
  u.frame();
  EXPECT_EQ(logs->messages().size(), std::size_t(guard_warnings)) << "and not again";
  const auto& nodes = u.world.resource<quorvel_ui::UiStack>().nodes;
  EXPECT_LE(nodes.size(), 4u) << "a loop is left within a few of its lengths";
  EXPECT_EQ(nodes.front(), root);
}

// Each node fills its parent's content box, inset 2 from the left and 1 from the top: node k is
// (800 - 2k) by (600 - k) and its centre lies (1, 0.5) from its parent's.
Node chain_node(float left = 2) {
  Node n;
  n.width = Val::percent(100);
  n.height = Val::percent(100);
  n.padding.left = Val::px(left);
  n.padding.top = Val::px(1);
  return n;
}

// A node given geometry no layout would write, so that a pass that reaches it shows.
void scribble(UiWorld& u, Entity e) {
  u.world.get_mut<quorvel_ui::ComputedNode>(e)->size = {7, 7};
  u.world.get_mut<Transform>(e)->translation = {5, 5, 5};
}

int count_containing(const std::vector<std::string>& messages, const std::string& part) {
  int n = 0;
  for (const auto& m : messages) n += m.find(part) != std::string::npos;
  return n;
}

TEST(DeepTree, AMillionNodeChainLaysOutFirstAndAfterAChangeDeepDown) {
  constexpr std::size_t kDepth = 1'000'000;
  UiWorld u;
  std::vector<Entity> chain;
  chain.reserve(kDepth);
  chain.push_back(u.root(chain_node()));
  for (std::size_t i = 1; i < kDepth; ++i) chain.push_back(u.child(chain.back(), chain_node()));
  scribble(u, chain.back());
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  u.frame();

  // The camera's viewport node is the layout's root, one level above the interface's: past
  // the layout's nesting limit the nodes are laid out empty, the leaf too, and the pass reaches it.
  const std::size_t last = layout::kMaxDepth - 2;
  for (std::size_t k : {std::size_t(0), std::size_t(1), std::size_t(50), last}) {
    EXPECT_EQ(u.computed(chain[k]).size, (Vec2{800.0f - 2 * k, 600.0f - k})) << k;
    if (k > 0) {
      EXPECT_EQ(u.translation(chain[k]), (Vec3{1, 0.5f, 0})) << k;
    }
  }
  // The first node left out still has its place in its parent, at the corner of its content.
  EXPECT_EQ(u.computed(chain[last + 1]).size, (Vec2{0, 0}));
  EXPECT_EQ(u.translation(chain[last + 1]), (Vec3{2 - 0.5f * (800 - 2 * last), 1 - 0.5f * (600 - last), 0}));
  EXPECT_EQ(u.computed(chain.back()).size, (Vec2{0, 0}));
  EXPECT_EQ(u.translation(chain.back()), (Vec3{0, 0, 0}));
  EXPECT_EQ(count_containing(logs->messages(), "stopped at a cycle"), 0);
  const auto& stacked = u.world.resource<quorvel_ui::UiStack>().nodes;
  ASSERT_EQ(stacked.size(), kDepth);
  EXPECT_EQ(stacked.back(), chain.back());

  // A wider inset high up moves everything below it; a node added under the leaf is reached.
  u.world.entity_mut(chain[50]).insert(chain_node(12));
  const Entity below_leaf = u.child(chain.back(), chain_node());
  scribble(u, below_leaf);
  u.frame();
  EXPECT_EQ(u.computed(chain[50]).size, (Vec2{700, 550}));
  EXPECT_EQ(u.translation(chain[51]), (Vec3{6, 0.5f, 0}));
  EXPECT_EQ(u.computed(chain[51]).size, (Vec2{700 - 12, 549}));
  EXPECT_EQ(u.computed(chain[last]).size, (Vec2{800.0f - 2 * last - 10, 600.0f - last}));
  EXPECT_EQ(u.computed(below_leaf).size, (Vec2{0, 0}));
  EXPECT_EQ(u.translation(below_leaf), (Vec3{0, 0, 0}));
  EXPECT_EQ(u.world.resource<quorvel_ui::UiStack>().nodes.size(), kDepth + 1);
}

enum class Through { AttachChild, Commands };

class ParentCycle : public ::testing::TestWithParam<Through> {};

// r > a > b > c, then a is put under b: a and b hold each other and r keeps none of them.
TEST_P(ParentCycle, EndsWithOneWarningAndTheFrameGoesOn) {
  UiWorld u;
  Node full;
  full.width = Val::px(300);
  full.height = Val::px(200);
  const Entity r = u.root(full);
  const Entity a = u.child(r, Node{});
  const Entity b = u.child(a, Node{});
  const Entity c = u.child(b, Node{});
  u.frame();
  if (GetParam() == Through::AttachChild) {
    quorvel_hierarchy::child_builder::attach_child(u.world, b, a);
  } else {
    u.world.insert_resource(Reparent{b, a});
    quorvel_ecs::system::FunctionSystem<&reparent> queue_it;
    queue_it.initialize(u.world);
    queue_it.run(u.world);
  }
  const auto* parent = u.world.get<quorvel_hierarchy::components::parent::Parent>(a);
  if (!parent || parent->get() != b) QUORVEL_SKIP_NOT_APPLICABLE() << "the hierarchy refuses the cycle";

  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  u.frame();
  const auto messages = logs->messages();
  ASSERT_EQ(count_containing(messages, "stopped at a cycle"), 1) << ::testing::PrintToString(messages);
  for (const auto& m : messages) {
    if (m.find("stopped at a cycle") == std::string::npos) continue;
    EXPECT_NE(m.find(a.to_string()), std::string::npos) << m;
    EXPECT_NE(m.find(b.to_string()), std::string::npos) << m;
    EXPECT_EQ(m.find(c.to_string()), std::string::npos) << m;
  }
  EXPECT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);

  // The next frames run, warn no more, and lay out what is added.
  logs->clear();
  const Entity added = u.child(r, Node{});
  u.world.get_mut<Node>(added)->width = Val::px(40);
  u.frame();
  u.frame();
  EXPECT_EQ(logs->messages().size(), 0u) << ::testing::PrintToString(logs->messages());
  EXPECT_EQ(u.computed(r).size, (Vec2{300, 200}));
  EXPECT_EQ(u.computed(added).size.x, 40.0f);
}

INSTANTIATE_TEST_SUITE_P(Hierarchy, ParentCycle, ::testing::Values(Through::AttachChild, Through::Commands),
                         [](const auto& info) {
                           return info.param == Through::AttachChild ? "AttachChild" : "Commands";
                         });

}  // namespace
}  // namespace ui_tree_walk_test
