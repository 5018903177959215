// The buffer's glyphs against Debian's hb-shape on the same font and text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "hb_shape.hpp"
#include "layout_helpers.hpp"

namespace text {
namespace {

using testing::hb_shape;
using testing::Shaped;

TEST(Shaping, AdvancesAndClusterOrderMatchHbShape) {
  const std::string mono_file = "fonts/QuorvelMono-Medium.ttf";
  const std::string sans_file = testing::kDejaVu + "DejaVuSans.ttf";
  const std::string serif_file = testing::kDejaVu + "DejaVuSerif.ttf";
  const struct {
    std::string file;
    Family family;
    std::string text;
  } cases[] = {
      {mono_file, Family::named("Quorvel Mono"), "Hello, world!"},
      {mono_file, Family::named("Quorvel Mono"), "->== www != <=>"},
      {mono_file, Family::named("Quorvel Mono"), "caf\xC3\xA9"},  // é is not in the font: glyph 0
      {sans_file, Family::named("DejaVu Sans"), "AVATAR Wave To"},
      {sans_file, Family::named("DejaVu Sans"), "e\xCC\x81 n\xCC\x83 a\xCC\x8A\xCC\xA3"},  // combining marks
      {sans_file, Family::named("DejaVu Sans"),
       "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85"},  // Arabic
      {sans_file, Family::named("DejaVu Sans"), "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D"},
      {serif_file, Family::named("DejaVu Serif"), "office flow"},
  };
  FontSystem fonts = testing::make_fonts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = fonts.db().query(c.family, kWeightNormal, Style::Normal, Stretch::Normal);
    ASSERT_TRUE(id);
    const float upem = float(fonts.db().face(*id)->metrics.units_per_em);
    // At one pixel per font unit the buffer's pixels are hb-shape's font units.
    Buffer buffer({upem, upem * 1.2f});
    buffer.set_wrap(Wrap::None);
    Attrs attrs;
    attrs.family = c.family;
    buffer.set_text(c.text, attrs);
    buffer.layout(fonts);
    ASSERT_EQ(buffer.layout_runs().size(), 1u);
    std::vector<Shaped> ours;
    for (const LayoutGlyph& g : buffer.layout_runs()[0].glyphs) {
      EXPECT_EQ(g.face, *id);
      ours.push_back({g.glyph_id, unsigned(g.start), std::lround(g.w), std::lround(g.x_offset * g.font_size),
                      std::lround(g.y_offset * g.font_size)});
    }
    const std::vector<Shaped> want = hb_shape(c.file, c.text);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(ours, want);
  }
}

// Each glyph's range is its whole cluster, from its start to the next cluster's (the text's end for
// the last), also for clusters of thousands of glyphs: a base under many marks, a long chain of
// emoji joined by ZWJ, each between ordinary letters.
TEST(Shaping, EveryGlyphOfALongClusterSpansTheWholeCluster) {
  std::string marks = "x", chain = "a\xF0\x9F\x91\xA9";  // U+1F469
  for (int i = 0; i < 3000; ++i) marks += "\xCC\x81";       // U+0301 combining acute
  for (int i = 0; i < 1000; ++i) chain += "\xE2\x80\x8D\xF0\x9F\x91\xA9";  // ZWJ, U+1F469
  marks += "yz";
  chain += "bc";
  FontSystem fonts = testing::make_fonts();
  for (const std::string& text : {marks, chain}) {
    SCOPED_TRACE(text.substr(0, 8));
    Buffer buffer({16.0f, 20.0f});
    buffer.set_wrap(Wrap::None);
    buffer.set_text(text, testing::sans());
    buffer.layout(fonts);
    ASSERT_EQ(buffer.layout_runs().size(), 1u);
    const auto& glyphs = buffer.layout_runs()[0].glyphs;
    std::map<std::uint32_t, int> per_cluster;
    for (const LayoutGlyph& g : glyphs) ++per_cluster[g.start];
    int largest = 0;
    for (const auto& [start, n] : per_cluster) largest = std::max(largest, n);
    EXPECT_GE(largest, 1000) << "one cluster of many glyphs";
    for (const LayoutGlyph& g : glyphs) {
      auto next = per_cluster.upper_bound(g.start);
      const std::uint32_t want = next == per_cluster.end() ? std::uint32_t(text.size()) : next->first;
      ASSERT_EQ(g.end, want) << "glyph " << g.glyph_id << " at " << g.start;
    }
  }
}

}  // namespace
}  // namespace text
