/*
 * Pins down the exact text the formatting helpers produce, from single floats and characters up to
 * nested records. The tests climb in layers: number and string forms first, then the builders,
 * which are given fields already turned into text, and last debug_text and concat, which choose a
 * form from the argument's type. Apart from the round trip of floats, the expectations are whole
 * strings, so a changed separator, escape or trailing comma fails here. The tests share no mutable
 * state and can run in any order.
 */
#include "quorvel_utils/format.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace qu = quorvel_utils;

// The display form writes every digit out, however long, while the debug form marks whole numbers
// with ".0" and turns to an exponent outside a middle range. The rows sit on both edges of that
// range: 9999999e9f (just under 1e16) stays positional and 1e16f becomes "1e16"; 1e-4f stays
// "0.0001" and 9.9e-5f becomes "9.9e-5".
TEST(FloatFormat, DisplayAndDebugForms) {
  struct Case {
    float value;
    const char* display;
    const char* debug;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {1.0f, "1", "1.0"},
      {1280.0f, "1280", "1280.0"},
      {0.1f, "0.1", "0.1"},
      {-2.5f, "-2.5", "-2.5"},
      {0.0f, "0", "0.0"},
      {-0.0f, "-0", "-0.0"},
      {1e20f, "100000000000000000000", "1e20"},
      {1e16f, "10000000000000000", "1e16"},
      {9999999e9f, "9999999000000000", "9999999000000000.0"},
      {1.5e-7f, "0.00000015", "1.5e-7"},
      {1e-4f, "0.0001", "0.0001"},
      {9.9e-5f, "0.000099", "9.9e-5"},
      {16777216.0f, "16777216", "16777216.0"},
      {3.4028235e38f, "340282350000000000000000000000000000000", "3.4028235e38"},
      {1e-45f, "0.000000000000000000000000000000000000000000001", "1e-45"},
      {0.3f, "0.3", "0.3"},
      {std::nanf(""), "NaN", "NaN"},
      {inf, "inf", "inf"},
      {-inf, "-inf", "-inf"},
  };
  // Comparing text rather than floats lets the NaN row match, which == on floats never would, and
  // keeps 0.0 and -0.0 apart.
  for (const Case& c : cases) {
    EXPECT_EQ(qu::format_f32(c.value), c.display) << c.debug;
    EXPECT_EQ(qu::debug_f32(c.value), c.debug) << c.debug;
  }
}

TEST(FloatFormat, DoublesUseTheirOwnShortestDigits) {
  EXPECT_EQ(qu::format_f64(0.1), "0.1");
  // Widening 0.1f to double keeps the float's rounding error, and the shortest double digits
  // expose it. A float sent through the double path would therefore print this long form instead
  // of "0.1".
  EXPECT_EQ(qu::format_f64(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(qu::debug_f64(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(qu::debug_f64(1e100), "1e100");
  EXPECT_EQ(qu::debug_f64(-1e-300), "-1e-300");
  EXPECT_EQ(qu::debug_f64(123456789012345.0), "123456789012345.0");
  // The smallest positive double: 323 zeros after the point and then the 5, so the positional form
  // must cope with well over 300 characters.
  EXPECT_EQ(qu::format_f64(5e-324), std::string("0.") + std::string(323, '0') + "5");
}

TEST(FloatFormat, ReadsBack) {
  // The result of from_chars is not looked at: v stays 0 when parsing fails, and as no input below
  // is 0, the comparison then fails.
  auto read = [](const std::string& s) {
    float v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
  };
  for (float v : {0.1f, 1.0f / 3.0f, 3.14159274f, 1e-38f, 123456.789f, 7e22f}) {
    EXPECT_EQ(read(qu::format_f32(v)), v);
    EXPECT_EQ(read(qu::debug_f32(v)), v);
  }
}

TEST(DebugStr, QuotesAndEscapes) {
  struct Case {
    // A std::string, so that the row with an embedded NUL keeps all five of its bytes; a char
    // pointer would end at the NUL.
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b'c", "\"a\\\"b'c\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"t\tn\nr\r", "\"t\\tn\\nr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"µs é 中", "\"µs é 中\""},
      {"\xc2\x85", "\"\\u{85}\""},  // a C1 control
      {"zero\xe2\x80\x8bwidth", "\"zero\\u{200b}width\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},            // not UTF-8: replacement character
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // overlong form
  };
  for (const Case& c : cases) EXPECT_EQ(qu::debug_str(c.in), c.want) << c.in;
  // Only the quote that delimits the form is escaped: debug_char escapes ' and leaves ", while
  // debug_str above does the reverse.
  EXPECT_EQ(qu::debug_char('\''), "'\\''");
  EXPECT_EQ(qu::debug_char('"'), "'\"'");
  EXPECT_EQ(qu::debug_char(U'µ'), "'µ'");
  EXPECT_EQ(qu::debug_char('\n'), "'\\n'");
}

TEST(DebugBuilders, RecordTupleListOption) {
  EXPECT_EQ(qu::DebugStruct("Point").field("x", "1").field("y", "2.5").finish(), "Point { x: 1, y: 2.5 }");
  EXPECT_EQ(qu::DebugStruct("Unit").finish(), "Unit");
  EXPECT_EQ(qu::DebugStruct("Handle").field("id", "3").finish_non_exhaustive(), "Handle { id: 3, .. }");
  EXPECT_EQ(qu::DebugStruct("Opaque").finish_non_exhaustive(), "Opaque { .. }");
  EXPECT_EQ(qu::DebugTuple("SlabId").field("3").finish(), "SlabId(3)");
  EXPECT_EQ(qu::DebugTuple("Empty").finish(), "Empty");
  // With an empty name, a single field keeps a trailing comma, "(1,)", which tells a one-element
  // tuple from a value in parentheses. Two fields need none.
  EXPECT_EQ(qu::DebugTuple("").field("1").finish(), "(1,)");
  EXPECT_EQ(qu::DebugTuple("").field("1").field("2").finish(), "(1, 2)");
  // Without fields a named tuple is just its name, but an unnamed one still needs its parentheses,
  // or nothing would be printed.
  EXPECT_EQ(qu::DebugTuple("").finish(), "()");
  EXPECT_EQ(qu::DebugList().entry("0").entry("1").finish(), "[0, 1]");
  EXPECT_EQ(qu::DebugList().finish(), "[]");
  std::optional<float> some = 0.5f, none;
  EXPECT_EQ(qu::debug_option(some, qu::debug_f32), "Some(0.5)");
  EXPECT_EQ(qu::debug_option(none, qu::debug_f32), "None");
}

TEST(DebugBuilders, AlternateFormIndentsNestedValues) {
  std::string inner = qu::DebugStruct("In", true).field("a", "1").finish();
  EXPECT_EQ(inner, "In {\n    a: 1,\n}");
  // The nested text already has line breaks, so the outer builder has to indent each of its lines:
  // "    a: 1," gains four more spaces and ends up with eight.
  EXPECT_EQ(qu::DebugStruct("Out", true).field("in", inner).field("b", "2").finish(),
            "Out {\n    in: In {\n        a: 1,\n    },\n    b: 2,\n}");
  EXPECT_EQ(qu::DebugTuple("Mask", true).field("0.5").finish(), "Mask(\n    0.5,\n)");
  EXPECT_EQ(qu::DebugList(true).entry("1").finish(), "[\n    1,\n]");
  // The closing ".." takes a line of its own and, unlike a field, no comma.
  EXPECT_EQ(qu::DebugStruct("S", true).field("a", "1").finish_non_exhaustive(), "S {\n    a: 1,\n    ..\n}");
}

namespace demo {
// Offers its debug form as a member function, where Named below uses free functions found through
// its namespace; debug_text has to accept both ways.
struct Entity {
  unsigned index, generation;
  std::string debug_format() const { return qu::concat(index, "v", generation); }
};
struct Named {
  int n;
};
std::string debug_format(const Named& v) { return "Named#" + std::to_string(v.n); }
// Worded differently from debug_format, so a test can tell which of the two was called: concat
// gives "named 9", debug_text "Named#4".
std::string display_format(const Named& v) { return "named " + std::to_string(v.n); }
}  // namespace demo

TEST(DebugText, BuiltInAndCustomTypes) {
  EXPECT_EQ(qu::debug_text(demo::Entity{5, 2}), "5v2");
  EXPECT_EQ(qu::debug_text(demo::Named{4}), "Named#4");
  EXPECT_EQ(qu::debug_text(std::string("hi")), "\"hi\"");
  EXPECT_EQ(qu::debug_text(true), "true");
  EXPECT_EQ(qu::debug_text('c'), "'c'");
  EXPECT_EQ(qu::debug_text(-7), "-7");
  EXPECT_EQ(qu::debug_text(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  // std::int8_t is usually a character type underneath, yet it has to print as a number, unlike
  // the plain char 'c' above.
  EXPECT_EQ(qu::debug_text(std::int8_t{-128}), "-128");
  EXPECT_EQ(qu::debug_text(2.0f), "2.0");
  EXPECT_EQ(qu::debug_text(std::optional<int>(3)), "Some(3)");
  EXPECT_EQ(qu::debug_text(std::vector<int>{1, 2}), "[1, 2]");
  EXPECT_EQ(qu::debug_text(std::tuple<int, std::string>{1, "a"}), "(1, \"a\")");
}

TEST(Concat, DisplayForms) {
  EXPECT_EQ(qu::concat("The given maximum width ", 100.0f, " is smaller than the minimum width ", 200.5f),
            "The given maximum width 100 is smaller than the minimum width 200.5");
  // Display forms carry no quotes, so strings and chars run together, in contrast to debug_text,
  // which quotes both.
  EXPECT_EQ(qu::concat(std::string("a"), std::string_view("b"), 'c', 42, -1LL, 7u, true, 0.25), "abc42-17true0.25");
  EXPECT_EQ(qu::concat(demo::Named{9}, '/', demo::Entity{1, 0}.debug_format()), "named 9/1v0");
  EXPECT_EQ(qu::concat(), "");
  EXPECT_EQ(qu::concat(std::uint8_t{200}), "200");
}
