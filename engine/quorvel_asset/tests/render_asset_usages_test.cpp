/*
 * Checks the text form of a byte of usage flags, in which flag names and hex numbers are joined by
 * '|'. Two tables drive the parser directly, one with texts it reads and one with texts it
 * refuses, along with the error kind and message. The remaining tests go through a meta writer and
 * a notation reader, where the flags text sits inside a newtype. A round trip over the 256 byte
 * values ties writing and reading together.
 */
#include <gtest/gtest.h>

#include <string>

#include "quorvel_asset/meta.hpp"
#include "quorvel_asset/render_asset.hpp"

namespace {

using quorvel_asset::meta::MetaWriter;
using quorvel_asset::render_asset::ParseFlagsError;
using quorvel_asset::render_asset::RenderAssetUsages;
using FlagsKind = ParseFlagsError::Kind;

// Parts are trimmed and or-ed together, so a repeated flag changes nothing. Bits without a name
// are kept: "0x4 | 0x8 | RENDER_WORLD" gives 4 + 8 + 2 = 14, which is 0x0E.
TEST(RenderAssetUsagesText, FlagsTextsThatRead) {
  struct Case {
    const char* text;
    std::uint8_t bits;
  } cases[] = {
      {"", 0},
      {"   \t\n", 0},
      {"MAIN_WORLD", 1},
      {"RENDER_WORLD", 2},
      {"MAIN_WORLD|RENDER_WORLD", 3},
      {"  RENDER_WORLD |\tMAIN_WORLD  ", 3},
      {"MAIN_WORLD | MAIN_WORLD", 1},
      {"0x2", 2},
      {"0x0", 0},
      {"0xff", 0xFF},
      {"0xFF", 0xFF},
      {"0x000010", 0x10},
      {"MAIN_WORLD | 0x80", 0x81},
      {"0x4 | 0x8 | RENDER_WORLD", 0x0E},
  };
  for (const Case& c : cases) {
    auto r = RenderAssetUsages::parse_flags_text(c.text);
    ASSERT_TRUE(r.is_ok()) << c.text << ": " << r.error().display_format();
    EXPECT_EQ(r.value().bits, c.bits) << c.text;
  }
}

// A text of blanks alone reads as 0, but a blank part beside a '|' is an error. Only a lower-case
// "0x" marks a number, so "0X1" and "3" count as unknown names. The number has to fit one byte:
// 0x100 is 256 and is refused. The message shows the digits without their prefix.
TEST(RenderAssetUsagesText, FlagsTextsThatAreRefused) {
  struct Case {
    const char* text;
    FlagsKind kind;
    const char* message;
  } cases[] = {
      {"|", FlagsKind::EmptyFlag, "encountered empty flag"},
      {"MAIN_WORLD|", FlagsKind::EmptyFlag, "encountered empty flag"},
      {"MAIN_WORLD |  | RENDER_WORLD", FlagsKind::EmptyFlag, "encountered empty flag"},
      {"main_world", FlagsKind::UnrecognizedNamedFlag, "unrecognized named flag `main_world`"},
      {"MAIN_WORLD | ALL", FlagsKind::UnrecognizedNamedFlag, "unrecognized named flag `ALL`"},
      {"MAIN WORLD", FlagsKind::UnrecognizedNamedFlag, "unrecognized named flag `MAIN WORLD`"},
      {"0X1", FlagsKind::UnrecognizedNamedFlag, "unrecognized named flag `0X1`"},
      {"3", FlagsKind::UnrecognizedNamedFlag, "unrecognized named flag `3`"},
      {"0x", FlagsKind::InvalidHexFlag, "invalid hex flag ``"},
      {"0x100", FlagsKind::InvalidHexFlag, "invalid hex flag `100`"},
      {"0xfg", FlagsKind::InvalidHexFlag, "invalid hex flag `fg`"},
      {"0x-1", FlagsKind::InvalidHexFlag, "invalid hex flag `-1`"},
      {"0x 1", FlagsKind::InvalidHexFlag, "invalid hex flag ` 1`"},
      {"0x1000000000000000001", FlagsKind::InvalidHexFlag, "invalid hex flag `1000000000000000001`"},
  };
  for (const Case& c : cases) {
    auto r = RenderAssetUsages::parse_flags_text(c.text);
    ASSERT_TRUE(r.is_err()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().display_format(), c.message) << c.text;
  }
}

std::string written(RenderAssetUsages usages) {
  MetaWriter w;
  usages.write(w);
  return std::move(w).finish();
}

RenderAssetUsages read_back(const std::string& text) {
  auto reader = notation::Reader::open(text);
  EXPECT_TRUE(reader.is_ok());
  auto r = RenderAssetUsages::read(*reader);
  EXPECT_TRUE(r.is_ok()) << text << ": " << r.error().debug_format();
  // Finishing the reader checks that nothing is left over after the value.
  EXPECT_TRUE(reader->finish().is_ok());
  // A failed read has already been recorded above; the 0xEE only gives the caller something to go
  // on with.
  return r.is_ok() ? *r : RenderAssetUsages{0xEE};
}

TEST(RenderAssetUsagesText, EveryByteWritesATextThatReadsBack) {
  EXPECT_EQ(written(RenderAssetUsages::all()), R"(RenderAssetUsages("MAIN_WORLD | RENDER_WORLD"))");
  EXPECT_EQ(written(RenderAssetUsages::RENDER_WORLD), R"(RenderAssetUsages("RENDER_WORLD"))");
  EXPECT_EQ(written(RenderAssetUsages::empty()), R"(RenderAssetUsages(""))");
  // 0x85 is 0x80 + 0x04 + 0x01. Bit 0x01 is written by name, and the bits without a name are
  // gathered into one number, 0x84.
  EXPECT_EQ(written(RenderAssetUsages{0x85}), R"(RenderAssetUsages("MAIN_WORLD | 0x84"))");
  // The counter is wider than a byte, since a std::uint8_t would wrap from 255 to 0 and the loop
  // would never end.
  for (unsigned b = 0; b < 256; ++b) {
    RenderAssetUsages u{std::uint8_t(b)};
    EXPECT_EQ(read_back(written(u)), u) << b;
  }
}

TEST(RenderAssetUsagesText, NewtypeForms) {
  // The type name may be left out, and with the unwrap_newtypes extension the parentheses may go
  // too. A different name, as in the table below, is refused.
  EXPECT_EQ(read_back(R"(("RENDER_WORLD"))"), RenderAssetUsages::RENDER_WORLD);
  EXPECT_EQ(read_back("#![enable(unwrap_newtypes)]\n\"MAIN_WORLD\""), RenderAssetUsages::MAIN_WORLD);

  struct Refused {
    const char* text;
    const char* message_part;
  } refused[] = {
      {R"(RenderAssetUsages("MAIN_WORLD|"))", "encountered empty flag"},
      {R"(RenderAssetUsages("WORLD"))", "unrecognized named flag `WORLD`"},
      {R"(RenderAssetUsages("0x1FF"))", "invalid hex flag `1FF`"},
      {R"(RenderAssetUsages(3))", ""},
      {R"(Usages("MAIN_WORLD"))", ""},
      {R"(RenderAssetUsages("MAIN_WORLD", "RENDER_WORLD"))", ""},
  };
  for (const Refused& c : refused) {
    auto reader = notation::Reader::open(c.text);
    // Opening has to succeed for the refused texts as well, so that the error checked below comes
    // from reading the flags.
    ASSERT_TRUE(reader.is_ok());
    auto r = RenderAssetUsages::read(*reader);
    ASSERT_TRUE(r.is_err()) << c.text;
    EXPECT_NE(r.error().debug_format().find(c.message_part), std::string::npos) << r.error().debug_format();
  }
}

}  // namespace
