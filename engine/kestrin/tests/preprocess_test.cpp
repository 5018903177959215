/*
 * Feeds small shader texts to the preprocessor and compares the exact output, errors and
 * positions. Preprocessing evaluates conditionals against the given defs, replaces def references
 * and imported names, and blanks directives in place of removing them, so line numbers survive.
 * Its overloads, which take text already stripped of comments and runs of plain lines, must agree
 * with the simple call. scan_metadata reads the same syntax but evaluates no condition, reporting
 * what a text mentions whichever branch it stands in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrin/compose/comment_strip_iter.hpp"
#include "kestrin/compose/decoration.hpp"
#include "kestrin/compose/preprocess.hpp"

namespace preprocess_test_local {
namespace {

using namespace kestrin::compose::preprocess;
using kestrin::compose::comment_strip_iter::strip_comments;
using kestrin::compose::decoration::module_decoration;
using kestrin::compose::shader_defs::ShaderDefValue;
using K = ComposerErrorKind;

// One instance serves the tests here; defs are handed over with each call, so rows with different
// defs can share it.
const Preprocessor& pre() { return shared_preprocessor(); }

// Ends each line with a line feed, the last one too. Offsets in the tables therefore count one
// byte more per line than the strings show.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Input and output have the same number of lines. Directives and lines in branches not taken turn
// into blanks of equal length, and a line shortened by a substitution is padded at its end.
struct OkCase {
  const char* name;
  std::vector<std::string> input;
  ShaderDefs defs;
  std::vector<std::string> output;
};

TEST(Preprocess, ActiveLinesAndSubstitutions) {
  // The kind matters as well as the number, since it decides which literals a comparison with the
  // def accepts.
  const auto U = ShaderDefValue::UInt;
  const auto I = ShaderDefValue::Int;
  const auto B = ShaderDefValue::Bool;
  // In the worked example "let x = #{A};" is 13 bytes and becomes "let x = 2;" plus three blanks.
  // #ifdef asks for presence, so a def that is false still takes the branch. Once a branch of a
  // chain is taken, later #else lines stay inactive, and a nested #ifdef cannot wake an inactive
  // parent. Directives inside comments do nothing, yet references there are replaced. An import in
  // a branch not taken is never parsed, so the broken "#import {" passes.
  const std::vector<OkCase> cases = {
      {"worked example",
       {"#ifdef A", "let x = #{A};", "#else", "let x = 0;", "#endif"},
       {{"A", U(2)}},
       {"        ", "let x = 2;   ", "     ", "          ", "      "}},
      {"ifdef tests presence only", {"#ifdef A", "a", "#endif"}, {{"A", B(false)}}, {"        ", "a", "      "}},
      {"ifndef", {"#ifndef A", "a", "#else", "b", "#endif"}, {}, {"         ", "a", "     ", " ", "      "}},
      {"else-if chain takes the second",
       {"#ifdef A", "a", "#else ifdef B", "b", "#else", "c", "#endif"},
       {{"B", B(true)}},
       {"        ", " ", "             ", "b", "     ", " ", "      "}},
      {"two bare elses",
       {"#ifdef A", "a", "#else", "b", "#else", "c", "#endif"},
       {{"A", B(true)}},
       {"        ", "a", "     ", " ", "     ", " ", "      "}},
      {"nested inside an inactive branch",
       {"#ifdef A", "#ifdef B", "x", "#endif", "#endif", "y"},
       {{"B", B(true)}},
       {"        ", "        ", " ", "      ", "      ", "y"}},
      {"comparisons",
       {"#if N >= 3", "a", "#endif", "#if N < 3", "b", "#endif", "#if S == -2", "c", "#endif", "#if F != true", "d",
        "#endif", "#if S <= -2", "e", "#endif", "#if N == 4294967295", "f", "#endif"},
       {{"N", U(3)}, {"S", I(-2)}, {"F", B(false)}},
       {"          ", "a", "      ", "         ", " ", "      ", "           ", "c", "      ", "             ", "d",
        "      ", "           ", "e", "      ", "                   ", " ", "      "}},
      {"else if comparison",
       {"#if N == 1", "a", "#else if N == 2", "b", "#endif"},
       {{"N", U(2)}},
       {"          ", " ", "               ", "b", "      "}},
      {"undefined reference stays, defined one replaced", {"#X + #Y + # Y"}, {{"Y", I(-7)}}, {"#X + -7 + -7 "}},
      {"references in comments of emitted lines", {"a // #{Y}"}, {{"Y", U(1)}}, {"a // 1   "}},
      {"comments hide directives, raw lines are emitted", {"/*", "#ifdef A", "*/ b"}, {}, {"/*", "#ifdef A", "*/ b"}},
      {"define lines and version are blanked",
       {"#version 450", "#define_import_path a::b", "#define X 3", "x"},
       {},
       {"            ", "                        ", "           ", "x"}},
      {"import block over four lines",
       {"#import a::{", "  b,", "  c", "}", "b(c)"},
       {},
       {"            ", "    ", "   ", " ", "b" + module_decoration("a") + "(c" + module_decoration("a") + ")"}},
      {"import inside a skipped block is not parsed",
       {"#ifdef A", "#import {", "#endif"},
       {},
       {"        ", "         ", "      "}},
      {"defs found by name after blanks, with '|' in names",
       {"let x = #  A + #A|B;", "##A#A.#B #", "a#A_b #{A} # {A}", "x = #\tA;"},
       {{"A", ShaderDefValue::UInt(7)}, {"A|B", ShaderDefValue::Int(-2)}},
       {"let x = 7 + -2;     ", "#77.#B #  ", "a#A_b 7 7       ", "x = 7;  "}},
      {"a def name ends where its characters do",
       {"#ifdef A(", "x", "#endif", "#ifdef\tA|B", "y", "#endif"},
       {{"A", ShaderDefValue::Bool(true)}},
       {"         ", "x", "      ", "          ", " ", "      "}},
      {"else and ifdef with blanks between",
       {"#ifdef A", "#  else   ifdef B", "y", "#endif"},
       {{"B", ShaderDefValue::Bool(true)}},
       {"        ", "                 ", "y", "      "}},
      {"directive words after the marker",
       {"#ifdef A", "#elsewhere", "x", "#endif // done"},
       {},
       {"        ", "          ", "x", "              "}},
      // Plain runs: the lines around imports, branches and comments, copied whole or blanked.
      {"plain lines around an import block and in a branch not taken",
       {"fn a() {", "  x();", "}", "#import m::{", "  x", "}", "let q = 1;", "#ifdef A", "let w = 2;", "let v = 3;",
        "#endif", "let y = x;"},
       {},
       {"fn a() {", "  x();", "}", "            ", "   ", " ", "let q = 1;", "        ", "          ", "          ",
        "      ", "let y = x" + module_decoration("m") + ";"}},
      {"a name an import under a branch not taken would declare",
       {"#ifdef A", "#import m::z", "#endif", "let z = 1;", "z();"},
       {{"A", B(true)}},
       {"        ", "            ", "      ", "let z" + module_decoration("m") + " = 1;",
        "z" + module_decoration("m") + "();"}},
      {"comments between plain lines",
       {"a;", "b; // c", "/* d */ e;", "f;"},
       {},
       {"a;", "b; // c", "/* d */ e;", "f;"}},
  };
  for (const OkCase& c : cases) {
    const std::string text = join(c.input);
    auto r = pre().preprocess(text, c.defs);
    ASSERT_TRUE(r.is_ok()) << c.name << ": " << r.error().display_format();
    EXPECT_EQ(r.value().source, join(c.output)) << c.name;
    // Here the caller supplies the stripped text; the result must not differ from the call that is
    // given none.
    auto given = pre().preprocess(text, strip_comments(text), c.defs);
    ASSERT_TRUE(given.is_ok()) << c.name << ": " << given.error().display_format();
    EXPECT_EQ(given.value().source, r.value().source) << c.name;
    EXPECT_EQ(given.value().imports, r.value().imports) << c.name;
    const std::string stripped = strip_comments(text);
    // Runs must come from the same text and stripped text that are passed along, since they are
    // offsets into them. Copying those lines whole is a shortcut and must change neither output
    // nor recorded imports.
    auto runs = pre().preprocess(text, stripped, c.defs, pre().plain_runs(text, stripped));
    ASSERT_TRUE(runs.is_ok()) << c.name << ": " << runs.error().display_format();
    EXPECT_EQ(runs.value().source, r.value().source) << c.name;
    EXPECT_EQ(runs.value().imports, r.value().imports) << c.name;
  }
}

// Runs are computed without defs, so they have to hold for whichever branches a later pass takes.
TEST(Preprocess, PlainRunsLeaveOutWhatAPassMayChange) {
  struct Case {
    const char* text;
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // start, bytes
  };
  // Neighbouring plain lines merge into one run, line feeds included: "a;\nb;\n" is 6 bytes from
  // 0. In the fourth row "z;" is left out because an import declares z, even though that import is
  // conditional, so the run starts at "q;", 9 + 13 + 7 + 3 = 32. Lines with a CR or without a
  // final line feed are left out because the pass alters their endings. An import that cannot be
  // read leaves no runs at all.
  const std::vector<Case> cases = {
      {"a;\nb;\n", {{0, 6}}},
      {"a;\nb; // c\nd;\n", {{0, 3}, {11, 3}}},                 // a comment
      {"a;\n#x\nd;\n", {{0, 3}, {6, 3}}},                       // a '#'
      {"#ifdef A\n#import m::z\n#endif\nz;\nq;\n", {{32, 3}}},  // a name some import declares
      {"a::b;\n\"q\";\nc;\n", {{11, 3}}},                       // a path, a quote
      {"a;\r\nb;\nc;", {{4, 3}}},                               // a CR, a last line without LF
      {"#import {\na;\n", {}},                                  // an import that does not read
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const PlainRun& r : pre().plain_runs(text, strip_comments(text))) got.emplace_back(r.start, r.bytes);
    EXPECT_EQ(got, c.runs) << c.text;
  }
}

TEST(Preprocess, TextShapes) {
  EXPECT_EQ(pre().preprocess("", {}).value().source, "");
  // A last line without a line feed gains one, while empty text stays empty rather than becoming
  // one empty line.
  EXPECT_EQ(pre().preprocess("a", {}).value().source, "a\n");
  EXPECT_EQ(pre().preprocess("#endif", {}).is_err(), true);
  // CR LF comes out as a plain line feed.
  EXPECT_EQ(pre().preprocess("a\r\nb\r\n", {}).value().source, "a\nb\n");
}

TEST(Preprocess, QuotedPathsOverLinesKeepTheLineCount) {
  // An import block whose quoted path runs over a line: the path holds a line feed, and a name
  // that resolves to it must not add a line to the output.
  auto r = pre().preprocess("#import c::{\"x\ny\" as q}\nq + 1;\n", {});
  ASSERT_TRUE(r.is_ok());
  // The input has three line feeds, one of them inside the quoted path.
  EXPECT_EQ(std::count(r.value().source.begin(), r.value().source.end(), '\n'), 3);
  // The line feed in the path is written as a blank, so the name stays on one line.
  EXPECT_NE(r.value().source.find("\"x y\"" + module_decoration("c") + " + 1;"), std::string::npos) << r.value().source;
}

TEST(Preprocess, ImportsInOrderOfFirstUse) {
  const std::string text = "#import a::{b, c}\nfn f() { c(); }\nlet y = b + d::e;\n// b\n";
  auto r = pre().preprocess(text, {});
  ASSERT_TRUE(r.is_ok());
  // The order is that of use, not of declaration: c is used at 18 + 9 = 27, before b. The "b" in
  // the final comment adds no use.
  const std::vector<ImportUse> expected = {{"a", {"c", "b"}, 27}, {"d", {"e"}, 46}};
  EXPECT_EQ(r.value().imports, expected);
}

// The position is checked apart from the text, because most texts here do not show it.
struct ErrCase {
  const char* name;
  std::vector<std::string> input;
  ShaderDefs defs;
  std::string display;
  size_t position;
};

size_t position_of(const ComposerErrorKind& k) {
  return std::visit(
      [](const auto& v) -> size_t {
        // The test is made at compile time, so the branch that reads the field is not instantiated
        // for alternatives lacking it.
        if constexpr (requires { v.position; }) {
          return v.position;
        } else {
          // No row expects this value, so an error kind without a position fails the comparison.
          return size_t(-1);
        }
      },
      k.value);
}

TEST(Preprocess, Errors) {
  const auto U = ShaderDefValue::UInt;
  const auto I = ShaderDefValue::Int;
  const auto B = ShaderDefValue::Bool;
  // Most positions are the start of the faulty line. Missing endifs are reported at the end of the
  // text, 9 + 3 = 12, and import faults at the token: 13 + 5 = 18 for the "(" in the block.
  // Versions and def names are checked even in skipped branches, and a def is looked up before its
  // value is read, so "#if M == x" complains about M. "#if ABC" has no operator or blanks, yet
  // reads as name AB with value C.
  const std::vector<ErrCase> cases = {
      {"version", {"x", "#version 330"}, {}, "kestrin only supports glsl 440 and 450", 2},
      {"version inside a skipped block",
       {"#ifdef A", "#version 0450", "#endif"},
       {},
       "kestrin only supports glsl 440 and 450",
       9},
      {"version 4500", {"#version 4500"}, {}, "kestrin only supports glsl 440 and 450", 0},
      {"too many endifs",
       {"a", "#endif"},
       {},
       "Too many '# endif' lines. Each endif should be preceded by an if statement.",
       2},
      {"else alone", {"#else"}, {}, "'#else' without preceding condition.", 0},
      {"else ifdef alone", {"#else ifdef A"}, {}, "'#else' without preceding condition.", 0},
      {"not enough endifs",
       {"#ifdef A", "ab"},
       {},
       "Not enough '# endif' lines. Each if statement should be followed by an endif statement.",
       12},
      {"unknown def even when skipped",
       {"#ifdef A", "#if B == 1", "#endif", "#endif"},
       {},
       "Unknown shader def: 'B'",
       9},
      {"uint against -1",
       {"#if N == -1", "#endif"},
       {{"N", U(1)}},
       "Invalid shader def comparison for 'N': expected uint, got -1",
       0},
      {"bool against 1",
       {"#if F == 1", "#endif"},
       {{"F", B(true)}},
       "Invalid shader def comparison for 'F': expected bool, got 1",
       0},
      {"int out of range",
       {"#if S == 2147483648", "#endif"},
       {{"S", I(0)}},
       "Invalid shader def comparison for 'S': expected int, got 2147483648",
       0},
      {"single =", {"#if N = 1", "#endif"}, {{"N", U(1)}}, "Unknown shader def operator: '='", 0},
      {"=<", {"#if N =< 1", "#endif"}, {{"N", U(1)}}, "Unknown shader def operator: '=<'", 0},
      {"no operator", {"#if N 1", "#endif"}, {{"N", U(1)}}, "Unknown shader def operator: ''", 0},
      {"three letters alone", {"#if ABC"}, {}, "Unknown shader def: 'AB'", 0},
      {"three letters alone, def exists",
       {"#if ABC"},
       {{"AB", U(1)}},
       "Invalid shader def comparison for 'AB': expected uint, got C",
       0},
      {"missing def before bad value", {"#if M == x"}, {}, "Unknown shader def: 'M'", 0},
      {"bad import at its position", {"x", "#import a::{b"}, {}, "missing close brace", 2 + 14},
      {"bad import in a block", {"#import a::{", "  b c(", "}"}, {}, "unexpected token", 18},
      {"ambiguous name", {"#import a::b", "#import c::b", "let q = b;"}, {}, "Ambiguous import path for item", 34},
  };
  for (const ErrCase& c : cases) {
    const std::string text = join(c.input);
    auto r = pre().preprocess(text, c.defs);
    ASSERT_TRUE(r.is_err()) << c.name;
    EXPECT_EQ(r.error().display_format(), c.display) << c.name;
    EXPECT_EQ(position_of(r.error()), c.position) << c.name;
    // Failing input must give the same error and the same position when the stripped text is
    // supplied.
    auto given = pre().preprocess(text, strip_comments(text), c.defs);
    ASSERT_TRUE(given.is_err()) << c.name;
    EXPECT_EQ(given.error().display_format(), c.display) << c.name;
    EXPECT_EQ(position_of(given.error()), c.position) << c.name;
  }
}

TEST(Preprocess, OffsetsCountSubstitutedLengths) {
  // The second line is 13 bytes but counts as 10 once #{A} reads 2, so the endif stands at 20.
  auto r = pre().preprocess("#ifdef A\nlet x = #{A};\n#endif\n#endif\n", {{"A", ShaderDefValue::UInt(2)}});
  ASSERT_TRUE(r.is_err());
  // The first endif closes the block at 20; the second, 7 bytes further on, is the one too many.
  // Counted in the bytes of the input it would stand at 30.
  EXPECT_EQ(position_of(r.error()), 27u);
}

TEST(ScanMetadata, ReportsWithoutEvaluating) {
  // The second path line overrides the first. The block has one #ifdef but two #endif lines, which
  // this scan accepts because it does not match them up.
  const std::string text =
      "#define_import_path first\n"
      "#define_import_path a::b\n"
      "#ifdef A\n"
      "#import x::{y}\n"
      "#else if N == 3\n"
      "#endif\n"
      "#endif\n"
      "#version 450\n"
      "let v = y + #B + #{C} + z::w;\n";
  auto r = pre().scan_metadata(text, false);
  ASSERT_TRUE(r.is_ok()) << r.error().display_format();
  const SourceMetadata& m = r.value();
  EXPECT_EQ(m.import_path, "a::b");
  // Defs are gathered from conditions and from both spellings of a reference, #B and #{C}. The
  // #version line adds the name "version".
  EXPECT_EQ(m.used_defs, (std::set<std::string>{"A", "N", "B", "C", "version"}));
  // The import of y counts although it stands under #ifdef A and no defs are given. Line nine
  // starts at 118, so y is at 118 + 8 = 126 and z at 118 + 24 = 142.
  EXPECT_EQ(m.imports, (std::vector<ImportUse>{{"x", {"y"}, 126}, {"z", {"w"}, 142}}));
  EXPECT_TRUE(m.defines.empty());
}

TEST(ScanMetadata, Defines) {
  // With false, defines are refused, and the error points to the first of them.
  auto refused = pre().scan_metadata("a\n#define X\n#define Y\n", false);
  ASSERT_TRUE(refused.is_err());
  EXPECT_EQ(position_of(refused.error()), 2u);
  EXPECT_EQ(refused.error().display_format(),
            "#define statements are only allowed at the start of the top-level shaders");

  auto r = pre().scan_metadata(
      "#define A\n#define B 3\n#define C -3\n#define D +3\n#define E 4294967296\n#define F TRUE\n#define G true\n"
      "#define B 4\n",
      true);
  ASSERT_TRUE(r.is_ok());
  // Without a value a def is true. Digits give UInt and a leading minus gives Int. What fits
  // neither is a Bool, true just for the exact word "true": 4294967296 is one above the 32-bit
  // range and becomes false, as does "TRUE". The later B replaces the earlier one.
  const ShaderDefs expected = {{"A", ShaderDefValue::Bool(true)},  {"B", ShaderDefValue::UInt(4)},
                               {"C", ShaderDefValue::Int(-3)},     {"D", ShaderDefValue::Bool(true)},
                               {"E", ShaderDefValue::Bool(false)}, {"F", ShaderDefValue::Bool(false)},
                               {"G", ShaderDefValue::Bool(true)}};
  EXPECT_EQ(r.value().defines, expected);
}

// The value patterns admit no '+': "#define D +3" has no value, and an "#if" with a '+' literal
// is no conditional at all but an ordinary line.
TEST(Preprocess, PlusSignsStandOutsideTheValuePatterns) {
  // No #endif follows, so had this line opened a block the call would fail for want of one.
  auto r = pre().preprocess("#if S == +5\n", {{"S", ShaderDefValue::Int(5)}});
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value().source, "#if S == +5\n");
}

TEST(ScanMetadata, ImportErrorsAtTheirPosition) {
  // The scan reads imports under any condition, so this one fails here, where preprocessing
  // without A would skip it. The position adds the 9 bytes of the first line to the brace's place
  // in the statement.
  auto r = pre().scan_metadata("#ifdef A\n#import {a}\n#endif\n", false);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().display_format(), "open brace must follow `::`");
  EXPECT_EQ(position_of(r.error()), 9u + 8u);
}

TEST(ShaderDefValue, SourceText) {
  EXPECT_EQ(ShaderDefValue::Bool(true).to_source_text(), "true");
  EXPECT_EQ(ShaderDefValue::Bool(false).to_source_text(), "false");
  EXPECT_EQ(ShaderDefValue::Int(-12).to_source_text(), "-12");
  // No "u" suffix is written for unsigned values.
  EXPECT_EQ(ShaderDefValue::UInt(4294967295u).to_source_text(), "4294967295");
  // Equality covers the kind, so equal numbers of different kinds are different values.
  EXPECT_NE(ShaderDefValue::Int(1), ShaderDefValue::UInt(1));
}

}  // namespace
}  // namespace preprocess_test_local
