/*
 * Draws frames through a Harness and judges them by the vertices that come out, matching colours
 * exactly instead of comparing images. bounds_of finds the extent of one colour, so the themed
 * button, the overriding style and the full-screen fill can be compared with the rectangles the
 * widgets return. Widget rectangles are captured by the body lambda while a frame is drawn, so a
 * frame has to run before a test can aim the pointer at a button. The remaining tests set the
 * theme inputs on the context and check which theme results, and that channels stay within alpha.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "gui/visuals.hpp"
#include "harness.hpp"

namespace {

using gui_test::centre;
using gui_test::Harness;

// Bounds of the vertices drawn in exactly `c` (the opaque interior of a fill; the
// anti-aliasing fringe fades to transparent half a pixel outside it).
std::optional<gui::Rect> bounds_of(const gui::FrameOutput& out, gui::Color32 c) {
  // Starts inside out, so the first matching vertex replaces both corners.
  gui::Rect r{{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()},
              {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()}};
  bool any = false;
  for (const gui::Vertex& v : out.vertices) {
    if (v.rgba[0] != c.r || v.rgba[1] != c.g || v.rgba[2] != c.b || v.rgba[3] != c.a) continue;
    any = true;
    r.min.x = std::min(r.min.x, v.x);
    r.min.y = std::min(r.min.y, v.y);
    r.max.x = std::max(r.max.x, v.x);
    r.max.y = std::max(r.max.y, v.y);
  }
  // Without this, a colour that was never drawn would come back as the inverted start rectangle.
  if (!any) return std::nullopt;
  return r;
}

// Fills no other part of the frame uses, so their vertices are the button's alone.
constexpr gui::Color32 kRestFill = gui::Color32::rgb(61, 62, 63);
constexpr gui::Color32 kHoverFill = gui::Color32::rgb(71, 72, 73);
constexpr gui::Color32 kOutline = gui::Color32::rgb(161, 162, 163);

// Within each state the first number is the corner radius, the fifth entry the fill a button uses,
// and the last the expansion. Only hover and press expand, by 1, which is what the hover check
// measures.
gui::Visuals panel_theme() {
  gui::Visuals v = gui::Visuals::dark();
  gui::Stroke grey{1, kOutline};
  v.inactive = {2, grey, grey, gui::Color32::rgb(50, 50, 50), kRestFill, 0};
  v.hovered = {3, grey, grey, gui::Color32::rgb(60, 60, 60), kHoverFill, 1};
  v.active = {2, grey, grey, gui::Color32::rgb(70, 70, 70), gui::Color32::rgb(55, 55, 55), 1};
  return v;
}

TEST(Theme, ButtonTakesThePerStateFillAndExpansion) {
  Harness h;
  h.context().set_theme_preference(gui::ThemePreference::Dark);
  h.context().set_visuals(gui::Theme::Dark, panel_theme());
  gui::Rect button;
  auto body = [&](gui::Ui& ui) { button = ui.button("Astronaut").rect; };
  const gui::FrameOutput& rest = h.frame(body);
  auto fill = bounds_of(rest, kRestFill);
  ASSERT_TRUE(fill.has_value());
  // The nonzero corner radius gives the fill an anti-aliased edge, so its opaque part begins half
  // a pixel inside the button's rectangle.
  EXPECT_NEAR(fill->min.x, button.min.x + 0.5f, 0.01f);
  EXPECT_NEAR(fill->max.y, button.max.y - 0.5f, 0.01f);
  EXPECT_TRUE(bounds_of(rest, kOutline).has_value()) << "outline";

  h.move(centre(button));
  h.frame(body);
  const gui::FrameOutput& hovered = h.frame(body);
  auto grown = bounds_of(hovered, kHoverFill);
  ASSERT_TRUE(grown.has_value());
  // The returned rectangle leaves out the expansion: a button starting at x = 10 is painted from
  // 9, and its opaque interior starts at 9.5.
  EXPECT_NEAR(grown->min.x, button.min.x - 1 + 0.5f, 0.01f);
  EXPECT_NEAR(grown->max.x, button.max.x + 1 - 0.5f, 0.01f);
}

TEST(Theme, ExplicitButtonColoursOverrideTheTheme) {
  Harness h;
  gui::ButtonStyle selected;
  selected.min_size = {80, 30};
  selected.has_fill = true;
  selected.fill = gui::Color32::rgb(70, 130, 180);
  selected.has_text_color = true;
  selected.text_color = gui::Color32::rgb(255, 255, 255);
  gui::Rect button;
  const gui::FrameOutput& out = h.frame([&](gui::Ui& ui) { button = ui.button("Nova", selected).rect; });
  EXPECT_GE(button.width(), 80);
  EXPECT_GE(button.height(), 30);
  EXPECT_TRUE(bounds_of(out, selected.fill).has_value());
  EXPECT_TRUE(bounds_of(out, selected.text_color).has_value());
}

// An explicit preference beats both other inputs; with System the reported system theme decides,
// and the fallback counts only when none is known.
TEST(Theme, ThemeInEffect) {
  struct Case {
    const char* name;
    gui::ThemePreference preference;
    std::optional<gui::Theme> system;
    gui::Theme fallback;
    gui::Theme expected;
  };
  const Case cases[] = {
      {"dark preferred", gui::ThemePreference::Dark, gui::Theme::Light, gui::Theme::Light, gui::Theme::Dark},
      {"light preferred", gui::ThemePreference::Light, gui::Theme::Dark, gui::Theme::Dark, gui::Theme::Light},
      {"system light", gui::ThemePreference::System, gui::Theme::Light, gui::Theme::Dark, gui::Theme::Light},
      {"system unknown", gui::ThemePreference::System, std::nullopt, gui::Theme::Light, gui::Theme::Light},
  };
  Harness h;
  // One context serves all the rows, so each row sets all three inputs, and an empty system value
  // has to clear the one left by the row before.
  for (const Case& c : cases) {
    h.context().set_theme_preference(c.preference);
    if (c.system) {
      h.context().set_system_theme(*c.system);
    } else {
      h.context().clear_system_theme();
    }
    h.context().set_fallback_theme(c.fallback);
    EXPECT_EQ(h.context().theme(), c.expected) << c.name;
  }
}

// The recognisable fill is installed for the light theme only, so its presence in the output shows
// which style was used.
TEST(Theme, OnlyTheThemeInEffectIsDrawn) {
  Harness h;
  h.context().set_theme_preference(gui::ThemePreference::System);
  h.context().set_system_theme(gui::Theme::Light);
  gui::Visuals v = panel_theme();
  h.context().set_visuals(gui::Theme::Light, v);
  auto body = [](gui::Ui& ui) { (void)ui.button("Flash"); };
  EXPECT_TRUE(bounds_of(h.frame(body), kRestFill).has_value());
  // The system turns dark: the untouched dark style comes into force.
  h.context().set_system_theme(gui::Theme::Dark);
  EXPECT_EQ(h.context().visuals(gui::Theme::Dark), gui::Visuals::dark());
  EXPECT_FALSE(bounds_of(h.frame(body), kRestFill).has_value());
}

struct FillCase {
  const char* name;
  gui::Color32 color;
};

TEST(FillScreen, CoversEverythingWithThePremultipliedColourAsGiven) {
  const FillCase cases[] = {
      {"opaque white", gui::Color32::premultiplied(255, 255, 255, 255)},
      {"half white", gui::Color32::premultiplied(128, 128, 128, 128)},
      {"faint warm", gui::Color32::premultiplied(20, 10, 3, 26)},
      {"additive", gui::Color32::premultiplied(64, 64, 64, 1)},
  };
  // The additive row has channels of 64 over an alpha of 1, which no straight-alpha colour can
  // produce; it passes only if the fill skips the conversion.
  for (const FillCase& c : cases) {
    Harness h;
    const gui::FrameOutput& out = h.bare_frame([&](gui::Ui& ui) {
      ui.fill_screen("flash", c.color);
      // A window begun after the fill still lies under it.
      ui.window("Flash Global", {}, [](gui::Ui& ui) { (void)ui.button("later"); });
    });
    auto fill = bounds_of(out, c.color);
    ASSERT_TRUE(fill.has_value()) << c.name;
    // The comparison is exact because a rectangle with square corners is drawn without the soft
    // edge that insets the button fills.
    EXPECT_EQ(fill->min, (gui::Vec2{0, 0})) << c.name;
    EXPECT_EQ(fill->max, (gui::Vec2{800, 600})) << c.name;
    // Drawn last: the final command's vertices are the fill's.
    ASSERT_FALSE(out.commands.empty());
    const gui::DrawCommand& last = out.commands.back();
    for (std::uint32_t i = 0; i < last.index_count; ++i) {
      // An index counts from the command's own vertex offset, so both offsets are needed to reach
      // the vertex.
      const gui::Vertex& v = out.vertices[last.vertex_offset + out.indices[last.first_index + i]];
      EXPECT_EQ(v.rgba, (std::array<std::uint8_t, 4>{c.color.r, c.color.g, c.color.b, c.color.a})) << c.name;
    }
  }
}

// The fill lies over the button, yet the click has to go through it.
TEST(FillScreen, TakesNoInput) {
  Harness h;
  int clicks = 0;
  gui::Rect button;
  auto body = [&](gui::Ui& ui) {
    auto r = ui.button("under the flash");
    button = r.rect;
    clicks += r.clicked;
    ui.fill_screen("fade", gui::Color32::premultiplied(0, 0, 0, 200));
  };
  h.frame(body);
  h.click(centre(button), body);
  EXPECT_EQ(clicks, 1);
}

TEST(Output, ColoursArePremultiplied) {
  Harness h;
  const gui::FrameOutput& out =
      h.frame([](gui::Ui& ui) { ui.colored(gui::Color32::premultiplied(100, 50, 0, 128), "Umbral:"); });
  int seen = 0;
  for (const gui::Vertex& v : out.vertices) {
    // In premultiplied form no channel exceeds alpha.
    for (int c = 0; c < 3; ++c) ASSERT_LE(v.rgba[c], v.rgba[3]);
    if (v.rgba[3] == 128) {
      ++seen;
      // Text colour passes through straight alpha and back in 8-bit steps: 100 at alpha 128 is
      // about 199 straight, then about 100 again. The tolerance of 1 covers that rounding.
      EXPECT_NEAR(v.rgba[0], 100, 1);
      EXPECT_NEAR(v.rgba[1], 50, 1);
    }
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
