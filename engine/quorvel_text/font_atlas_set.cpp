/*
 * Rasterises glyphs, packs them into lists of atlases and finds them again by key. Each list
 * belongs to one pair of font size bits and smoothing, and grows by an atlas when a glyph fits in
 * none of those it has. add_glyph_to_atlas does not look for an existing entry, so callers should
 * try get_glyph_atlas_info first to avoid storing a glyph twice. Whole sets are dropped by the
 * system at the end, driven by asset events.
 */
#include "quorvel_text/font_atlas_set.hpp"

namespace quorvel_text::font_atlas_set {

using quorvel_asset::render_asset::RenderAssetUsages;

quorvel_utils::Result<GlyphBitmap, TextError> rasterize_glyph(const ::text::FontSystem& fonts,
                                                              ::text::Rasterizer& rasterizer,
                                                              const ::text::PhysicalGlyph& glyph,
                                                              text::FontSmoothing smoothing) {
  std::optional<::text::GlyphImage> image = rasterizer.render(fonts.db(), glyph.key);
  if (!image) return quorvel_utils::Err(TextError{TextError::Kind::FailedToGetGlyphImage, glyph.key.glyph_id, glyph.key});
  const ::text::Placement& p = image->placement;
  std::vector<std::uint8_t> rgba;
  if (image->content == ::text::ContentKind::Color) {
    rgba = std::move(image->data);
  } else {
    // One coverage byte becomes four: with smoothing off, 127 gives alpha 0 and 128 gives 255;
    // otherwise the byte itself is the alpha.
    rgba.resize(image->data.size() * 4);
    for (std::size_t i = 0; i < image->data.size(); ++i) {
      const std::uint8_t a = image->data[i];
      rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 255;
      rgba[i * 4 + 3] = smoothing == text::FontSmoothing::None ? (a > 127 ? 255 : 0) : a;
    }
  }
  // Makes the byte count match the image size whatever the rasteriser returned, padding with zeros
  // or cutting the end.
  rgba.resize(std::size_t(p.width) * p.height * 4);
  Image bitmap = Image::new_image({p.width, p.height, 1}, gpu::TextureDimension::D2, std::move(rgba),
                                  gpu::TextureFormat::Rgba8UnormSrgb, RenderAssetUsages::MAIN_WORLD);
  return GlyphBitmap{std::move(bitmap), {p.left, p.top}};
}

std::optional<glyph::GlyphAtlasInfo> FontAtlasSet::find_in(const std::vector<FontAtlas>& list,
                                                            const ::text::GlyphKey& key) {
  for (const FontAtlas& atlas : list) {
    if (auto location = atlas.get_glyph_location(key)) return atlas.info(*location);
  }
  return std::nullopt;
}

std::optional<glyph::GlyphAtlasInfo> FontAtlasSet::get_glyph_atlas_info(const ::text::GlyphKey& key,
                                                                        text::FontSmoothing smoothing) const {
  const std::vector<FontAtlas>* atlases = list(FontAtlasKey{key.font_size_bits, smoothing});
  return atlases ? find_in(*atlases, key) : std::nullopt;
}

quorvel_utils::Result<glyph::GlyphAtlasInfo, TextError> FontAtlasSet::add_glyph_to_atlas(
    Assets<TextureAtlasLayout>& layouts, Assets<Image>& images, const ::text::FontSystem& fonts,
    pipeline::GlyphRasterCache& cache, const ::text::LayoutGlyph& glyph, text::FontSmoothing smoothing) {
  const ::text::PhysicalGlyph physical = glyph.physical({0.0f, 0.0f}, 1.0f);
  // The reference stays valid through the function because nothing below adds another key to the
  // map.
  std::vector<FontAtlas>& list = atlases_[FontAtlasKey{physical.key.font_size_bits, smoothing}];
  // Made before the glyph is rasterised, so a failed render still leaves this first atlas in the
  // list.
  if (list.empty()) list.emplace_back(images, layouts, quorvel_math::UVec2{512, 512}, smoothing);
  auto bitmap = rasterize_glyph(fonts, cache.rasterizer, physical, smoothing);
  if (bitmap.is_err()) return quorvel_utils::Err(bitmap.error());
  bool placed = false;
  // Oldest first, so room left in earlier atlases is used before a new one is made.
  for (FontAtlas& atlas : list) {
    if (atlas.add_glyph(images, layouts, physical.key, *bitmap).is_ok()) {
      placed = true;
      break;
    }
  }
  if (!placed) {
    // Sized from the bitmap, so a large glyph gets an atlas bigger than 512: a 700 by 300 bitmap
    // leads to a side of 1024.
    const std::uint32_t side = font_atlas::atlas_side_for(bitmap->image.width(), bitmap->image.height());
    list.emplace_back(images, layouts, quorvel_math::UVec2{side, side}, smoothing);
    auto added = list.back().add_glyph(images, layouts, physical.key, *bitmap);
    if (added.is_err()) return quorvel_utils::Err(added.error());
  }
  // The optional is filled here, since the glyph was just stored under this same key and
  // smoothing.
  return *get_glyph_atlas_info(physical.key, smoothing);
}

void remove_dropped_font_atlas_sets(
    quorvel_ecs::ResMut<FontAtlasSets> sets,
    quorvel_ecs::event::EventReader<quorvel_asset::event::AssetEvent<font::Font>> events) {
  using Kind = quorvel_asset::event::AssetEvent<font::Font>::Kind;
  bool removed = false;
  for (const auto& e : events.read()) {
    if (e.kind != Kind::Removed) continue;
    removed = true;
    // Bypassing change detection leaves the marking to the end, so it happens once however many
    // fonts go. Erasing a font that never had atlases does nothing.
    sets.bypass_change_detection().sets.erase(e.id);
  }
  // Without a removal the resource stays unmarked, so other font events do not look like a change
  // to the atlases.
  if (removed) sets.set_changed();
}

}  // namespace quorvel_text::font_atlas_set
