#pragma once
// The glyph atlases of every font, per font size and smoothing, and the rasterising of glyphs
// into them. A font's atlases go all together when the font asset is removed.
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "quorvel_asset/event.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_text/font_atlas.hpp"
#include "text/buffer.hpp"
#include "text/font_system.hpp"
#include "text/rasterizer.hpp"

namespace quorvel_text::pipeline {
// The rasteriser's state; only the atlases use it.
struct GlyphRasterCache {
  ::text::Rasterizer rasterizer;
};
}  // namespace quorvel_text::pipeline

namespace quorvel_text::font_atlas_set {

using font_atlas::FontAtlas;
using font_atlas::GlyphBitmap;
using font_atlas::TextError;
using quorvel_asset::Assets;
using quorvel_image::image::Image;
using quorvel_sprite::TextureAtlasLayout;

struct FontAtlasKey {
  std::uint32_t font_size_bits = 0;
  text::FontSmoothing smoothing = text::FontSmoothing::AntiAliased;
  bool operator==(const FontAtlasKey&) const = default;
};
struct FontAtlasKeyHash {
  std::size_t operator()(const FontAtlasKey& k) const {
    return std::hash<std::uint64_t>{}((std::uint64_t{k.font_size_bits} << 8) | std::uint64_t(k.smoothing));
  }
};

// The glyph's image as RGBA: coverage becomes white with that alpha (with smoothing off, fully
// opaque above 127 and clear otherwise); colour glyphs are kept as they are.
quorvel_utils::Result<GlyphBitmap, TextError> rasterize_glyph(const ::text::FontSystem& fonts,
                                                              ::text::Rasterizer& rasterizer,
                                                              const ::text::PhysicalGlyph& glyph,
                                                              text::FontSmoothing smoothing);

class FontAtlasSet {
 public:
  std::optional<glyph::GlyphAtlasInfo> get_glyph_atlas_info(const ::text::GlyphKey& key,
                                                            text::FontSmoothing smoothing) const;
  quorvel_utils::Result<glyph::GlyphAtlasInfo, TextError> add_glyph_to_atlas(
      Assets<TextureAtlasLayout>& layouts, Assets<Image>& images, const ::text::FontSystem& fonts,
      pipeline::GlyphRasterCache& cache, const ::text::LayoutGlyph& glyph, text::FontSmoothing smoothing);

  // The atlases of one size and smoothing, oldest first; null before the first glyph of it.
  const std::vector<FontAtlas>* list(FontAtlasKey key) const {
    auto it = atlases_.find(key);
    return it == atlases_.end() ? nullptr : &it->second;
  }
  static std::optional<glyph::GlyphAtlasInfo> find_in(const std::vector<FontAtlas>& list, const ::text::GlyphKey& key);

  const std::unordered_map<FontAtlasKey, std::vector<FontAtlas>, FontAtlasKeyHash>& atlases() const {
    return atlases_;
  }

 private:
  std::unordered_map<FontAtlasKey, std::vector<FontAtlas>, FontAtlasKeyHash> atlases_;
};

struct FontAtlasSets {
  std::unordered_map<quorvel_asset::id::AssetId<font::Font>, FontAtlasSet> sets;
};

void remove_dropped_font_atlas_sets(
    quorvel_ecs::ResMut<FontAtlasSets> sets,
    quorvel_ecs::event::EventReader<quorvel_asset::event::AssetEvent<font::Font>> events);

}  // namespace quorvel_text::font_atlas_set

QUORVEL_TYPE(quorvel_text::pipeline::GlyphRasterCache);
QUORVEL_TYPE(quorvel_text::font_atlas_set::FontAtlasSets);
QUORVEL_SYSTEM(quorvel_text::font_atlas_set::remove_dropped_font_atlas_sets);
