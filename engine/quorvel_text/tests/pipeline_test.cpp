// Blocks shaped and laid out by the text pipeline: glyphs against hb-shape, line breaking,
// alignment, rich spans and measures. The built-in font advances 0.615 em per glyph, so at 10
// pixels every glyph is 6.15 pixels wide and lines are 12 pixels high.
#include <gtest/gtest.h>

#include <cmath>

#include "pipeline_support.hpp"
#include "text/tests/hb_shape.hpp"

namespace text_pipeline_test {
namespace {

using namespace text_test;
using ::text::testing::hb_shape;
using ::text::testing::Shaped;

// Compares glyph ids, advances and offsets as whole font units. The expected list joins the pieces
// in visual order, each shaped in its own direction, so the Hebrew word in the mixed case is one
// right-to-left piece between two left-to-right ones.
TEST(TextPipeline, GlyphsMatchHbShapeForLatinMarksRightToLeftAndMixedText) {
  const std::string sans = kDejaVu + "DejaVuSans.ttf";
  // Each case: the text, and its pieces in visual order with hb-shape's options.
  const struct {
    std::string text;
    std::vector<std::pair<std::string, std::string>> pieces;
  } cases[] = {
      {"AVATAR Wave To", {{"AVATAR Wave To", ""}}},
      {"e\xCC\x81 n\xCC\x83 a\xCC\x8A\xCC\xA3", {{"e\xCC\x81 n\xCC\x83 a\xCC\x8A\xCC\xA3", ""}}},
      {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
       {{"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
         "--direction=rtl"}}},
      {"abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D def",
       {{"abc ", "--direction=ltr"}, {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "--direction=rtl"}, {" def", "--direction=ltr"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PipelineFixture f;
    Handle<Font> font = f.fonts.add(load_font(sans));
    // 2048 units per em: at 512 pixels a pixel is four font units, as hb-shape counts them.
    f.add_span(c.text, PipelineFixture::sized(512.0f, font));
    TextLayout layout;
    // Keeps each text on one line, so run 0 holds all of its glyphs.
    layout.linebreak = LineBreak::NoWrap;
    auto laid = f.layout(layout);
    ASSERT_TRUE(laid.is_ok()) << laid.error().display_format();
    std::vector<Shaped> want;
    for (const auto& [piece, options] : c.pieces) {
      // The second field is set to 0 here and in the list built from the buffer, so it takes no
      // part in the comparison.
      for (Shaped s : hb_shape(sans, piece, options)) want.push_back({s.glyph, 0, s.advance, s.dx, s.dy});
    }
    ASSERT_EQ(f.buffer().layout_runs().size(), 1u);
    std::vector<Shaped> got;
    float pen = 0.0f;
    for (const ::text::LayoutGlyph& g : f.buffer().layout_runs()[0].glyphs) {
      // Advances are in pixels, so times 4 gives font units. Offsets are in ems and need the font
      // size first: 0.25 em is 128 pixels, or 512 units.
      got.push_back({g.glyph_id, 0, std::lround(4 * g.w), std::lround(4 * g.x_offset * g.font_size),
                     std::lround(4 * g.y_offset * g.font_size)});
      // Each glyph must start where the one before it ended, from left to right even in
      // right-to-left text. The tolerance of 0.25 pixel is one font unit.
      EXPECT_NEAR(g.x, pen, 0.25f);
      pen += g.w;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(f.info.glyphs.size(), got.size());
    for (const auto& g : f.info.glyphs) EXPECT_EQ(g.span_index, 0u);
  }
}

// At 6.15 pixels a glyph, a width of 40 holds six and 45 holds seven. "aaa bbb" needs 43.05, so it
// breaks at 40 and stays whole at 45. For "aa aaaaaaaaaa", WordOrCharacter first moves the long
// word to a new line and then splits it 7 and 3, while AnyCharacter fills the first line and needs
// only two.
TEST(TextPipeline, LineBreaksFollowTheWrapMode) {
  const struct {
    std::string text;
    LineBreak linebreak;
    std::optional<float> width;
    std::size_t lines;
    int widest;  // glyphs on the widest line
  } cases[] = {
      {"aaa bbb ccc", LineBreak::WordBoundary, 40.0f, 3, 3},
      {"aaa bbb ccc", LineBreak::WordBoundary, 45.0f, 2, 7},
      {"aaa bbb ccc", LineBreak::NoWrap, 40.0f, 1, 11},
      {"aaaaaaaaaa", LineBreak::WordBoundary, 45.0f, 1, 10},
      {"aaaaaaaaaa", LineBreak::AnyCharacter, 45.0f, 2, 7},
      {"aaaaaaaaaa", LineBreak::WordOrCharacter, 45.0f, 2, 7},
      {"aa aaaaaaaaaa", LineBreak::WordOrCharacter, 45.0f, 3, 7},
      {"aa aaaaaaaaaa", LineBreak::AnyCharacter, 45.0f, 2, 7},
      {"one\ntwo", LineBreak::NoWrap, std::nullopt, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(int(c.linebreak)));
    PipelineFixture f;
    f.add_span(c.text, PipelineFixture::sized(10.0f));
    TextLayout layout;
    layout.linebreak = c.linebreak;
    // NoWrap is laid out without a width, so the 40 in its row is not passed on.
    ASSERT_TRUE(f.layout(layout, {c.linebreak == LineBreak::NoWrap ? std::nullopt : c.width, std::nullopt}).is_ok());
    EXPECT_EQ(f.buffer().layout_runs().size(), c.lines);
    // The width is rounded up to whole pixels: 3 glyphs are 18.45, so 19, and 7 are 43.05, so 44.
    // The space at a line break is not counted, or "aaa " would be four glyphs wide.
    EXPECT_EQ(f.info.size.x, std::ceil(float(c.widest) * 6.15f));
    EXPECT_EQ(f.info.size.y, 12.0f * float(c.lines));
  }
}

// The free space is 60 - 12.3 = 47.7 pixels. Right alignment shifts by all of it and centring by
// half, 23.85.
TEST(TextPipeline, JustificationMovesLinesWithinTheWidth) {
  // "ab" is 12.3 pixels wide in a 60-pixel box.
  const struct {
    JustifyText justify;
    float shift;
  } cases[] = {{JustifyText::Left, 0.0f}, {JustifyText::Center, 23.85f}, {JustifyText::Right, 47.7f}};
  float left_x = 0.0f;
  for (const auto& c : cases) {
    PipelineFixture f;
    f.add_span("ab", PipelineFixture::sized(10.0f));
    TextLayout layout;
    layout.justify = c.justify;
    ASSERT_TRUE(f.layout(layout, {60.0f, std::nullopt}).is_ok());
    ASSERT_EQ(f.info.glyphs.size(), 2u);
    // The shifts are measured from the left-aligned position, so the Left case has to come first
    // in the table.
    if (c.justify == JustifyText::Left) left_x = f.info.glyphs[0].position.x;
    EXPECT_NEAR(f.info.glyphs[0].position.x - left_x, c.shift, 0.5f) << int(c.justify);
    EXPECT_NEAR(f.info.glyphs[1].position.x - f.info.glyphs[0].position.x, 6.15f, 0.5f);
  }
  // Justified text spreads a wrapped line's words to the full width; its last line stays left.
  PipelineFixture f;
  // All twelve glyphs would take 73.8 pixels, so the line breaks after "a b". Those 18.45 pixels
  // are stretched to 60, while the c's, as the last line, start at 0.
  f.add_span("a b cccccccc", PipelineFixture::sized(10.0f));
  TextLayout layout;
  layout.justify = JustifyText::Justified;
  ASSERT_TRUE(f.layout(layout, {60.0f, std::nullopt}).is_ok());
  ASSERT_EQ(f.buffer().layout_runs().size(), 2u);
  const auto& first = f.buffer().layout_runs()[0].glyphs;
  EXPECT_NEAR(first.back().x + first.back().w, 60.0f, 0.5f);
  EXPECT_EQ(f.buffer().layout_runs()[1].glyphs.front().x, 0.0f);
}

TEST(TextPipeline, RichSpansKeepTheirIndexSizeAndTheBlockTakesTheLargest) {
  PipelineFixture f;
  f.add_span("", PipelineFixture::sized(20.0f));  // an empty root still counts
  f.add_span("ab", PipelineFixture::sized(20.0f));
  f.add_span("c", PipelineFixture::sized(40.0f));
  // A scale of 2 doubles the spans' sizes to 40 and 80. The block takes 80, with a line height 1.2
  // times that, 96.
  ASSERT_TRUE(f.layout({}, {}, 2.0).is_ok());
  EXPECT_EQ(f.buffer().metrics().font_size, 80.0f);
  EXPECT_EQ(f.buffer().metrics().line_height, 96.0f);
  ASSERT_EQ(f.block.entities.size(), 3u);
  EXPECT_EQ(f.block.entities[2].depth, 1u);
  ASSERT_EQ(f.info.glyphs.size(), 3u);
  // The empty root holds index 0, so the first visible glyphs belong to span 1.
  EXPECT_EQ(f.info.glyphs[0].span_index, 1u);
  EXPECT_EQ(f.info.glyphs[1].span_index, 1u);
  EXPECT_EQ(f.info.glyphs[2].span_index, 2u);
  std::vector<float> sizes;
  for (const auto& run : f.buffer().layout_runs())
    for (const auto& g : run.glyphs) sizes.push_back(g.font_size);
  EXPECT_EQ(sizes, (std::vector<float>{40.0f, 40.0f, 80.0f}));
  // One atlas list per laid-out size.
  EXPECT_EQ(f.sets.sets.begin()->second.atlases().size(), 2u);
  // The two 40-pixel glyphs sit one 24.6-pixel advance apart, and the block is as wide as all three.
  EXPECT_NEAR(f.info.glyphs[1].position.x - f.info.glyphs[0].position.x, 24.6f, 1.0f);
  // Two advances of 24.6 and one of 49.2 make 98.4, rounded up to 99. This size is in scaled
  // pixels, not divided by the scale of 2.
  EXPECT_EQ(f.info.size.x, 99.0f);
}

// Neither a size of zero or less nor an empty span adds to the block's metrics: the empty span's
// 12 is ignored, and font size and line height both stay at the minimum. Both spans are still
// listed as entities.
TEST(TextPipeline, BlocksWithNothingToShapeGetTheSmallestMetrics) {
  for (float size : {0.0f, -3.0f}) {
    PipelineFixture f;
    f.add_span("abc", PipelineFixture::sized(size));
    f.add_span("", PipelineFixture::sized(12.0f));
    ASSERT_TRUE(f.layout().is_ok());
    EXPECT_EQ(f.block.entities.size(), 2u);
    EXPECT_EQ(f.buffer().metrics().font_size, 0.000001f);
    EXPECT_EQ(f.buffer().metrics().line_height, 0.000001f);
    EXPECT_TRUE(f.info.glyphs.empty());
  }
}

TEST(TextPipeline, AMissingFontFailsBeforeShapingButAnEmptySpanNeverDoes) {
  const AssetId<Font> missing = font_id(1);
  PipelineFixture f;
  f.add_span("ok");
  // With no text to shape, this span's absent font does not matter and the layout succeeds.
  f.add_span("", PipelineFixture::sized(10.0f, Handle<Font>::weak(missing)));
  ASSERT_TRUE(f.layout().is_ok());
  EXPECT_EQ(f.info.glyphs.size(), 2u);
  f.add_span("x", PipelineFixture::sized(10.0f, Handle<Font>::weak(missing)));
  f.add_span("later");
  // Set by hand to show that a failed layout clears the flag too. Trying again therefore cannot
  // rest on this flag.
  f.block.needs_rerender = true;
  auto failed = f.layout();
  ASSERT_TRUE(failed.is_err());
  EXPECT_EQ(failed.error().display_format(), "font not found");
  EXPECT_FALSE(f.block.needs_rerender);
  EXPECT_EQ(f.block.entities.size(), 3u);  // read up to the failing span
  // The two glyphs of the earlier, successful layout are gone: a failure empties the info instead
  // of leaving stale glyphs.
  EXPECT_TRUE(f.info.glyphs.empty());
  EXPECT_EQ(f.info.size, (quorvel_math::Vec2{0, 0}));
}

TEST(TextPipeline, UpwardYMirrorsDownwardYInsideTheBlock) {
  PipelineFixture down, up;
  for (PipelineFixture* f : {&down, &up}) {
    f->add_span("ab\ncd", PipelineFixture::sized(10.0f));
  }
  ASSERT_TRUE(down.layout({}, {}, 1.0, pipeline::GlyphYAxis::Down).is_ok());
  ASSERT_TRUE(up.layout({}, {}, 1.0, pipeline::GlyphYAxis::Up).is_ok());
  // Both lists are indexed together below, so a difference in length has to stop the test here.
  ASSERT_EQ(down.info.glyphs.size(), up.info.glyphs.size());
  EXPECT_EQ(down.info.size.y, 24.0f);
  for (std::size_t i = 0; i < down.info.glyphs.size(); ++i) {
    // The block is two lines of 12 high, so a glyph at y going down sits at 24 - y going up.
    EXPECT_EQ(up.info.glyphs[i].position.y, 24.0f - down.info.glyphs[i].position.y);
  }
  // The second line is one line height lower.
  EXPECT_EQ(down.info.glyphs[2].position.y - down.info.glyphs[0].position.y, 12.0f);
}

// The narrowest layout breaks at the space: "bbbb" is 24.6 wide, so 25, on two lines. The widest
// keeps all eight glyphs on one line: 49.2, so 50.
TEST(TextPipeline, MeasureBoundsAreTheNarrowestAndTheWidestLayouts) {
  PipelineFixture f;
  f.add_span("aaa bbbb", PipelineFixture::sized(10.0f));
  auto measure = f.pipeline.create_measure_bounds(Entity::from_raw_parts(7, 1), f.fonts, f.spans, 1.0, {}, f.block,
                                                  f.font_system);
  ASSERT_TRUE(measure.is_ok());
  EXPECT_EQ(measure->min_content, (quorvel_math::Vec2{25, 24}));
  EXPECT_EQ(measure->max_content, (quorvel_math::Vec2{50, 12}));
  EXPECT_EQ(measure->entity, Entity::from_raw_parts(7, 1));
  // Measuring leaves no width limit behind in the buffer the block shares with later layouts.
  EXPECT_EQ(f.buffer().size().first, std::nullopt);
}

TEST(TextPipeline, SpanColoursPackClampedAndRounded) {
  using quorvel_color::color::LinearRgba;
  const struct {
    LinearRgba colour;
    std::uint32_t packed;
  } cases[] = {
      {{0.5f, 1.5f, -0.2f, 1.0f}, 0xFF00FF80u},
      {{0.0f, 0.0f, 0.0f, 0.0f}, 0x00000000u},
      {{1.0f, 0.25f, 0.75f, 0.5f}, 0x80BF40FFu},
  };
  for (const auto& c : cases) EXPECT_EQ(pipeline::pack_color(quorvel_color::Color(c.colour)), c.packed);
}

}  // namespace
}  // namespace text_pipeline_test
