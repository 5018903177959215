// The buffer's glyphs against Debian's hb-shape on the same font and text.
#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace text
