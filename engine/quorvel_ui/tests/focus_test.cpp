// Scripted pointer sequences over stacked nodes: hover, press, hold, release, blocking and
// passing policies, clips, rounded corners, touches and visibility.
#include <gtest/gtest.h>

#include <vector>

#include "ui_world.hpp"

namespace ui_focus_test {
namespace {

using quorvel_math::Vec2;
using quorvel_ui::FocusPolicy;
using quorvel_ui::Interaction;
using quorvel_ui::Node;
using quorvel_ui::Val;
using ui_world_support::Entity;
using ui_world_support::UiWorld;
namespace ui_node = quorvel_ui::ui_node;
using Button = quorvel_input::mouse::MouseButton;
using Buttons = quorvel_input::button_input::ButtonInput<Button>;

// Fixture of two 100 x 100 nodes that overlap: lower spans x 0 to 100, upper x 50 to 150, both at
// the panel's top. So x 25 hits the lower alone, 75 hits both and 120 the upper alone. The
// constructor runs one frame so that the nodes have computed geometry before a test's first step.
struct Scene {
  UiWorld u;
  Entity lower, upper, panel;
  Scene() {
    Node row;
    row.width = Val::px(800);
    row.height = Val::px(600);
    panel = u.root(row);
    Node box;
    box.position_type = ui_node::PositionType::Absolute;
    box.width = Val::px(100);
    box.height = Val::px(100);
    box.left = Val::px(0);
    box.top = Val::px(0);
    lower = u.child(panel, box);
    box.left = Val::px(50);
    upper = u.child(panel, box);
    // The panel gets no Interaction here, so the tests read state from these two nodes only.
    for (Entity e : {lower, upper}) u.world.entity_mut(e).insert(std::tuple{Interaction{}, quorvel_ui::RelativeCursorPosition{}});
    u.frame();
  }
  // Takes physical pixels; nullopt stands for a cursor outside the window.
  void cursor(std::optional<Vec2> at) {
    auto* w = u.world.get_mut<quorvel_window::window::Window>(u.window);
    w->set_physical_cursor(at ? std::optional(std::pair<double, double>{at->x, at->y}) : std::nullopt);
  }
  Interaction::Kind state(Entity e) { return u.world.get<Interaction>(e)->kind; }
  // One pointer update: the inputs are written first, then the focus code runs over them without a
  // new frame. The press goes in before the release, so a step with both flags ends with the
  // button up. A press without a release stays held into later steps.
  void step(std::optional<Vec2> at, bool press = false, bool release = false) {
    cursor(at);
    auto& buttons = (*u.world.get_resource_mut<Buttons>());
    if (press) buttons.press(Button{Button::Left});
    if (release) buttons.release(Button{Button::Left});
    u.focus_run();
  }
};

using K = Interaction::Kind;

TEST(Focus, PressHoldAndReleaseOverStackedNodes) {
  Scene s;
  s.u.world.get_mut<FocusPolicy>(s.upper)->kind = FocusPolicy::Kind::Block;
  struct Step {
    const char* what;
    std::optional<Vec2> at;
    bool press, release;
    K lower, upper;
  };
  // The rows form one sequence and depend on their order, since the button and both states carry
  // over. In the fourth row the cursor is at 400, outside both nodes, yet the upper stays Pressed
  // because no release has come.
  const std::vector<Step> script = {
      {"over the lower only", Vec2{25, 50}, false, false, K::Hovered, K::None},
      {"over both, the upper blocks", Vec2{75, 50}, false, false, K::None, K::Hovered},
      {"press", Vec2{75, 50}, true, false, K::None, K::Pressed},
      {"held while moving off", Vec2{400, 400}, false, false, K::None, K::Pressed},
      {"released away from it", Vec2{400, 400}, false, true, K::None, K::None},
      {"back over the lower", Vec2{10, 10}, false, false, K::Hovered, K::None},
      {"cursor leaves the window", std::nullopt, false, false, K::None, K::None},
  };
  for (const auto& st : script) {
    s.step(st.at, st.press, st.release);
    EXPECT_EQ(s.state(s.lower), st.lower) << st.what;
    EXPECT_EQ(s.state(s.upper), st.upper) << st.what;
  }
}

TEST(Focus, PassingPoliciesLetLowerNodesReactAndClicksWithinOneUpdateReset) {
  Scene s;
  // No policy is set here, so the nodes keep the one they were spawned with, and x 75 reaches the
  // lower through the upper.
  s.step(Vec2{75, 50});
  EXPECT_EQ(s.state(s.lower), K::Hovered);
  EXPECT_EQ(s.state(s.upper), K::Hovered);
  // Pressed and released in one update: pressed for this update, none after the next run.
  s.step(Vec2{75, 50}, true, true);
  EXPECT_EQ(s.state(s.upper), K::Pressed);
  EXPECT_EQ(s.state(s.lower), K::Pressed);
  s.step(Vec2{75, 50});
  EXPECT_EQ(s.state(s.upper), K::Hovered);
  // A blocking panel without Interaction above both keeps them from being hovered.
  Node cover;
  cover.position_type = ui_node::PositionType::Absolute;
  cover.width = Val::px(800);
  cover.height = Val::px(600);
  const Entity blocker = s.u.child(s.panel, cover);
  s.u.world.get_mut<FocusPolicy>(blocker)->kind = FocusPolicy::Kind::Block;
  // The cover was spawned after the scene's own frame, so another frame has to lay it out before
  // the pointer step.
  s.u.frame();
  s.step(Vec2{75, 50});
  EXPECT_EQ(s.state(s.lower), K::None);
  EXPECT_EQ(s.state(s.upper), K::None);
}

TEST(Focus, ClipsCornersVisibilityAndRelativePositions) {
  Scene s;
  // Only the left half of the upper node is visible.
  s.u.world.entity_mut(s.upper).insert(ui_node::CalculatedClip{{{0, 0}, {100, 600}}});
  // x 120 lies inside the node (50 to 150) but right of the clip, which ends at 100.
  s.step(Vec2{120, 50});
  EXPECT_EQ(s.state(s.upper), K::None);
  const auto* rel = s.u.world.get<quorvel_ui::RelativeCursorPosition>(s.upper);
  // The clip leaves x 50 to 100 of a node 100 wide that starts at 50, hence 0 to 0.5; it covers
  // the full height.
  EXPECT_EQ(rel->normalized_visible_node_rect, (ui_node::Rect{{0, 0}, {0.5f, 1}}));
  ASSERT_TRUE(rel->normalized);
  // (120 - 50) / 100 = 0.7: the position is measured against the whole node and is given even
  // where the clip hides it.
  EXPECT_FLOAT_EQ(rel->normalized->x, 0.7f);
  s.step(Vec2{75, 50});
  EXPECT_EQ(s.state(s.upper), K::Hovered);
  // A rounded corner cuts the cursor off: corner (52, 2) with radius 50 is outside.
  s.u.world.get_mut<ui_node::ComputedNode>(s.upper)->border_radius = {50, 50, 50, 50};
  // The node's centre is (100, 50), so the cursor is off by 48 on both axes, about 68 away and
  // beyond the radius of 50.
  s.step(Vec2{52, 2});
  EXPECT_EQ(s.state(s.upper), K::None);
  // The node's centre; x 100 is also the clip's right edge, which still counts as visible.
  s.step(Vec2{100, 50});
  EXPECT_EQ(s.state(s.upper), K::Hovered);
  // Invisible nodes lose their state, also a pressed one.
  s.step(Vec2{100, 50}, true);
  EXPECT_EQ(s.state(s.upper), K::Pressed);
  s.u.world.get_mut<quorvel_render::view::visibility::ViewVisibility>(s.upper)->value = false;
  // The button is still down and the cursor has not moved, so only the lost visibility can end the
  // press.
  s.step(Vec2{100, 50});
  EXPECT_EQ(s.state(s.upper), K::None);
}

TEST(Focus, RoundedRectEdgesAndTouches) {
  const ui_node::ResolvedBorderRadius square{};
  // Points are relative to the rectangle's centre, so a width of 100 puts the right edge at x 50.
  EXPECT_FALSE(quorvel_ui::focus::point_in_rounded_rect({50, 0}, {100, 100}, square)) << "the edge itself is outside";
  EXPECT_TRUE(quorvel_ui::focus::point_in_rounded_rect({49.5f, 0}, {100, 100}, square));
  const ui_node::ResolvedBorderRadius round{50, 50, 50, 50};
  EXPECT_FALSE(quorvel_ui::focus::point_in_rounded_rect({-48, -48}, {100, 100}, round));
  EXPECT_TRUE(quorvel_ui::focus::point_in_rounded_rect({0, 0}, {100, 100}, round));

  // No cursor in a window of scale 2: the first held touch, in logical pixels, is used.
  Scene s;
  // The scale changes after the scene's frame, so the nodes keep their 100 physical pixels while
  // touches are now scaled by 2.
  s.u.world.get_mut<quorvel_window::window::Window>(s.u.window)->resolution.set_base_scale_factor(2.0f);
  auto& touches = (*s.u.world.get_resource_mut<quorvel_input::touch::Touches>());
  quorvel_input::touch::Touch t;
  t.position = {10, 20};
  touches.pressed.emplace(1, t);
  s.step(std::nullopt);
  EXPECT_EQ(s.state(s.lower), K::Hovered);
  const auto* rel = s.u.world.get<quorvel_ui::RelativeCursorPosition>(s.lower);
  ASSERT_TRUE(rel->normalized);
  // Logical (10, 20) becomes physical (20, 40), which over a 100-pixel node gives (0.2, 0.4). x 20
  // is left of the upper node, so the lower one is hit.
  EXPECT_EQ(*rel->normalized, (Vec2{0.2f, 0.4f}));
}

}  // namespace
}  // namespace ui_focus_test
