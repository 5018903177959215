// A 2D text block of 10,000 glyphs in the built-in font laid out again after one word of it
// changed, glyphs placed in their atlases as the 2D text layout does it.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvel_text/pipeline.hpp"
#include "text/default_font.hpp"

namespace {

using namespace quorvel_text;

struct Block {
  quorvel_asset::Assets<font::Font> fonts;
  quorvel_asset::Assets<quorvel_image::image::Image> images;
  quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout> layouts;
  font_atlas_set::FontAtlasSets sets;
  pipeline::TextPipeline text_pipeline;
  pipeline::ShapingFontSystem font_system{::text::FontSystem("en-US", ::text::FontDatabase{})};
  pipeline::GlyphRasterCache raster;
  quorvel_text::text::ComputedTextBlock block;
  pipeline::TextLayoutInfo info;
  quorvel_text::text::TextFont font;
  std::string text;

  Block() {
    auto bytes = ::text::default_font();
    fonts.insert(quorvel_asset::id::AssetId<font::Font>::invalid(),
                 font::Font::from_bytes({bytes.begin(), bytes.end()}).value());
    font.font_size = 16.0f;
    static const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet,", "consectetur", "adipiscing", "elit."};
    // Paragraphs of about 400 glyphs, a little over 10,000 glyphs (line breaks make none, and a space
    // hanging at a wrap is not placed).
    std::size_t glyphs = 0;
    for (std::size_t i = 0, in_paragraph = 0; glyphs < 10150; ++i) {
      const std::string word = words[i % 8];
      if (in_paragraph + word.size() > 400) {
        text += '\n';
        in_paragraph = 0;
      } else if (in_paragraph > 0) {
        text += ' ';
        ++in_paragraph;
        ++glyphs;
      }
      text += word;
      in_paragraph += word.size();
      glyphs += word.size();
    }
  }
  // Flips one word's case in the middle of the block, as an edit between two frames would.
  void change_one_word() {
    if (!word_at) word_at = text.find("dolor", text.size() / 2);
    text.replace(*word_at, 5, flipped ? "dolor" : "DOLOR");
    flipped = !flipped;
  }
  std::optional<std::size_t> word_at;
  bool flipped = false;

  bool lay_out() {
    const std::vector<text_access::SpanItem> spans = {
        {quorvel_ecs::Entity::from_raw_parts(1, 1), 0, text, &font, {}}};
    quorvel_text::text::TextLayout layout;
    return text_pipeline
        .layout_block(info, fonts, spans, 1.0, layout, {900.0f, std::nullopt}, sets, layouts, images,
                      pipeline::GlyphYAxis::Up, block, font_system, raster)
        .is_ok();
  }
};

void BM_TenThousandGlyphsAfterAOneWordChange(benchmark::State& state) {
  Block b;
  b.lay_out();
  for (auto _ : state) {
    b.change_one_word();
    if (!b.lay_out()) state.SkipWithError("layout failed");
    // The font system's cache is aged once a frame.
    b.font_system.system.trim_cache();
    benchmark::DoNotOptimize(b.info.glyphs.data());
  }
  state.counters["glyphs"] = double(b.info.glyphs.size());
  if (b.info.glyphs.size() < 10000) state.SkipWithError("fewer than 10,000 glyphs");
}
BENCHMARK(BM_TenThousandGlyphsAfterAOneWordChange)->Unit(benchmark::kMicrosecond);

// The shaping and line breaking alone, without placing glyphs in their atlases.
void BM_TenThousandGlyphsShapedAfterAOneWordChange(benchmark::State& state) {
  Block b;
  b.lay_out();
  for (auto _ : state) {
    b.change_one_word();
    const std::vector<text_access::SpanItem> spans = {
        {quorvel_ecs::Entity::from_raw_parts(1, 1), 0, b.text, &b.font, {}}};
    if (b.text_pipeline
            .shape_block(b.fonts, spans, quorvel_text::text::LineBreak::WordBoundary,
                         quorvel_text::text::JustifyText::Left, {900.0f, std::nullopt}, 1.0, b.block, b.font_system)
            .is_err())
      state.SkipWithError("shaping failed");
    b.font_system.system.trim_cache();
  }
}
BENCHMARK(BM_TenThousandGlyphsShapedAfterAOneWordChange)->Unit(benchmark::kMicrosecond);

}  // namespace
