// The package's example as its README shows it, compiled and run here so the two stay one.
#include <gtest/gtest.h>

#include "layout/tree.hpp"

namespace {

TEST(ReadmeExample, AFlexRowSharesItsWidthAfterTheGap) {
  using layout::AvailableSpace;
  using layout::Dimension;
  using layout::LengthPercentage;

  // A 400 by 100 row with 10 pixels of padding: a sidebar 100 wide, then a panel that grows
  // into what is left after a 20 pixel gap.
  layout::Tree tree;
  layout::Style sidebar;
  sidebar.size.width = Dimension::length(100);
  layout::Style panel;
  panel.flex_grow = 1;
  layout::Style row;
  row.size = {Dimension::length(400), Dimension::length(100)};
  row.padding = {LengthPercentage::length(10), LengthPercentage::length(10), LengthPercentage::length(10),
                 LengthPercentage::length(10)};
  row.gap.width = LengthPercentage::length(20);
  layout::NodeId side = tree.new_leaf(sidebar).unwrap();
  layout::NodeId content = tree.new_leaf(panel).unwrap();
  layout::NodeId root = tree.new_with_children(row, {side, content}).unwrap();

  tree.compute_layout(root, {AvailableSpace::definite(800), AvailableSpace::definite(600)}).unwrap();
  // Each box is placed relative to its parent's border box; the children stretch across.
  const layout::Layout& box = *tree.layout(content).unwrap();
  EXPECT_EQ(box.location.x, 130);  // 10 padding + 100 sidebar + 20 gap
  EXPECT_EQ(box.location.y, 10);
  EXPECT_EQ(box.size.width, 260);  // 400 - 2 * 10 - 100 - 20
  EXPECT_EQ(box.size.height, 80);
  EXPECT_EQ(tree.layout(side).unwrap()->size.height, 80);
}

}  // namespace
