// The buffer's glyphs against Debian's hb-shape on the same font and text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "layout_helpers.hpp"

namespace text {
namespace {

struct Shaped {
  unsigned glyph;
  unsigned cluster;
  long advance, dx, dy;
  friend bool operator==(const Shaped&, const Shaped&) = default;
};

std::ostream& operator<<(std::ostream& os, const Shaped& s) {
  return os << "{g " << s.glyph << " cl " << s.cluster << " ax " << s.advance << " dx " << s.dx << " dy " << s.dy
            << "}";
}

std::vector<Shaped> hb_shape(const std::string& font, const std::string& text) {
  const std::string command = "hb-shape --no-glyph-names --utf8-clusters --output-format=json --language=en-US '" +
                              font + "' --text-file=/dev/stdin";
  const std::string input = "/tmp/text_tests_hb_input_" + std::to_string(::getpid());
  {
    std::FILE* f = std::fopen(input.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::FILE* pipe = ::popen((command + " < " + input).c_str(), "r");
  std::string out;
  char chunk[4096];
  for (std::size_t n; pipe && (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  if (pipe) ::pclose(pipe);
  std::remove(input.c_str());
  std::vector<Shaped> glyphs;
  static const std::regex item(R"re(\{"g":(\d+),"cl":(\d+),"dx":(-?\d+),"dy":(-?\d+),"ax":(-?\d+),"ay":-?\d+\})re");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    glyphs.push_back(
        {unsigned(std::stoul(m[1])), unsigned(std::stoul(m[2])), std::stol(m[5]), std::stol(m[3]), std::stol(m[4])});
  }
  return glyphs;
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

}  // namespace
}  // namespace text
