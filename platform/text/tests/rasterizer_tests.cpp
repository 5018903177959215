/*
 * Renders single glyphs and checks the pixels against figures got another way: the area and
 * extents HarfBuzz reports for the same outline, a second image of the same glyph, or the known
 * contents of a test font. A test builds a GlyphKey from a face, a character and a size, renders
 * it, then compares the placement and the summed or averaged coverage. Most of the comparisons
 * carry a tolerance because antialiased coverage is rounded to 8 bits per pixel. The glyph ids
 * come from HarfBuzz's view of the same database that the rasterizer reads, so both sides look at
 * one font.
 */
#include <gtest/gtest.h>
#include <hb.h>

#include <array>
#include <bit>
#include <cmath>

#include "fonts.hpp"
#include "text/rasterizer.hpp"

namespace text {
namespace {

// The area a glyph's outline encloses, in font units squared, from HarfBuzz's outline (curves
// flattened finely): the coverage FreeType paints must add up to it.
struct AreaPen {
  double area = 0, x = 0, y = 0;
  // Adds the signed area of the triangle between the origin and the segment, then moves the pen,
  // so the old position must still be in x and y when the sum is taken. Over a closed contour the
  // parts outside cancel: the unit square drawn anticlockwise from the origin gives 0 + 0.5 + 0.5
  // + 0 = 1. A counter wound the other way subtracts itself.
  void line(double nx, double ny) {
    area += (x * ny - nx * y) / 2.0;
    x = nx;
    y = ny;
  }
};

double outline_area(hb_font_t* font, hb_codepoint_t glyph) {
  hb_draw_funcs_t* funcs = hb_draw_funcs_create();
  // Starting a contour only places the pen. Going through line() here would count the jump from
  // the previous contour as an edge.
  hb_draw_funcs_set_move_to_func(
      funcs,
      [](hb_draw_funcs_t*, void* p, hb_draw_state_t*, float x, float y, void*) {
        static_cast<AreaPen*>(p)->x = x;
        static_cast<AreaPen*>(p)->y = y;
      },
      nullptr, nullptr);
  hb_draw_funcs_set_line_to_func(
      funcs,
      [](hb_draw_funcs_t*, void* p, hb_draw_state_t*, float x, float y, void*) {
        static_cast<AreaPen*>(p)->line(x, y);
      },
      nullptr, nullptr);
  hb_draw_funcs_set_quadratic_to_func(
      funcs,
      [](hb_draw_funcs_t*, void* p, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
        auto* pen = static_cast<AreaPen*>(p);
        // line() moves the pen at each step, but the curve formula needs the point where the curve
        // began, so that point is copied first.
        const double x0 = pen->x, y0 = pen->y;
        // Starts at 1 because step 0 is the pen's own position; step 64 gives t = 1 exactly, so
        // the last chord ends on the curve's end point and the contour stays closed.
        for (int i = 1; i <= 64; ++i) {
          const double t = i / 64.0, u = 1 - t;
          pen->line(u * u * x0 + 2 * u * t * cx + t * t * x, u * u * y0 + 2 * u * t * cy + t * t * y);
        }
      },
      nullptr, nullptr);
  hb_draw_funcs_set_cubic_to_func(
      funcs,
      [](hb_draw_funcs_t*, void* p, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x, float y,
         void*) {
        auto* pen = static_cast<AreaPen*>(p);
        const double x0 = pen->x, y0 = pen->y;
        for (int i = 1; i <= 64; ++i) {
          const double t = i / 64.0, u = 1 - t;
          pen->line(u * u * u * x0 + 3 * u * u * t * c1x + 3 * u * t * t * c2x + t * t * t * x,
                    u * u * u * y0 + 3 * u * u * t * c1y + 3 * u * t * t * c2y + t * t * t * y);
        }
      },
      nullptr, nullptr);
  AreaPen pen;
  hb_font_get_glyph_shape(font, glyph, funcs, &pen);
  hb_draw_funcs_destroy(funcs);
  // The sign depends only on which way the font winds its outer contours, which differs between
  // outline formats.
  return std::abs(pen.area);
}

// One database with a monospaced and a proportional face, and a rasterizer of its own, so no test
// sees glyphs rendered by another. The at(0) throws if the font data yields no face.
struct Fixture {
  FontDatabase db;
  FaceId mono, sans;
  Rasterizer rasterizer;
  Fixture() {
    mono = db.add_font_data(testing::default_font_bytes()).at(0);
    sans = db.add_font_data(testing::dejavu("DejaVuSans.ttf")).at(0);
  }
  // A character the font lacks leaves g at 0, the missing-glyph id, so the key is still well
  // formed.
  std::uint16_t glyph(FaceId face, char32_t c) const {
    hb_codepoint_t g = 0;
    hb_font_get_nominal_glyph(db.hb_font(face), c, &g);
    return static_cast<std::uint16_t>(g);
  }
  // The size goes into the key as the float's bit pattern, which is why callers can pass NAN or a
  // negative size unchanged. Only the first bin can be chosen; the second stays at Zero.
  GlyphKey key(FaceId face, char32_t c, float size, SubpixelBin bin = SubpixelBin::Zero,
               std::uint32_t flags = 0) const {
    return GlyphKey{face, glyph(face, c), std::bit_cast<std::uint32_t>(size), bin, SubpixelBin::Zero, flags};
  }
};

// Ink in whole pixels: a byte of 255 counts as 1, so two pixels at 128 and 127 also add up to 1.
// Meaningful for masks only, which hold one byte per pixel.
double coverage_sum(const GlyphImage& image) {
  double sum = 0;
  for (std::uint8_t a : image.data) sum += a;
  return sum / 255.0;
}

// The coverage-weighted mean x of the image, in pixels right of the pen.
double centroid_x(const GlyphImage& image) {
  double sum = 0, weighted = 0;
  for (std::uint32_t y = 0; y < image.placement.height; ++y) {
    for (std::uint32_t x = 0; x < image.placement.width; ++x) {
      const double a = image.data[y * image.placement.width + x];
      sum += a;
      weighted += a * (x + 0.5);
    }
  }
  // An image without coverage would give 0 / 0, so this is for glyphs that have ink.
  return image.placement.left + weighted / sum;
}

TEST(Rasterizer, CoverageAddsUpToTheOutlineAreaAndSitsInTheOutlineBox) {
  Fixture f;
  const struct {
    bool mono;
    char32_t c;
    float size;
  } cases[] = {
      {true, 'l', 32.0f}, {true, 'o', 32.0f},  {true, 'M', 32.0f},  {true, '=', 32.0f},  {true, '@', 32.0f},
      {true, 'g', 13.5f}, {false, 'a', 32.0f}, {false, 'W', 20.0f}, {false, 'e', 64.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, char(c.c)) + " at " + std::to_string(c.size));
    const FaceId face = c.mono ? f.mono : f.sans;
    const GlyphKey key = f.key(face, c.c, c.size);
    auto image = f.rasterizer.render(f.db, key);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->content, ContentKind::Mask);
    const Placement& p = image->placement;
    ASSERT_EQ(image->data.size(), std::size_t{p.width} * p.height);

    // Pixels per font unit. Lengths take it once and areas twice: at 32 px and 2,048 units per em
    // it is 1/64, so 4,096 square units are one pixel.
    const double scale = c.size / f.db.face(face)->metrics.units_per_em;
    const double area = outline_area(f.db.hb_font(face), key.glyph_id) * scale * scale;
    // One percent for curve and rounding error, plus half a pixel so that small glyphs are not
    // held to a tighter bound than 8-bit coverage allows.
    EXPECT_NEAR(coverage_sum(*image), area, area * 0.01 + 0.5);

    hb_glyph_extents_t e{};
    ASSERT_TRUE(hb_font_get_glyph_extents(f.db.hb_font(face), key.glyph_id, &e));
    // HarfBuzz measures height downwards from y_bearing, as a negative number for ordinary glyphs,
    // so adding it gives the bottom edge.
    const double x_min = e.x_bearing * scale, x_max = (e.x_bearing + e.width) * scale;
    const double y_max = e.y_bearing * scale, y_min = (e.y_bearing + e.height) * scale;
    // The box grows outwards to whole pixels: an outline from 1.3 to 5.2 has left 1 and width 6 -
    // 1 = 5.
    EXPECT_EQ(p.left, std::floor(x_min));
    EXPECT_EQ(p.top, std::ceil(y_max));
    EXPECT_EQ(p.width, std::ceil(x_max) - std::floor(x_min));
    EXPECT_EQ(p.height, std::ceil(y_max) - std::floor(y_min));
  }
}

TEST(Rasterizer, BinsShiftTheImageByQuarterPixels) {
  Fixture f;
  for (char32_t c : {U'l', U'o', U'A'}) {
    auto zero = f.rasterizer.render(f.db, f.key(f.mono, c, 32.0f));
    ASSERT_TRUE(zero);
    for (SubpixelBin bin : {SubpixelBin::One, SubpixelBin::Two, SubpixelBin::Three}) {
      auto shifted = f.rasterizer.render(f.db, f.key(f.mono, c, 32.0f, bin));
      ASSERT_TRUE(shifted);
      // Taking the difference cancels the glyph's own position and leaves only the shift the bin
      // made; the next check makes sure the shift neither lost nor added ink.
      EXPECT_NEAR(centroid_x(*shifted) - centroid_x(*zero), bin_offset(bin), 0.05) << char(c) << int(bin);
      EXPECT_NEAR(coverage_sum(*shifted), coverage_sum(*zero), coverage_sum(*zero) * 0.005);
    }
  }
}

// The coverage-weighted mean x of one image row, in pixels right of the pen; NaN when empty.
double row_centroid(const GlyphImage& image, int row_from_baseline) {
  // Rows are stored from the top down, and top counts the rows above the baseline. With top 24,
  // row 0 just above the baseline is index 23 and row 23 is index 0.
  const int y = image.placement.top - 1 - row_from_baseline;
  if (y < 0 || y >= int(image.placement.height)) return NAN;
  double sum = 0, weighted = 0;
  for (std::uint32_t x = 0; x < image.placement.width; ++x) {
    const double a = image.data[std::size_t(y) * image.placement.width + x];
    sum += a;
    weighted += a * (x + 0.5);
  }
  // Less than one full pixel of ink counts as empty too: a mean over so little coverage is mostly
  // rounding.
  return sum < 255.0 ? NAN : image.placement.left + weighted / sum;
}

TEST(Rasterizer, FakeItalicLeansEachRowByItsHeight) {
  Fixture f;
  auto upright = f.rasterizer.render(f.db, f.key(f.mono, 'l', 32.0f));
  auto slanted = f.rasterizer.render(f.db, f.key(f.mono, 'l', 32.0f, SubpixelBin::Zero, kFakeItalic));
  ASSERT_TRUE(upright && slanted);
  EXPECT_EQ(slanted->placement.top, upright->placement.top);
  const double tan14 = std::tan(14.0 * M_PI / 180.0);
  int rows = 0;
  for (int row = 0; row < upright->placement.top; ++row) {
    const double a = row_centroid(*upright, row), b = row_centroid(*slanted, row);
    if (std::isnan(a) || std::isnan(b)) continue;
    // A shear moves a row by its height times the tangent, taken at the row's middle: row 10 moves
    // 0.249 × 10.5, about 2.6 pixels.
    EXPECT_NEAR(b - a, tan14 * (row + 0.5), 0.35) << row;
    ++rows;
  }
  // Rows without enough ink are skipped above, so this keeps the test from passing with hardly any
  // row compared.
  EXPECT_GT(rows, 15);
  EXPECT_NEAR(coverage_sum(*slanted), coverage_sum(*upright), coverage_sum(*upright) * 0.01);
}

TEST(Rasterizer, EmptyGlyphsUnknownFacesAndGlyphs) {
  Fixture f;
  auto space = f.rasterizer.render(f.db, f.key(f.mono, ' ', 32.0f));
  // A glyph with nothing to draw is a success with an empty image, unlike the failures below,
  // which give no image.
  ASSERT_TRUE(space);
  EXPECT_EQ(space->placement.width, 0u);
  EXPECT_EQ(space->placement.height, 0u);
  EXPECT_TRUE(space->data.empty());

  // Each key starts from one that is otherwise valid, so the refusal can only come from the one
  // field changed.
  GlyphKey key = f.key(f.mono, 'a', 32.0f);
  key.face = FaceId{99};
  EXPECT_FALSE(f.rasterizer.render(f.db, key));
  key = f.key(f.mono, 'a', 32.0f);
  key.glyph_id = 5000;
  EXPECT_FALSE(f.rasterizer.render(f.db, key));
  for (float size : {0.0f, -3.0f, NAN, INFINITY}) {
    EXPECT_FALSE(f.rasterizer.render(f.db, f.key(f.mono, 'a', size))) << size;
  }
}

TEST(Rasterizer, TheSameKeyGivesTheSamePixels) {
  Fixture f;
  // A second instance shares no state with the fixture's, so equal bytes show that the pixels
  // depend on the key and the font, not on the instance.
  Rasterizer other;
  for (char32_t c = 0x21; c < 0x7F; ++c) {
    const GlyphKey key = f.key(f.mono, c, 17.25f, SubpixelBin::Three);
    auto a = f.rasterizer.render(f.db, key);
    auto b = other.render(f.db, key);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->placement, b->placement);
    EXPECT_EQ(a->data, b->data);
  }
}

}  // namespace
}  // namespace text

namespace text {
namespace {

// tests/data/colour.ttf: the built-in font with "A" drawn as one layer, the outline of "l" in red.
TEST(Rasterizer, ColourOutlinesComeFirstAsStraightRgba) {
  FontDatabase db;
  const FaceId face = db.add_font_data(testing::shared(testing::read_file("tests/data/colour.ttf"))).at(0);
  Rasterizer rasterizer;
  auto key = [&](char32_t c, SubpixelBin bin) {
    hb_codepoint_t g = 0;
    hb_font_get_nominal_glyph(db.hb_font(face), c, &g);
    return GlyphKey{face, std::uint16_t(g), std::bit_cast<std::uint32_t>(32.0f), bin, SubpixelBin::Zero, 0};
  };
  for (SubpixelBin bin : {SubpixelBin::Zero, SubpixelBin::Two}) {
    auto colour = rasterizer.render(db, key('A', bin));
    auto layer = rasterizer.render(db, key('l', bin));
    ASSERT_TRUE(colour && layer);
    ASSERT_EQ(colour->content, ContentKind::Color);
    EXPECT_EQ(layer->content, ContentKind::Mask);
    // The layer of "A" is the outline of "l", so both must land on the same box at the same bin,
    // and the mask can then serve pixel by pixel as the expected alpha.
    ASSERT_EQ(colour->placement, layer->placement);
    ASSERT_EQ(colour->data.size(), layer->data.size() * 4);
    for (std::size_t i = 0; i < layer->data.size(); ++i) {
      const std::uint8_t* px = &colour->data[i * 4];
      EXPECT_NEAR(px[3], layer->data[i], 1) << i;
      // Straight colour is not multiplied by alpha: an edge pixel with alpha 100 still reads 255,
      // 0, 0, where premultiplied red would read 100, 0, 0. Pixels with alpha 0 are left out,
      // since their colour does not show.
      if (px[3] > 0) {
        EXPECT_EQ(px[0], 255) << i;
        EXPECT_EQ(px[1], 0) << i;
        EXPECT_EQ(px[2], 0) << i;
      }
    }
  }
  // Glyphs without layers are plain outlines.
  EXPECT_EQ(rasterizer.render(db, key('B', SubpixelBin::Zero))->content, ContentKind::Mask);
}

}  // namespace
}  // namespace text

namespace text {
namespace {

// tests/data/bitmap.ttf: the built-in font with a 16 ppem colour bitmap of "A", 4 × 8 pixels of
// green with bearing (1, 8).
TEST(Rasterizer, ColourBitmapsComeBeforeOutlinesScaledFromTheBestStrike) {
  FontDatabase db;
  const FaceId face = db.add_font_data(testing::shared(testing::read_file("tests/data/bitmap.ttf"))).at(0);
  Rasterizer rasterizer;
  auto key = [&](char32_t c, float size) {
    hb_codepoint_t g = 0;
    hb_font_get_nominal_glyph(db.hb_font(face), c, &g);
    return GlyphKey{face, std::uint16_t(g), std::bit_cast<std::uint32_t>(size), SubpixelBin::Zero, SubpixelBin::Zero,
                    0};
  };
  // Placements are left, top, width, height, scaled by size / 16: at 32 all four double, at 8 they
  // halve, and the left bearing of 0.5 becomes 1.
  const struct {
    float size;
    Placement placement;
  } cases[] = {
      {16.0f, {1, 8, 4, 8}}, {32.0f, {2, 16, 8, 16}}, {8.0f, {1, 4, 2, 4}},  // bearing 0.5 rounds away from zero
  };
  for (const auto& c : cases) {
    auto image = rasterizer.render(db, key('A', c.size));
    ASSERT_TRUE(image) << c.size;
    EXPECT_EQ(image->content, ContentKind::Color) << c.size;
    EXPECT_EQ(image->placement, c.placement) << c.size;
    ASSERT_EQ(image->data.size(), std::size_t{c.placement.width} * c.placement.height * 4);
    // The bitmap is one flat colour, so scaling must not bring in other shades or soft edges.
    for (std::size_t i = 0; i < image->data.size(); i += 4) {
      EXPECT_EQ(
          (std::array<std::uint8_t, 4>{image->data[i], image->data[i + 1], image->data[i + 2], image->data[i + 3]}),
          (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    }
  }
  // FreeType takes a font with colour strikes for a bitmap font, outlines and all: a glyph the
  // strike lacks has no image.
  EXPECT_FALSE(rasterizer.render(db, key('B', 16.0f)));
}

}  // namespace
}  // namespace text
