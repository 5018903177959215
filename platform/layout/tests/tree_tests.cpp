#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include <pthread.h>

#include "layout/tree.hpp"

namespace {

using layout::AvailableSpace;
using layout::Dimension;
using layout::NodeId;
using layout::Style;
using layout::Tree;

Style sized_style(float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  return s;
}

TEST(LayoutTree, RemovedIdsNeverNameLaterNodes) {
  Tree tree;
  NodeId a = tree.new_leaf({}).unwrap();
  ASSERT_TRUE(tree.remove(a).is_ok());
  NodeId b = tree.new_leaf({}).unwrap();
  EXPECT_EQ(a.index, b.index);
  EXPECT_NE(a, b);
  EXPECT_TRUE(tree.style(a).is_err());
  EXPECT_TRUE(tree.style(b).is_ok());
  EXPECT_EQ(tree.node_count(), 1u);
}

TEST(LayoutTree, ChildOperationsKeepParentsInStep) {
  Tree tree;
  NodeId a = tree.new_leaf({}).unwrap(), b = tree.new_leaf({}).unwrap(), c = tree.new_leaf({}).unwrap();
  NodeId p = tree.new_with_children({}, {a, b}).unwrap();
  EXPECT_EQ(*tree.parent(a).unwrap(), p);
  tree.add_child(p, c).unwrap();
  EXPECT_EQ(tree.children(p).unwrap().size(), 3u);
  tree.remove_child(p, b).unwrap();
  EXPECT_FALSE(tree.parent(b).unwrap().has_value());
  EXPECT_TRUE(tree.remove_child(p, b).is_err());
  NodeId list[] = {c};
  tree.set_children(p, list).unwrap();
  EXPECT_FALSE(tree.parent(a).unwrap().has_value());
  EXPECT_EQ(*tree.parent(c).unwrap(), p);
  // A node cannot become its own ancestor.
  NodeId up[] = {p};
  EXPECT_TRUE(tree.set_children(c, up).is_err());
  tree.remove(p).unwrap();
  EXPECT_FALSE(tree.parent(c).unwrap().has_value());
}

TEST(LayoutTree, ChangesMarkTheNodeAndItsAncestorsDirty) {
  Tree tree;
  NodeId leaf = tree.new_leaf(sized_style(10, 10)).unwrap();
  NodeId mid = tree.new_with_children({}, {leaf}).unwrap();
  NodeId other = tree.new_leaf(sized_style(5, 5)).unwrap();
  NodeId root = tree.new_with_children({}, {mid, other}).unwrap();
  tree.compute_layout(root, {AvailableSpace::definite(100), AvailableSpace::definite(100)}).unwrap();
  for (NodeId n : {leaf, mid, other, root}) EXPECT_FALSE(tree.dirty(n).unwrap());
  tree.set_style(leaf, sized_style(20, 10)).unwrap();
  EXPECT_TRUE(tree.dirty(leaf).unwrap());
  EXPECT_TRUE(tree.dirty(mid).unwrap());
  EXPECT_TRUE(tree.dirty(root).unwrap());
  EXPECT_FALSE(tree.dirty(other).unwrap());
  tree.compute_layout(root, {AvailableSpace::definite(100), AvailableSpace::definite(100)}).unwrap();
  EXPECT_EQ(tree.layout(leaf).unwrap()->size.width, 20);
  EXPECT_EQ(tree.layout(other).unwrap()->location.x, 20);
}

struct FixedMeasure : layout::MeasureContext {
  explicit FixedMeasure(float w, float h) : w(w), h(h) {}
  float w, h;
  int calls = 0;
};

TEST(LayoutTree, MeasuresAreCalledForLeavesAndCached) {
  Tree tree;
  NodeId leaf = tree.new_leaf_with_measure({}, std::make_unique<FixedMeasure>(30, 12)).unwrap();
  NodeId root = tree.new_with_children({}, {leaf}).unwrap();
  layout::MeasureFunction measure = [](auto known, auto, NodeId, layout::MeasureContext* ctx, const Style&) {
    auto* f = static_cast<FixedMeasure*>(ctx);
    ++f->calls;
    return layout::Size<float>{known.width.value_or(f->w), known.height.value_or(f->h)};
  };
  tree.compute_layout(root, {AvailableSpace::definite(100), AvailableSpace::definite(100)}, measure).unwrap();
  EXPECT_EQ(tree.layout(leaf).unwrap()->size.width, 30);
  EXPECT_EQ(tree.layout(leaf).unwrap()->size.height, 12);
  auto* f = static_cast<FixedMeasure*>(tree.measure(leaf).unwrap());
  int calls = f->calls;
  EXPECT_GT(calls, 0);
  tree.compute_layout(root, {AvailableSpace::definite(100), AvailableSpace::definite(100)}, measure).unwrap();
  EXPECT_EQ(f->calls, calls);
  tree.set_measure(leaf, nullptr).unwrap();
  EXPECT_FALSE(tree.has_measure(leaf).unwrap());
  tree.compute_layout(root, {AvailableSpace::definite(100), AvailableSpace::definite(100)}, measure).unwrap();
  EXPECT_EQ(tree.layout(leaf).unwrap()->size.width, 0);
}

TEST(LayoutTree, RoundingUsesAbsoluteEdgesAndKeepsTheUnroundedLayout) {
  Tree tree;
  std::vector<NodeId> kids;
  for (int i = 0; i < 3; ++i) {
    Style s;
    s.flex_grow = 1;
    kids.push_back(tree.new_leaf(s).unwrap());
  }
  NodeId root = tree.new_with_children(sized_style(100, 10), std::span<const NodeId>(kids)).unwrap();
  tree.compute_layout(root, {AvailableSpace::definite(100), AvailableSpace::definite(100)}).unwrap();
  float sum = 0, x = 0;
  // The unrounded shares are whole 1/64 px units, as in browsers, the middle one taking what the
  // others' rounding left.
  const float unrounded[] = {2133.0f / 64, 2134.0f / 64, 2133.0f / 64};
  for (size_t i = 0; i < kids.size(); ++i) {
    const layout::Layout& l = *tree.layout(kids[i]).unwrap();
    EXPECT_EQ(l.location.x, x);
    x += l.size.width;
    sum += l.size.width;
    EXPECT_EQ(tree.unrounded_layout(kids[i]).unwrap()->size.width, unrounded[i]);
  }
  EXPECT_EQ(sum, 100);
}

// Boxes are placed in floats, which keep whole 1/64 px units below 2^18 px (the range the README
// states): an item of 1/64 px after a margin just short of it, and one beside it.
TEST(LayoutTree, PlacesKeepWholeUnitsUpToTheStatedRange) {
  for (float margin : {100000.0f, 262143.0f}) {
    Tree tree;
    Style first;
    first.margin.left = layout::LengthPercentageAuto::length(margin);
    first.flex_basis = Dimension::length(1.0f / 64);
    first.flex_shrink = 0;
    const NodeId a = tree.new_leaf(first).unwrap();
    const NodeId b = tree.new_leaf(sized_style(1.0f / 64, 1)).unwrap();
    const NodeId root = tree.new_with_children(Style{}, {a, b}).unwrap();
    tree.compute_layout(root, {AvailableSpace::definite(300), AvailableSpace::definite(100)}).unwrap();
    EXPECT_EQ(tree.unrounded_layout(a).unwrap()->size.width, 1.0f / 64) << "after " << margin;
    EXPECT_EQ(double{tree.unrounded_layout(b).unwrap()->location.x}, double{margin} + 1.0 / 64) << "after " << margin;
  }
}

// Tracks of no size repeat in a room of a million pixels as 1 px each, but no more of them than
// the stated cap: the last one, its item after 9,999 gaps of 1 px.
TEST(LayoutTree, AutomaticRepeatsStopAtTheirCapInAVastRoom) {
  for (size_t per : {1, 2}) {
    Tree tree;
    Style item;
    item.grid_column = {layout::GridLine::line(-2), layout::GridLine::line(-1)};
    const NodeId last = tree.new_leaf(item).unwrap();
    Style grid;
    grid.display = layout::Display::Grid;
    grid.size.width = Dimension::length(1e6f);
    grid.gap.width = layout::LengthPercentage::length(1);
    grid.grid_template_columns = {
        layout::TrackDefinition::auto_fill(std::vector<layout::TrackSizing>(per, layout::TrackSizing::length(0)))};
    const NodeId root = tree.new_with_children(grid, {last}).unwrap();
    tree.compute_layout(root, {AvailableSpace::definite(300), AvailableSpace::definite(100)}).unwrap();
    EXPECT_EQ(tree.unrounded_layout(last).unwrap()->location.x, 9999) << per << " tracks a repetition";
  }
}

}  // namespace

namespace {

TEST(LayoutRecord, HoldsBorderPaddingAndTheContentExtent) {
  Tree tree;
  Style big = sized_style(150, 20);
  big.flex_shrink = 0;
  Style other = sized_style(40, 20);
  other.position = layout::Position::Absolute;
  other.inset.left = Dimension::length(100);
  other.inset.top = Dimension::length(70);
  NodeId a = tree.new_leaf(big).unwrap(), b = tree.new_leaf(other).unwrap();
  Style root_style = sized_style(100, 50);
  root_style.border = {layout::LengthPercentage::length(2), layout::LengthPercentage::length(2),
                       layout::LengthPercentage::length(1), layout::LengthPercentage::length(1)};
  root_style.padding = {layout::LengthPercentage::length(3), layout::LengthPercentage::length(3),
                        layout::LengthPercentage::length(4), layout::LengthPercentage::length(4)};
  root_style.overflow = {layout::Overflow::Scroll, layout::Overflow::Scroll};
  NodeId root = tree.new_with_children(root_style, {a, b}).unwrap();
  tree.compute_layout(root, {AvailableSpace::definite(500), AvailableSpace::definite(500)}).unwrap();
  const layout::Layout& l = *tree.layout(root).unwrap();
  EXPECT_EQ(l.border, (layout::Rect<float>{2, 2, 1, 1}));
  EXPECT_EQ(l.padding, (layout::Rect<float>{3, 3, 4, 4}));
  EXPECT_EQ(l.size, (layout::Size<float>{100, 50}));
  // A scroll container keeps its size while an item that cannot shrink overflows it.
  EXPECT_EQ(tree.layout(a).unwrap()->size.width, 150);
  EXPECT_EQ(tree.layout(a).unwrap()->location, (layout::Point<float>{5, 5}));
  // The extent reaches the overflowing item plus the end padding, and the absolute box.
  EXPECT_EQ(l.content_size.width, 5 + 150 + 3);
  EXPECT_EQ(l.content_size.height, 1 + 70 + 20);
  EXPECT_EQ(tree.layout(b).unwrap()->location, (layout::Point<float>{102, 71}));
}

TEST(LayoutRecord, DisplayNoneZeroesTheSubtreeAndMeasuresAreSkipped) {
  Tree tree;
  int calls = 0;
  struct Counter : layout::MeasureContext {};
  NodeId leaf = tree.new_leaf_with_measure(sized_style(10, 10), std::make_unique<Counter>()).unwrap();
  Style hidden_style;
  hidden_style.display = layout::Display::None;
  NodeId hidden = tree.new_with_children(hidden_style, {leaf}).unwrap();
  NodeId root = tree.new_with_children(sized_style(100, 100), {hidden}).unwrap();
  layout::MeasureFunction m = [&](auto, auto, NodeId, layout::MeasureContext*, const Style&) {
    ++calls;
    return layout::Size<float>{5, 5};
  };
  tree.compute_layout(root, {AvailableSpace::definite(100), AvailableSpace::definite(100)}, m).unwrap();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(*tree.layout(hidden).unwrap(), layout::Layout{});
  EXPECT_EQ(*tree.layout(leaf).unwrap(), layout::Layout{});
}

// Text-like content: as wide as the room allows between its longest word and its whole line.
struct Wrapping : layout::MeasureContext {
  Wrapping(float word, float line, float line_height) : word(word), line(line), line_height(line_height) {}
  float word, line, line_height;
};

layout::Size<float> wrap(layout::Size<std::optional<float>> known, layout::Size<AvailableSpace> room, NodeId,
                         layout::MeasureContext* ctx, const Style&) {
  auto* t = static_cast<Wrapping*>(ctx);
  float w = t->line;
  if (known.width)
    w = *known.width;
  else if (room.width.kind == AvailableSpace::Kind::MinContent)
    w = t->word;
  else if (room.width.is_definite())
    w = std::max(t->word, std::min(t->line, room.width.value));
  const float lines = std::ceil(t->line / std::max(w, 1.0f));
  return {w, known.height.value_or(lines * t->line_height)};
}

// A mixed tree of row and column flex containers, grids and blocks with wrapping leaves, some
// sized_style in percentages or by a ratio; `variant` changes a few styles.
NodeId build_mixed(Tree& tree, std::vector<NodeId>& nodes, int depth, int index, int variant) {
  using layout::LengthPercentage;
  using layout::TrackDefinition;
  using layout::TrackSizing;
  Style st;
  const int k = (depth * 7 + index * 3 + variant * (index == 5 ? 1 : 0)) % 5;
  if (depth == 4) {
    st.margin.left = Dimension::length(static_cast<float>(index % 3));
    st.flex_grow = index % 4 == 0 ? 1.0f : 0.0f;
    if (k == 1) st.size.width = Dimension::percent(0.4f);
    if (k == 2) st.aspect_ratio = 2.0f;
    if (k == 3) st.min_size.width = Dimension::length(14);
    // Grid items placed from the end line or spanning rows, so placement follows the track counts.
    if (index % 7 == 3) st.grid_column = {layout::GridLine::line(-1), layout::GridLine::auto_()};
    if (index % 5 == 4) st.grid_row = {layout::GridLine::span(2), layout::GridLine::auto_()};
    NodeId id =
        tree.new_leaf_with_measure(st, std::make_unique<Wrapping>(8.0f + static_cast<float>(index % 4) * 3,
                                                                  30.0f + static_cast<float>(index % 9) * 11, 10))
            .unwrap();
    nodes.push_back(id);
    return id;
  }
  std::vector<NodeId> kids;
  for (int i = 0; i < 3; ++i) kids.push_back(build_mixed(tree, nodes, depth + 1, index * 3 + i, variant));
  st.padding = {LengthPercentage::length(2), LengthPercentage::length(1), LengthPercentage::length(3),
                LengthPercentage::length(0)};
  switch (k) {
    case 0:
      st.flex_wrap = layout::FlexWrap::Wrap;
      st.gap = {LengthPercentage::length(2), LengthPercentage::length(1)};
      break;
    case 1:
      st.flex_direction = layout::FlexDirection::Column;
      st.align_items = layout::AlignItems::Center;
      st.size.width = Dimension::percent(0.8f);
      break;
    case 2:
      st.display = layout::Display::Grid;
      st.grid_template_columns = {TrackDefinition::track(TrackSizing::fr(1)),
                                  TrackDefinition::track(TrackSizing::auto_()),
                                  TrackDefinition::track(TrackSizing::percent(0.2f))};
      st.gap = {LengthPercentage::length(3), LengthPercentage::length(3)};
      // As many columns as the width holds, and rows in percentages of the height.
      if (index % 2)
        st.grid_template_columns = {TrackDefinition::auto_fill({TrackSizing::length(30)}),
                                    TrackDefinition::track(TrackSizing::length(20))};
      if (index % 4 == 1) st.grid_template_rows = {TrackDefinition::track(TrackSizing::percent(0.3f))};
      break;
    case 3: st.display = layout::Display::Block; break;
    default: st.max_size.width = Dimension::length(120); break;
  }
  NodeId id = tree.new_with_children(st, std::span<const NodeId>(kids)).unwrap();
  nodes.push_back(id);
  return id;
}

// The cache may only ever give the answer a fresh layout would: after layouts in other rooms
// and style changes, every box matches a tree laid out once.
TEST(LayoutTree, CachedAnswersMatchAFreshLayout) {
  const layout::Size<AvailableSpace> rooms[] = {
      {AvailableSpace::definite(800), AvailableSpace::definite(600)},
      {AvailableSpace::definite(230), AvailableSpace::definite(900)},
      {AvailableSpace::min_content(), AvailableSpace::max_content()},
      {AvailableSpace::max_content(), AvailableSpace::definite(50)},
  };
  for (const auto& room : rooms) {
    Tree reused;
    std::vector<NodeId> reused_nodes;
    NodeId root = build_mixed(reused, reused_nodes, 0, 0, 0);
    for (const auto& other : rooms) reused.compute_layout(root, other, wrap).unwrap();
    // Restyle what the variant changes, then lay out in the room under test.
    Tree styled;
    std::vector<NodeId> styled_nodes;
    build_mixed(styled, styled_nodes, 0, 0, 1);
    ASSERT_EQ(styled_nodes.size(), reused_nodes.size());
    for (size_t i = 0; i < reused_nodes.size(); ++i)
      if (*reused.style(reused_nodes[i]).unwrap() != *styled.style(styled_nodes[i]).unwrap())
        reused.set_style(reused_nodes[i], *styled.style(styled_nodes[i]).unwrap()).unwrap();
    reused.compute_layout(root, room, wrap).unwrap();
    reused.compute_layout(root, rooms[0], wrap).unwrap();
    reused.compute_layout(root, room, wrap).unwrap();

    Tree fresh;
    std::vector<NodeId> fresh_nodes;
    NodeId fresh_root = build_mixed(fresh, fresh_nodes, 0, 0, 1);
    fresh.compute_layout(fresh_root, room, wrap).unwrap();
    for (size_t i = 0; i < fresh_nodes.size(); ++i) {
      EXPECT_EQ(*reused.unrounded_layout(reused_nodes[i]).unwrap(), *fresh.unrounded_layout(fresh_nodes[i]).unwrap())
          << "node " << i;
      EXPECT_EQ(*reused.layout(reused_nodes[i]).unwrap(), *fresh.layout(fresh_nodes[i]).unwrap()) << "node " << i;
    }
  }
}

// Blocks whose children's margins collapse through their edges and through empty boxes, under
// flex containers that ask their sizes in several rooms: after layouts in other rooms, each room
// gives what a fresh layout there gives.
NodeId build_margins(Tree& tree, std::vector<NodeId>& nodes) {
  auto margins = [](float top, float bottom) {
    Style s;
    s.display = layout::Display::Block;
    s.margin.top = Dimension::length(top);
    s.margin.bottom = Dimension::length(bottom);
    return s;
  };
  auto leaf = [&](Style s, float w, float h) {
    NodeId id = tree.new_leaf_with_measure(s, std::make_unique<FixedMeasure>(w, h)).unwrap();
    nodes.push_back(id);
    return id;
  };
  auto node = [&](Style s, std::initializer_list<NodeId> kids) {
    NodeId id = tree.new_with_children(s, kids).unwrap();
    nodes.push_back(id);
    return id;
  };
  std::vector<NodeId> items;
  for (int i = 0; i < 3; ++i) {
    const float m = static_cast<float>(i);
    NodeId empty = node(margins(10 + m, -4 - m), {});
    NodeId inner = node(margins(2, 0), {leaf(margins(7 + m, 3), 20 + 5 * m, 6)});
    NodeId last = leaf(margins(-3, 6 + m), 30, 4 + m);
    items.push_back(node(margins(1 + m, 2), {empty, inner, last}));
  }
  Style column;
  column.flex_direction = layout::FlexDirection::Column;
  column.align_items = layout::AlignItems::Start;
  NodeId col = node(column, {items[0], items[1]});
  Style row;
  row.flex_wrap = layout::FlexWrap::Wrap;
  row.align_items = layout::AlignItems::Baseline;
  return node(row, {col, items[2]});
}

TEST(LayoutTree, CollapsingMarginsOfCachedAnswersMatchAFreshLayout) {
  const layout::Size<AvailableSpace> rooms[] = {
      {AvailableSpace::definite(400), AvailableSpace::definite(300)},
      {AvailableSpace::definite(40), AvailableSpace::max_content()},
      {AvailableSpace::min_content(), AvailableSpace::max_content()},
      {AvailableSpace::max_content(), AvailableSpace::definite(20)},
  };
  const layout::MeasureFunction measure = [](auto known, auto, NodeId, layout::MeasureContext* ctx, const Style&) {
    auto* f = static_cast<FixedMeasure*>(ctx);
    return layout::Size<float>{known.width.value_or(f->w), known.height.value_or(f->h)};
  };
  for (const auto& room : rooms) {
    Tree reused;
    std::vector<NodeId> reused_nodes;
    NodeId root = build_margins(reused, reused_nodes);
    for (const auto& other : rooms) reused.compute_layout(root, other, measure).unwrap();
    reused.compute_layout(root, room, measure).unwrap();
    Tree fresh;
    std::vector<NodeId> fresh_nodes;
    NodeId fresh_root = build_margins(fresh, fresh_nodes);
    fresh.compute_layout(fresh_root, room, measure).unwrap();
    for (size_t i = 0; i < fresh_nodes.size(); ++i)
      EXPECT_EQ(*reused.unrounded_layout(reused_nodes[i]).unwrap(), *fresh.unrounded_layout(fresh_nodes[i]).unwrap())
          << "node " << i;
  }
}

// Leaves wider at min-content than at max-content, with heights that follow the room below, in
// flex rows (one line or wrapping) and columns sized_style to fit their room, under a column or a row
// (which asks its items' heights in the room below it): after layouts in other rooms, each room
// gives what a fresh layout there gives.
struct Contrary : layout::MeasureContext {};
layout::Size<float> contrary(layout::Size<std::optional<float>> known, layout::Size<AvailableSpace> room, NodeId,
                             layout::MeasureContext*, const Style&) {
  float w = 15;
  if (room.width.kind == AvailableSpace::Kind::MinContent)
    w = 40;
  else if (room.width.is_definite())
    w = std::min(25.0f, room.width.value);
  const float h = room.height.is_definite() ? 5 + room.height.value / 10 : 12;
  return {known.width.value_or(w), known.height.value_or(h)};
}

TEST(LayoutTree, WidthsKeptForOtherRoomsMatchAFreshLayout) {
  auto build = [](Tree& tree, std::vector<NodeId>& nodes, layout::FlexDirection direction) {
    std::vector<NodeId> containers;
    for (int k = 0; k < 4; ++k) {
      std::vector<NodeId> kids;
      for (int i = 0; i < 3; ++i) {
        Style leaf;
        leaf.margin.left = Dimension::length(static_cast<float>(i));
        // A definite basis that caps (cannot grow) or floors (cannot shrink) the contributions.
        if (i == 1) leaf.flex_basis = Dimension::length(18);
        if (i == 1 && k % 2) leaf.flex_shrink = 0;
        if (i == 1 && k % 2 == 0) leaf.flex_grow = 0;
        kids.push_back(tree.new_leaf_with_measure(leaf, std::make_unique<Contrary>()).unwrap());
        nodes.push_back(kids.back());
      }
      Style c;
      c.display = layout::Display::Flex;
      c.padding.left = layout::LengthPercentage::length(3);
      c.gap.width = layout::LengthPercentage::length(2);
      if (k == 1) c.flex_wrap = layout::FlexWrap::Wrap;
      if (k == 2) c.flex_direction = layout::FlexDirection::Column;
      if (k == 3) c.max_size.width = Dimension::length(50);
      containers.push_back(tree.new_with_children(c, std::span<const NodeId>(kids)).unwrap());
      nodes.push_back(containers.back());
    }
    Style root;
    root.display = layout::Display::Flex;
    root.flex_direction = direction;
    root.align_items = layout::AlignItems::Start;
    NodeId r = tree.new_with_children(root, std::span<const NodeId>(containers)).unwrap();
    nodes.push_back(r);
    return r;
  };
  const layout::Size<AvailableSpace> rooms[] = {
      {AvailableSpace::definite(200), AvailableSpace::definite(100)},
      {AvailableSpace::min_content(), AvailableSpace::max_content()},
      {AvailableSpace::definite(50), AvailableSpace::max_content()},
      {AvailableSpace::max_content(), AvailableSpace::definite(30)},
      {AvailableSpace::definite(30), AvailableSpace::definite(300)},
      {AvailableSpace::definite(9), AvailableSpace::definite(100)},
  };
  for (const auto direction : {layout::FlexDirection::Column, layout::FlexDirection::Row}) {
    Tree reused;
    std::vector<NodeId> reused_nodes;
    NodeId root = build(reused, reused_nodes, direction);
    for (const auto& room : rooms) reused.compute_layout(root, room, contrary).unwrap();
    for (const auto& room : rooms) {
      reused.compute_layout(root, room, contrary).unwrap();
      Tree fresh;
      std::vector<NodeId> fresh_nodes;
      NodeId fresh_root = build(fresh, fresh_nodes, direction);
      fresh.compute_layout(fresh_root, room, contrary).unwrap();
      for (size_t i = 0; i < fresh_nodes.size(); ++i)
        EXPECT_EQ(*reused.unrounded_layout(reused_nodes[i]).unwrap(), *fresh.unrounded_layout(fresh_nodes[i]).unwrap())
            << "node " << i << " in room " << (&room - rooms)
            << " under a row: " << (direction == layout::FlexDirection::Row);
    }
  }
}

// Grids whose explicit tracks follow their size, with items placed from the end lines: laid out
// in one room after others, each matches a grid laid out there alone. A grid keeps its placement
// and column sizes between layouts only while they still apply.
TEST(LayoutTree, GridsKeepPlacementOnlyForTheTrackCountsItWasFoundFor) {
  using layout::GridLine;
  using layout::TrackDefinition;
  using layout::TrackSizing;
  // 0: columns as many as the width holds, the grid in a column that keeps its items' widths;
  // 1: fixed columns, the grid stretched to a height that follows the room's.
  auto build = [](Tree& tree, std::vector<NodeId>& nodes, int kind) {
    Style grid;
    grid.display = layout::Display::Grid;
    grid.grid_template_columns = {TrackDefinition::auto_fill({TrackSizing::length(30)}),
                                  TrackDefinition::track(TrackSizing::length(10))};
    if (kind == 1)
      grid.grid_template_columns = {TrackDefinition::track(TrackSizing::length(30)),
                                    TrackDefinition::track(TrackSizing::auto_())};
    grid.grid_template_rows = {TrackDefinition::auto_fill({TrackSizing::length(20)})};
    grid.gap = {layout::LengthPercentage::length(2), layout::LengthPercentage::length(4)};
    grid.align_items = layout::AlignItems::Start;
    std::vector<NodeId> kids;
    const GridLine placements[][2] = {{GridLine::line(-1), GridLine::auto_()},
                                      {GridLine::auto_(), GridLine::line(-2)},
                                      {GridLine::line(-2), GridLine::line(-1)},
                                      {GridLine::auto_(), GridLine::auto_()}};
    for (const auto& p : placements) {
      Style item;
      item.grid_column = {p[0], GridLine::auto_()};
      item.grid_row = {p[1], GridLine::auto_()};
      kids.push_back(tree.new_leaf_with_measure(item, std::make_unique<Wrapping>(6, 25, 8)).unwrap());
    }
    nodes = kids;
    NodeId g = tree.new_with_children(grid, std::span<const NodeId>(kids)).unwrap();
    nodes.push_back(g);
    Style outer;
    if (kind == 0) {
      outer.flex_direction = layout::FlexDirection::Column;
      outer.align_items = layout::AlignItems::Center;
    } else {
      outer.size = {Dimension::length(100), Dimension::percent(0.5f)};
    }
    NodeId root = tree.new_with_children(outer, {g}).unwrap();
    nodes.push_back(root);
    return root;
  };
  const layout::Size<AvailableSpace> rooms[] = {
      {AvailableSpace::definite(200), AvailableSpace::definite(120)},
      {AvailableSpace::definite(75), AvailableSpace::definite(300)},
      {AvailableSpace::max_content(), AvailableSpace::max_content()},
      {AvailableSpace::definite(130), AvailableSpace::min_content()},
  };
  for (int kind = 0; kind < 2; ++kind)
    for (const auto& room : rooms) {
      Tree reused;
      std::vector<NodeId> reused_nodes;
      NodeId root = build(reused, reused_nodes, kind);
      for (const auto& other : rooms) reused.compute_layout(root, other, wrap).unwrap();
      reused.compute_layout(root, room, wrap).unwrap();
      Tree fresh;
      std::vector<NodeId> fresh_nodes;
      NodeId fresh_root = build(fresh, fresh_nodes, kind);
      fresh.compute_layout(fresh_root, room, wrap).unwrap();
      for (size_t i = 0; i < fresh_nodes.size(); ++i)
        EXPECT_EQ(*reused.unrounded_layout(reused_nodes[i]).unwrap(), *fresh.unrounded_layout(fresh_nodes[i]).unwrap())
            << "node " << i << " in room " << (&room - rooms) << " of kind " << kind;
      // Within one layout the grid is sized_style without a width before it is laid out at one; given
      // the width it ended with (and the height, where that was definite), alone, it places and
      // sizes its items the same.
      const size_t grid = reused_nodes.size() - 2;
      const layout::Layout g = *reused.unrounded_layout(reused_nodes[grid]).unwrap();
      Tree alone;
      std::vector<NodeId> alone_nodes;
      build(alone, alone_nodes, kind);
      Style fixed = *alone.style(alone_nodes[grid]).unwrap();
      // A height from the content of a column is not definite; a stretched one in a row of
      // definite height is.
      fixed.size = {Dimension::length(g.size.width), kind == 1 ? Dimension::length(g.size.height) : Dimension{}};
      alone.set_style(alone_nodes[grid], fixed).unwrap();
      alone.compute_layout(alone_nodes[grid], {AvailableSpace::max_content(), AvailableSpace::max_content()}, wrap)
          .unwrap();
      EXPECT_EQ(alone.unrounded_layout(alone_nodes[grid]).unwrap()->size, g.size)
          << "in room " << (&room - rooms) << " of kind " << kind;
      for (size_t i = 0; i < grid; ++i)
        EXPECT_EQ(*alone.unrounded_layout(alone_nodes[i]).unwrap(), *reused.unrounded_layout(reused_nodes[i]).unwrap())
            << "item " << i << " in room " << (&room - rooms) << " of kind " << kind;
    }
}

TEST(LayoutTree, GridPercentageGapsMatchTheirResolvedLengthsInEveryLayout) {
  using layout::GridLine;
  using layout::LengthPercentage;
  using layout::TrackDefinition;
  using layout::TrackSizing;
  // A grid stretched across a column and flexed to its height (half the room's); items span two
  // columns and two rows, so gaps bear on the tracks' content steps.
  auto build = [](Tree& tree, std::vector<NodeId>& items, LengthPercentage col_gap, LengthPercentage row_gap) {
    Style grid;
    grid.display = layout::Display::Grid;
    grid.flex_grow = 1;
    grid.flex_basis = Dimension::length(0);
    grid.grid_template_columns = {TrackDefinition::track(TrackSizing::auto_()),
                                  TrackDefinition::track(TrackSizing::auto_())};
    grid.grid_template_rows = {TrackDefinition::track(TrackSizing::auto_()),
                               TrackDefinition::track(TrackSizing::auto_())};
    grid.gap = {col_gap, row_gap};
    grid.justify_content = layout::AlignContent::Start;  // stretched columns would hide their sizes
    Style wide = sized_style(100, 10), tall = sized_style(40, 40);
    wide.grid_column = {GridLine::auto_(), GridLine::span(2)};
    tall.grid_row = {GridLine::auto_(), GridLine::span(2)};
    items = {tree.new_leaf(wide).unwrap(), tree.new_leaf(sized_style(30, 10)).unwrap(), tree.new_leaf(tall).unwrap()};
    NodeId g = tree.new_with_children(grid, std::span<const NodeId>(items)).unwrap();
    items.push_back(g);
    Style column;
    column.display = layout::Display::Flex;
    column.flex_direction = layout::FlexDirection::Column;
    column.size = {Dimension{}, Dimension::percent(0.5f)};
    return tree.new_with_children(column, {g}).unwrap();
  };
  const struct { bool col_percent, row_percent; } cases[] = {{true, false}, {false, true}, {true, true}};
  const float heights[] = {300, 200};
  for (const auto& c : cases) {
    Tree reused;
    std::vector<NodeId> reused_items;
    const NodeId root =
        build(reused, reused_items, c.col_percent ? LengthPercentage::percent(0.1f) : LengthPercentage::length(20),
              c.row_percent ? LengthPercentage::percent(0.1f) : LengthPercentage::length(7));
    // Sized for its content first, where percentages of its size resolve to nothing.
    reused.compute_layout(root, {AvailableSpace::max_content(), AvailableSpace::max_content()}, wrap).unwrap();
    for (float h : heights) {
      reused.compute_layout(root, {AvailableSpace::definite(200), AvailableSpace::definite(h)}, wrap).unwrap();
      // The same gaps as lengths: a tenth of the grid's 200 px width and of its height.
      Tree resolved;
      std::vector<NodeId> resolved_items;
      const NodeId resolved_root = build(resolved, resolved_items, LengthPercentage::length(20),
                                         LengthPercentage::length(c.row_percent ? h / 20 : 7));
      resolved.compute_layout(resolved_root, {AvailableSpace::definite(200), AvailableSpace::definite(h)}, wrap)
          .unwrap();
      for (size_t i = 0; i < reused_items.size(); ++i)
        EXPECT_EQ(*reused.unrounded_layout(reused_items[i]).unwrap(),
                  *resolved.unrounded_layout(resolved_items[i]).unwrap())
            << "node " << i << " at height " << h << " with percentages in columns " << c.col_percent << ", rows "
            << c.row_percent;
    }
  }
}

// A copy of the subtree at `n` in a new tree, in child order, with copies of its measures.
NodeId clone_subtree(Tree& from, NodeId n, Tree& to, std::vector<NodeId>& order) {
  NodeId id;
  if (auto* w = static_cast<Wrapping*>(from.measure(n).unwrap()))
    id = to.new_leaf_with_measure(**from.style(n), std::make_unique<Wrapping>(*w)).unwrap();
  else
    id = to.new_leaf(**from.style(n)).unwrap();
  order.push_back(id);
  std::vector<NodeId> kids;
  for (NodeId c : from.children(n).unwrap()) kids.push_back(clone_subtree(from, c, to, order));
  to.set_children(id, kids).unwrap();
  return id;
}
void collect(Tree& tree, NodeId n, std::vector<NodeId>& order) {
  order.push_back(n);
  for (NodeId c : tree.children(n).unwrap()) collect(tree, c, order);
}

TEST(LayoutTree, GridsPlaceAgainAfterChangesToTheirItemsAndChildLists) {
  using layout::GridLine;
  using layout::TrackDefinition;
  using layout::TrackSizing;
  struct Scene {
    Tree tree;
    NodeId root, grid, other;
    std::vector<NodeId> items;
  };
  auto build = [](Scene& s) {
    Style grid;
    grid.display = layout::Display::Grid;
    grid.grid_template_columns = {TrackDefinition::track(TrackSizing::fr(1)),
                                  TrackDefinition::track(TrackSizing::auto_()),
                                  TrackDefinition::track(TrackSizing::length(20))};
    grid.gap = {layout::LengthPercentage::length(2), layout::LengthPercentage::length(3)};
    for (int i = 0; i < 5; ++i) {
      Style item;
      if (i == 1) item.grid_column = {GridLine::line(3), GridLine::auto_()};
      if (i == 3) item.grid_row = {GridLine::line(2), GridLine::span(2)};
      NodeId inner = s.tree.new_leaf_with_measure({}, std::make_unique<Wrapping>(5 + i, 20 + 7 * i, 6)).unwrap();
      s.items.push_back(s.tree.new_with_children(item, {inner}).unwrap());
    }
    s.grid = s.tree.new_with_children(grid, std::span<const NodeId>(s.items)).unwrap();
    s.other = s.tree.new_with_children(grid, {}).unwrap();
    Style outer;
    outer.flex_direction = layout::FlexDirection::Column;
    s.root = s.tree.new_with_children(outer, {s.grid, s.other}).unwrap();
  };
  auto restyle = [](Scene& s, NodeId n, auto change) {
    Style st = **s.tree.style(n);
    change(st);
    s.tree.set_style(n, st).unwrap();
  };
  const std::function<void(Scene&)> changes[] = {
      [&](Scene& s) {
        restyle(s, s.items[0], [](Style& st) { st.grid_column = {GridLine::line(2), GridLine::span(2)}; });
      },
      [&](Scene& s) { restyle(s, s.items[2], [](Style& st) { st.display = layout::Display::None; }); },
      [&](Scene& s) { restyle(s, s.items[4], [](Style& st) { st.position = layout::Position::Absolute; }); },
      [&](Scene& s) { restyle(s, s.grid, [](Style& st) { st.grid_auto_flow = layout::GridAutoFlow::ColumnDense; }); },
      [&](Scene& s) { restyle(s, s.grid, [](Style& st) { st.grid_template_columns.pop_back(); }); },
      [&](Scene& s) {
        NodeId leaf = s.tree.children(s.items[1]).unwrap()[0];
        restyle(s, leaf, [](Style& st) { st.aspect_ratio = 2.0f; });
      },
      [&](Scene& s) { restyle(s, s.items[3], [](Style& st) { st.align_self = layout::AlignItems::Baseline; }); },
      [&](Scene& s) { restyle(s, s.grid, [](Style& st) { st.align_items = layout::AlignItems::Baseline; }); },
      [&](Scene& s) { s.tree.add_child(s.grid, s.tree.new_leaf(sized_style(9, 9)).unwrap()).unwrap(); },
      [&](Scene& s) { s.tree.remove_child(s.grid, s.items[1]).unwrap(); },
      [&](Scene& s) { s.tree.remove(s.items[0]).unwrap(); },
      [&](Scene& s) { s.tree.add_child(s.other, s.items[3]).unwrap(); },
      [&](Scene& s) {
        std::vector<NodeId> kids(s.items.rbegin(), s.items.rend());
        s.tree.set_children(s.grid, kids).unwrap();
      },
      [&](Scene& s) {
        const NodeId moved[] = {s.items[2], s.items[4]};
        s.tree.set_children(s.other, moved).unwrap();
      },
  };
  const layout::Size<AvailableSpace> rooms[] = {{AvailableSpace::definite(150), AvailableSpace::definite(100)},
                                                {AvailableSpace::max_content(), AvailableSpace::max_content()}};
  for (size_t c = 0; c < std::size(changes); ++c)
    for (const auto& room : rooms) {
      Scene s;
      build(s);
      for (const auto& other : rooms) s.tree.compute_layout(s.root, other, wrap).unwrap();
      changes[c](s);
      s.tree.compute_layout(s.root, room, wrap).unwrap();
      Tree fresh;
      std::vector<NodeId> fresh_nodes, nodes;
      NodeId fresh_root = clone_subtree(s.tree, s.root, fresh, fresh_nodes);
      fresh.compute_layout(fresh_root, room, wrap).unwrap();
      collect(s.tree, s.root, nodes);
      ASSERT_EQ(nodes.size(), fresh_nodes.size());
      for (size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(*s.tree.unrounded_layout(nodes[i]).unwrap(), *fresh.unrounded_layout(fresh_nodes[i]).unwrap())
            << "change " << c << ", node " << i;
    }
}

// Each change turns what a node is laid out as (a leaf, a leaf with a ratio, a container, an
// empty grid sized_style by its tracks, a container whose width follows its height): after layouts in
// other rooms, the changed tree gives what the same tree laid out only after the change gives.
TEST(LayoutTree, ChangesToWhatANodeIsLaidOutAsMatchAFreshLayout) {
  struct Scene {
    NodeId root, column, column_leaf, leaf, grid, deep;
  };
  auto build = [](Tree& t, std::vector<NodeId>& nodes) {
    auto add = [&](NodeId id) {
      nodes.push_back(id);
      return id;
    };
    Scene s;
    s.column_leaf = add(t.new_leaf_with_measure({}, std::make_unique<Wrapping>(14.0f, 60.0f, 8.0f)).unwrap());
    Style column;
    column.flex_direction = layout::FlexDirection::Column;
    column.size.height = Dimension::length(70);
    s.column = add(t.new_with_children(column, {s.column_leaf}).unwrap());
    s.leaf = add(t.new_leaf(sized_style(24, 10)).unwrap());
    Style grid;
    grid.display = layout::Display::Grid;
    grid.grid_template_columns = {layout::TrackDefinition::track(layout::TrackSizing::length(30)),
                                  layout::TrackDefinition::track(layout::TrackSizing::length(20))};
    s.grid = add(t.new_leaf(grid).unwrap());
    // A row of fixed height, its item's child stretched in it holding a leaf.
    s.deep = add(t.new_leaf({}).unwrap());
    const NodeId middle = add(t.new_with_children({}, {s.deep}).unwrap());
    const NodeId item = add(t.new_with_children({}, {middle}).unwrap());
    const NodeId fixed_row = add(t.new_with_children(sized_style(80, 40), {item}).unwrap());
    Style root;
    root.align_items = layout::AlignItems::Start;
    s.root = add(t.new_with_children(root, {s.column, s.leaf, s.grid, fixed_row}).unwrap());
    return s;
  };
  using Change = std::function<void(Tree&, const Scene&)>;
  const Change changes[] = {
      // A leaf becomes a container.
      [](Tree& t, const Scene& s) { t.add_child(s.leaf, t.new_leaf(sized_style(40, 30)).unwrap()).unwrap(); },
      // A container becomes a leaf.
      [](Tree& t, const Scene& s) { t.remove_child(s.column, s.column_leaf).unwrap(); },
      // A leaf gains a ratio, under which its content is wider than its height carries over.
      [](Tree& t, const Scene& s) {
        Style st;
        st.size.height = Dimension::length(15);
        st.aspect_ratio = 0.5f;
        t.set_style(s.leaf, st).unwrap();
        t.set_measure(s.leaf, std::make_unique<Wrapping>(50.0f, 50.0f, 8.0f)).unwrap();
      },
      // An empty grid sized_style by its tracks becomes a measured leaf.
      [](Tree& t, const Scene& s) { t.set_measure(s.grid, std::make_unique<Wrapping>(9.0f, 33.0f, 6.0f)).unwrap(); },
      // A child's ratio ties its container's width to its height.
      [](Tree& t, const Scene& s) {
        Style st;
        st.aspect_ratio = 0.5f;
        st.flex_grow = 1;
        t.set_style(s.column_leaf, st).unwrap();
      },
      // A ratio two levels down ties a stretched item's width to its height.
      [](Tree& t, const Scene& s) {
        Style st;
        st.aspect_ratio = 0.5f;
        t.set_style(s.deep, st).unwrap();
      },
  };
  const layout::Size<AvailableSpace> rooms[] = {
      {AvailableSpace::definite(300), AvailableSpace::definite(200)},
      {AvailableSpace::max_content(), AvailableSpace::max_content()},
      {AvailableSpace::min_content(), AvailableSpace::definite(90)},
  };
  for (size_t c = 0; c < std::size(changes); ++c)
    for (const auto& room : rooms) {
      Tree reused;
      std::vector<NodeId> reused_nodes;
      const Scene rs = build(reused, reused_nodes);
      for (const auto& other : rooms) reused.compute_layout(rs.root, other, wrap).unwrap();
      changes[c](reused, rs);
      reused.compute_layout(rs.root, room, wrap).unwrap();
      Tree fresh;
      std::vector<NodeId> fresh_nodes;
      const Scene fs = build(fresh, fresh_nodes);
      changes[c](fresh, fs);
      fresh.compute_layout(fs.root, room, wrap).unwrap();
      // A node taken out of the tree keeps the layout it last had.
      for (size_t i = 0; i < fresh_nodes.size(); ++i)
        if (fresh_nodes[i] == fs.root || fresh.parent(fresh_nodes[i]).unwrap()) {
          EXPECT_EQ(*reused.unrounded_layout(reused_nodes[i]).unwrap(),
                    *fresh.unrounded_layout(fresh_nodes[i]).unwrap())
              << "change " << c << ", node " << i;
        }
    }
}

// Leaves whose content size across follows the size they are given along the other axis,
// stretched across a row and a column that flex and stretch in a column as tall and as wide as the
// room: each item's content size follows the cross size of the layout at hand, in layouts one
// after another in other rooms as in the first.
struct Cross : layout::MeasureContext {};
layout::Size<float> cross_measure(layout::Size<std::optional<float>> known, layout::Size<AvailableSpace>, NodeId,
                                  layout::MeasureContext*, const Style&) {
  return {known.width.value_or(known.height ? 600 / std::max(1.0f, *known.height) : 20),
          known.height.value_or(known.width ? 600 / std::max(1.0f, *known.width) : 20)};
}

TEST(LayoutTree, ItemContentSizesFollowTheirCrossSizeInEveryLayout) {
  Tree tree;
  std::vector<NodeId> lines, leaves;
  for (int k = 0; k < 2; ++k) {
    std::vector<NodeId> kids;
    for (int i = 0; i < 3; ++i) {
      Style leaf;
      (k ? leaf.margin.left : leaf.margin.top) = Dimension::length(static_cast<float>(i));
      kids.push_back(tree.new_leaf_with_measure(leaf, std::make_unique<Cross>()).unwrap());
      leaves.push_back(kids.back());
    }
    Style line;
    line.flex_grow = 1;
    if (k) line.flex_direction = layout::FlexDirection::Column;
    lines.push_back(tree.new_with_children(line, std::span<const NodeId>(kids)).unwrap());
  }
  Style root;
  root.size.height = Dimension::percent(1.0f);
  root.flex_direction = layout::FlexDirection::Column;
  NodeId r = tree.new_with_children(root, std::span<const NodeId>(lines)).unwrap();
  tree.disable_rounding();
  for (float h : {40.0f, 90.0f, 40.0f, 60.0f}) {
    tree.compute_layout(r, {AvailableSpace::definite(h * 3), AvailableSpace::definite(h)}, cross_measure).unwrap();
    const layout::Size<float> row = tree.layout(lines[0]).unwrap()->size, column = tree.layout(lines[1]).unwrap()->size;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(tree.layout(leaves[i]).unwrap()->size.width, 600 / (row.height - static_cast<float>(i)))
          << "row item " << i << " in a room " << h << " tall";
      EXPECT_EQ(tree.layout(leaves[3 + i]).unwrap()->size.height, 600 / (column.width - static_cast<float>(i)))
          << "column item " << i << " in a room " << h << " tall";
    }
  }
}

// Runs `f` on a thread with the stack a task pool's worker has by default.
void on_worker_stack(const std::function<void()>& f) {
#if defined(QUORVEL_SANITIZED)
  constexpr size_t kStack = 8u << 20;
#else
  constexpr size_t kStack = 2u << 20;
#endif
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A chain of 100,000 boxes of 10 by 10, of each display, laid out on a worker's stack: the
// boxes past the limit are left out, empty, the first of them named; lifted higher, the first
// comes back although its old ancestors kept no answer that hid it.
TEST(LayoutTree, ChainsDeeperThanTheLimitLayOutWithTheBoxesPastItLeftOut) {
  constexpr size_t kLength = 100'000;
  constexpr size_t kMax = layout::kMaxDepth;
  for (layout::Display display : {layout::Display::Flex, layout::Display::Block, layout::Display::Grid}) {
    Tree tree;
    Style style = sized_style(10, 10);
    style.display = display;
    std::vector<NodeId> chain(kLength);
    chain.back() = tree.new_leaf(style).unwrap();
    for (size_t i = kLength - 1; i-- > 0;) chain[i] = tree.new_with_children(style, {chain[i + 1]}).unwrap();
    auto size = [&](size_t i) { return tree.layout(chain[i]).unwrap()->size; };
    const layout::Size<float> full{10, 10}, none{0, 0};
    on_worker_stack([&] {
      tree.compute_layout(chain[0], {AvailableSpace::definite(800), AvailableSpace::definite(600)}).unwrap();
    });
    const int d = int(display);
    EXPECT_EQ(tree.depth_cut(), chain[kMax]) << d;
    EXPECT_EQ(size(kMax - 1), full) << d;
    EXPECT_EQ(size(kMax), none) << d;
    EXPECT_EQ(size(kLength - 1), none) << d;
    // The box above the first cut one now hangs right below the root.
    const NodeId lifted[] = {chain[kMax - 1]};
    ASSERT_TRUE(tree.set_children(chain[0], lifted).is_ok());
    on_worker_stack([&] {
      tree.compute_layout(chain[0], {AvailableSpace::definite(800), AvailableSpace::definite(600)}).unwrap();
    });
    EXPECT_EQ(size(kMax), full) << d;
    EXPECT_EQ(tree.depth_cut(), chain[2 * kMax - 2]) << d;
  }
}

}  // namespace
