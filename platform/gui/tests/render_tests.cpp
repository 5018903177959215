#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "harness.hpp"
#include "raster.hpp"

namespace {

using gui_test::Harness;

// The fill over a grey frame reads back as the premultiplied blend: fill + dst * (1 - a).
TEST(Render, FillBlendsAsPremultiplied) {
  struct Case {
    gui::Color32 fill;
  };
  const float grey = 0.25f;
  for (Case c : {Case{gui::Color32::premultiplied(255, 255, 255, 255)}, Case{gui::Color32::white_alpha(128)},
                 Case{gui::Color32::premultiplied(0, 0, 0, 200)}, Case{gui::Color32::premultiplied(10, 20, 30, 40)}}) {
    Harness h;
    const gui::FrameOutput& out = h.bare_frame([&](gui::Ui& ui) { ui.fill_screen("flash", c.fill); });
    auto img = gui_test::rasterize(out, h.context().font_atlas(), {grey, grey, grey, 1});
    float a = c.fill.a / 255.0f;
    for (auto [x, y] : {std::pair{0, 0}, std::pair{400, 300}, std::pair{799, 599}}) {
      auto p = img.at(x, y);
      EXPECT_NEAR(p[0], c.fill.r / 255.0f + grey * (1 - a), 1e-4) << x << "," << y;
      EXPECT_NEAR(p[2], c.fill.b / 255.0f + grey * (1 - a), 1e-4) << x << "," << y;
    }
  }
}

// Text lands in its rectangle; the emoji in colour (the colour strike), the letters in grey.
TEST(Render, LabelWithEmojiDrawsColourAndText) {
  Harness h;
  gui::Rect rocket;
  gui::Rect text;
  gui::Rect rest;
  auto body = [&](gui::Ui& ui) {
    ui.label("🚀");
    rocket = ui.last_rect();
    ui.label("Activar");
    text = ui.last_rect();
    ui.label(" ");
    rest = ui.last_rect();
  };
  h.frame(body);
  auto img = gui_test::rasterize(h.frame(body), h.context().font_atlas(), {0, 0, 0, 1});
  auto count = [&](const gui::Rect& r, auto&& pred) {
    int n = 0;
    for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y) {
      for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) n += pred(img.at(x, y));
    }
    return n;
  };
  auto coloured = [](std::array<float, 4> p) { return std::fabs(p[0] - p[2]) > 0.15f; };
  auto lit = [](std::array<float, 4> p) { return p[0] + p[1] + p[2] > 0.6f; };
  EXPECT_GT(count(rocket, coloured), 10);
  // Untinted by the grey text colour: some pixel of the rocket is near full brightness.
  auto bright = [](std::array<float, 4> p) { return std::max({p[0], p[1], p[2]}) > 0.85f; };
  EXPECT_GT(count(rocket, bright), 0);
  EXPECT_GT(count(text, lit), 20);
  EXPECT_EQ(count(text, coloured), 0);
  (void)rest;
}

}  // namespace
