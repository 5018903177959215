// 2D text drawn by a 2D camera into a 64 x 32 texture on lavapipe and read back. One world unit
// is one pixel; the text is centred on the origin, the middle of the texture.
#include <gtest/gtest.h>

#include <functional>

#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_sprite/tests/sprite_app.hpp"
#include "quorvel_text/quorvel_text.hpp"

namespace text2d_draw_test {
namespace {

using namespace sprite_test;
using namespace quorvel_text;
using quorvel_color::Color;
using quorvel_color::color::LinearRgba;

class Text2dDraw : public render_test::RenderAppTest {};

struct Counts {
  int red = 0, green = 0, other = 0;
};
Counts count(const SpriteApp& s, const std::vector<std::uint8_t>& p, std::uint32_t x0, std::uint32_t x1) {
  Counts c;
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) {
      const Rgba8 px = s.at(p, x, y);
      if (px[0] > 100 && px[1] < 40 && px[2] < 40)
        ++c.red;
      else if (px[1] > 100 && px[0] < 40 && px[2] < 40)
        ++c.green;
      else if (px[0] + px[1] + px[2] > 30)
        ++c.other;
    }
  return c;
}

// Glyph sprites the render world keeps for the blocks shown.
std::size_t kept_glyphs(SpriteApp& s) {
  std::size_t n = 0;
  for (const auto& [entity, set] : s.rw().resource<quorvel_sprite::render::KeptSprites>().sets) n += set.sprites.size();
  return n;
}

TEST_F(Text2dDraw, GlyphsAreDrawnInTheirSpansColoursAroundTheAnchor) {
  SpriteApp s(64, 32, {0, 0, 0, 1}, true, [](quorvel_app::App& app) { app.add_plugins(TextPlugin{}); });
  TextFont font;
  font.font_size = 16.0f;
  Entity root = s.main().spawn(std::tuple{Text2d{"HHH"}, font, TextColor{Color(LinearRgba{1, 0, 0, 1})}}).id();
  Entity green = s.main().spawn(std::tuple{TextSpan{"HHH"}, font, TextColor{Color(LinearRgba{0, 1, 0, 1})}}).id();
  quorvel_hierarchy::child_builder::attach_child(s.main(), root, green);
  auto p = s.frame();
  // Six glyphs of 9.6 pixels: about 29 pixels each side of the middle.
  const Counts left = count(s, p, 0, 32), right = count(s, p, 32, 64);
  EXPECT_GT(left.red, 40);
  EXPECT_EQ(left.green, 0);
  EXPECT_GT(right.green, 40);
  EXPECT_EQ(right.red, 0);
  const Counts outside = count(s, p, 0, 2);
  EXPECT_EQ(outside.red + outside.green + outside.other, 0);
  EXPECT_EQ(kept_glyphs(s), 6u);

  // Anchored at its bottom left, the block moves up and right of the origin.
  s.main().entity_mut(root).insert(quorvel_sprite::Anchor::of(quorvel_sprite::Anchor::Kind::BottomLeft));
  p = s.frame();
  const Counts below = count(s, p, 0, 64);
  int lower_half = 0;
  for (std::uint32_t y = 17; y < 32; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) lower_half += s.at(p, x, y)[0] > 100 || s.at(p, x, y)[1] > 100;
  EXPECT_GT(below.red + below.green, 80);
  EXPECT_EQ(lower_half, 0);
  EXPECT_EQ(count(s, p, 0, 31).red + count(s, p, 0, 31).green, 0);

  // A glyph whose atlas went away is left out, not read.
  auto* info = s.main().get_mut<TextLayoutInfo>(root);
  info->glyphs[0].atlas_info.texture_atlas = quorvel_asset::Handle<quorvel_sprite::TextureAtlasLayout>::weak(
      quorvel_asset::id::AssetId<quorvel_sprite::TextureAtlasLayout>(quorvel_asset::id::Uuid::from_u128(1, 2)));
  s.frame(1);
  EXPECT_EQ(kept_glyphs(s), 5u);
}

TEST_F(Text2dDraw, WithoutTextTheTextSystemsRunAndDrawNothing) {
  SpriteApp s(16, 16, {0, 0, 0, 1}, true, [](quorvel_app::App& app) { app.add_plugins(TextPlugin{}); });
  auto p = s.frame();
  EXPECT_EQ(count(s, p, 0, 16).other, 0);
  EXPECT_TRUE(s.rw().resource<quorvel_sprite::render::ExtractedSprites>().sprites.empty());
  EXPECT_EQ(kept_glyphs(s), 0u);
  EXPECT_EQ(s.main().resource<quorvel_asset::Assets<Font>>().len(), 1u);  // the built-in font
}

// An unchanged block keeps the glyphs it was extracted with and draws the same frame; a change
// of its text, colour or place takes them again and draws the new text; a hidden one lets them go.
TEST_F(Text2dDraw, AnUnchangedBlockKeepsItsGlyphsAndAChangedOneIsTakenAgain) {
  SpriteApp s(64, 32, {0, 0, 0, 1}, true, [](quorvel_app::App& app) { app.add_plugins(TextPlugin{}); });
  TextFont font;
  font.font_size = 16.0f;
  Entity root = s.main().spawn(std::tuple{Text2d{"HHH"}, font, TextColor{Color(LinearRgba{1, 0, 0, 1})}}).id();
  const auto& kept = s.rw().resource<quorvel_sprite::render::KeptSprites>();
  auto set = [&]() -> const quorvel_sprite::render::KeptSpriteSet& { return kept.sets.at(root); };
  const auto first = s.frame();
  const std::uint64_t taken = set().extracted;
  const auto again = s.frame();
  EXPECT_EQ(set().extracted, taken) << "unchanged, it is not extracted again";
  EXPECT_GT(kept.extraction, taken);
  EXPECT_EQ(again, first);
  const int three = count(s, again, 0, 64).red;
  EXPECT_GT(three, 60);

  const struct {
    const char* name;
    std::function<void()> change;
    std::size_t glyphs;
    bool red, green;
  } cases[] = {
      {"its text", [&] { s.main().get_mut<Text2d>(root)->text = "H"; }, 1, true, false},
      {"its colour",
       [&] {
         s.main().get_mut<TextColor>(root)->color = Color(LinearRgba{0, 1, 0, 1});
       },
       1, false, true},
      {"its place",
       [&] { s.main().get_mut<quorvel_transform::components::transform::Transform>(root)->translation.x = 20.0f; }, 1,
       false, true},
  };
  std::vector<std::uint8_t> before = again;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t last = set().extracted;
    c.change();
    const auto p = s.frame();
    EXPECT_GT(set().extracted, last);
    EXPECT_EQ(set().sprites.size(), c.glyphs);
    EXPECT_NE(p, before);
    const Counts drawn = count(s, p, 0, 64);
    EXPECT_EQ(drawn.red > 20, c.red);
    EXPECT_EQ(drawn.green > 20, c.green);
    EXPECT_LT(drawn.red + drawn.green, three / 2) << "one glyph, not three";
    before = p;
  }
  // Moved 20 pixels right, the glyph's pixels are right of the middle.
  EXPECT_EQ(count(s, before, 0, 36).green, 0);

  s.main().entity_mut(root).insert(quorvel_render::view::visibility::Visibility::Hidden);
  const auto hidden = s.frame();
  EXPECT_FALSE(kept.sets.contains(root));
  EXPECT_EQ(count(s, hidden, 0, 64).green, 0);
}

// A text far longer than the view keeps its glyphs in runs, and the view draws only the runs it
// sees: the same pixels as the frame that drew them all.
TEST_F(Text2dDraw, AViewDrawsOnlyTheRunsOfALongTextItSees) {
  SpriteApp s(64, 32, {0, 0, 0, 1}, true, [](quorvel_app::App& app) { app.add_plugins(TextPlugin{}); });
  TextFont font;
  font.font_size = 16.0f;
  std::string text;
  for (int line = 0; line < 300; ++line) text += "HHHHHHHHHH\n";  // 3,000 glyphs, 300 lines down
  Entity root = s.main()
                    .spawn(std::tuple{Text2d{text}, font, TextColor{Color(LinearRgba{1, 0, 0, 1})},
                                      quorvel_sprite::Anchor::of(quorvel_sprite::Anchor::Kind::TopLeft)})
                    .id();
  s.frame();
  const auto& kept = s.rw().resource<quorvel_sprite::render::KeptSprites>();
  const auto& phases =
      s.rw()
          .resource<
              quorvel_render::render_phase::ViewSortedRenderPhases<quorvel_core_pipeline::core_2d::Transparent2d>>();
  ASSERT_EQ(phases.phases.size(), 1u);
  auto items = [&] { return phases.phases.begin()->second.items.size(); };
  const std::size_t runs = kept.sets.at(root).runs.size();
  EXPECT_GE(runs, 3u);
  // Moved, it is taken again and drawn whole once, its boxes not known before it is written.
  s.main().get_mut<quorvel_transform::components::transform::Transform>(root)->translation.x = -31.0f;
  const auto whole = s.frame(1);
  EXPECT_EQ(items(), runs);
  const auto seen = s.frame(1);
  EXPECT_EQ(items(), 1u) << "only the first run shows";
  EXPECT_EQ(seen, whole);
  EXPECT_GT(count(s, seen, 0, 64).red, 60);
}

}  // namespace
}  // namespace text2d_draw_test
