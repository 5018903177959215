#pragma once
// The text resources a world needs for interface text without the text plugin, with the built-in
// font under the default font id.
#include "quorvel_ecs/world.hpp"
#include "quorvel_text/quorvel_text.hpp"
#include "text/default_font.hpp"

namespace ui_test_support {

inline void insert_text_resources(quorvel_ecs::World& world) {
  quorvel_asset::Assets<quorvel_text::Font> fonts;
  auto bytes = ::text::default_font();
  fonts.insert(quorvel_asset::AssetId<quorvel_text::Font>::invalid(),
               quorvel_text::Font::from_bytes({bytes.begin(), bytes.end()}).value());
  world.insert_resource(std::move(fonts));
  world.insert_resource(quorvel_text::TextPipeline{});
  world.insert_resource(quorvel_text::pipeline::ShapingFontSystem{::text::FontSystem("en-US", ::text::FontDatabase{})});
  world.insert_resource(quorvel_text::FontAtlasSets{});
  world.insert_resource(quorvel_text::pipeline::GlyphRasterCache{});
}

}  // namespace ui_test_support
