// Bytes given to the font loader, then every font it accepts through the engine's text
// pipeline (font database, shaping, glyph atlases at both smoothing settings): any bytes end in
// a refusal with one of the check's texts or in laid-out glyphs, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_text/font.hpp"
#include "quorvel_text/pipeline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel_text;
  auto made = font::Font::from_bytes(std::vector<std::uint8_t>(data, data + size));
  if (made.is_err()) {
    const font_loader::FontLoadError error{font_loader::FontLoadError::Kind::Content, made.error(), {}};
    if (error.display_format().empty()) __builtin_trap();
    return 0;
  }
  quorvel_asset::Assets<font::Font> fonts;
  quorvel_asset::Assets<quorvel_image::image::Image> images;
  quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout> layouts;
  font_atlas_set::FontAtlasSets sets;
  pipeline::TextPipeline text_pipeline;
  pipeline::ShapingFontSystem font_system{::text::FontSystem("en-US", ::text::FontDatabase{})};
  pipeline::GlyphRasterCache raster;
  const auto handle = fonts.add(std::move(made).value());
  quorvel_text::text::TextFont crisp, smooth;
  crisp.font = smooth.font = handle.clone_weak();
  crisp.font_size = 11.0f;
  crisp.font_smoothing = quorvel_text::text::FontSmoothing::None;
  smooth.font_size = 23.5f;
  const std::string texts[] = {"Ta fi\xCC\x81 1-2", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 x\ny"};
  const quorvel_ecs::Entity root = quorvel_ecs::Entity::from_raw_parts(1, 1);
  const std::vector<text_access::SpanItem> spans = {{root, 0, texts[0], &crisp, {}}, {root, 1, texts[1], &smooth, {}}};
  quorvel_text::text::ComputedTextBlock block;
  pipeline::TextLayoutInfo info;
  quorvel_text::text::TextLayout layout;
  layout.linebreak = quorvel_text::text::LineBreak::WordOrCharacter;
  (void)text_pipeline.layout_block(info, fonts, spans, 1.5, layout, {40.0f, 60.0f}, sets, layouts, images,
                                   pipeline::GlyphYAxis::Up, block, font_system, raster);
  return 0;
}
