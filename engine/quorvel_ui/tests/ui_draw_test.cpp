// Interface nodes drawn into a small texture on lavapipe and read back: one layout pixel is
// one texel, edges are hard (no anti-aliasing) unless a test asks for them.
#include <gtest/gtest.h>

#include "ui_render_app.hpp"

namespace ui_draw_test {
namespace {

using namespace ui_render_test;
using quorvel_ui::BoxShadow;
using quorvel_ui::ImageNode;
using quorvel_ui::ui_node::BackgroundColor;
using quorvel_ui::ui_node::BorderColor;
using quorvel_ui::ui_node::BorderRadius;
using quorvel_ui::ui_node::Outline;
using quorvel_ui::UiRect;

constexpr Rgba8 kClear{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

class UiDraw : public render_test::RenderAppTest {};

struct Probe {
  std::uint32_t x, y;
  Rgba8 want;
  const char* what;
};

TEST_F(UiDraw, BackgroundsBordersRadiiAndOutlinesCoverTheirPixels) {
  UiRenderApp s(64, 32);
  s.spawn(UiRenderApp::box(2, 2, 12, 12), BackgroundColor{lin(1, 0, 0)});
  // Border 4 on the left, 1 elsewhere, around a blue inside.
  auto bordered = UiRenderApp::box(20, 2, 16, 12);
  bordered.border = UiRect{Val::px(4), Val::px(1), Val::px(1), Val::px(1)};
  s.spawn(bordered, BackgroundColor{lin(0, 0, 1)}, BorderColor{lin(0, 1, 0)});
  // A 12 x 12 box with radius 6: a disc.
  s.spawn(UiRenderApp::box(40, 2, 12, 12), BackgroundColor{lin(1, 0, 0)}, BorderRadius::all(Val::px(6)));
  // Outline 2 wide, 1 away from the node's 8 x 8 box at (6, 18): the ring covers 3..5 and 15..17.
  s.spawn(UiRenderApp::box(6, 18, 8, 8), BackgroundColor{lin(0, 0, 1)},
          Outline{Val::px(2), Val::px(1), lin(1, 1, 1)});
  // A node without area draws nothing, outline included.
  s.spawn(UiRenderApp::box(56, 20, 0, 8), BackgroundColor{lin(1, 1, 1)}, Outline{Val::px(2), Val::px(0), lin(1, 1, 1)});

  auto p = s.frame();
  const std::vector<Probe> probes = {
      {2, 2, kRed, "background's first texel"},     {13, 13, kRed, "background's last texel"},
      {14, 8, kClear, "right of the background"},   {8, 1, kClear, "above the background"},
      {20, 8, kGreen, "left border, outer column"}, {23, 8, kGreen, "left border, inner column"},
      {24, 8, kBlue, "inside the left border"},     {35, 8, kGreen, "right border"},
      {34, 8, kBlue, "inside the right border"},    {28, 2, kGreen, "top border"},
      {28, 3, kBlue, "below the top border"},       {28, 13, kGreen, "bottom border"},
      {40, 2, kClear, "rounded-off corner"},        {41, 3, kClear, "rounded-off corner, inside its box"},
      {46, 8, kRed, "disc centre"},                 {40, 8, kRed, "disc's left edge at its middle"},
      {3, 22, kWhite, "outline, left, outer"},      {4, 22, kWhite, "outline, left, inner"},
      {5, 22, kClear, "gap between outline and node"}, {6, 22, kBlue, "the outlined node"},
      {16, 22, kWhite, "outline, right"},           {10, 16, kWhite, "outline, top"},
      {2, 22, kClear, "outside the outline"},       {55, 24, kClear, "outline of a zero-width node"},
  };
  for (const Probe& probe : probes) EXPECT_TRUE(near(s.at(p, probe.x, probe.y), probe.want)) << probe.what;
}

}  // namespace
}  // namespace ui_draw_test
