/*
 * Lays out short texts with the built-in font and DejaVu, and checks the resulting lines and
 * glyphs. A typical test makes a FontSystem, sets width, wrap mode, text and alignment on a
 * Buffer, calls layout, and then reads layout_runs. Settings take effect in the runs only at the
 * next layout, which needs the same FontSystem that owns the faces. The later tests look behind
 * the result, at the counters of repeated work, the ownership of run data after copies and moves,
 * and the ageing of cached words.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "layout_helpers.hpp"

namespace text {
namespace {

using testing::line_texts;
using testing::visual_text;
using testing::width_of;

// Hebrew and Arabic words of DejaVu Sans.
#define ALEF_BET_GIMEL "\xD7\x90\xD7\x91\xD7\x92"
// The reversed forms hold the same letters in opposite order, as whole two-byte characters,
// because visual_text joins clusters from left to right.
#define GIMEL_BET_ALEF "\xD7\x92\xD7\x91\xD7\x90"
#define DALET_HE "\xD7\x93\xD7\x94"
#define HE_DALET "\xD7\x94\xD7\x93"
#define MARHABA "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"
#define MARHABA_REVERSED "\xD8\xA7\xD8\xA8\xD8\xAD\xD8\xB1\xD9\x85"
// This is BIL_ALAM without its last letter. It is a separate macro because one wrapping case
// breaks the word exactly there.
#define BIL_ALA "\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84"
#define MEEM "\xD9\x85"
#define BIL_ALAM BIL_ALA MEEM

// Font size 10 and line height 12, both in pixels.
constexpr Metrics kMetrics{10.0f, 12.0f};

// The cases cover pure and mixed directions. The first strong letter sets the line's direction,
// and digits keep their own order in right-to-left text, so 123 after a Hebrew word appears to its
// left but still reads 123.
TEST(Bidi, LinesReadInVisualOrder) {
  const struct {
    const char* text;
    const char* visual;
    bool rtl;
  } cases[] = {
      {"abc def", "abc def", false},
      {ALEF_BET_GIMEL " " DALET_HE, HE_DALET " " GIMEL_BET_ALEF, true},
      {"abc " ALEF_BET_GIMEL " def", "abc " GIMEL_BET_ALEF " def", false},
      {ALEF_BET_GIMEL " abc " DALET_HE, HE_DALET " abc " GIMEL_BET_ALEF, true},
      {ALEF_BET_GIMEL " 123", "123 " GIMEL_BET_ALEF, true},
      {"x " MARHABA " y", "x " MARHABA_REVERSED " y", false},
      {"1 + 2 = 3", "1 + 2 = 3", false},
  };
  FontSystem fonts = testing::make_fonts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Buffer buffer(kMetrics);
    buffer.set_wrap(Wrap::None);
    buffer.set_text(c.text, testing::sans());
    buffer.layout(fonts);
    ASSERT_EQ(buffer.layout_runs().size(), 1u);
    const LayoutRun& run = buffer.layout_runs()[0];
    EXPECT_EQ(visual_text(run, buffer.text()), c.visual);
    EXPECT_EQ(run.rtl, c.rtl);
    // Pen positions grow left to right in visual order, without gaps.
    float x = run.glyphs.empty() ? 0.0f : run.glyphs[0].x;
    // The sum starts from the first glyph's own x, so the check holds wherever the line sits.
    for (const LayoutGlyph& g : run.glyphs) {
      EXPECT_FLOAT_EQ(g.x, x);
      x += g.w;
    }
  }
}

TEST(Bidi, EachParagraphHasItsOwnDirectionAndAlignment) {
  FontSystem fonts = testing::make_fonts();
  Buffer buffer(kMetrics);
  buffer.set_size(200.0f, std::nullopt);
  buffer.set_text("abc\n" ALEF_BET_GIMEL "\r\ndef", testing::sans());
  buffer.layout(fonts);
  // Both "\n" and "\r\n" end one paragraph, and the third run's text, "def", carries no part of a
  // line ending.
  ASSERT_EQ(buffer.line_count(), 3u);
  auto runs = buffer.layout_runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_FALSE(runs[0].rtl);
  EXPECT_TRUE(runs[1].rtl);
  EXPECT_EQ(runs[1].line_i, 1u);
  EXPECT_EQ(runs[2].text, "def");
  EXPECT_FLOAT_EQ(runs[0].glyphs[0].x, 0.0f);
  // Unaligned right-to-left text sits at the right edge.
  const LayoutGlyph& last = runs[1].glyphs.back();
  // Glyphs are in visual order, so the last one is the rightmost and its right edge must meet the
  // width of 200.
  EXPECT_NEAR(last.x + last.w, 200.0f, 1e-3);
}

TEST(Wrap, EachModeBreaksWhereItShould) {
  const std::string ten = "0123456789";
  // The modes differ on "a verylongwordhere b" at ten characters. Word lets the 16-letter word
  // overflow on a line of its own, WordOrGlyph moves it to a new line and splits it after ten
  // letters, and Glyph fills the first line with "a verylong". Spaces at a break belong to neither
  // line, so "aaa    bbb" gives "aaa|bbb".
  const struct {
    Wrap wrap;
    bool mono;
    const char* text;
    std::string fits;  // the width is this text's
    const char* lines;
  } cases[] = {
      {Wrap::Word, true, "the quick brown fox jumps", ten, "the quick|brown fox|jumps"},
      {Wrap::Word, true, "a verylongwordhere b", ten, "a|verylongwordhere|b"},
      {Wrap::Word, true, "aaa    bbb", "01234", "aaa|bbb"},
      {Wrap::Word, true, "well-known words", "0123456", "well-|known|words"},
      {Wrap::Word, true, "x 3.14 y.z w", "0123", "x|3.14|y.z|w"},
      {Wrap::Word, true, "one, two. three", "0123456", "one,|two.|three"},
      {Wrap::WordOrGlyph, true, "the quick brown fox jumps", ten, "the quick|brown fox|jumps"},
      {Wrap::WordOrGlyph, true, "a verylongwordhere b", ten, "a|verylongwo|rdhere b"},
      {Wrap::Glyph, true, "the quick brown fox", ten, "the quick|brown fox"},
      {Wrap::Glyph, true, "abcdefghijklmnopqrstuvwxyz", ten, "abcdefghij|klmnopqrst|uvwxyz"},
      {Wrap::Glyph, true, "a verylongwordhere b", ten, "a verylong|wordhere b"},
      {Wrap::None, true, "the quick brown fox jumps", ten, "the quick brown fox jumps"},
      {Wrap::Word, false, MARHABA " " BIL_ALAM " " MARHABA, MARHABA " " BIL_ALAM, MARHABA " " BIL_ALAM "|" MARHABA},
      {Wrap::WordOrGlyph, false, MARHABA " " BIL_ALAM " " MARHABA, MARHABA, MARHABA "|" BIL_ALA "|" MEEM "|" MARHABA},
      {Wrap::Word, false, "abc " MARHABA " def ghi", "abc " MARHABA, "abc " MARHABA "|def ghi"},
      {Wrap::Word, false, ALEF_BET_GIMEL " abc " DALET_HE " def", ALEF_BET_GIMEL " abc",
       ALEF_BET_GIMEL " abc|" DALET_HE " def"},
      {Wrap::Glyph, false,
       "e\xCC\x81"
       "e\xCC\x81"
       "e\xCC\x81",
       "e\xCC\x81", "e\xCC\x81|e\xCC\x81|e\xCC\x81"},
  };
  FontSystem fonts = testing::make_fonts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The built-in font covers only printable ASCII, so the Hebrew, Arabic and combining-accent
    // cases need DejaVu Sans.
    const Attrs attrs = c.mono ? testing::mono() : testing::sans();
    Buffer buffer(kMetrics);
    buffer.set_wrap(c.wrap);
    // The small surplus keeps a rounding difference from wrapping text that is exactly as wide as
    // the line.
    buffer.set_size(width_of(fonts, c.fits, attrs, kMetrics) + 0.01f, std::nullopt);
    buffer.set_text(c.text, attrs);
    buffer.layout(fonts);
    EXPECT_EQ(line_texts(buffer), c.lines);
  }
}

TEST(Wrap, LongArabicWordSplitsIntoLinesThatFit) {
  FontSystem fonts = testing::make_fonts();
  const std::string word = BIL_ALAM BIL_ALAM BIL_ALAM;
  // The width is that of one copy of the word, while the text joins three copies without a space,
  // so no word break can help.
  const float width = width_of(fonts, BIL_ALAM, testing::sans(), kMetrics);
  for (Wrap wrap : {Wrap::WordOrGlyph, Wrap::Glyph}) {
    Buffer buffer(kMetrics);
    buffer.set_wrap(wrap);
    buffer.set_size(width, std::nullopt);
    buffer.set_text(word, testing::sans());
    buffer.layout(fonts);
    ASSERT_GE(buffer.layout_runs().size(), 3u);
    std::size_t glyphs = 0;
    for (const LayoutRun& run : buffer.layout_runs()) {
      EXPECT_LE(run.line_w, width + 0.01f);
      EXPECT_TRUE(run.rtl);
      glyphs += run.glyphs.size();
    }
    Buffer whole(kMetrics);
    whole.set_wrap(Wrap::None);
    whole.set_text(word, testing::sans());
    whole.layout(fonts);
    // Comparing with the unwrapped glyph count shows that splitting a joined Arabic word neither
    // drops nor repeats glyphs.
    EXPECT_EQ(glyphs, whole.layout_runs()[0].glyphs.size());
  }
}

TEST(Align, LinesSitWhereTheirAlignmentSays) {
  FontSystem fonts = testing::make_fonts();
  const float w = width_of(fonts, "abc", testing::mono(), kMetrics);
  // With a width of 100, centring leaves half of the free space, (100 - w) / 2, on the left, and
  // right alignment leaves all of it there. Without an alignment, left-to-right text starts at 0.
  const struct {
    std::optional<Align> align;
    float x;
  } cases[] = {
      {std::nullopt, 0.0f},       {Align::Left, 0.0f},      {Align::Center, (100.0f - w) / 2.0f},
      {Align::Right, 100.0f - w}, {Align::Justified, 0.0f},  // a paragraph's last line is not stretched
  };
  for (const auto& c : cases) {
    Buffer buffer(kMetrics);
    buffer.set_size(100.0f, std::nullopt);
    buffer.set_text("abc", testing::mono());
    buffer.set_align(c.align);
    buffer.layout(fonts);
    EXPECT_NEAR(buffer.layout_runs()[0].glyphs[0].x, c.x, 1e-4);
  }
}

TEST(Align, JustifiedLinesFillTheWidthThroughTheirSpaces) {
  FontSystem fonts = testing::make_fonts();
  // Three pixels more than "aa bb cc" needs is too little for another word, so "dd" wraps and the
  // first line has 3 px to share out.
  const float width = width_of(fonts, "aa bb cc", testing::mono(), kMetrics) + 3.0f;
  Buffer buffer(kMetrics);
  buffer.set_size(width, std::nullopt);
  buffer.set_text("aa bb cc dd", testing::mono());
  buffer.set_align(Align::Justified);
  buffer.layout(fonts);
  ASSERT_EQ(line_texts(buffer), "aa bb cc|dd");
  const LayoutRun& first = buffer.layout_runs()[0];
  const LayoutGlyph& end = first.glyphs.back();
  EXPECT_NEAR(end.x + end.w, width, 1e-3);
  EXPECT_NEAR(first.line_w, width, 1e-3);
  // Glyph 2 is a space and glyph 0 a letter. They are equally wide in a fixed-pitch font, so the
  // difference is just the stretch.
  EXPECT_NEAR(first.glyphs[2].w - first.glyphs[0].w, 1.5f, 1e-3);  // two spaces share the 3 px
  EXPECT_FLOAT_EQ(buffer.layout_runs()[1].glyphs[0].x, 0.0f);
}

TEST(Lines, BaselinesHeightsAndTheHeightLimit) {
  FontSystem fonts = testing::make_fonts();
  // The built-in font: ascender 9.35 and descender 2.65 px at 10 px, centred in 20 px lines.
  const struct {
    // A line is kept when its baseline fits, even if its bottom does not. The baselines lie at
    // 13.35, 33.35 and 53.35, so a height of 13 shows no line, 13.35 shows one and 40 shows two.
    std::optional<float> height;
    std::size_t runs;
  } cases[] = {{std::nullopt, 3}, {13.0f, 0}, {13.35f, 1}, {40.0f, 2}, {1000.0f, 3}};
  for (const auto& c : cases) {
    Buffer buffer({10.0f, 20.0f});
    buffer.set_size(std::nullopt, c.height);
    buffer.set_text("a\nb\nc", testing::mono());
    buffer.layout(fonts);
    ASSERT_EQ(buffer.layout_runs().size(), c.runs) << c.height.value_or(-1);
    for (std::size_t i = 0; i < c.runs; ++i) {
      EXPECT_NEAR(buffer.layout_runs()[i].line_top, 20.0f * float(i), 1e-4);
      // The font's 12 px are centred in a 20 px line, which leaves 4 px above the ascender of
      // 9.35.
      EXPECT_NEAR(buffer.layout_runs()[i].line_y, 20.0f * float(i) + 4.0f + 9.35f, 1e-4);
      // The run has no line height of its own here, because no span brings its own metrics.
      EXPECT_FALSE(buffer.layout_runs()[i].line_height);
    }
  }
}

TEST(Spans, CarryMetadataColourAndMetricsToTheirGlyphs) {
  FontSystem fonts = testing::make_fonts();
  Attrs plain = testing::mono();
  plain.metadata = 3;
  Attrs big = testing::mono();
  big.metrics = Metrics{20.0f, 30.0f};
  big.color = 0xFF0000FFu;
  big.metadata = 7;
  Attrs bold = testing::sans();
  bold.weight = 700;
  bold.metadata = 9;
  // The empty span adds no glyphs and must not shift the others: "ab" gives glyphs 0 and 1, "cd" 2
  // and 3, "ef" 4 and 5.
  const std::pair<std::string_view, Attrs> spans[] = {{"ab", plain}, {"", plain}, {"cd", big}, {"ef", bold}};
  Buffer buffer(kMetrics);
  buffer.set_rich_text(spans, plain);
  buffer.layout(fonts);
  ASSERT_EQ(buffer.text(), "abcdef");
  auto glyphs = buffer.layout_runs()[0].glyphs;
  ASSERT_EQ(glyphs.size(), 6u);
  EXPECT_EQ(glyphs[0].metadata, 3u);
  EXPECT_EQ(glyphs[0].font_size, 10.0f);
  EXPECT_FALSE(glyphs[0].color);
  EXPECT_EQ(glyphs[2].metadata, 7u);
  EXPECT_EQ(glyphs[2].font_size, 20.0f);
  EXPECT_EQ(glyphs[2].line_height, 30.0f);
  EXPECT_EQ(glyphs[2].color, 0xFF0000FFu);
  // Both spans use the same fixed-pitch font, so doubling the size from 10 to 20 doubles the
  // advance.
  EXPECT_NEAR(glyphs[2].w, 2.0f * glyphs[0].w, 1e-4);
  EXPECT_EQ(glyphs[4].metadata, 9u);
  EXPECT_EQ(fonts.db().face(glyphs[4].face)->weight, 700);
  // The tallest span sets the line's height: 30 from the big one, against the buffer's 12.
  EXPECT_EQ(buffer.layout_runs()[0].line_height, 30.0f);
}

TEST(Spans, MissingGlyphsAreGlyphZeroAndEmptyTextIsOneEmptyLine) {
  FontSystem fonts = testing::make_fonts();
  Buffer buffer(kMetrics);
  // The literal is split because a hex escape takes in all hex digits that follow, and the b would
  // be read as part of it.
  buffer.set_text(
      "a\xC3\xA9"
      "b",
      testing::mono());
  buffer.layout(fonts);
  auto glyphs = buffer.layout_runs()[0].glyphs;
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_NE(glyphs[0].glyph_id, 0);
  // The named font lacks this character and the result stays glyph 0, although DejaVu is loaded
  // too.
  EXPECT_EQ(glyphs[1].glyph_id, 0);
  // The missing character is still one cluster that covers both of its UTF-8 bytes.
  EXPECT_EQ(glyphs[1].end - glyphs[1].start, 2u);

  // Using the same buffer again shows that a new text replaces the old lines and glyphs.
  buffer.set_text("", testing::mono());
  buffer.layout(fonts);
  ASSERT_EQ(buffer.layout_runs().size(), 1u);
  EXPECT_TRUE(buffer.layout_runs()[0].glyphs.empty());
  EXPECT_EQ(buffer.layout_runs()[0].line_w, 0.0f);
}

TEST(Relayout, OnlyTheStagesAChangeNeedsRunAgain) {
  FontSystem fonts = testing::make_fonts();
  Buffer buffer(kMetrics);
  buffer.set_size(50.0f, std::nullopt);
  buffer.set_text("the quick brown fox", testing::mono());
  buffer.layout(fonts);
  using C = Buffer::Counters;
  // Copies the three counters into an array, in the order shaping, wrapping, placing, so that two
  // moments can be compared.
  auto counts = [&] {
    const C& c = buffer.counters();
    return std::array<std::uint64_t, 3>{c.shapes, c.wraps, c.placements};
  };
  ASSERT_EQ(counts(), (std::array<std::uint64_t, 3>{1, 1, 1}));
  // The rows run in order on one buffer and build on each other. "same wrap mode" repeats the mode
  // set by an earlier row, and "new width" keeps the height of 100 so that only the width changes.
  // Moving a row can change the counts it should expect.
  const struct {
    const char* change;
    std::function<void()> apply;
    std::array<std::uint64_t, 3> added;
  } cases[] = {
      {"nothing", [] {}, {0, 0, 0}},
      {"same size", [&] { buffer.set_size(50.0f, std::nullopt); }, {0, 0, 0}},
      {"new height", [&] { buffer.set_size(50.0f, 100.0f); }, {0, 0, 1}},
      {"new width", [&] { buffer.set_size(80.0f, 100.0f); }, {0, 1, 1}},
      {"alignment", [&] { buffer.set_align(Align::Center); }, {0, 0, 1}},
      {"wrap mode", [&] { buffer.set_wrap(Wrap::Glyph); }, {0, 1, 1}},
      {"same wrap mode", [&] { buffer.set_wrap(Wrap::Glyph); }, {0, 0, 0}},
      {"metrics",
       [&] {
         // A new font size adds no shaping: the words already shaped are used again, and only
         // wrapping and placing are repeated.
         buffer.set_metrics({12.0f, 14.0f});
       },
       {0, 1, 1}},
      {"text", [&] { buffer.set_text("jumps over", testing::mono()); }, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    const auto before = counts();
    c.apply();
    buffer.layout(fonts);
    const auto after = counts();
    EXPECT_EQ((std::array<std::uint64_t, 3>{after[0] - before[0], after[1] - before[1], after[2] - before[2]}), c.added)
        << c.change;
  }
}

TEST(Relayout, CopiesAndMovesKeepTheirRunsOnTheirOwnTextAndGlyphs) {
  FontSystem fonts = testing::make_fonts();
  // A text short enough to live inside the string object, and a long one.
  for (const char* text : {"ab\ncd", "the quick\nbrown fox jumps"}) {
    SCOPED_TRACE(text);
    // The original lives on the heap so that it can be destroyed while its copies are still in
    // use.
    auto original = std::make_unique<Buffer>(kMetrics);
    original->set_size(40.0f, std::nullopt);
    original->set_text(text, testing::mono());
    original->layout(fonts);
    const std::string lines = line_texts(*original);
    // The run's text is only a view into the buffer, so it is copied into a string that outlives
    // the original.
    const std::string last_line(original->layout_runs().back().text);
    Buffer copied(*original);
    Buffer assigned;
    assigned = *original;
    // Destroying the original before the checks means that a copy still pointing into it would be
    // left with dead storage.
    original.reset();
    Buffer moved(std::move(copied));
    Buffer move_assigned;
    move_assigned = std::move(assigned);
    for (const Buffer* b : {&moved, &move_assigned}) {
      EXPECT_EQ(line_texts(*b), lines);
      const LayoutRun& run = b->layout_runs().back();
      EXPECT_EQ(run.text, last_line);
      // Equal text could still be read from another buffer's storage, so the view must also lie
      // within this buffer's own text. This matters most for the short string, whose characters
      // sit inside the string object and change address when it is moved.
      EXPECT_GE(run.text.data(), b->text().data());
      EXPECT_LE(run.text.data() + run.text.size(), b->text().data() + b->text().size());
    }
  }
}

// Each trim moves the age on by one. Both words are last used at age 0 and survive the trims up to
// age 3. "one " is then used again at age 3, so the next trim drops only "two", while "one " lasts
// through age 6 and goes at the seventh trim.
TEST(ShapeCache, WordsLiveForThreeAgesAfterTheirLastUse) {
  FontSystem fonts = testing::make_fonts();
  Buffer buffer(kMetrics);
  buffer.set_text("one two", testing::mono());
  buffer.layout(fonts);
  EXPECT_EQ(fonts.cache_len(), 2u);
  fonts.trim_cache();
  fonts.trim_cache();
  fonts.trim_cache();
  EXPECT_EQ(fonts.cache_len(), 2u);
  EXPECT_EQ(fonts.cache_age(), 3u);
  fonts.shape_word(buffer.layout_runs()[0].glyphs[0].face, "one ", false);  // used again at age 3
  fonts.trim_cache();
  EXPECT_EQ(fonts.cache_len(), 1u);
  fonts.trim_cache();
  fonts.trim_cache();
  EXPECT_EQ(fonts.cache_len(), 1u);
  fonts.trim_cache();
  EXPECT_EQ(fonts.cache_len(), 0u);
}

}  // namespace
}  // namespace text
