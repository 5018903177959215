/*
 * Creates a blank atlas image with its layout, packs glyph bitmaps into it and remembers where
 * each glyph went. The pixels and rectangles live in the two asset collections, while the atlas
 * keeps handles to them, the packing builder and a map from glyph key to location. add_glyph
 * therefore needs the same collections that the constructor added to; lookups use the atlas alone.
 */
#include "quorvel_text/font_atlas.hpp"

#include <array>
#include <bit>

namespace quorvel_text::error {
std::string TextError::display_format() const {
  switch (kind) {
    case Kind::FontNotFound:
      return "font not found";
    case Kind::FailedToAddGlyph:
      return "failed to add glyph to newly-created atlas " + std::to_string(glyph_id);
    case Kind::FailedToGetGlyphImage:
      return "failed to get scaled glyph image for cache key: " + key.debug_format();
  }
  return {};
}
}  // namespace quorvel_text::error

namespace quorvel_text::font_atlas {

using quorvel_asset::render_asset::RenderAssetUsages;

FontAtlas::FontAtlas(Assets<Image>& images, Assets<TextureAtlasLayout>& layouts, quorvel_math::UVec2 size,
                     text::FontSmoothing smoothing)
    : builder_(size, 1) {
  constexpr std::array<std::uint8_t, 4> clear{0, 0, 0, 0};
  Image image = Image::new_fill({size.x, size.y, 1}, gpu::TextureDimension::D2, clear,
                                gpu::TextureFormat::Rgba8UnormSrgb, RenderAssetUsages::all());
  if (smoothing == text::FontSmoothing::None) {
    // The descriptor's defaults: nearest everywhere, clamped to the edge.
    image.sampler = quorvel_image::image::ImageSampler::from_descriptor({});
  }
  texture = images.add(std::move(image));
  TextureAtlasLayout layout;
  layout.size = size;
  texture_atlas = layouts.add(std::move(layout));
}

quorvel_utils::Result<std::monostate, TextError> FontAtlas::add_glyph(Assets<Image>& images,
                                                                      Assets<TextureAtlasLayout>& layouts,
                                                                      const ::text::GlyphKey& key,
                                                                      const GlyphBitmap& bitmap) {
  TextureAtlasLayout* layout = layouts.get_mut(texture_atlas.id());
  Image* atlas = images.get_mut(texture.id());
  std::optional<std::size_t> index;
  // If the image or layout is gone from its collection, index stays empty and the caller gets the
  // same error as for a full atlas.
  if (layout && atlas) index = builder_.add_texture(*layout, bitmap.image, *atlas);
  if (!index) return quorvel_utils::Err(TextError{TextError::Kind::FailedToAddGlyph, key.glyph_id, key});
  // Recorded only after packing succeeds, so a failed add leaves the map as it was; adding a key
  // again replaces its location.
  glyph_locations_.insert_or_assign(key, glyph::GlyphAtlasLocation{*index, bitmap.offset});
  return std::monostate{};
}

std::optional<glyph::GlyphAtlasLocation> FontAtlas::get_glyph_location(const ::text::GlyphKey& key) const {
  auto it = glyph_locations_.find(key);
  if (it == glyph_locations_.end()) return std::nullopt;
  return it->second;
}

glyph::GlyphAtlasInfo FontAtlas::info(const glyph::GlyphAtlasLocation& location) const {
  // Weak handles, so holding an info does not keep the image or layout alive.
  return {texture.clone_weak(), texture_atlas.clone_weak(), location};
}

std::uint32_t atlas_side_for(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t m = std::max(width, height);
  // The shift is the bit width of m: 600 needs 10 bits and gives 1024. An exact 512 also gives
  // 1024, so the side is larger than the glyph, while 100 gives 128 and is raised to 512 below.
  const std::uint32_t p = std::uint32_t{1} << ((32u - std::uint32_t(std::countl_zero(m))) % 32u);
  return p > 512 ? p : 512;
}

}  // namespace quorvel_text::font_atlas
