/*
 * Lets a test lay out one block by direct calls, without running an app. Spans are added first,
 * then layout hands the whole list and the fixture's stores to the pipeline, which leaves its
 * outcome in the layout info and the computed block. Spans may be added between two layout calls,
 * and the next call reads the full list again.
 */
#pragma once
// The text pipeline on its own: its resources, the font collection with the built-in font
// under the default id, and blocks given as lists of (text, font) spans.
#include <deque>
#include <string>
#include <vector>

#include "quorvel_text/quorvel_text.hpp"
#include "text/default_font.hpp"
#include "text_app.hpp"

namespace text_test {

struct PipelineFixture {
  Assets<Font> fonts;
  Assets<Image> images;
  Assets<TextureAtlasLayout> layouts;
  FontAtlasSets sets;
  TextPipeline pipeline;
  pipeline::ShapingFontSystem font_system{::text::FontSystem("en-US", ::text::FontDatabase{})};
  pipeline::GlyphRasterCache raster;
  ComputedTextBlock block;
  TextLayoutInfo info;
  // Spans point at their fonts in here. A deque keeps its elements in place on push_back, where a
  // vector could move them and leave those pointers dangling.
  std::deque<TextFont> span_fonts;
  std::deque<std::string> span_texts;
  std::vector<text_access::SpanItem> spans;

  PipelineFixture() {
    auto bytes = ::text::default_font();
    fonts.insert(AssetId<Font>::invalid(), Font::from_bytes({bytes.begin(), bytes.end()}).value());
  }
  void add_span(std::string s, TextFont font = {}, quorvel_color::Color color = {}) {
    span_fonts.push_back(std::move(font));
    span_texts.push_back(std::move(s));
    // The first span is the root at depth 0 and later ones are its children at depth 1. The entity
    // index equals the span's position.
    spans.push_back({Entity::from_raw_parts(std::uint32_t(spans.size()), 1), spans.empty() ? 0u : 1u,
                     span_texts.back(), &span_fonts.back(), color});
  }
  static TextFont sized(float size, Handle<Font> font = {}) {
    TextFont f;
    f.font = std::move(font);
    f.font_size = size;
    return f;
  }
  quorvel_utils::Result<std::monostate, error::TextError> layout(
      TextLayout layout = {}, pipeline::Bounds bounds = {}, double scale = 1.0,
      pipeline::GlyphYAxis axis = pipeline::GlyphYAxis::Down) {
    return pipeline.layout_block(info, fonts, spans, scale, layout, bounds, sets, layouts, images, axis, block,
                                 font_system, raster);
  }
  const ::text::Buffer& buffer() const { return block.buffer.buffer; }
};

}  // namespace text_test
