/*
 * Checks how a glyph's position becomes a whole pixel plus a quarter-pixel bin, and how that bin
 * enters the glyph's key. subpixel_bin is tested alone first, then through LayoutGlyph::physical,
 * which adds offsets and scale. The last test covers the key's debug text, equality and hash.
 */
#include <gtest/gtest.h>

#include <bit>

#include "text/buffer.hpp"
#include "text/glyph_key.hpp"

namespace text {
namespace {

TEST(GlyphKey, PositionsRoundToQuarterPixelBins) {
  // Halfway values round away from zero. 0.125 goes up to One and 0.875 carries into the next
  // pixel, while -0.125 goes down to -0.25, written as whole pixel -1 plus three quarters.
  const struct {
    float position;
    std::int32_t whole;
    SubpixelBin bin;
  } cases[] = {
      {0.0f, 0, SubpixelBin::Zero},      {0.12f, 0, SubpixelBin::Zero},    {0.125f, 0, SubpixelBin::One},
      {0.375f, 0, SubpixelBin::Two},     {0.6f, 0, SubpixelBin::Two},      {0.74f, 0, SubpixelBin::Three},
      {0.875f, 1, SubpixelBin::Zero},    {3.4f, 3, SubpixelBin::Two},      {3.6f, 3, SubpixelBin::Two},
      {-0.125f, -1, SubpixelBin::Three}, {-0.25f, -1, SubpixelBin::Three}, {-0.4f, -1, SubpixelBin::Two},
      {-1.0f, -1, SubpixelBin::Zero},
  };
  for (const auto& c : cases) {
    auto [whole, bin] = subpixel_bin(c.position);
    EXPECT_EQ(whole, c.whole) << c.position;
    EXPECT_EQ(bin, c.bin) << c.position;
  }
}

TEST(GlyphKey, PhysicalGlyphsApplyOffsetsScaleAndTruncation) {
  LayoutGlyph g;
  g.face = FaceId{2};
  g.glyph_id = 36;
  g.font_size = 16.0f;
  const struct {
    float x, y, x_offset, y_offset, scale;
    std::pair<float, float> offset;
    std::int32_t px, py;
    SubpixelBin bin;
  } cases[] = {
      {3.4f, 0.0f, 0.0f, 0.0f, 1.0f, {0, 0}, 3, 0, SubpixelBin::Two},
      {3.0f, 0.0f, 0.25f, 0.0f, 1.0f, {0, 0}, 7, 0, SubpixelBin::Zero},  // 3 + 16 × 0.25
      {1.0f, 0.0f, 0.0f, 0.1f, 1.0f, {0, 0}, 1, -1, SubpixelBin::Zero},  // y − 1.6 truncates to −1
      {1.0f, 0.5f, 0.0f, 0.0f, 2.0f, {0.5f, 10.9f}, 2, 11, SubpixelBin::Two},
  };
  // The scale applies to the glyph's position but not to the offset. In the last row x is 1 × 2 +
  // 0.5 = 2.5, giving pixel 2 and bin Two, and y is 0.5 × 2 + 10.9 = 11.9, cut to 11.
  for (const auto& c : cases) {
    g.x = c.x;
    g.y = c.y;
    g.x_offset = c.x_offset;
    g.y_offset = c.y_offset;
    PhysicalGlyph p = g.physical(c.offset, c.scale);
    EXPECT_EQ(p.x, c.px);
    EXPECT_EQ(p.y, c.py);
    EXPECT_EQ(p.key.x_bin, c.bin);
    // Only x keeps a fraction; y is truncated to a whole pixel, so its bin stays Zero.
    EXPECT_EQ(p.key.y_bin, SubpixelBin::Zero);
    EXPECT_EQ(p.key.font_size(), 16.0f * c.scale);
    EXPECT_EQ(p.key.face, FaceId{2});
    EXPECT_EQ(p.key.glyph_id, 36);
  }
}

TEST(GlyphKey, DebugFormNamesEveryField) {
  GlyphKey key{FaceId{1}, 36, std::bit_cast<std::uint32_t>(32.0f), SubpixelBin::Two, SubpixelBin::Zero, kFakeItalic};
  EXPECT_EQ(key.debug_format(),
            "GlyphKey { face: 1, glyph_id: 36, font_size_bits: 1107296256, x_bin: Two, y_bin: Zero, flags: 1 }");
  GlyphKey other = key;
  other.x_bin = SubpixelBin::Three;
  EXPECT_NE(key, other);
  // Equality alone would not demand different hashes; this shows that x_bin takes part in the
  // hash.
  EXPECT_NE(std::hash<GlyphKey>{}(key), std::hash<GlyphKey>{}(other));
}

}  // namespace
}  // namespace text
