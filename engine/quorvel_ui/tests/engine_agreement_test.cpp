// Trees of interface nodes laid out by the layout pass agree, node by node, with the layout
// engine run by hand on the converted styles under a viewport node.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui_world.hpp"

namespace ui_engine_agreement_test {
namespace {

using quorvel_ui::Node;
using quorvel_ui::Val;
using ui_world_support::Entity;
using ui_world_support::UiWorld;
namespace ui_node = quorvel_ui::ui_node;
namespace convert = quorvel_ui::layout::convert;

// A node and its children, as a test writes them.
struct TreeDesc {
  Node node;
  // The default lets a leaf be written as `{box}`.
  std::vector<TreeDesc> children = {};
};

// Parents are spawned before their children, and children in written order, which
// `entities_in_order` later relies on.
Entity spawn(UiWorld& u, const TreeDesc& s, std::optional<Entity> parent) {
  Entity e = parent ? u.child(*parent, s.node) : u.root(s.node);
  for (const TreeDesc& c : s.children) spawn(u, c, e);
  return e;
}

// Builds the same tree directly in the engine. Children must exist before their parent, yet
// `order` has to list the parent first, so a slot is reserved on entry and filled on the way out.
// For a root with two leaves, slots 0, 1, 2 are filled in the order 1, 2, 0.
layout::NodeId build(layout::Tree& tree, const TreeDesc& s, const convert::ViewportMetrics& m,
                     std::vector<layout::NodeId>& order) {
  const std::size_t at = order.size();
  order.push_back({});
  std::vector<layout::NodeId> kids;
  for (const TreeDesc& c : s.children) kids.push_back(build(tree, c, m, order));
  layout::NodeId id = tree.new_with_children(convert::style_from_node(s.node, m, false), kids).unwrap();
  order[at] = id;
  return id;
}

// Walks parent first, the same order `build` records, so equal indices in both lists mean the same
// node.
void entities_in_order(UiWorld& u, Entity e, std::vector<Entity>& out) {
  out.push_back(e);
  if (const auto* c = u.world.get<quorvel_hierarchy::components::children::Children>(e)) {
    for (Entity k : c->span()) entities_in_order(u, k, out);
  }
}

// Starts from a default `Node`, so each case states just the fields it changes.
Node with(std::function<void(Node&)> f) {
  Node n;
  f(n);
  return n;
}

TEST(EngineAgreement, TreesOfEveryDisplayKind) {
  // With its margins this leaf takes up 34 by 24 px.
  const Node box = with([](Node& n) {
    n.width = Val::px(30);
    n.height = Val::px(20);
    n.margin = quorvel_ui::UiRect::all(Val::px(2));
  });
  struct Case {
    const char* name;
    TreeDesc tree;
    float scale;
  };
  const std::vector<Case> cases = {
      {"grid tracks",
       {with([](Node& n) {
          n.display = ui_node::Display::Grid;
          // Half of the 900 wide viewport is 450. The fixed track takes 40, the 10 percent track
          // 45 and three gaps 15, which leaves 350, or 175 for each `fr` track. The item spanning
          // two columns completes the first row, so the last two boxes fall into a second one.
          n.width = Val::vw(50);
          n.grid_template_columns = {ui_node::RepeatedGridTrack::single(ui_node::GridTrack::px(40)),
                                     ui_node::RepeatedGridTrack::repeat(2, {ui_node::GridTrack::fr(1)}),
                                     ui_node::RepeatedGridTrack::single(ui_node::GridTrack::percent(10))};
          n.row_gap = Val::px(3);
          n.column_gap = Val::px(5);
        }),
        {{box}, {box}, {with([](Node& n) { n.grid_column = ui_node::GridPlacement::span_of(2); })}, {box}, {box}}},
       1.0f},
      {"block flow with auto margins",
       {with([](Node& n) {
          n.display = ui_node::Display::Block;
          n.width = Val::px(200);
          n.padding = quorvel_ui::UiRect::all(Val::percent(5));
        }),
        {{box}, {with([](Node& n) {
           n.width = Val::percent(50);
           n.height = Val::px(10);
           n.margin = {Val::auto_(), Val::auto_(), Val::px(4), Val::px(4)};
         })},
         {box}}},
       1.5f},
      {"wrapping column with absolute children",
       {with([](Node& n) {
          n.flex_direction = ui_node::FlexDirection::Column;
          n.flex_wrap = ui_node::FlexWrap::Wrap;
          // Three boxes need 72 px with their margins, just over this height, so the third wraps
          // into a second column.
          n.height = Val::px(70);
          n.width = Val::vmin(40);
          n.align_content = ui_node::AlignContent::SpaceBetween;
          n.justify_content = ui_node::JustifyContent::Center;
        }),
        {{box}, {box}, {box}, {with([](Node& n) {
           n.position_type = ui_node::PositionType::Absolute;
           n.left = Val::percent(10);
           n.bottom = Val::px(3);
           n.width = Val::px(12);
           // No height is given: it follows from the width, 12 / 2 = 6 px.
           n.aspect_ratio = 2.0f;
         })}}},
       2.0f},
  };
  for (const auto& c : cases) {
    // A new world per case, so no nodes or surface state carry over between cases.
    UiWorld u({900, 500}, c.scale);
    const Entity root = spawn(u, c.tree, std::nullopt);
    u.frame();
    const auto m = convert::ViewportMetrics::of(c.scale, {900, 500});
    layout::Tree tree;
    std::vector<layout::NodeId> ids;
    const layout::NodeId r = build(tree, c.tree, m, ids);
    // The root is laid out as the child of a viewport node with the style `UiSurface` supplies,
    // because its percentages and placement depend on that parent.
    const layout::NodeId vp = tree.new_with_children(quorvel_ui::UiSurface::viewport_node_style(), {r}).unwrap();
    tree.compute_layout(vp, {layout::AvailableSpace::definite(900), layout::AvailableSpace::definite(500)}).unwrap();
    std::vector<Entity> entities;
    entities_in_order(u, root, entities);
    // Must stop the test here, since the loop below uses one index for both lists.
    ASSERT_EQ(entities.size(), ids.size()) << c.name;
    const auto& surface = u.world.resource<quorvel_ui::UiSurface>();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const layout::Layout& want = *tree.layout(ids[i]).unwrap();
      // Compared with plain equality and no tolerance: both sides must arrive at identical
      // figures, so a change to style conversion on one side alone shows up here.
      EXPECT_EQ(surface.node_layout(entities[i])->layout, want) << c.name << " node " << i;
      EXPECT_EQ(u.computed(entities[i]).size, (quorvel_math::Vec2{want.size.width, want.size.height})) << c.name;
    }
  }
}

}  // namespace
}  // namespace ui_engine_agreement_test
