#include <gtest/gtest.h>

#include "gui/context.hpp"
#include "gui/font.hpp"
#include "gui/label_map.hpp"
#include "gui/ui.hpp"

namespace {

// Every glyph the emoji is drawn with must be in the atlas under a 16-bit code point.
TEST(Fonts, EveryListedEmojiHasAnAtlasGlyph) {
  auto context = gui::Context::create({}).expect("context");
  for (const std::string& emoji : gui::default_emoji()) {
    std::string mapped = context.map_label(emoji);
    ASSERT_FALSE(mapped.empty()) << emoji;
    for (std::size_t pos = 0; pos < mapped.size();) {
      char32_t c = gui::decode_utf8(mapped, pos);
      EXPECT_LE(c, 0xFFFFu) << emoji;
      EXPECT_NE(c, gui::kReplacement) << emoji;
      EXPECT_TRUE(context.has_glyph(c)) << emoji << " as U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

TEST(Fonts, AstronautIsOneGlyph) {
  auto context = gui::Context::create({}).expect("context");
  std::string mapped = context.map_label("👨‍🚀");
  std::size_t pos = 0;
  char32_t c = gui::decode_utf8(mapped, pos);
  EXPECT_EQ(pos, mapped.size()) << "one glyph, not the parts";
  EXPECT_GE(c, gui::kFirstPrivateUse);
  EXPECT_TRUE(context.has_glyph(c));
}

TEST(Fonts, EmojiGlyphsHaveInkInTheAtlas) {
  auto context = gui::Context::create({}).expect("context");
  // The colour emoji are pasted into the atlas after Dear ImGui packs it (its own glyphs are
  // white coverage): coloured pixels show the paste landed.
  const gui::FontAtlas& atlas = context.font_atlas();
  std::size_t coloured = 0;
  for (std::size_t i = 0; i < atlas.rgba.size(); i += 4) coloured += atlas.rgba[i] != atlas.rgba[i + 2];
  EXPECT_GT(coloured, 100u);
  for (std::size_t i = 0; i < atlas.rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) ASSERT_LE(atlas.rgba[i + c], atlas.rgba[i + 3]) << "not premultiplied at " << i;
  }
}

TEST(Fonts, MissingFontIsAnErrorNotACrash) {
  struct Case {
    const char* name;
    gui::FontOptions options;
    gui::FontError::Kind kind;
  };
  gui::FontOptions missing_text;
  missing_text.text_font = "/nonexistent/Nothing.ttf";
  gui::FontOptions missing_emoji;
  missing_emoji.emoji_fonts = {"/nonexistent/Emoji.ttf"};
  gui::FontOptions not_a_font;
  not_a_font.text_font = "tests/font_tests.cpp";
  gui::FontOptions no_glyph;
  no_glyph.emoji_fonts = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
  no_glyph.emoji = {"🚀"};
  const Case cases[] = {
      {"missing text font", missing_text, gui::FontError::NotFound},
      {"missing emoji font", missing_emoji, gui::FontError::NotFound},
      {"not a font", not_a_font, gui::FontError::Unreadable},
      {"no glyph", no_glyph, gui::FontError::NoGlyph},
  };
  for (const Case& c : cases) {
    gui::ContextOptions options;
    options.fonts = c.options;
    auto result = gui::Context::create(options);
    ASSERT_TRUE(result.is_err()) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().debug_format();
    EXPECT_FALSE(result.error().display_format().empty());
  }
}

TEST(Fonts, ContextsWithTheSameFontsShareOneAtlas) {
  auto a = gui::Context::create({}).expect("a");
  auto b = gui::Context::create({}).expect("b");
  gui::ContextOptions bigger;
  bigger.fonts.size = 20;
  auto c = gui::Context::create(bigger).expect("c");
  EXPECT_EQ(&a.font_atlas(), &b.font_atlas());
  EXPECT_NE(a.font_atlas().version, c.font_atlas().version);
  EXPECT_GT(c.font_atlas().height * c.font_atlas().width, a.font_atlas().height * a.font_atlas().width);
  // One context changing scale leaves the other's atlas as it was.
  auto version = a.font_atlas().version;
  b.set_scale(2);
  EXPECT_EQ(a.font_atlas().version, version);
  EXPECT_NE(b.font_atlas().version, version);
  for (gui::Context* context : {&a, &b, &c}) {
    context->begin_frame(1.0 / 60);
    context->ui().label("🚀 ok");
    EXPECT_FALSE(context->end_frame().vertices.empty());
  }
}

TEST(Fonts, ScaleChangeRebuildsTheAtlas) {
  auto context = gui::Context::create({}).expect("context");
  auto version = context.font_atlas().version;
  auto width = context.font_atlas().width;
  context.set_scale(2);
  EXPECT_NE(context.font_atlas().version, version);
  EXPECT_GE(context.font_atlas().width, width);
  std::string rocket = context.map_label("🚀");
  std::size_t pos = 0;
  EXPECT_TRUE(context.has_glyph(gui::decode_utf8(rocket, pos)));
}

struct MapCase {
  const char* name;
  std::string input;
  std::u32string expected;  // code points of the mapped text
};

std::u32string decode_all(const std::string& s) {
  std::u32string out;
  for (std::size_t pos = 0; pos < s.size();) out.push_back(gui::decode_utf8(s, pos));
  return out;
}

TEST(LabelMap, RewritesForTheAtlas) {
  gui::GlyphMap map;
  map.add(0x1F680, 0xE000);                                 // rocket
  map.add(0x1F468, 0xE001);                                 // man
  map.add(0x1F573, 0xE002);                                 // hole
  map.add_sequence(U"\U0001F469\u200D\U0001F680", 0xE003);  // woman astronaut
  map.add_sequence(U"\u2764\u200D\U0001F525", 0xE004);      // heart on fire
  const MapCase cases[] = {
      {"plain text untouched", "Duración: 5 s", U"Duración: 5 s"},
      {"mapped emoji", "🚀 Activar", U"\uE000 Activar"},
      {"unknown zwj sequence drawn as parts", "👨‍🚀", U"\uE001\uE000"},
      {"known zwj sequence as one glyph", "x👩‍🚀y", U"x\uE003y"},
      {"sequence with selectors inside", "❤️‍🔥️", U"\uE004"},
      {"sequence cut short", "👩‍", U"\uFFFD"},
      {"bmp sequence start alone", "❤ ok", U"❤ ok"},
      {"variation selector dropped", "🕳️", U"\uE002"},
      {"bmp symbol kept", "▶ Play", U"▶ Play"},
      {"unmapped astral is replaced", "🦄", U"\uFFFD"},
      {"truncated sequence", std::string("a\xF0\x9F\x9A"), U"a\uFFFD\uFFFD\uFFFD"},
      {"stray continuation", std::string("\x80z"), U"\uFFFDz"},
      {"overlong form", std::string("\xC0\xAF"), U"\uFFFD"},
      {"surrogate", std::string("\xED\xA0\x80"), U"\uFFFD"},
  };
  for (const MapCase& c : cases) EXPECT_EQ(decode_all(map.map(c.input)), c.expected) << c.name;
}

TEST(LabelMap, PlainTextIsNotCopied) {
  gui::GlyphMap map;
  map.add(0x1F680, 0xE000);
  std::string scratch;
  std::string_view text = "Velocidad spawn: ñ";
  EXPECT_EQ(map.map(text, scratch).data(), text.data());
}

}  // namespace
