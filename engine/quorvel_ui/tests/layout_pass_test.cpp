// Node trees laid out by the layout pass, against hand-computed boxes and against the layout
// engine run by hand on the converted styles; geometry write-back, scrolling and cameras.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "quorvel_utils/testing.hpp"
#include "ui_world.hpp"

namespace ui_layout_pass_test {
namespace {

using quorvel_math::Vec2;
using quorvel_math::Vec3;
using quorvel_ui::Node;
using quorvel_ui::Val;
using ui_world_support::Entity;
using ui_world_support::UiWorld;
namespace ui_node = quorvel_ui::ui_node;

Node sized(Val w, Val h) {
  Node n;
  n.width = w;
  n.height = h;
  return n;
}

TEST(LayoutPass, RowWithPercentagesAutoSizesAndAMeasure) {
  UiWorld u;
  Node root_style = sized(Val::px(400), Val::px(200));
  root_style.padding = quorvel_ui::UiRect::all(Val::px(10));
  const Entity root = u.root(root_style);
  const Entity a = u.child(root, sized(Val::px(100), Val::px(50)));
  const Entity b = u.child(root, sized(Val::percent(50), Val::auto_()));
  Node grow;
  grow.flex_grow = 1;
  const Entity c = u.child(root, grow);
  u.world.entity_mut(c).insert(quorvel_ui::ContentSize::fixed_size({30, 20}));
  u.frame();

  struct Expect {
    Entity e;
    Vec2 size;
    Vec3 translation;
  };
  // Content box 380 by 180; b is half of it wide and stretched; c takes what is left.
  const std::vector<Expect> expected = {
      {root, {400, 200}, {200, 100, 0}},
      {a, {100, 50}, {10 + 0.5f * (100 - 400), 10 + 0.5f * (50 - 200), 0}},
      {b, {190, 180}, {110 + 0.5f * (190 - 400), 10 + 0.5f * (180 - 200), 0}},
      {c, {90, 180}, {300 + 0.5f * (90 - 400), 10 + 0.5f * (180 - 200), 0}},
  };
  for (const auto& x : expected) {
    EXPECT_EQ(u.computed(x.e).size, x.size) << x.e.to_string();
    EXPECT_EQ(u.translation(x.e), x.translation) << x.e.to_string();
    EXPECT_EQ(u.computed(x.e).inverse_scale_factor, 1.0f);
  }
  EXPECT_EQ(u.computed(root).padding.left, 10.0f);
  // The measure moved into the tree; the component is left empty.
  EXPECT_FALSE(u.world.get<quorvel_ui::ContentSize>(c)->measure.has_value());

  // The same tree through the layout engine directly: a grid viewport over the converted styles.
  const auto m = quorvel_ui::layout::convert::ViewportMetrics::of(1.0f, {800, 600});
  layout::Tree tree;
  auto la = tree.new_leaf(quorvel_ui::layout::convert::style_from_node(sized(Val::px(100), Val::px(50)), m, false)).unwrap();
  auto lb = tree.new_leaf(quorvel_ui::layout::convert::style_from_node(sized(Val::percent(50), Val::auto_()), m, false)).unwrap();
  auto lc = tree.new_leaf_with_measure(quorvel_ui::layout::convert::style_from_node(grow, m, true),
                                       std::make_unique<quorvel_ui::measurement::NodeMeasure>(
                                           quorvel_ui::ContentMeasure{quorvel_ui::measurement::FixedSize{{30, 20}}}))
                .unwrap();
  auto lr = tree.new_with_children(quorvel_ui::layout::convert::style_from_node(root_style, m, false), {la, lb, lc}).unwrap();
  auto vp = tree.new_with_children(quorvel_ui::UiSurface::viewport_node_style(), {lr}).unwrap();
  tree.compute_layout(vp, {layout::AvailableSpace::definite(800), layout::AvailableSpace::definite(600)},
                      [](auto known, auto room, auto, layout::MeasureContext* context, const layout::Style& style) {
                        return quorvel_ui::measurement::measure_node_content(known, room, context, style, nullptr);
                      })
      .unwrap();
  const auto& surface = u.world.resource<quorvel_ui::UiSurface>();
  const std::vector<std::pair<Entity, layout::NodeId>> pairs = {{root, lr}, {a, la}, {b, lb}, {c, lc}};
  for (const auto& [e, id] : pairs) EXPECT_EQ(surface.node_layout(e)->layout, *tree.layout(id).unwrap());
}

TEST(LayoutPass, ScaleFactorsAndViewportUnits) {
  UiWorld u({1000, 500}, 2.0f);
  (*u.world.get_resource_mut<quorvel_ui::UiScale>()).value = 1.5f;
  const Entity root = u.root(sized(Val::px(100), Val::vh(10)));
  Node child = sized(Val::percent(25), Val::vmin(20));
  const Entity c = u.child(root, child);
  u.frame();
  // 100 logical pixels at 2 x 1.5; 10% of a 500-pixel-high viewport.
  EXPECT_EQ(u.computed(root).size, (Vec2{300, 50}));
  EXPECT_FLOAT_EQ(u.computed(root).inverse_scale_factor, 1.0f / 3.0f);
  EXPECT_EQ(u.computed(c).size, (Vec2{75, 100}));
  // A UiScale change alone sends every node again.
  (*u.world.get_resource_mut<quorvel_ui::UiScale>()).value = 1.0f;
  u.frame();
  EXPECT_EQ(u.computed(root).size, (Vec2{200, 50}));
}

TEST(LayoutPass, ScrollOffsetsAreClampedAndShiftTheChildren) {
  UiWorld u({800, 600}, 2.0f);
  Node frame = sized(Val::px(50), Val::px(50));
  frame.overflow = ui_node::Overflow::scroll_y();
  frame.flex_direction = ui_node::FlexDirection::Column;
  const Entity root = u.root(frame);
  Node tall = sized(Val::px(50), Val::px(250));
  tall.flex_shrink = 0;
  const Entity content = u.child(root, tall);
  *u.world.get_mut<ui_node::ScrollPosition>(root) = {7, 300};
  u.frame();
  // Content 500 physical high in a 100-high node at scale 2: at most 200 logical pixels.
  const auto* scroll = u.world.get<ui_node::ScrollPosition>(root);
  // The correction writes both axes: the one that does not scroll carries 0.
  EXPECT_EQ(scroll->offset_x, 0.0f);
  EXPECT_EQ(scroll->offset_y, 200.0f);
  EXPECT_EQ(u.translation(content).y, 0 - 400 + 0.5f * (500 - 100));
  *u.world.get_mut<ui_node::ScrollPosition>(root) = {0, -5};
  u.frame();
  EXPECT_EQ(u.world.get<ui_node::ScrollPosition>(root)->offset_y, 0.0f);
}

TEST(LayoutPass, BorderRadiusAndOutlineResolve) {
  UiWorld u({800, 600}, 2.0f);
  Node style = sized(Val::px(50), Val::px(20));
  style.display = ui_node::Display::Flex;
  const Entity root = u.root(style);
  *u.world.get_mut<ui_node::BorderRadius>(root) = {Val::percent(50), Val::px(30), Val::vw(1), Val::auto_()};
  u.world.entity_mut(root).insert(ui_node::Outline{Val::percent(10), Val::px(-3), {}});
  u.frame();
  const auto& c = u.computed(root);
  // Node 100 by 40: radii clamp to 20; the root is its own viewport for viewport units.
  EXPECT_EQ(c.border_radius, (ui_node::ResolvedBorderRadius{20, 20, 1, 0}));
  EXPECT_EQ(c.outline_width, 10.0f);
  EXPECT_EQ(c.outline_offset, 0.0f);
}

TEST(LayoutPass, RootsWithoutAUsableCameraAreNotLaidOut) {
  UiWorld u;
  const Entity stray = u.root(sized(Val::px(10), Val::px(10)));
  u.world.entity_mut(stray).insert(ui_node::TargetCamera{Entity::from_raw_parts(999, 0)});
  const Entity fine = u.root(sized(Val::px(10), Val::px(10)));
  {
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    u.frame();
    EXPECT_EQ(logs->messages(), (std::vector<std::string>{"TargetCamera (of root UI node " + stray.debug_format() +
                                                          ") is pointing to a camera " +
                                                          Entity::from_raw_parts(999, 0).debug_format() +
                                                          " which doesn't exist"}));
  }
  EXPECT_EQ(u.computed(stray).size, (Vec2{0, 0}));
  EXPECT_EQ(u.computed(fine).size, (Vec2{10, 10}));
  // Moving the root to a second camera lays it out against that camera.
  const Entity small = u.spawn_camera({40, 30}, 1.0f, 1);
  Node full = sized(Val::percent(100), Val::percent(100));
  const Entity moved = u.root(full);
  u.world.entity_mut(moved).insert(ui_node::TargetCamera{small});
  u.frame();
  EXPECT_EQ(u.computed(moved).size, (Vec2{40, 30}));
  u.world.entity_mut(moved).remove<ui_node::TargetCamera>();
  u.frame();
  // Now on the default camera, the one of the greater order: the small one.
  EXPECT_EQ(u.computed(moved).size, (Vec2{40, 30}));
  u.world.despawn(small);
  u.frame();
  EXPECT_EQ(u.computed(moved).size, (Vec2{800, 600}));
}

TEST(LayoutPass, DespawnedAndReparentedNodesLeaveTheTree) {
  UiWorld u;
  Node row = sized(Val::px(300), Val::px(100));
  const Entity root = u.root(row);
  const Entity a = u.child(root, sized(Val::px(100), Val::px(10)));
  const Entity b = u.child(root, sized(Val::px(100), Val::px(10)));
  u.frame();
  EXPECT_EQ(u.translation(b).x, 100 + 0.5f * (100 - 300));
  quorvel_hierarchy::child_builder::detach_from_parent(u.world, a);
  u.world.despawn(a);
  u.frame();
  EXPECT_EQ(u.translation(b).x, 0 + 0.5f * (100 - 300));
  EXPECT_FALSE(u.world.resource<quorvel_ui::UiSurface>().node_of(a));
}

TEST(LayoutPass, SurfaceForgetsTheRootsOfARemovedCamera) {
  quorvel_ui::UiSurface s;
  const Entity camera = Entity::from_raw_parts(7, 0);
  const Entity root = Entity::from_raw_parts(8, 0);
  s.insert_or_update_node(quorvel_ui::layout::convert::ViewportMetrics::of(1.0f, {40, 30}), root,
                          sized(Val::percent(100), Val::percent(100)), std::nullopt);
  s.set_camera_roots(camera, {&root, 1});
  s.layout_camera(camera, {40, 30}, nullptr);
  EXPECT_EQ(s.node_layout(root)->layout.size.width, 40.0f);
  s.remove_cameras({&camera, 1});
  EXPECT_FALSE(s.camera_root_pairs.contains(camera));
  EXPECT_FALSE(s.layout_tree.parent(*s.node_of(root)).unwrap());
  // The same camera entity again: the root gets a new viewport node.
  s.set_camera_roots(camera, {&root, 1});
  s.layout_camera(camera, {20, 10}, nullptr);
  EXPECT_EQ(s.node_layout(root)->layout.size.width, 20.0f);
  EXPECT_EQ(s.node_layout(root)->layout.size.height, 10.0f);
}

TEST(LayoutPass, CameraRemovedAndInsertedAgainLaysOutItsRootsAgain) {
  using quorvel_render::camera::camera::Camera;
  struct Case {
    bool targeted;
    bool frame_between;
  };
  for (const Case k : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "targeted " << k.targeted << ", frame between " << k.frame_between);
    UiWorld u;
    // A targeted camera of lower order than the window's, so that it is never the default.
    const Entity camera = k.targeted ? u.spawn_camera({40, 30}, 1.0f, -1) : u.camera;
    const Entity root = u.root(sized(Val::percent(100), Val::percent(100)));
    if (k.targeted) u.world.entity_mut(root).insert(ui_node::TargetCamera{camera});
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    u.frame();
    EXPECT_EQ(u.computed(root).size, (k.targeted ? Vec2{40, 30} : Vec2{800, 600}));
    u.world.entity_mut(camera).remove<Camera>();
    if (k.frame_between) u.frame();
    Camera again;
    again.order = k.targeted ? -1 : 0;
    again.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{20, 10}, 1.0f};
    u.world.entity_mut(camera).insert(std::move(again));
    u.frame();
    const auto& surface = u.world.resource<quorvel_ui::UiSurface>();
    const auto& pairs = surface.camera_root_pairs.at(camera);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].root_node, *surface.node_of(root));
    EXPECT_EQ(surface.layout_tree.parent(pairs[0].root_node).unwrap(), pairs[0].viewport_node);
    EXPECT_EQ(surface.layout_tree.layout(pairs[0].viewport_node).unwrap()->size.width, 20.0f);
    EXPECT_EQ(surface.layout_tree.layout(pairs[0].viewport_node).unwrap()->size.height, 10.0f);
    // A root left a frame without its camera was sent the default style, which its unchanged
    // `Node` does not replace.
    if (!k.frame_between) {
      EXPECT_EQ(u.computed(root).size, (Vec2{20, 10}));
    }
  }
}

// The entity keeps its `ComputedNode` when its `Node` goes; its children change in the same
// frame or a later one.
TEST(LayoutPass, NodeRemovedFromAParentWhoseChildrenThenChange) {
  for (const bool frame_between : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "frame between " << frame_between);
    UiWorld u;
    const Entity root = u.root(sized(Val::px(300), Val::px(100)));
    const Entity group = u.child(root, sized(Val::px(200), Val::px(50)));
    u.child(group, sized(Val::px(100), Val::px(10)));
    const Entity b = u.child(root, sized(Val::px(100), Val::px(10)));
    u.frame();
    EXPECT_EQ(u.translation(b).x, 200 + 0.5f * (100 - 300));
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    u.world.entity_mut(group).remove<Node>();
    if (frame_between) u.frame();
    const Entity added = u.child(group, sized(Val::px(50), Val::px(10)));
    u.frame();
    ASSERT_TRUE(u.world.get<ui_node::ComputedNode>(group));
    const auto& surface = u.world.resource<quorvel_ui::UiSurface>();
    EXPECT_FALSE(surface.node_of(group));
    EXPECT_TRUE(surface.node_of(added));
    EXPECT_EQ(u.translation(b).x, 0 + 0.5f * (100 - 300));
  }
}

}  // namespace
}  // namespace ui_layout_pass_test

namespace ui_layout_pass_text_test {
namespace {

using quorvel_math::Vec2;
using ui_world_support::Entity;
using ui_world_support::UiWorld;

// Stands in for the text package: lines of 18.5 pixels, as many as the width needs.
struct Paragraph final : quorvel_ui::measurement::TextBlocks {
  Entity text;
  std::vector<float> asked;
  std::optional<Vec2> wrapped_size(Entity e, float width) override {
    if (e != text) return std::nullopt;
    asked.push_back(width);
    const float lines = std::ceil(120.0f / width);
    return Vec2{std::fmin(width, 120.0f) - 0.6f, lines * 18.5f};
  }
};

TEST(LayoutPass, TextMeasuresWrapThroughTheLentBlocks) {
  UiWorld u;
  quorvel_ui::Node row;
  row.width = quorvel_ui::Val::px(80);
  const Entity root = u.root(row);
  const Entity text = u.child(root, quorvel_ui::Node{});
  u.world.entity_mut(text).insert(quorvel_ui::ContentSize{quorvel_ui::ContentMeasure{
      quorvel_ui::measurement::TextContent{{{40, 111}, {120, 18.5f}, text}}}});
  auto blocks = std::make_unique<Paragraph>();
  blocks->text = text;
  Paragraph* seen = blocks.get();
  u.world.insert_resource(quorvel_ui::layout::UiTextBlocks{std::move(blocks)});
  u.frame();
  // Wrapped at the row's 80 pixels into two lines of 18.5: 37 high.
  EXPECT_EQ(u.computed(text).size, (Vec2{80, 37}));
  EXPECT_EQ(u.computed(root).size, (Vec2{80, 37}));
  ASSERT_FALSE(seen->asked.empty());
  EXPECT_EQ(seen->asked.back(), 80.0f);
}

}  // namespace
}  // namespace ui_layout_pass_text_test
