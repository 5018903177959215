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

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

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
      // Words longer than one shaping run: cut only where HarfBuzz says that changes nothing
      // (kerning, ligatures and Arabic joining across the cut kept).
      {sans_file, Family::named("DejaVu Sans"), repeat("AVx", 4000)},
      {serif_file, Family::named("DejaVu Serif"), repeat("officeflow", 1500)},
      {sans_file, Family::named("DejaVu Sans"), repeat("\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85", 1000)},
  };
  FontSystem fonts = testing::make_fonts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 30));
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
// emoji joined by ZWJ, each between ordinary letters; and a Hebrew base under many marks, whose
// glyphs are read right to left.
TEST(Shaping, EveryGlyphOfALongClusterSpansTheWholeCluster) {
  std::string marks = "x", chain = "a\xF0\x9F\x91\xA9";  // U+1F469
  std::string hebrew = "\xD7\x91\xD7\x90";                  // bet, alef
  for (int i = 0; i < 3000; ++i) marks += "\xCC\x81";       // U+0301 combining acute
  for (int i = 0; i < 1000; ++i) chain += "\xE2\x80\x8D\xF0\x9F\x91\xA9";  // ZWJ, U+1F469
  for (int i = 0; i < 3000; ++i) hebrew += "\xD6\xB8";      // U+05B8 qamats
  marks += "yz";
  chain += "bc";
  hebrew += "\xD7\x92\xD7\x93";  // gimel, dalet
  FontSystem fonts = testing::make_fonts();
  for (const std::string& text : {marks, chain, hebrew}) {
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

// Past 30 marks on one base HarfBuzz takes time quadratic in the marks and, past 65,535, aborts
// (its attachment offsets are 16-bit); a mark after a CGJ still attaches to the base, so the text
// reaches it cut where the Stream-Safe Text Format puts CGJs. The cluster stays one, from the
// base to the next character, in the text as given.
TEST(Shaping, AClusterOfAMillionMarksLaysOutAsOneCluster) {
  const struct {
    const char* file;
    const char* family;
    std::string base, mark;
    int marks;
  } cases[] = {
      {"DejaVuSans.ttf", "DejaVu Sans", "\xD7\x90", "\xD6\xB8", 65536},      // alef, qamats
      {"DejaVuSans.ttf", "DejaVu Sans", "\xD8\xA8", "\xD9\x8E", 65536},      // beh, fatha
      {"DejaVuSansMono.ttf", "DejaVu Sans Mono", "\xD7\x90", "\xD6\xB8", 65536},
      {"DejaVuSans.ttf", "DejaVu Sans", "e", "\xCC\x81", 70},                 // e, acutes: cut twice
      {"DejaVuSans.ttf", "DejaVu Sans", "\xD7\x90", "\xD6\xB8", 1000000},
  };
  FontDatabase db;
  for (const char* file : {"DejaVuSans.ttf", "DejaVuSansMono.ttf"}) db.add_font_data(testing::dejavu(file));
  FontSystem fonts("en-US", std::move(db));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.marks));
    std::string text = c.base;
    for (int i = 0; i < c.marks; ++i) text += c.mark;
    const std::size_t cluster_end = text.size();
    text += "x";
    Attrs attrs;
    attrs.family = Family::named(c.family);
    Buffer buffer({16.0f, 20.0f});
    buffer.set_size(300.0f, std::nullopt);
    buffer.set_text(text, attrs);
    ASSERT_TRUE(buffer.layout(fonts));
    std::size_t glyphs = 0;
    for (const LayoutRun& run : buffer.layout_runs()) {
      for (const LayoutGlyph& g : run.glyphs) {
        ++glyphs;
        const bool last = g.start == cluster_end;
        ASSERT_EQ(g.start, last ? cluster_end : 0u);
        ASSERT_EQ(g.end, last ? text.size() : cluster_end);
        if (!last) {
          ASSERT_EQ(g.face, buffer.layout_runs()[0].glyphs[0].face);
        }
      }
    }
    EXPECT_GE(glyphs, std::size_t(c.marks));  // a glyph of each mark, the base perhaps joined to one
  }
}

// Where the cut falls: before the character that takes the non-starters of the text's NFKD
// form past 30, counted as UAX #15 counts them (U+0344 is two, U+00E9 a starter and one). The
// shaper sees each side alone: the marks after a cut are placed as they would be on their own.
TEST(Shaping, MarksAreCutWhereTheStreamSafeFormPutsACgj) {
  const std::string acute = "\xCC\x81", dialytika_tonos = "\xCD\x84", e_acute = "\xC3\xA9";
  const struct {
    std::string before, after;  // the text is their join; no cut when `after` is empty
  } cases[] = {
      {"e" + repeat(acute, 28) + dialytika_tonos, ""},
      {"e" + repeat(acute, 29), dialytika_tonos},
      {e_acute + repeat(acute, 29), acute},
      {"e" + repeat(acute, 30), repeat(acute, 30)},
  };
  const std::string file = testing::kDejaVu + "DejaVuSans.ttf";
  FontSystem fonts = testing::make_fonts();
  for (const auto& c : cases) {
    const std::string text = c.before + c.after;
    SCOPED_TRACE(text);
    std::vector<Shaped> want = hb_shape(file, c.before);
    if (!c.after.empty()) {
      for (Shaped s : hb_shape(file, c.after)) {
        s.cluster = 0;  // the cluster stays the base's
        want.push_back(s);
      }
    }
    Buffer buffer({2048.0f, 2400.0f});  // DejaVu Sans: 2,048 units per em
    buffer.set_wrap(Wrap::None);
    buffer.set_text(text, testing::sans());
    ASSERT_TRUE(buffer.layout(fonts));
    std::vector<Shaped> ours;
    for (const LayoutGlyph& g : buffer.layout_runs()[0].glyphs) {
      ours.push_back({g.glyph_id, unsigned(g.start), std::lround(g.w), std::lround(g.x_offset * g.font_size),
                      std::lround(g.y_offset * g.font_size)});
    }
    EXPECT_EQ(ours, want);
  }
}

}  // namespace
}  // namespace text
