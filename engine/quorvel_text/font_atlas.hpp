#pragma once
// One glyph atlas: an RGBA image with a layout of one rectangle per glyph, filled as glyphs are
// first needed and never emptied.
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "quorvel_asset/assets.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_sprite/dynamic_texture_atlas_builder.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_text/glyph.hpp"
#include "quorvel_text/text.hpp"
#include "quorvel_utils/result.hpp"
#include "text/glyph_key.hpp"

namespace quorvel_text::error {

struct TextError {
  enum class Kind : std::uint8_t { FontNotFound, FailedToAddGlyph, FailedToGetGlyphImage };
  Kind kind = Kind::FontNotFound;
  std::uint16_t glyph_id = 0;  // FailedToAddGlyph
  ::text::GlyphKey key;          // FailedToGetGlyphImage

  static TextError font_not_found() { return {}; }
  std::string display_format() const;
  bool operator==(const TextError&) const = default;
};

}  // namespace quorvel_text::error

namespace quorvel_text::font_atlas {

using error::TextError;
using quorvel_asset::Assets;
using quorvel_image::image::Image;
using quorvel_sprite::TextureAtlasLayout;

// A rasterised glyph: width x height RGBA pixels and where they sit against the pen.
struct GlyphBitmap {
  Image image;
  quorvel_math::IVec2 offset;
};

class FontAtlas {
 public:
  // A transparent w x h atlas; with smoothing off it samples its nearest texel.
  FontAtlas(Assets<Image>& images, Assets<TextureAtlasLayout>& layouts, quorvel_math::UVec2 size,
            text::FontSmoothing smoothing);

  // FailedToAddGlyph when there is no room. Marks the image and the layout modified either way.
  quorvel_utils::Result<std::monostate, TextError> add_glyph(Assets<Image>& images,
                                                             Assets<TextureAtlasLayout>& layouts,
                                                             const ::text::GlyphKey& key, const GlyphBitmap& bitmap);
  std::optional<glyph::GlyphAtlasLocation> get_glyph_location(const ::text::GlyphKey& key) const;
  glyph::GlyphAtlasInfo info(const glyph::GlyphAtlasLocation& location) const;

  quorvel_asset::Handle<Image> texture;
  quorvel_asset::Handle<TextureAtlasLayout> texture_atlas;

 private:
  quorvel_sprite::DynamicTextureAtlasBuilder builder_;
  std::unordered_map<::text::GlyphKey, glyph::GlyphAtlasLocation> glyph_locations_;
};

// The smallest power of two above the larger side, at least 512.
std::uint32_t atlas_side_for(std::uint32_t width, std::uint32_t height);

}  // namespace quorvel_text::font_atlas

QUORVEL_TYPE(quorvel_text::error::TextError);
