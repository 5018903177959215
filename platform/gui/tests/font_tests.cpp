/*
 * Checks how a context builds its glyph atlas from text and emoji fonts, and how labels are
 * rewritten to code points that atlas can draw. Most tests create a context, pass an emoji through
 * map_label, decode the result with decode_utf8 and ask has_glyph about each code point. The
 * failure tests write damaged or odd files into a temporary folder, then compare the recorded
 * refusal or returned error with the kind expected. The LabelMap tests at the end use a GlyphMap
 * directly and need no font. Relative paths such as tests/data assume that the working directory
 * is the one holding tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "gui/context.hpp"
#include "gui/font.hpp"
#include "gui/label_map.hpp"
#include "gui/ui.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Noto Color Emoji cut to two glyphs (U+1F600, U+1F601) with fonttools' pyftsubset: a sound
// font with no glyph for text.
constexpr const char* kEmojiSubset = "tests/data/emoji_two_glyphs.ttf";

using Folder = quorvel_utils::testing::TempFolder;

// A file that cannot be opened gives an empty string, not an error. Callers compare the size with
// 1000 to notice a missing font before they index into its bytes.
std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the next line uses it. An existing file is overwritten.
void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Reads a big-endian number, the byte order of font files: bytes 00 01 02 03 give 0x00010203, or
// 66051. The cast stops bytes from 0x80 up being sign-extended into the higher bits. The caller
// must make sure that at + 3 lies inside the string.
std::uint32_t be32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// DejaVu Sans with one byte changed: the maxp table's length (byte 281) reaches past the file.
std::string dejavu_with_maxp_past_the_end(const std::string& dejavu) {
  std::string font = dejavu;
  // Bytes 4 and 5 of the font header hold the number of tables, high byte first.
  std::size_t tables = static_cast<unsigned char>(font[4]) << 8 | static_cast<unsigned char>(font[5]);
  for (std::size_t i = 0; i < tables; ++i) {
    // The header takes 12 bytes and each table record 16: tag at 0, checksum at 4, offset at 8,
    // length at 12.
    std::size_t entry = 12 + 16 * i;
    if (font.compare(entry, 4, "maxp") != 0) continue;
    // 281 is 12 + 16 * 16 + 13, so maxp is expected in the record with i = 16. The byte is the
    // second highest of the length, and setting it to 0xFF makes the length at least 0xFF0000,
    // over 16 million bytes.
    EXPECT_EQ(entry + 13, 281u);
    font[entry + 13] = '\xFF';
    // Offset plus length must really pass the end of the file, or the font would not be broken in
    // the way the callers rely on.
    EXPECT_GT(be32(font, entry + 8) + be32(font, entry + 12), font.size());
    return font;
  }
  ADD_FAILURE() << "DejaVu Sans has no maxp table";
  return font;
}

// Every glyph the emoji is drawn with must be in the atlas under a 16-bit code point.
TEST(Fonts, EveryListedEmojiHasAnAtlasGlyph) {
  auto context = gui::Context::create({}).expect("context");
  for (const std::string& emoji : gui::default_emoji()) {
    std::string mapped = context.map_label(emoji);
    ASSERT_FALSE(mapped.empty()) << emoji;
    // There is no increment because decode_utf8 moves pos past what it read. A label may map to
    // several glyphs, and each one is checked.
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
  // The input is three code points: man, zero-width joiner, rocket. Reaching the end of the mapped
  // text after a single decode proves they became one.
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
  // Each pixel is four bytes, RGBA. White coverage has equal red and blue, so a pixel where they
  // differ counts as 1 and any other as 0.
  for (std::size_t i = 0; i < atlas.rgba.size(); i += 4) coloured += atlas.rgba[i] != atlas.rgba[i + 2];
  EXPECT_GT(coloured, 100u);
  for (std::size_t i = 0; i < atlas.rgba.size(); i += 4) {
    // With premultiplied alpha no colour channel can exceed the alpha of its pixel. ASSERT stops
    // at the first bad pixel instead of reporting thousands.
    for (int c = 0; c < 3; ++c) ASSERT_LE(atlas.rgba[i + c], atlas.rgba[i + 3]) << "not premultiplied at " << i;
  }
}

TEST(Fonts, AnEmojiFontProblemIsAnErrorNotACrash) {
  struct Case {
    const char* name;
    gui::FontOptions options;
    gui::FontError::Kind kind;
  };
  gui::FontOptions missing_emoji;
  missing_emoji.emoji_fonts = {"/nonexistent/Emoji.ttf"};
  gui::FontOptions not_a_font;
  not_a_font.emoji_fonts = {"tests/font_tests.cpp"};
  gui::FontOptions no_glyph;
  // A valid font this time, but without the rocket asked for on the next line, so the error
  // concerns the glyph and not the file.
  no_glyph.emoji_fonts = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
  no_glyph.emoji = {"🚀"};
  const Case cases[] = {
      {"missing emoji font", missing_emoji, gui::FontError::NotFound},
      {"emoji font not a font", not_a_font, gui::FontError::Unreadable},
      {"no glyph", no_glyph, gui::FontError::NoGlyph},
  };
  for (const Case& c : cases) {
    gui::ContextOptions options;
    options.fonts = c.options;
    auto result = gui::Context::create(options);
    // Must be an ASSERT, since the lines below read error(), which needs a failed result.
    ASSERT_TRUE(result.is_err()) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().debug_format();
    EXPECT_FALSE(result.error().display_format().empty());
  }
}

// A text font Dear ImGui's builder cannot draw with (it would assert, an abort) or a file that is
// no font is refused, named, and the set is built with the built-in font instead.
TEST(Fonts, AnUnusableTextFontIsRefusedForTheBuiltInFont) {
  const std::string dejavu = get(kDejaVuSans);
  if (dejavu.size() < 1000) QUORVEL_SKIP_MISSING() << kDejaVuSans << " (fonts-dejavu-core)";
  Folder dir;
  put(dir / "maxp.ttf", dejavu_with_maxp_past_the_end(dejavu));
  put(dir / "empty.ttf", "");
  put(dir / "truncated.ttf", dejavu.substr(0, 1000));
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  put(dir / "random.ttf", noise);
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo((dir / "fifo.ttf").c_str(), 0644), 0);
  fs::create_directory(dir / "folder.ttf");
  // Reading this link to its end would never finish, as the device has no end.
  fs::create_symlink("/dev/zero", dir / "zero.ttf");
  put(dir / "sparse.ttf", "");
  // Extends the empty file to 1 GiB, 1073741824 bytes, sixteen times the bound named in the
  // expected message.
  ASSERT_EQ(::truncate((dir / "sparse.ttf").c_str(), off_t{1} << 30), 0);  // no byte of it is read
  struct Case {
    std::string name;
    std::string path;
    gui::FontError::Kind kind;
    std::string reason;
  };
  // Several cases share a kind, so a piece of the reason text tells them apart and shows that the
  // refusal came from the intended check.
  const Case cases[] = {
      {"missing", "/nonexistent/Nothing.ttf", gui::FontError::NotFound, "No such file"},
      {"not a font", "tests/font_tests.cpp", gui::FontError::Unreadable, "FreeType cannot open it"},
      {"maxp past the end", dir / "maxp.ttf", gui::FontError::Unusable, "no glyph for text"},
      {"colour emoji only", kEmojiSubset, gui::FontError::Unusable, "no glyph for text"},
      // Found by fuzzing: the builder copied the glyph past the end of its 256 KiB buffer.
      {"glyph past the builder's buffer", "tests/data/glyph_past_the_builders_chunk.ttf", gui::FontError::Unusable,
       "is too large"},
      {"empty", dir / "empty.ttf", gui::FontError::Unreadable, "FreeType cannot open it"},
      {"truncated", dir / "truncated.ttf", gui::FontError::Unreadable, "FreeType cannot open it"},
      {"random bytes", dir / "random.ttf", gui::FontError::Unreadable, "FreeType cannot open it"},
      {"fifo", dir / "fifo.ttf", gui::FontError::Unreadable, "a FIFO"},
      {"folder", dir / "folder.ttf", gui::FontError::Unreadable, "a folder"},
      {"link to /dev/zero", dir / "zero.ttf", gui::FontError::Unreadable, "a character device"},
      {"sparse, over the bound", dir / "sparse.ttf", gui::FontError::Unreadable, "more than the 67108864 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gui::ContextOptions options;
    options.fonts.text_font = c.path;
    // The emoji are custom glyphs of the text font: the builder's abort came from them.
    options.fonts.emoji_fonts = {kEmojiSubset};
    options.fonts.emoji = {"😀"};
    // The time limit is for the FIFO and the endless device, where a careless read would hang the
    // whole run.
    auto result = quorvel_utils::testing::within_seconds(10, [&] { return gui::Context::create(options); });
    ASSERT_TRUE(result.is_ok()) << result.error().display_format();
    gui::Context& context = result.value();
    // Exactly one refusal, asserted before element 0 is read.
    ASSERT_EQ(context.font_refusals().size(), 1u);
    const gui::FontError& refusal = context.font_refusals()[0];
    EXPECT_EQ(refusal.kind, c.kind) << refusal.debug_format();
    EXPECT_EQ(refusal.font, c.path);
    EXPECT_NE(refusal.display_format().find(c.path), std::string::npos) << refusal.display_format();
    EXPECT_NE(refusal.reason.find(c.reason), std::string::npos) << refusal.display_format();
    // The built-in font: Latin-1, no box drawing; the emoji still there.
    EXPECT_TRUE(context.has_glyph('A'));
    // U+2500 tells the two fonts apart: DejaVu Sans has it, the built-in font does not.
    EXPECT_FALSE(context.has_glyph(0x2500));
    std::string smile = context.map_label("😀");
    std::size_t pos = 0;
    EXPECT_TRUE(context.has_glyph(gui::decode_utf8(smile, pos)));
    // Drawing a whole frame shows that the fallback atlas is usable, not merely built.
    context.begin_frame(1.0 / 60);
    context.ui().label("Ok 😀");
    EXPECT_FALSE(context.end_frame().vertices.empty());
  }
  // The control: the font itself is taken.
  gui::ContextOptions options;
  options.fonts.text_font = kDejaVuSans;
  options.fonts.emoji_fonts = {kEmojiSubset};
  options.fonts.emoji = {"😀"};
  auto context = gui::Context::create(options).expect("DejaVu Sans");
  EXPECT_TRUE(context.font_refusals().empty());
  EXPECT_TRUE(context.has_glyph(0x2500));
}

// The show's case: fontconfig's DejaVu Sans is a broken copy. It is refused for the fixed path's.
// In a child of its own, since fontconfig reads its configuration once.
TEST(Fonts, ABrokenFontThatFontconfigFindsGivesWayToTheFixedPath) {
  const std::string dejavu = get(kDejaVuSans);
  if (dejavu.size() < 1000) QUORVEL_SKIP_MISSING() << kDejaVuSans << " (fonts-dejavu-core)";
  // The threadsafe style starts the test binary afresh instead of only forking, so the child
  // inherits no fontconfig state from earlier tests. It runs this test again from the top,
  // including the set-up below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Folder dir;
  fs::create_directory(dir / "fonts");
  const std::string broken = dir / "fonts/DejaVuSans.ttf";
  put(broken, dejavu_with_maxp_past_the_end(dejavu));
  // The configuration lists only this folder, so the broken copy is the one font fontconfig can
  // offer. The cache goes into the temporary folder too.
  put(dir / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + (dir / "fonts").string() + "</dir><cachedir>" +
                              (dir / "cache").string() + "</cachedir></fontconfig>\n");
  auto show = [&] {
    ::setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
    // text_font stays unset, which leaves the choice to the font lookup under test.
    gui::ContextOptions options;
    options.fonts.emoji_fonts = {kEmojiSubset};
    options.fonts.emoji = {"😀"};
    auto context = gui::Context::create(options);
    if (context.is_err()) {
      std::fprintf(stderr, "%s\n", context.error().display_format().c_str());
      // Exit code 1 means no context at all, 2 a context with the wrong refusals or font, and 0
      // success.
      std::_Exit(1);
    }
    const auto& refused = context.value().font_refusals();
    for (const gui::FontError& e : refused) std::fprintf(stderr, "%s\n", e.display_format().c_str());
    // DejaVu Sans from the fixed path draws box drawing; the built-in font does not.
    std::_Exit(refused.size() == 1 && refused[0].font == broken && context.value().has_glyph(0x2500) ? 0 : 2);
  };
  // Both must hold: exit code 0, and the refusal's reason on the child's stderr.
  EXPECT_EXIT(show(), ::testing::ExitedWithCode(0), "no glyph for text");
}

TEST(Fonts, ContextsWithTheSameFontsShareOneAtlas) {
  auto a = gui::Context::create({}).expect("a");
  auto b = gui::Context::create({}).expect("b");
  gui::ContextOptions bigger;
  bigger.fonts.size = 20;
  auto c = gui::Context::create(bigger).expect("c");
  // Equal addresses prove one shared object, not two equal atlases.
  EXPECT_EQ(&a.font_atlas(), &b.font_atlas());
  EXPECT_NE(a.font_atlas().version, c.font_atlas().version);
  EXPECT_GT(c.font_atlas().height * c.font_atlas().width, a.font_atlas().height * a.font_atlas().width);
  // One context changing scale leaves the other's atlas as it was.
  auto version = a.font_atlas().version;
  b.set_scale(2);
  EXPECT_EQ(a.font_atlas().version, version);
  EXPECT_NE(b.font_atlas().version, version);
  // All three must still draw after b has moved away from the atlas it shared with a.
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
  // Only the version must differ; the width may stay the same, since a larger atlas can grow in
  // height alone.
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
  // Ends only because decode_utf8 advances pos on malformed bytes as well.
  for (std::size_t pos = 0; pos < s.size();) out.push_back(gui::decode_utf8(s, pos));
  return out;
}

TEST(LabelMap, RewritesForTheAtlas) {
  gui::GlyphMap map;
  map.add(0x1F680, 0xE000);                                 // rocket
  map.add(0x1F468, 0xE001);                                 // man
  map.add(0x1F573, 0xE002);                                 // hole
  // The man has no such sequence, so his astronaut falls back to U+E001 U+E000 with the joiner
  // dropped.
  map.add_sequence(U"\U0001F469\u200D\U0001F680", 0xE003);  // woman astronaut
  map.add_sequence(U"\u2764\u200D\U0001F525", 0xE004);      // heart on fire
  // Malformed input is replaced in two ways: F0 9F 9A, cut short, gives one U+FFFD per byte, while
  // the complete but forbidden forms C0 AF and ED A0 80 give one each.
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
  // Equal data pointers mean that the returned view points into the input itself and not into
  // scratch. The ñ shows that text outside ASCII does not force a copy.
  EXPECT_EQ(map.map(text, scratch).data(), text.data());
}

}  // namespace
