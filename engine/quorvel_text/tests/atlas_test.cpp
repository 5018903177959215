// Glyph atlases: sizes, placement with its padding, growth into new atlases, smoothing, and
// reuse of placed glyphs from frame to frame.
#include <gtest/gtest.h>

#include "pipeline_support.hpp"

namespace atlas_test {
namespace {

using namespace text_test;
using font_atlas::FontAtlas;
using font_atlas::GlyphBitmap;

// Every byte has the given value, alpha included, so a test can recognise the bitmap in the atlas
// by its alpha. The offset is always {1, 2}.
GlyphBitmap bitmap(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, value);
  return {Image::new_image({w, h, 1}, gpu::TextureDimension::D2, std::move(px), gpu::TextureFormat::Rgba8UnormSrgb,
                           quorvel_asset::render_asset::RenderAssetUsages::MAIN_WORLD),
          {1, 2}};
}

::text::GlyphKey key(std::uint16_t glyph) {
  ::text::GlyphKey k;
  // The other fields keep their defaults, so keys differ only by glyph id.
  k.glyph_id = glyph;
  return k;
}

TEST(GlyphAtlas, NewAtlasesAreTheNextPowerOfTwoAboveTheLargerSideAndAtLeast512) {
  // The power of two is strictly above the side: 511 still gets 512, but 512 gets 1024, which
  // leaves room for the gap beside the glyph.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 512}, {300, 512}, {511, 512}, {512, 1024},
                                                            {600, 1024}, {1500, 2048}, {1024, 2048}};
  for (auto [side, atlas] : cases) {
    // Each side is tried as the width and then as the height, since the larger of the two decides.
    EXPECT_EQ(font_atlas::atlas_side_for(side, 1), atlas) << side;
    EXPECT_EQ(font_atlas::atlas_side_for(1, side), atlas) << side;
  }
}

TEST(GlyphAtlas, GlyphsGetDisjointCellsWithATransparentGapUntilTheAtlasIsFull) {
  Assets<Image> images;
  Assets<TextureAtlasLayout> layouts;
  FontAtlas atlas(images, layouts, {64, 64}, FontSmoothing::AntiAliased);
  // The 0 by 0 entry is a glyph without pixels, as a space has; it still gets a rectangle and an
  // index.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 0}, {10, 20}, {31, 5}, {5, 31}, {20, 20}, {13, 7}};
  std::uint16_t glyph = 1;
  // Ids start at 1 and go up in order, so glyph i + 1 owns rectangle i in the checks below.
  for (auto [w, h] : sizes) ASSERT_TRUE(atlas.add_glyph(images, layouts, key(glyph++), bitmap(w, h, 200)).is_ok());
  const TextureAtlasLayout& layout = *layouts.get(atlas.texture_atlas.id());
  ASSERT_EQ(layout.textures.size(), std::size(sizes));
  const Image& image = *images.get(atlas.texture.id());
  for (std::size_t i = 0; i < layout.textures.size(); ++i) {
    const auto& r = layout.textures[i];
    EXPECT_EQ(r.max.x - r.min.x, sizes[i].first);
    EXPECT_EQ(r.max.y - r.min.y, sizes[i].second);
    // The gap has to fit inside the atlas as well: a cell 31 wide takes 32, and two of them fill a
    // row of 64 exactly.
    EXPECT_LE(r.max.x + 1, 64u);
    EXPECT_LE(r.max.y + 1, 64u);
    auto location = atlas.get_glyph_location(key(std::uint16_t(i + 1)));
    ASSERT_TRUE(location);
    EXPECT_EQ(location->glyph_index, i);
    EXPECT_EQ(location->offset, (quorvel_math::IVec2{1, 2}));
    for (std::size_t j = 0; j < i; ++j) {
      // Cells grown by the gap never meet.
      const auto& o = layout.textures[j];
      const bool apart = r.max.x + 1 <= o.min.x || o.max.x + 1 <= r.min.x || r.max.y + 1 <= o.min.y ||
                         o.max.y + 1 <= r.min.y;
      EXPECT_TRUE(apart) << i << " meets " << j;
    }
    // An empty rectangle has no corner pixels to read, and max - 1 would wrap around if max were
    // 0.
    if (r.max.x > r.min.x && r.max.y > r.min.y) {
      // Alpha is the fourth byte of a pixel: for (2, 1) in a 64 wide image it is at (64 + 2) * 4 +
      // 3 = 267.
      auto alpha = [&](std::uint32_t x, std::uint32_t y) { return image.data[(std::size_t(y) * 64 + x) * 4 + 3]; };
      EXPECT_EQ(alpha(r.min.x, r.min.y), 200);
      EXPECT_EQ(alpha(r.max.x - 1, r.max.y - 1), 200);
      EXPECT_EQ(alpha(r.max.x, r.max.y - 1), 0);  // the gap column
      EXPECT_EQ(alpha(r.max.x - 1, r.max.y), 0);  // the gap row
    }
  }
  // With its gap this needs 61 * 61 = 3721 of the 4096 pixels, while the earlier cells already
  // take more than 1100. The failed key must not be left in the atlas.
  auto full = atlas.add_glyph(images, layouts, key(77), bitmap(60, 60, 1));
  ASSERT_TRUE(full.is_err());
  EXPECT_EQ(full.error().display_format(), "failed to add glyph to newly-created atlas 77");
  EXPECT_FALSE(atlas.get_glyph_location(key(77)));
}

TEST(GlyphAtlas, AGlyphTooBigForTheFirstAtlasStartsALargerOneAfterIt) {
  PipelineFixture f;
  Handle<Font> sans = f.fonts.add(load_font(kDejaVu + "DejaVuSans.ttf"));
  f.add_span("W", PipelineFixture::sized(700.0f, sans));
  ASSERT_TRUE(f.layout().is_ok());
  const auto& lists = f.sets.sets.at(sans.id()).atlases();
  ASSERT_EQ(lists.size(), 1u);
  const auto& list = lists.begin()->second;
  // The first atlas keeps the 512 minimum although the W is wider than that; it stays first in the
  // list, and the glyph lands in the second.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(f.images.get(list[0].texture.id())->width(), 512u);
  EXPECT_EQ(f.images.get(list[1].texture.id())->width(), 1024u);
  ASSERT_EQ(f.info.glyphs.size(), 1u);
  EXPECT_EQ(f.info.glyphs[0].atlas_info.texture.id(), list[1].texture.id());
  EXPECT_TRUE(f.info.glyphs[0].atlas_info.texture.is_weak());
  EXPECT_GT(f.info.glyphs[0].size.x, 512.0f);
}

TEST(GlyphAtlas, SmoothingOffGivesHardEdgesNearestSamplingAndAListOfItsOwn) {
  PipelineFixture f;
  f.add_span("a", PipelineFixture::sized(13.0f));
  f.add_span("a", PipelineFixture::sized(13.0f));
  // Only the second span loses its smoothing, so span_index 1 marks the glyph that should be hard.
  f.span_fonts.back().font_smoothing = FontSmoothing::None;
  ASSERT_TRUE(f.layout().is_ok());
  ASSERT_EQ(f.info.glyphs.size(), 2u);
  for (const auto& g : f.info.glyphs) {
    const bool hard = g.span_index == 1;
    const Image& image = *f.images.get(g.atlas_info.texture.id());
    EXPECT_EQ(image.sampler.descriptor.has_value(), hard);
    const auto& r = f.layouts.get(g.atlas_info.texture_atlas.id())->textures[g.atlas_info.location.glyph_index];
    bool partial = false;
    for (std::uint32_t y = r.min.y; y < r.max.y; ++y)
      for (std::uint32_t x = r.min.x; x < r.max.x; ++x) {
        const std::uint8_t a = image.data[(std::size_t(y) * image.width() + x) * 4 + 3];
        // Alpha strictly between 0 and 255 is a smoothed edge; a single such pixel is enough to
        // tell the two kinds apart.
        partial = partial || (a != 0 && a != 255);
      }
    EXPECT_EQ(partial, !hard) << "span " << g.span_index;
  }
  // Font and size are the same, but smoothing is part of the list's key, so there are two lists.
  EXPECT_EQ(f.sets.sets.begin()->second.atlases().size(), 2u);
}

TEST(GlyphAtlas, PlacedGlyphsAreReusedFromFrameToFrame) {
  TextApp a;
  // Whole-pixel positions: one atlas entry per letter.
  TextFont font;
  font.font_smoothing = FontSmoothing::None;
  Entity e = a.text("hello", font);
  a.update();
  // Counts the rectangles of all atlases of all fonts. Each newly placed glyph adds one, so an
  // unchanged count means that nothing was placed again.
  auto rects = [&] {
    std::size_t n = 0;
    for (const auto& [id, set] : a.world().resource<FontAtlasSets>().sets)
      for (const auto& [k, list] : set.atlases())
        for (const auto& atlas : list) n += a.layouts().get(atlas.texture_atlas.id())->textures.size();
    return n;
  };
  EXPECT_EQ(rects(), 4u);  // h e l o
  const std::size_t images = a.images().len();
  // Further updates with the same text must add nothing.
  a.update(3);
  EXPECT_EQ(rects(), 4u);
  a.get<Text2d>(e).text = "hello world";
  a.update();
  EXPECT_TRUE(a.laid_out(e));
  EXPECT_EQ(rects(), 8u);  // and the space, w, r, d
  a.get<Text2d>(e).text = "hello";
  a.update();
  // The shorter text leaves the other four glyphs where they are; a placed glyph is not removed
  // when text stops using it.
  EXPECT_EQ(rects(), 8u);
  // The added letters fit into the atlas images of the first layout, so no new image is made.
  EXPECT_EQ(a.images().len(), images);
}

}  // namespace
}  // namespace atlas_test
