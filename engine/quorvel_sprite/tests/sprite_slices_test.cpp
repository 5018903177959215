// Sprite arithmetic without a device: anchors, tiling and nine-slicing, the quad and UV of a
// sprite on its image, instance rows, batches of consecutive same-image items, view keys and
// the pipeline description they specialise.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "quorvel_sprite/quorvel_sprite.hpp"
#include "quorvel_sprite/render.hpp"
#include "quorvel_utils/testing.hpp"

namespace sprite_slices_test {
namespace {

using namespace quorvel_sprite;
using quorvel_sprite::sprite::BorderRect;
using quorvel_sprite::sprite::Rect;
using quorvel_sprite::sprite::SliceScaleMode;
using quorvel_sprite::sprite::Vec2;

::testing::AssertionResult same(const std::vector<TextureSlice>& got, const std::vector<TextureSlice>& want) {
  // Differing counts end the comparison here, so the loop can index both lists with one counter.
  if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " slices, want " << want.size();
  // The tolerance is absolute, which suits the small sizes compared here. A NaN is never close to
  // anything, itself included, so it fails.
  auto close = [](float a, float b) { return std::fabs(a - b) < 1e-4f; };
  for (std::size_t i = 0; i < got.size(); ++i) {
    const TextureSlice &g = got[i], &w = want[i];
    const bool ok = close(g.texture_rect.min.x, w.texture_rect.min.x) && close(g.texture_rect.min.y, w.texture_rect.min.y) &&
                    close(g.texture_rect.max.x, w.texture_rect.max.x) && close(g.texture_rect.max.y, w.texture_rect.max.y) &&
                    close(g.draw_size.x, w.draw_size.x) && close(g.draw_size.y, w.draw_size.y) &&
                    close(g.offset.x, w.offset.x) && close(g.offset.y, w.offset.y);
    if (!ok) {
      return ::testing::AssertionFailure()
             << "slice " << i << ": rect (" << g.texture_rect.min.x << ", " << g.texture_rect.min.y << ")-("
             << g.texture_rect.max.x << ", " << g.texture_rect.max.y << ") size (" << g.draw_size.x << ", "
             << g.draw_size.y << ") offset (" << g.offset.x << ", " << g.offset.y << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// World y points up, so the top anchors have +0.5 and the bottom ones -0.5. A custom anchor is
// passed on without clamping, even far outside the quad.
TEST(SpriteAnchor, OffsetsAreInUnitsOfTheQuadFromItsCentre) {
  using K = Anchor::Kind;
  const std::map<K, Vec2> want = {{K::Center, {0, 0}},        {K::BottomLeft, {-0.5f, -0.5f}}, {K::BottomCenter, {0, -0.5f}},
                                  {K::BottomRight, {0.5f, -0.5f}}, {K::CenterLeft, {-0.5f, 0}},  {K::CenterRight, {0.5f, 0}},
                                  {K::TopLeft, {-0.5f, 0.5f}},  {K::TopCenter, {0, 0.5f}},      {K::TopRight, {0.5f, 0.5f}}};
  for (const auto& [kind, v] : want) {
    EXPECT_EQ(Anchor::of(kind).as_vec().x, v.x) << int(kind);
    EXPECT_EQ(Anchor::of(kind).as_vec().y, v.y) << int(kind);
  }
  EXPECT_EQ(Anchor::custom_at({2, -3}).as_vec().x, 2.0f);
  EXPECT_EQ(Anchor::custom_at({2, -3}).as_vec().y, -3.0f);
}

// Each case gives a slice, the stretch and the axes to tile, with the exact tiles expected in
// order.
TEST(TextureSliceTiling, TilesCoverTheDrawSizeRowByRowFromTheTopLeft) {
  struct Case {
    const char* name;
    TextureSlice slice;
    float stretch;
    bool x, y;
    std::vector<TextureSlice> want;
  };
  const Rect r8{{0, 0}, {8, 8}};
  const Rect r4{{2, 3}, {6, 7}};
  // In the first case 10 units hold one 8 unit tile and a 2 unit rest. The left edge is at -5, so
  // the centres are -5 + 4 = -1 and -5 + 8 + 1 = 4, and the rest shows only 2 source texels. In
  // the second, 4 texels at stretch 2 make tiles of 8, so a rest of 2 units shows one texel. Its
  // area is centred at (1, 1) and has its top at 6, which puts the rows at y = 2 and y = -3.
  const std::vector<Case> cases = {
      {"x only, a short last tile", {r8, {10, 4}, {0, 0}}, 1, true, false,
       {{{{0, 0}, {8, 8}}, {8, 4}, {-1, 0}}, {{{0, 0}, {2, 8}}, {2, 4}, {4, 0}}}},
      {"both, stretch 2", {r4, {10, 10}, {1, 1}}, 2, true, true,
       {{{{2, 3}, {6, 7}}, {8, 8}, {0, 2}},
        {{{2, 3}, {3, 7}}, {2, 8}, {5, 2}},
        {{{2, 3}, {6, 4}}, {8, 2}, {0, -3}},
        {{{2, 3}, {3, 4}}, {2, 2}, {5, -3}}}},
      {"neither flag", {r8, {10, 4}, {1, 2}}, 1, false, false, {{r8, {10, 4}, {1, 2}}}},
      {"zero width", {r8, {0, 5}, {0, 0}}, 1, true, false, {}},
      {"NaN height", {r8, {5, NAN}, {0, 0}}, 1, true, true, {}},
      {"stretch 0 means tiles of one unit", {{{0, 0}, {100, 10}}, {3, 10}, {0, 0}}, 0, true, false,
       {{{{0, 0}, {100, 10}}, {1, 10}, {-1, 0}},
        {{{0, 0}, {100, 10}}, {1, 10}, {0, 0}},
        {{{0, 0}, {100, 10}}, {1, 10}, {1, 0}}}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same(c.slice.tiled(c.stretch, c.x, c.y), c.want)) << c.name;
  }
  // 250 units of 100-unit tiles: the last shows the first half of the source.
  auto tiles = TextureSlice{{{0, 0}, {100, 10}}, {250, 10}, {0, 0}}.tiled(1, true, false);
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[2].draw_size.x, 50.0f);
  EXPECT_EQ(tiles[2].texture_rect.max.x, 50.0f);
}

// The tiles lie inside the draw size around the slice's offset and add up to its area.
::testing::AssertionResult tiles_cover(const std::vector<TextureSlice>& tiles, const TextureSlice& slice) {
  // Doubles are needed for the largest sizes: the square of the greatest float overflows a float
  // but fits a double.
  const double w = slice.draw_size.x, h = slice.draw_size.y;
  double area = 0;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const TextureSlice& t = tiles[i];
    const double x0 = t.offset.x - slice.offset.x - t.draw_size.x * 0.5, x1 = x0 + t.draw_size.x;
    const double y0 = t.offset.y - slice.offset.y - t.draw_size.y * 0.5, y1 = y0 + t.draw_size.y;
    // The slack grows with the size because float positions get coarser: near 1e8 neighbouring
    // floats are 8 apart, so a fixed small slack would reject correct tiles.
    const double slack_x = w * 1e-5, slack_y = h * 1e-5;
    // The condition is written as a negated conjunction so that a NaN size or position fails as
    // well, since comparisons with NaN are false.
    if (!(t.draw_size.x > 0 && t.draw_size.y > 0 && x0 >= -w * 0.5 - slack_x && x1 <= w * 0.5 + slack_x &&
          y0 >= -h * 0.5 - slack_y && y1 <= h * 0.5 + slack_y)) {
      return ::testing::AssertionFailure() << "tile " << i << " of " << tiles.size() << " size (" << t.draw_size.x
                                           << ", " << t.draw_size.y << ") at (" << t.offset.x << ", " << t.offset.y
                                           << ") is outside the draw size";
    }
    area += double(t.draw_size.x) * double(t.draw_size.y);
  }
  if (std::fabs(area - w * h) > w * h * 1e-4) {
    return ::testing::AssertionFailure() << tiles.size() << " tiles cover " << area << ", want " << w * h;
  }
  return ::testing::AssertionSuccess();
}

// Counts only warnings that come from the slicing code and name the tile limit, so other log
// output cannot disturb the counts.
std::size_t limit_warnings(const quorvel_utils::testing::CapturingSink& sink) {
  std::size_t n = 0;
  for (const auto& r : sink.records()) {
    if (r.level == quorvel_utils::log::Level::Warn && r.target == "quorvel_sprite::texture_slice" &&
        r.message.find("limit of " + std::to_string(sprite::MAX_TILES_PER_SLICE)) != std::string::npos) {
      ++n;
    }
  }
  return n;
}

// Sizes, stretches and sources that would ask for far too many tiles, or for no sensible number,
// must still end with a bounded list. A finite positive size is covered completely, and an
// infinite or negative one gives no tiles.
TEST(TextureSliceTiling, SizesTooLargeForTheirTilesEndWithAtMostTheLimitOfTiles) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float big = std::numeric_limits<float>::max();
  const Rect r8{{0, 0}, {8, 8}};
  struct Case {
    const char* name;
    TextureSlice slice;
    float stretch;
    bool x, y;
    bool drawn;  // finite positive draw size: the tiles must cover it
  };
  // In the first case a tile is 8 * 0.001 = 0.008 units wide. Subtracting that from 1e8 as a float
  // gives 1e8 again, so a plain walk along the row would never end.
  const std::vector<Case> cases = {
      {"1e8 wide: a unit tile no longer changes the float", {r8, {1e8f, 1}, {0, 0}}, 0.001f, true, false, true},
      {"1e8 square, both axes", {r8, {1e8f, 1e8f}, {3, 4}}, 0.001f, true, true, true},
      {"ten million unit tiles", {{{0, 0}, {100, 10}}, {1e7f, 10}, {0, 0}}, 0, true, false, true},
      {"NaN stretch", {r8, {1e9f, 2}, {0, 0}}, NAN, true, true, true},
      {"negative stretch, largest float", {r8, {big, big}, {0, 0}}, -1, true, true, true},
      {"NaN source size", {{{NAN, 0}, {8, 8}}, {1e8f, 1}, {0, 0}}, 1, true, false, true},
      {"empty source", {{{3, 3}, {3, 3}}, {1e6f, 1e6f}, {0, 0}}, 1, true, true, true},
      {"infinite stretch", {r8, {1e8f, 1e8f}, {0, 0}}, inf, true, true, true},
      {"infinite width", {r8, {inf, 4}, {0, 0}}, 1, true, false, false},
      {"infinite height, tiled on x", {r8, {4, inf}, {0, 0}}, 1, true, false, false},
      {"negative infinite width", {r8, {-inf, 4}, {0, 0}}, 1, true, true, false},
  };
  for (const Case& c : cases) {
    const auto tiles = c.slice.tiled(c.stretch, c.x, c.y);
    EXPECT_LE(tiles.size(), sprite::MAX_TILES_PER_SLICE) << c.name;
    if (c.drawn) {
      EXPECT_FALSE(tiles.empty()) << c.name;
      EXPECT_TRUE(tiles_cover(tiles, c.slice)) << c.name;
    } else {
      // A single unusable axis is enough: an infinite height gives no tiles even when only x is
      // tiled.
      EXPECT_TRUE(tiles.empty()) << c.name;
    }
  }

  // A sprite, and the tiled centre and sides of a nine-slice, go through the same bound.
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  quorvel_asset::Assets<quorvel_image::image::Image> images;
  quorvel_asset::Assets<TextureAtlasLayout> layouts;
  Sprite wide = Sprite::from_image(images.add(quorvel_image::image::Image()));
  wide.custom_size = Vec2{1e8f, 1};
  wide.image_mode = SpriteImageMode::tiled(true, false, 0.001f);
  const auto sprite_tiles = sprite::compute_sprite_slices(wide, images, layouts);
  ASSERT_TRUE(sprite_tiles.has_value());
  // Far more than the limit are wanted, so the count must equal it exactly, not just stay below
  // it.
  EXPECT_EQ(sprite_tiles->size(), sprite::MAX_TILES_PER_SLICE);
  EXPECT_TRUE(tiles_cover(*sprite_tiles, {{{0, 0}, {1, 1}}, {1e8f, 1}, {0, 0}}));
  EXPECT_EQ(limit_warnings(logs.sink()), 1u);

  struct NineCase {
    const char* name;
    Vec2 render;
    float stretch;
    std::size_t warnings;
  };
  // Corners are never tiled, so at most the centre and the four sides can warn. In the first case
  // all five do. In the second the left and right sides are only a few units across and stay
  // within the limit. With an infinite width nothing is tiled, so nothing warns.
  const std::vector<NineCase> nine = {
      {"1e8 square, tiny tiles", {1e8f, 1e8f}, 0.001f, 5},
      {"1e8 wide, NaN stretch", {1e8f, 12}, NAN, 3},  // the centre, top and bottom
      {"infinite width", {inf, 12}, 1, 0},
  };
  for (const NineCase& c : nine) {
    // Cleared for each case, so that every count stands for one call.
    logs->clear();
    TextureSlicer slicer;
    slicer.border = BorderRect::square(2);
    slicer.center_scale_mode = SliceScaleMode::tile(c.stretch);
    slicer.sides_scale_mode = SliceScaleMode::tile(c.stretch);
    const auto slices = slicer.compute_slices(r8, c.render);
    // Four corners, plus the centre and four sides with up to the limit of tiles each.
    EXPECT_LE(slices.size(), 4 + 5 * sprite::MAX_TILES_PER_SLICE) << c.name;
    EXPECT_EQ(limit_warnings(logs.sink()), c.warnings) << c.name;
  }
}

// Checks both sides of the limit. At 65,536 tiles the unit size is kept without a warning; just
// past it the tiles are enlarged until they fit, and one warning is logged.
TEST(TextureSliceTiling, AtTheLimitTilesAreKeptAndPastItTheyGrowToFit) {
  constexpr std::size_t limit = sprite::MAX_TILES_PER_SLICE;
  const Rect one{{5, 6}, {6, 7}};  // 1 x 1 pixels: tiles of one unit at stretch 1
  const Rect wider{{0, 0}, {1.001f, 1}};
  struct Case {
    const char* name;
    Rect source;
    Vec2 size;
    bool y;
    std::size_t columns, rows;
    bool clamped;
  };
  // 256 x 256 is exactly 65,536. With one more row, 256 x 257 = 65,792 is too many, so the columns
  // drop to 255, and 255 * 257 = 65,535 fits. Half a column more also counts, since the rest would
  // need a tile of its own.
  const std::vector<Case> cases = {
      {"the limit in one row", one, {float(limit), 1}, false, limit, 1, false},
      {"the limit as a square", one, {256, 256}, true, 256, 256, false},
      {"one column more", one, {float(limit + 1), 1}, false, limit, 1, true},
      {"half a column more", one, {float(limit) + 0.5f, 1}, false, limit, 1, true},
      {"one row more", one, {256, 257}, true, 255, 257, true},
      // 65,536 tiles of 1.001 by division, 65,554 by repeated float subtraction.
      {"a walk that rounds past the limit", wider, {65601.539f, 1}, false, limit, 1, true},
  };
  for (const Case& c : cases) {
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    const TextureSlice slice{c.source, c.size, {10, 20}};
    const auto tiles = slice.tiled(1, true, c.y);
    // A wrong count ends the test here, because the position checks below derive row and column
    // from the index.
    ASSERT_EQ(tiles.size(), c.columns * c.rows) << c.name;
    EXPECT_TRUE(tiles_cover(tiles, slice)) << c.name;
    EXPECT_EQ(limit_warnings(logs.sink()), c.clamped ? 1u : 0u) << c.name;
    // Equal tiles, row by row from the top, each showing the whole source.
    const float w = c.size.x / float(c.columns), h = c.size.y / float(c.rows);
    // Stops after five wrong tiles, so that a broken layout does not print thousands of failures.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < tiles.size() && wrong < 5; ++i) {
      // The index modulo the columns is the column, and divided by the columns it is the row. The
      // slice is centred at (10, 20), so in the 256 x 256 case tile 0 sits at x = 10 - 128 + 0.5 =
      // -117.5 and y = 20 + 128 - 0.5 = 147.5, and y falls with each row.
      const float cx = 10 - c.size.x * 0.5f + w * (float(i % c.columns) + 0.5f);
      const float cy = 20 + c.size.y * 0.5f - h * (float(i / c.columns) + 0.5f);
      const float tol = c.clamped ? 1e-2f : 0.0f;  // unit tiles of the walk are exact
      const TextureSlice& t = tiles[i];
      // The comparisons use <= so that a tolerance of 0 still accepts exact equality. Sizes are
      // held to a hundredth of the position tolerance.
      if (!(t.texture_rect == c.source && std::fabs(t.draw_size.x - w) <= tol * 1e-2f &&
            std::fabs(t.draw_size.y - h) <= tol * 1e-2f && std::fabs(t.offset.x - cx) <= tol &&
            std::fabs(t.offset.y - cy) <= tol)) {
        ++wrong;
        ADD_FAILURE() << c.name << ": tile " << i << " size (" << t.draw_size.x << ", " << t.draw_size.y << ") at ("
                      << t.offset.x << ", " << t.offset.y << "), want (" << w << ", " << h << ") at (" << cx << ", "
                      << cy << ")";
      }
    }
  }
}

// The order of the result is part of what is checked: the corners top left, top right, bottom left
// and bottom right, then the centre, left, right, top and bottom. Later checks index into that
// order.
TEST(TextureSlicerNineSlice, CornersKeepTheirScaleAndTheRestStretchesOrTiles) {
  TextureSlicer slicer;
  slicer.border = {2, 2, 2, 2};
  slicer.max_corner_scale = 1.0f;
  const Rect rect{{0, 0}, {8, 8}};
  // Drawn at 16 x 12: corners stay 2 x 2, sides and centre take the rest.
  const std::vector<TextureSlice> stretch = {
      {{{0, 0}, {2, 2}}, {2, 2}, {-7, 5}},   {{{6, 0}, {8, 2}}, {2, 2}, {7, 5}},   {{{0, 6}, {2, 8}}, {2, 2}, {-7, -5}},
      {{{6, 6}, {8, 8}}, {2, 2}, {7, -5}},   {{{2, 2}, {6, 6}}, {12, 8}, {0, 0}},  {{{0, 2}, {2, 6}}, {2, 8}, {-7, 0}},
      {{{6, 2}, {8, 6}}, {2, 8}, {7, 0}},    {{{2, 0}, {6, 2}}, {12, 2}, {0, 5}},  {{{2, 6}, {6, 8}}, {12, 2}, {0, -5}},
  };
  EXPECT_TRUE(same(slicer.compute_slices(rect, Vec2{16, 12}), stretch));
  // Half the corner scale halves the corners.
  slicer.max_corner_scale = 0.5f;
  auto half = slicer.compute_slices(rect, Vec2{16, 12});
  ASSERT_EQ(half.size(), 9u);
  EXPECT_EQ(half[0].draw_size.x, 1.0f);
  // The corners give up space to the middle: 16 - 1 - 1 = 14.
  EXPECT_EQ(half[4].draw_size.x, 14.0f);
  // Smaller than the texture: corners shrink by the smaller ratio.
  slicer.max_corner_scale = 1.0f;
  auto small = slicer.compute_slices(rect, Vec2{4, 6});
  // The ratios are 4 / 8 = 0.5 and 6 / 8 = 0.75. Using the smaller for both axes keeps the corners
  // square, at 2 * 0.5 = 1.
  EXPECT_EQ(small[0].draw_size.x, 1.0f);
  EXPECT_EQ(small[0].draw_size.y, 1.0f);
  // Tiled centre (tiles of 4 x 4 over 12 x 8: 3 x 2) and tiled sides (2 tiles each side).
  slicer.center_scale_mode = SliceScaleMode::tile(1.0f);
  slicer.sides_scale_mode = SliceScaleMode::tile(1.0f);
  auto tiled = slicer.compute_slices(rect, Vec2{16, 12});
  // Tiles replace their slice in place: the corners are 0 to 3, the centre 4 to 9, left 10 and 11,
  // right 12 and 13, then three each for top and bottom.
  ASSERT_EQ(tiled.size(), 4u + 6u + 2u + 2u + 3u + 3u);
  EXPECT_TRUE(same({tiled[4]}, {{{{2, 2}, {6, 6}}, {4, 4}, {-4, 2}}}));
  // The left side is 8 units high and its source 4 texels, so the first of two tiles is centred at
  // 4 - 2 = 2.
  EXPECT_TRUE(same({tiled[10]}, {{{{0, 2}, {2, 6}}, {2, 4}, {-7, 2}}}));
  // Borders that fill the texture: one whole slice at the render size.
  slicer.border = {4, 4, 1, 1};
  EXPECT_TRUE(same(slicer.compute_slices(rect, Vec2{16, 12}), {{rect, {16, 12}, {0, 0}}}));
}

// The four numbers are the UV at the quad's bottom-left corner, then the UV extent across the
// quad. V runs down the image while the quad's y runs up, so an unflipped sprite has a negative V
// extent.
TEST(SpriteQuad, UvAndSizeFollowRectFlipsAndCustomSize) {
  using render::ExtractedSprite;
  struct Case {
    const char* name;
    std::optional<Rect> rect;
    bool fx, fy;
    std::optional<Vec2> custom;
    Vec2 image;
    std::array<float, 4> uv;
    Vec2 size;
  };
  // For the first rect, U starts at 10 / 100 = 0.1 and spans 0.2, and V starts at the lower edge,
  // 25 / 50 = 0.5, and spans -0.4. Flipping x starts at the other edge, 0.3, and spans -0.2.
  // Flipping y makes the V extent positive.
  const std::vector<Case> cases = {
      {"rect", Rect{{10, 5}, {30, 25}}, false, false, {}, {100, 50}, {0.1f, 0.5f, 0.2f, -0.4f}, {20, 20}},
      {"rect flip x", Rect{{10, 5}, {30, 25}}, true, false, {}, {100, 50}, {0.3f, 0.5f, -0.2f, -0.4f}, {20, 20}},
      {"no rect, both flips", {}, true, true, {}, {16, 16}, {1, 0, -1, 1}, {16, 16}},
      {"custom size", {}, false, false, Vec2{64, 32}, {16, 16}, {0, 1, 1, -1}, {64, 32}},
  };
  for (const Case& c : cases) {
    ExtractedSprite s;
    s.rect = c.rect;
    s.flip_x = c.fx;
    s.flip_y = c.fy;
    s.custom_size = c.custom;
    const render::QuadLayout q = render::quad_layout(s, c.image);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q.uv_offset_scale[i], c.uv[i], 1e-6f) << c.name << " " << i;
    EXPECT_EQ(q.size.x, c.size.x) << c.name;
    EXPECT_EQ(q.size.y, c.size.y) << c.name;
  }
}

// The first three rows hold the model matrix with the translation in the last entry. That entry is
// the transform's position plus size * (-0.5 - anchor), so the bottom-left anchor leaves it at 5
// and 6.
TEST(SpriteInstanceRows, TheQuadSitsAroundTheAnchorInsideTheTransform) {
  render::ExtractedSprite s;
  s.custom_size = Vec2{20, 20};
  s.anchor = Anchor::of(Anchor::Kind::BottomLeft).as_vec();
  s.transform = quorvel_math::Affine3A::from_translation({5, 6, 7});
  s.color = {0.5f, 0.25f, 1, 1};
  const render::SpriteInstance i = render::sprite_instance(s, {1, 1});
  // Rows of the model matrix: corner (0, 0) lands at the origin, (1, 1) at (20, 20).
  EXPECT_EQ(i.i_model_transpose_col0, (std::array<float, 4>{20, 0, 0, 5}));
  EXPECT_EQ(i.i_model_transpose_col1, (std::array<float, 4>{0, 20, 0, 6}));
  EXPECT_EQ(i.i_model_transpose_col2, (std::array<float, 4>{0, 0, 1, 7}));
  EXPECT_EQ(i.i_color, s.color);
  s.anchor = {0, 0};
  const render::SpriteInstance centred = render::sprite_instance(s, {1, 1});
  // With the anchor at the centre the quad starts half its size earlier: 5 - 10 = -5 and 6 - 10 =
  // -4.
  EXPECT_EQ(centred.i_model_transpose_col0[3], -5.0f);
  EXPECT_EQ(centred.i_model_transpose_col1[3], -4.0f);
}

// Runs the batching on hand-built phases, written as one letter per item. Each case checks the
// batches, the lengths written back to the items and the number of instances.
TEST(SpriteBatching, ConsecutiveSameImageSpritesShareOneBatch) {
  using quorvel_core_pipeline::core_2d::Transparent2d;
  using quorvel_image::image::Image;
  using quorvel_sprite::render::AssetId;
  const AssetId<Image> a(quorvel_asset::id::Uuid::from_u128(0, 1));
  const AssetId<Image> b(quorvel_asset::id::Uuid::from_u128(0, 2));
  const AssetId<Image> not_loaded(quorvel_asset::id::Uuid::from_u128(0, 3));
  // Items: 'a', 'b', 'n' (image not on the GPU) or '-' (not a sprite).
  struct Case {
    const char* name;
    std::string items;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> batches;  // instance ranges
    std::vector<std::uint32_t> lengths;                            // item batch-range lengths
  };
  // An item that is no sprite ends the run, since something else is drawn there, so "a-a" gives
  // two batches. A sprite without a loaded image only drops out: in "ana" both outer sprites still
  // share instances 0 to 2, and the first item carries the length 2.
  const std::vector<Case> cases = {
      {"same image", "aaa", {{0, 3}}, {3, 0, 0}},
      {"image change breaks", "aba", {{0, 1}, {1, 2}, {2, 3}}, {1, 1, 1}},
      {"non-sprite breaks", "a-a", {{0, 1}, {1, 2}}, {1, 0, 1}},
      {"unloaded is dropped", "ana", {{0, 2}}, {2, 0, 0}},
  };
  for (const Case& c : cases) {
    render::ExtractedSprites extracted;
    quorvel_render::render_phase::SortedRenderPhase<Transparent2d> phase;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      const quorvel_ecs::Entity e = quorvel_ecs::Entity::from_raw_parts(std::uint32_t(i + 1), 1);
      Transparent2d item;
      item.entity = {e, render::MainEntity{e}};
      item.instance_range = {0, 0};
      phase.add(item);
      // The item stays in the phase without an extracted record, which is what marks it as not a
      // sprite.
      if (c.items[i] == '-') continue;
      render::ExtractedSprite s;
      s.image_id = c.items[i] == 'a' ? a : c.items[i] == 'b' ? b : not_loaded;
      extracted.sprites.emplace(render::SpriteKey{e, render::MainEntity{e}}, s);
    }
    std::vector<render::SpriteInstance> instances;
    std::vector<std::pair<quorvel_ecs::Entity, render::SpriteBatch>> batches;
    std::uint32_t counter = 0;
    auto size = [&](AssetId<Image> id) -> std::optional<Vec2> {
      // An empty result is how the lookup says that the image is not ready.
      if (id == not_loaded) return std::nullopt;
      return Vec2{4, 4};
    };
    render::batch_sprite_phase(phase, extracted, size, instances, batches, counter);
    ASSERT_EQ(batches.size(), c.batches.size()) << c.name;
    for (std::size_t i = 0; i < batches.size(); ++i) {
      EXPECT_EQ(batches[i].second.range.start, c.batches[i].first) << c.name;
      EXPECT_EQ(batches[i].second.range.end, c.batches[i].second) << c.name;
    }
    for (std::size_t i = 0; i < phase.items.size(); ++i) {
      EXPECT_EQ(phase.items[i].instance_range.end - phase.items[i].instance_range.start, c.lengths[i])
          << c.name << " item " << i;
    }
    // The counter is the running index of the next instance, so it has to agree with the rows that
    // were written.
    EXPECT_EQ(instances.size(), counter) << c.name;
  }
}

TEST(SpritePipelineKeys, ViewSettingsPickTheBits) {
  using quorvel_core_pipeline::tonemapping::DebandDither;
  using quorvel_core_pipeline::tonemapping::Tonemapping;
  const Tonemapping agx = Tonemapping::AgX;
  const DebandDither on = DebandDither::Enabled;
  // With the first argument true, the tonemapping and dither settings leave no trace in the key.
  // The null pointers below stand for a view without that setting.
  EXPECT_EQ(render::view_key(true, 1, &agx, &on).bits, 1u);
  EXPECT_EQ(render::view_key(false, 1, nullptr, &on).bits, 4u);
  // The sample count is stored as its base-two logarithm from bit 29 up, so 4 samples give 2. The
  // other two bit groups come from the tonemapping setting.
  EXPECT_EQ(render::view_key(false, 4, &agx, nullptr).bits, (2u << 29) | (4u << 26) | 2u);
  // Reads the count back from those bits: 2 to the power of 2 is 4.
  EXPECT_EQ(render::SpritePipelineKey{(2u << 29)}.msaa_samples(), 4u);
}

}  // namespace
}  // namespace sprite_slices_test
