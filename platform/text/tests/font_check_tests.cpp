/*
 * Builds small font files byte by byte and checks which of them check_face accepts and which error
 * it gives for the others. The table builders fill in just a few fields, sfnt puts the tables
 * behind a directory, and collection packs whole fonts behind a shared header. Broken inputs are
 * made by leaving out a table, passing a bad value to a builder, or overwriting or cutting the
 * finished bytes. Helpers that write numbers work in place, so the vector must already have its
 * full size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fonts.hpp"
#include "text/font_check.hpp"

namespace text {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Font files are big-endian, so the high byte goes first: 0x1234 is stored as 0x12, 0x34. Both
// positions must already exist in b.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v >> 8);
  b[at + 1] = std::uint8_t(v);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, std::uint16_t(v >> 16));
  put16(b, at + 2, std::uint16_t(v));
}

// A head table is 54 bytes long and keeps its em size at offset 18. The parameter lets a case ask
// for an em size of 0, which must be refused, or 2048, which tells two fonts apart.
Bytes head_table(std::uint16_t units_per_em = 1000) {
  Bytes t(54, 0);
  put16(t, 0, 1);
  put32(t, 12, 0x5F0F3CF5);
  put16(t, 18, units_per_em);
  return t;
}
Bytes hhea_table() {
  Bytes t(36, 0);
  put16(t, 0, 1);
  return t;
}
// Version 1.0 has the long 32-byte form and other versions get the 6-byte one, including the
// unknown version a case passes in. The glyph count sits at offset 4 in both forms.
Bytes maxp_table(std::uint32_t version = 0x00005000, std::uint16_t glyphs = 3) {
  Bytes t(version == 0x00010000 ? 32 : 6, 0);
  put32(t, 0, version);
  put16(t, 4, glyphs);
  return t;
}

// A font file of the given tables (sorted by tag), placed after the directory.
Bytes sfnt(std::uint32_t magic, const std::map<std::string, Bytes>& tables) {
  // The header takes 12 bytes and a table record 16, so with three tables the directory ends at 60
  // and the first table starts there.
  const std::size_t directory = 12 + 16 * tables.size();
  Bytes b(directory, 0);
  put32(b, 0, magic);
  put16(b, 4, std::uint16_t(tables.size()));
  std::size_t i = 0;
  for (const auto& [tag, data] : tables) {
    // Within a record the tag is at 0, the checksum at 4, the offset at 8 and the length at 12.
    // The checksum stays zero, and the accepted fonts show that the check does not mind.
    const std::size_t r = 12 + 16 * i++;
    std::memcpy(&b[r], tag.data(), 4);
    // The current size is where the data will land, so it must be read before the insert. In the
    // minimal font head starts at 60 and ends at 114, and padding to a multiple of four puts hhea
    // at 116 and maxp at 152.
    put32(b, r + 8, std::uint32_t(b.size()));
    // The length leaves out the padding: head is recorded as 54 bytes though it takes up 56.
    put32(b, r + 12, std::uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    while (b.size() % 4) b.push_back(0);
  }
  return b;
}

Bytes minimal(std::uint32_t magic = 0x00010000) {
  return sfnt(magic, {{"head", head_table()}, {"hhea", hhea_table()}, {"maxp", maxp_table()}});
}

// A collection of the fonts, each copied whole after the header with its offsets rebased.
Bytes collection(const std::vector<Bytes>& fonts) {
  // Twelve bytes of header are followed by one 4-byte offset per font. An empty list gives a bare
  // header with a count of 0, used for the out-of-bounds case.
  Bytes b(12 + 4 * fonts.size(), 0);
  std::memcpy(b.data(), "ttcf", 4);
  put32(b, 4, 0x00010000);
  put32(b, 8, std::uint32_t(fonts.size()));
  for (std::size_t f = 0; f < fonts.size(); ++f) {
    const std::uint32_t base = std::uint32_t(b.size());
    put32(b, 12 + 4 * f, base);
    Bytes font = fonts[f];
    // Data too short for a font header has no table count to read, so it is copied unchanged.
    if (font.size() < 12) {
      b.insert(b.end(), font.begin(), font.end());
      continue;
    }
    const std::uint16_t count = std::uint16_t((font[4] << 8) | font[5]);
    for (std::size_t t = 0; t < count; ++t) {
      const std::size_t r = 12 + 16 * t + 8;
      const std::uint32_t offset =
          (std::uint32_t(font[r]) << 24) | (font[r + 1] << 16) | (font[r + 2] << 8) | font[r + 3];
      // Table offsets in a collection count from the start of the whole file, not of the font.
      // With one font the base is 16, so a head table at 60 is recorded at 76.
      put32(font, r, offset + base);
    }
    b.insert(b.end(), font.begin(), font.end());
  }
  return b;
}

// The literal's bytes, embedded NULs included, without the terminating one.
template <std::size_t N>
Bytes tag_bytes(const char (&s)[N]) {
  return Bytes(s, s + N - 1);
}

// The texts are checked both through the free functions and through FontError, so the two routes
// cannot drift apart.
TEST(FontCheck, KindsHaveTheirNamesAndTexts) {
  const struct {
    FaceParsingError kind;
    const char* debug;
    const char* display;
  } cases[] = {
      {FaceParsingError::MalformedFont, "MalformedFont", "malformed font"},
      {FaceParsingError::UnknownMagic, "UnknownMagic", "unknown magic"},
      {FaceParsingError::FaceIndexOutOfBounds, "FaceIndexOutOfBounds", "face index is out of bounds"},
      {FaceParsingError::NoHeadTable, "NoHeadTable", "the head table is missing or malformed"},
      {FaceParsingError::NoHheaTable, "NoHheaTable", "the hhea table is missing or malformed"},
      {FaceParsingError::NoMaxpTable, "NoMaxpTable", "the maxp table is missing or malformed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_name(c.kind), c.debug);
    EXPECT_EQ(display_text(c.kind), c.display);
    EXPECT_EQ(FontError{c.kind}.display_format(), c.display);
    EXPECT_EQ(FontError{c.kind}.debug_format(), c.debug);
  }
}

TEST(FontCheck, AcceptsTheFourSignaturesAndRefusesTheRest) {
  const Bytes good = minimal();
  Bytes cut_directory = good;
  // The header still announces three tables while only two records, 44 bytes in all, are left.
  cut_directory.resize(12 + 16 * 2);  // the third table record is missing
  Bytes head_past_end = good;
  // Records are sorted by tag, so head has the first one, at 12, and its length field lies 12
  // bytes further in.
  put32(head_past_end, 12 + 12, 0xFFFF);  // head's length runs past the data
  Bytes bad_collection_offset = collection({good});
  // Offset 12 holds the position of the collection's first font.
  put32(bad_collection_offset, 12, 0x7FFFFFFF);
  Bytes short_collection = collection({good, good});
  short_collection.resize(14);  // the offset table stops inside the second offset
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};

  const struct {
    const char* name;
    Bytes bytes;
    std::optional<FaceParsingError> error;
  } cases[] = {
      {"TrueType signature", good, std::nullopt},
      {"true tag", minimal(0x74727565), std::nullopt},
      {"OTTO tag", minimal(0x4F54544F), std::nullopt},
      {"collection", collection({good}), std::nullopt},
      {"maxp 1.0", sfnt(0x00010000, {{"head", head_table()}, {"hhea", hhea_table()}, {"maxp", maxp_table(0x00010000)}}),
       std::nullopt},
      {"the built-in font", Bytes(default_font().begin(), default_font().end()), std::nullopt},
      {"empty", {}, FaceParsingError::UnknownMagic},
      {"three bytes", {0, 1, 0}, FaceParsingError::UnknownMagic},
      {"PNG picture", png, FaceParsingError::UnknownMagic},
      {"WOFF", tag_bytes("wOFF\0\1\0\0\0\0\0\0"), FaceParsingError::UnknownMagic},
      {"WOFF2", tag_bytes("wOF2\0\1\0\0\0\0\0\0"), FaceParsingError::UnknownMagic},
      {"Type 1 text", tag_bytes("%!PS-AdobeFont-1.0: X"), FaceParsingError::UnknownMagic},
      {"Type 1 binary", {0x80, 0x01, 0x10, 0x00, 0x00, 0x00, '%', '!'}, FaceParsingError::UnknownMagic},
      {"only a signature", {0, 1, 0, 0}, FaceParsingError::MalformedFont},
      {"directory cut short", cut_directory, FaceParsingError::MalformedFont},
      {"collection without fonts", collection({}), FaceParsingError::FaceIndexOutOfBounds},
      {"collection offset past the end", bad_collection_offset, FaceParsingError::MalformedFont},
      {"collection offsets cut short", short_collection, FaceParsingError::MalformedFont},
      {"collection of a non-font", collection({tag_bytes("wOFF\0\0\0\0\0\0\0\0")}), FaceParsingError::UnknownMagic},
      {"no head", sfnt(0x00010000, {{"hhea", hhea_table()}, {"maxp", maxp_table()}}), FaceParsingError::NoHeadTable},
      {"head past the end", head_past_end, FaceParsingError::NoHeadTable},
      {"head too short", sfnt(0x00010000, {{"head", Bytes(20, 0)}, {"hhea", hhea_table()}, {"maxp", maxp_table()}}),
       FaceParsingError::NoHeadTable},
      {"em size 0", sfnt(0x00010000, {{"head", head_table(0)}, {"hhea", hhea_table()}, {"maxp", maxp_table()}}),
       FaceParsingError::NoHeadTable},
      {"no hhea", sfnt(0x00010000, {{"head", head_table()}, {"maxp", maxp_table()}}), FaceParsingError::NoHheaTable},
      {"no maxp", sfnt(0x00010000, {{"head", head_table()}, {"hhea", hhea_table()}}), FaceParsingError::NoMaxpTable},
      {"maxp of no glyphs",
       sfnt(0x00010000, {{"head", head_table()}, {"hhea", hhea_table()}, {"maxp", maxp_table(0x00005000, 0)}}),
       FaceParsingError::NoMaxpTable},
      {"maxp of an unknown version",
       sfnt(0x00010000, {{"head", head_table()}, {"hhea", hhea_table()}, {"maxp", maxp_table(0x00020000)}}),
       FaceParsingError::NoMaxpTable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = check_face(c.bytes);
    if (c.error) {
      // ASSERT leaves the test at once, so error() below is read only from a result that holds
      // one.
      ASSERT_TRUE(result.is_err());
      EXPECT_EQ(result.error().kind, *c.error);
    } else {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a good result.
      EXPECT_TRUE(result.is_ok()) << result.error().display_format();
    }
  }
}

TEST(FontCheck, CollectionFacesAreFoundByIndex) {
  // The two fonts differ only in em size, 1000 and 2048, which shows which of them an index
  // reached.
  const Bytes bytes = collection(
      {minimal(), sfnt(0x00010000, {{"head", head_table(2048)}, {"hhea", hhea_table()}, {"maxp", maxp_table()}})});
  ASSERT_EQ(face_count(bytes).unwrap(), 2u);
  EXPECT_EQ(check_face(bytes, 0).unwrap().units_per_em, 1000);
  EXPECT_EQ(check_face(bytes, 1).unwrap().units_per_em, 2048);
  EXPECT_EQ(check_face(bytes, 2).error().kind, FaceParsingError::FaceIndexOutOfBounds);
  // A plain font file counts as one face, so index 0 is the only valid one.
  EXPECT_EQ(check_face(minimal(), 1).error().kind, FaceParsingError::FaceIndexOutOfBounds);
}

}  // namespace
}  // namespace text
