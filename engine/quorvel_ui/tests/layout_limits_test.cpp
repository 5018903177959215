// UiScale and node sizes at the edges of f32, on one input among good ones: every node's
// computed size and global place stay finite and as the last good scale gives, children stay
// inside their parent, and one warning names the setting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "quorvel_utils/testing.hpp"
#include "ui_world.hpp"

namespace layout_limits_test {
namespace {

using quorvel_math::Vec2;
using quorvel_ui::Node;
using quorvel_ui::Val;
using ui_world_support::Entity;
using ui_world_support::UiWorld;

Node sized(Val w, Val h) {
  Node n;
  n.width = w;
  n.height = h;
  return n;
}

std::size_t warnings_naming(quorvel_utils::testing::CapturingSink& sink, const std::string& setting) {
  std::size_t n = 0;
  for (const std::string& m : sink.messages()) n += m.find(setting) != std::string::npos;
  return n;
}

// A row of two 100 x 50 roots, each with a 20 x 10 child, drawn at scale 1.5 and then at `scale`.
TEST(LayoutLimits, UiScalesThatAreNotUsableKeepTheLastGoodScale) {
  const float inf = std::numeric_limits<float>::infinity();
  const float denormal = std::numeric_limits<float>::denorm_min();
  for (const float scale : {std::nanf(""), inf, -inf, 1e38f, -1e38f, 0.0f, -0.0f, -1.0f, denormal, 1e-5f, 1e5f}) {
    SCOPED_TRACE("UiScale " + std::to_string(scale));
    UiWorld u({800, 600});
    (*u.world.get_resource_mut<quorvel_ui::UiScale>()).value = 1.5f;
    const Entity a = u.root(sized(Val::px(100), Val::px(50)));
    const Entity b = u.root(sized(Val::px(100), Val::px(50)));
    const Entity ca = u.child(a, sized(Val::px(20), Val::px(10)));
    const Entity cb = u.child(b, sized(Val::px(20), Val::px(10)));
    u.frame();
    std::vector<quorvel_ui::ComputedNode> before;
    std::vector<quorvel_math::Vec3> places;
    for (Entity e : {a, b, ca, cb}) {
      before.push_back(u.computed(e));
      places.push_back(u.world.get<ui_world_support::GlobalTransform>(e)->translation());
    }
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    (*u.world.get_resource_mut<quorvel_ui::UiScale>()).value = scale;
    for (int f = 0; f < 3; ++f) u.frame();
    std::size_t i = 0;
    for (Entity e : {a, b, ca, cb}) {
      EXPECT_EQ(u.computed(e), before[i]) << e.to_string();
      const quorvel_math::Vec3 t = u.world.get<ui_world_support::GlobalTransform>(e)->translation();
      EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y)) << e.to_string();
      EXPECT_EQ(t, places[i]) << e.to_string();
      ++i;
    }
    EXPECT_EQ(u.computed(a).size, (Vec2{150, 75}));
    EXPECT_EQ(warnings_naming(logs.sink(), "UiScale"), 1u);
    // Good again, then bad again: warned of anew.
    (*u.world.get_resource_mut<quorvel_ui::UiScale>()).value = 2.0f;
    u.frame();
    EXPECT_EQ(u.computed(a).size, (Vec2{200, 100}));
    (*u.world.get_resource_mut<quorvel_ui::UiScale>()).value = scale;
    u.frame();
    EXPECT_EQ(warnings_naming(logs.sink(), "UiScale"), 2u);
  }
}

// A 100-pixel sibling, then a node at a huge min_width holding a 4 x 4 child at its left edge:
// the child stays inside its parent and off the sibling.
TEST(LayoutLimits, HugeMinimumWidthsKeepChildrenInside) {
  for (const float w : {1e38f, 3.4e38f, 1e30f, 1e10f, 33554432.0f}) {
    SCOPED_TRACE("min_width " + std::to_string(w));
    UiWorld u({800, 600});
    Node row = sized(Val::px(800), Val::px(600));
    row.flex_direction = quorvel_ui::ui_node::FlexDirection::Row;
    const Entity root = u.root(row);
    Node first = sized(Val::px(100), Val::px(50));
    first.flex_shrink = 0;
    const Entity sibling = u.child(root, first);
    Node big = sized(Val::auto_(), Val::px(50));
    big.min_width = Val::px(w);
    big.flex_shrink = 0;
    const Entity parent = u.child(root, big);
    const Entity child = u.child(parent, sized(Val::px(4), Val::px(4)));
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    for (int f = 0; f < 3; ++f) u.frame();
    auto left_of = [&](Entity e) {
      return u.world.get<ui_world_support::GlobalTransform>(e)->translation().x - 0.5f * u.computed(e).size.x;
    };
    const float sibling_right = left_of(sibling) + u.computed(sibling).size.x;
    EXPECT_EQ(left_of(sibling), 0.0f);
    EXPECT_EQ(left_of(parent), 100.0f);
    EXPECT_EQ(left_of(child), 100.0f) << "at the parent's left edge";
    EXPECT_GE(left_of(child), sibling_right) << "off the sibling";
    EXPECT_EQ(warnings_naming(logs.sink(), "min_width"), 1u);
  }
}

}  // namespace
}  // namespace layout_limits_test
