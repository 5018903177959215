/*
 * Checks the font database against real DejaVu files: what it records for a face, how it holds the
 * font bytes, what it refuses and which face a query picks. Each test fills its own database, so
 * face ids and generic family settings do not carry over between tests. The expected values depend
 * on the metadata inside the font files, so replacing a file can change them.
 */
#include <gtest/gtest.h>

#include "fonts.hpp"
#include "text/font_database.hpp"

namespace text {
namespace {

using testing::dejavu;

// Each file goes into a fresh database, and the single face it must yield is compared with the
// table.
TEST(FontDatabase, RegistersEachFaceWithFamilyWeightStyleAndWidth) {
  const struct {
    const char* file;
    const char* family;
    std::uint16_t weight;
    Style style;
    Stretch stretch;
  } cases[] = {
      {"DejaVuSans.ttf", "DejaVu Sans", 400, Style::Normal, Stretch::Normal},
      {"DejaVuSans-Bold.ttf", "DejaVu Sans", 700, Style::Normal, Stretch::Normal},
      // Its OS/2 table predates the oblique bit and marks it italic.
      {"DejaVuSans-Oblique.ttf", "DejaVu Sans", 400, Style::Italic, Stretch::Normal},
      {"DejaVuSans-ExtraLight.ttf", "DejaVu Sans", 200, Style::Normal, Stretch::Normal},
      {"DejaVuSansCondensed-Bold.ttf", "DejaVu Sans", 700, Style::Normal, Stretch::SemiCondensed},
      {"DejaVuSerif-Italic.ttf", "DejaVu Serif", 400, Style::Italic, Stretch::Normal},
      {"DejaVuSansMono.ttf", "DejaVu Sans Mono", 400, Style::Normal, Stretch::Normal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    FontDatabase db;
    auto ids = db.add_font_data(dejavu(c.file));
    // An assertion, not an expectation, because the next line reads ids[0].
    ASSERT_EQ(ids.size(), 1u);
    const FaceInfo* face = db.face(ids[0]);
    EXPECT_EQ(face->family, c.family);
    EXPECT_EQ(face->weight, c.weight);
    EXPECT_EQ(face->style, c.style);
    EXPECT_EQ(face->stretch, c.stretch);
  }
}

// The condensed font carries two names, and the typographic one must win, which puts it in the
// same family as the normal width. The second font has only the plain family name, which must then
// be used.
TEST(FontDatabase, FamilyIsTheTypographicFamilyElseTheFamilyName) {
  FontDatabase db;
  auto both = db.add_font_data(dejavu("DejaVuSansCondensed-Bold.ttf"));  // 1 "DejaVu Sans Condensed"
  auto only = db.add_font_data(testing::shared(testing::read_file("tests/data/family-only.ttf")));
  ASSERT_EQ(both.size(), 1u);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(db.face(both[0])->family, "DejaVu Sans");
  EXPECT_EQ(db.face(only[0])->family, "Family One");
}

TEST(FontDatabase, SharesTheBytesInsteadOfCopyingThem) {
  FontDatabase db;
  SharedBytes bytes = dejavu("DejaVuSans.ttf");
  // Taken before the bytes are added, so that any reference the database keeps shows as a rise in
  // the count.
  const long before = bytes.use_count();
  auto ids = db.add_font_data(bytes);
  ASSERT_EQ(ids.size(), 1u);
  // Equal pointers prove sharing; equal contents would also pass for a copy.
  EXPECT_EQ(db.face(ids[0])->bytes.get(), bytes.get());
  EXPECT_GT(bytes.use_count(), before);
  ASSERT_NE(db.hb_font(ids[0]), nullptr);
}

// Covers a buffer that starts with the WOFF signature and a null pointer: both must give an empty
// list and leave no face registered.
TEST(FontDatabase, RefusedBytesGiveNoFaces) {
  FontDatabase db;
  EXPECT_TRUE(db.add_font_data(testing::shared({'w', 'O', 'F', 'F', 0, 1, 0, 0, 0, 0, 0, 0})).empty());
  EXPECT_TRUE(db.add_font_data(nullptr).empty());
  EXPECT_EQ(db.len(), 0u);
}

// The loaded set has gaps on purpose of the table: the sans family has weights 200, 400 and 700 at
// normal width but only 400 in the narrow one, and the serif has a single upright face. The
// expected results thus show which property gives way first.
TEST(FontDatabase, QueryFollowsWidthThenStyleThenWeight) {
  FontDatabase db;
  for (const char* file :
       {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf",
        "DejaVuSans-ExtraLight.ttf", "DejaVuSansCondensed.ttf", "DejaVuSerif.ttf"}) {
    db.add_font_data(dejavu(file));
  }
  // Describes the chosen face as text, so that a failure shows what was picked. Italic and Oblique
  // both read as "slanted", and any width other than Normal reads as "narrow".
  auto pick = [&](Family family, std::uint16_t weight, Style style, Stretch stretch) -> std::string {
    auto id = db.query(family, weight, style, stretch);
    if (!id) return "none";
    const FaceInfo* f = db.face(*id);
    return f->family + " " + std::to_string(f->weight) + (f->style == Style::Normal ? "" : " slanted") +
           (f->stretch == Stretch::Normal ? "" : " narrow");
  };
  // Weight 600 goes up to 700, 300 goes down to 200, and 450 falls back to 400 as nothing lies
  // between it and 500. Condensed at 700 gives the narrow 400, since width is settled before
  // weight, and Expanded falls back to the normal width. Oblique accepts an italic face, and a
  // slanted serif request gets the upright one. Family names match without regard to case, but an
  // unknown family gives no face.
  const struct {
    Family family;
    std::uint16_t weight;
    Style style;
    Stretch stretch;
    const char* want;
  } cases[] = {
      {Family::named("DejaVu Sans"), 400, Style::Normal, Stretch::Normal, "DejaVu Sans 400"},
      {Family::named("dejavu sans"), 700, Style::Normal, Stretch::Normal, "DejaVu Sans 700"},
      {Family::named("DejaVu Sans"), 600, Style::Normal, Stretch::Normal, "DejaVu Sans 700"},
      {Family::named("DejaVu Sans"), 300, Style::Normal, Stretch::Normal, "DejaVu Sans 200"},
      {Family::named("DejaVu Sans"), 450, Style::Normal, Stretch::Normal, "DejaVu Sans 400"},
      {Family::named("DejaVu Sans"), 400, Style::Italic, Stretch::Normal, "DejaVu Sans 400 slanted"},
      {Family::named("DejaVu Sans"), 900, Style::Oblique, Stretch::Normal, "DejaVu Sans 700 slanted"},
      {Family::named("DejaVu Sans"), 700, Style::Normal, Stretch::Condensed, "DejaVu Sans 400 narrow"},
      {Family::named("DejaVu Sans"), 400, Style::Normal, Stretch::Expanded, "DejaVu Sans 400"},
      {Family::named("DejaVu Serif"), 700, Style::Italic, Stretch::Normal, "DejaVu Serif 400"},
      {Family::named("Fira Mono"), 400, Style::Normal, Stretch::Normal, "none"},
      {Family::of(Generic::SansSerif), 400, Style::Normal, Stretch::Normal, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick(c.family, c.weight, c.style, c.stretch), c.want) << c.family.name << " " << c.weight;
  }
  // The same generic query gave "none" in the table; naming a loaded family for it is enough to
  // make it succeed, with no font added.
  db.set_generic_family(Generic::SansSerif, "DejaVu Sans");
  EXPECT_EQ(pick(Family::of(Generic::SansSerif), 400, Style::Normal, Stretch::Normal), "DejaVu Sans 400");
}

// The defaults are only names: they are there in an empty database, whether or not such fonts are
// loaded.
TEST(FontDatabase, GenericFamiliesStartAtTheirDefaults) {
  FontDatabase db;
  EXPECT_EQ(db.generic_family(Generic::Serif), "Times New Roman");
  EXPECT_EQ(db.generic_family(Generic::SansSerif), "Arial");
  EXPECT_EQ(db.generic_family(Generic::Cursive), "Comic Sans MS");
  EXPECT_EQ(db.generic_family(Generic::Fantasy), "Papyrus");
  EXPECT_EQ(db.generic_family(Generic::Monospace), "Courier New");
}

}  // namespace
}  // namespace text
