#pragma once
// A laid-out glyph and where its pixels are in a glyph atlas.
#include <cstddef>
#include <cstdint>

#include "quorvel_asset/handle.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_sprite/sprite.hpp"

namespace quorvel_text::glyph {

struct GlyphAtlasLocation {
  std::size_t glyph_index = 0;  // rectangle of the atlas layout
  quorvel_math::IVec2 offset;   // bitmap's left edge from the origin, top edge above the baseline
  bool operator==(const GlyphAtlasLocation&) const = default;
};

struct GlyphAtlasInfo {
  // Weak: the atlas owns the image and the layout.
  quorvel_asset::Handle<quorvel_image::image::Image> texture;
  quorvel_asset::Handle<quorvel_sprite::TextureAtlasLayout> texture_atlas;
  GlyphAtlasLocation location;
  bool operator==(const GlyphAtlasInfo&) const = default;
};

struct PositionedGlyph {
  quorvel_math::Vec2 position{0, 0};  // centre of the glyph's box in the block
  quorvel_math::Vec2 size{0, 0};      // of its atlas rectangle
  GlyphAtlasInfo atlas_info;
  std::size_t span_index = 0;
  std::size_t byte_index = 0;
};

}  // namespace quorvel_text::glyph

QUORVEL_REFLECT(quorvel_text::glyph::GlyphAtlasLocation, glyph_index, offset);
QUORVEL_REFLECT_DEFAULT(quorvel_text::glyph::GlyphAtlasLocation);
QUORVEL_REFLECT(quorvel_text::glyph::GlyphAtlasInfo, texture, texture_atlas, location);
QUORVEL_REFLECT_DEFAULT(quorvel_text::glyph::GlyphAtlasInfo);
QUORVEL_REFLECT(quorvel_text::glyph::PositionedGlyph, position, size, atlas_info, span_index, byte_index);
QUORVEL_REFLECT_DEFAULT(quorvel_text::glyph::PositionedGlyph);
