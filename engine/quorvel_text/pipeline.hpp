#pragma once
// The text pipeline: a block's spans shaped into its shaping buffer, then its lines turned into
// glyphs placed in glyph atlases. Every size here is in physical pixels.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_text/font_atlas_set.hpp"
#include "quorvel_text/text.hpp"
#include "quorvel_text/text_access.hpp"
#include "text/buffer.hpp"
#include "text/font_system.hpp"

namespace quorvel_text::pipeline {

using error::TextError;
using quorvel_asset::Assets;
using quorvel_math::Vec2;
using text_access::SpanItem;

// The shaping library's font system: the database of the fonts text used, the locale, the
// cache of shaped words.
struct ShapingFontSystem {
  ::text::FontSystem system;
  // The user's locale and a database with no fonts.
  ShapingFontSystem();
  explicit ShapingFontSystem(::text::FontSystem s) : system(std::move(s)) {}
};

enum class GlyphYAxis : std::uint8_t {
  Down,  // from the top edge, for the interface
  Up,    // from the bottom edge, for 2D text
};

struct FontFaceAttributes {
  std::shared_ptr<const std::string> family_name;
  std::uint16_t weight = ::text::kWeightNormal;
  ::text::Style style = ::text::Style::Normal;
  ::text::Stretch stretch = ::text::Stretch::Normal;
};

struct TextMeasureBounds {
  Vec2 min_content{0, 0};
  Vec2 max_content{0, 0};
  quorvel_ecs::Entity entity;
};

struct Bounds {
  std::optional<float> width;
  std::optional<float> height;
};

struct TextPipeline {
  std::unordered_map<quorvel_asset::id::AssetId<font::Font>,
                     std::pair<::text::FaceId, std::shared_ptr<const std::string>>>
      font_faces;

  struct ScratchSpan {
    std::size_t index = 0;
    std::string_view text;
    const text::TextFont* font = nullptr;
    FontFaceAttributes attributes;
    quorvel_color::Color color;
  };
  std::vector<ScratchSpan> span_scratch;
  std::vector<std::pair<quorvel_asset::id::AssetId<font::Font>, text::FontSmoothing>> span_fonts;
  std::vector<std::pair<std::string_view, ::text::Attrs>> rich_scratch;
  // Glyphs met earlier in the same layout_block call, by a hash of their key: a block repeats a
  // few dozen glyphs thousands of times.
  struct RecentGlyph {
    std::uint64_t call = 0;
    ::text::GlyphKey key;
    quorvel_text::text::FontSmoothing smoothing = quorvel_text::text::FontSmoothing::AntiAliased;
    glyph::GlyphAtlasInfo info;
    Vec2 size{0, 0};
  };
  std::vector<RecentGlyph> recent_glyphs;
  std::uint64_t layout_calls = 0;

  // FontNotFound before anything is shaped when a non-empty span's font is not loaded.
  quorvel_utils::Result<std::monostate, TextError> shape_block(const Assets<font::Font>& fonts,
                                                              std::span<const SpanItem> spans,
                                                              text::LineBreak linebreak, text::JustifyText justify,
                                                              Bounds bounds, double scale_factor,
                                                              text::ComputedTextBlock& block,
                                                              ShapingFontSystem& font_system);

  quorvel_utils::Result<std::monostate, TextError> layout_block(
      TextLayoutInfo& layout_info, const Assets<font::Font>& fonts, std::span<const SpanItem> spans,
      double scale_factor, const text::TextLayout& layout, Bounds bounds,
      font_atlas_set::FontAtlasSets& font_atlas_sets, Assets<quorvel_sprite::TextureAtlasLayout>& atlas_layouts,
      Assets<quorvel_image::image::Image>& images, GlyphYAxis y_axis, text::ComputedTextBlock& block,
      ShapingFontSystem& font_system, GlyphRasterCache& raster_cache);

  quorvel_utils::Result<TextMeasureBounds, TextError> create_measure_bounds(
      quorvel_ecs::Entity entity, const Assets<font::Font>& fonts, std::span<const SpanItem> spans,
      double scale_factor, const text::TextLayout& layout, text::ComputedTextBlock& block,
      ShapingFontSystem& font_system);
};

// Adds the span's font to the database the first time and gives its face's attributes; stops
// the program for a font that is not loaded.
FontFaceAttributes load_font_face(const text::TextFont& font, ::text::FontSystem& font_system,
                                  decltype(TextPipeline::font_faces)& font_faces, const Assets<font::Font>& fonts);

::text::Attrs span_attributes(std::size_t span_index, const text::TextFont& font, const FontFaceAttributes& attributes,
                            const quorvel_color::Color& color, double scale_factor);

// The colour as RGBA bytes, red in the lowest byte.
std::uint32_t pack_color(const quorvel_color::Color& color);

// The laid-out size, each side rounded up.
Vec2 buffer_size(const ::text::Buffer& buffer);

void trim_shaping_cache(quorvel_ecs::ResMut<ShapingFontSystem> font_system);

}  // namespace quorvel_text::pipeline

QUORVEL_TYPE(quorvel_text::pipeline::TextPipeline);
QUORVEL_TYPE(quorvel_text::pipeline::ShapingFontSystem);
QUORVEL_SYSTEM(quorvel_text::pipeline::trim_shaping_cache);
