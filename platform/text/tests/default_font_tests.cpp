/*
 * Reads the built-in font through HarfBuzz and pins down what other code can rely on: its
 * character coverage, metrics, single advance width, lack of layout features and names. The tests
 * open the bytes with HbFont and compare HarfBuzz's answers with fixed values. The last test also
 * registers the font in a FontDatabase, to check the family, weight and em size recorded there.
 */
#include <gtest/gtest.h>
#include <hb-ot.h>
#include <hb.h>

#include <set>

#include "fonts.hpp"
#include "text/default_font.hpp"
#include "text/font_check.hpp"
#include "text/font_database.hpp"

namespace text {
namespace {

// HarfBuzz gets a view of the built-in bytes, with no copy and no destroy callback, so those bytes
// must outlive the struct.
struct HbFont {
  hb_blob_t* blob;
  hb_face_t* face;
  hb_font_t* font;
  HbFont() {
    auto bytes = default_font();
    blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()), HB_MEMORY_MODE_READONLY,
                          nullptr, nullptr);
    face = hb_face_create(blob, 0);
    font = hb_font_create(face);
  }
  ~HbFont() {
    // The font holds a reference to the face and the face one to the blob, so these calls only
    // give up the references taken in the constructor.
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
};

TEST(DefaultFont, CoversExactlyPrintableAscii) {
  HbFont f;
  hb_set_t* unicodes = hb_set_create();
  hb_face_collect_unicodes(f.face, unicodes);
  std::set<hb_codepoint_t> got;
  // Starting from HB_SET_VALUE_INVALID makes hb_set_next return the smallest member first; it
  // returns false after the last one.
  for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(unicodes, &c);) got.insert(c);
  hb_set_destroy(unicodes);
  std::set<hb_codepoint_t> want;
  for (hb_codepoint_t c = 0x20; c <= 0x7E; ++c) want.insert(c);
  EXPECT_EQ(got, want);
}

TEST(DefaultFont, IsFixedPitchWithTheEngineMetrics) {
  HbFont f;
  EXPECT_EQ(hb_face_get_upem(f.face), 1000u);
  hb_font_extents_t extents{};
  ASSERT_TRUE(hb_font_get_h_extents(f.font, &extents));
  EXPECT_EQ(extents.ascender, 935);
  EXPECT_EQ(extents.descender, -265);
  EXPECT_EQ(extents.line_gap, 0);
  for (auto [tag, want] : {std::pair{HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, 935},
                           {HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, -265},
                           {HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP, 0}}) {
    // Starting at 1 means the expected line gap of 0 can only come from the call having written
    // it.
    hb_position_t v = 1;
    EXPECT_TRUE(hb_ot_metrics_get_position(f.font, tag, &v));
    EXPECT_EQ(v, want);
  }
  // Equal advances collapse in the set, so a size of 1 proves that all 95 characters share one
  // width.
  std::set<hb_position_t> advances;
  for (hb_codepoint_t c = 0x20; c <= 0x7E; ++c) {
    hb_codepoint_t glyph = 0;
    ASSERT_TRUE(hb_font_get_nominal_glyph(f.font, c, &glyph)) << c;
    advances.insert(hb_font_get_glyph_h_advance(f.font, glyph));
  }
  EXPECT_EQ(advances.size(), 1u);
  EXPECT_GT(*advances.begin(), 550);
  EXPECT_LT(*advances.begin(), 650);
}

TEST(DefaultFont, HasNoLayoutFeaturesSoNothingTurnsIntoLigatures) {
  HbFont f;
  for (hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
    EXPECT_EQ(hb_ot_layout_table_get_feature_tags(f.face, table, 0, nullptr, nullptr), 0u);
  }
  // "->", "==" and "www" are ligatures in the source font: here every character keeps its glyph.
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, "->==www", -1, 0, -1);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(f.font, buffer, nullptr, 0);
  EXPECT_EQ(hb_buffer_get_length(buffer), 7u);
  hb_buffer_destroy(buffer);
}

TEST(DefaultFont, IsRegisteredUnderItsOwnNameAsAMediumFace) {
  FontDatabase db;
  auto ids = db.add_font_data(testing::default_font_bytes());
  ASSERT_EQ(ids.size(), 1u);
  const FaceInfo* face = db.face(ids[0]);
  EXPECT_EQ(face->family, kDefaultFontFamily);
  EXPECT_EQ(face->weight, 500);
  EXPECT_EQ(face->style, Style::Normal);
  EXPECT_EQ(face->stretch, Stretch::Normal);
  EXPECT_EQ(face->metrics.units_per_em, 1000);
  HbFont f;
  for (hb_ot_name_id_t id : {HB_OT_NAME_ID_FONT_FAMILY, HB_OT_NAME_ID_FULL_NAME, HB_OT_NAME_ID_POSTSCRIPT_NAME,
                             HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY}) {
    char name[128] = {};
    unsigned size = sizeof name;
    // size goes in as the buffer's capacity. A name the font lacks leaves an empty string, which
    // passes the check.
    hb_ot_name_get_utf8(f.face, id, HB_LANGUAGE_INVALID, &size, name);
    EXPECT_EQ(std::string_view(name).find("Fira"), std::string_view::npos) << name;
  }
}

}  // namespace
}  // namespace text
