/*
 * Follows an import from text to rewritten shader code, one stage at a time. The tokenizer cuts a
 * line into identifiers, blanks and other characters; parse_imports turns statements into a map
 * from local name to full paths; substitute_imported_names uses that map to replace names by
 * decorated ones and records each use. The map is filled across calls, so the substitution tests
 * parse their imports first. The last test pins the Base32 coding that carries a module name
 * inside an identifier.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kestrin/compose/decoration.hpp"
#include "kestrin/compose/parse_imports.hpp"
#include "kestrin/compose/tokenizer.hpp"
#include "quorvel_utils/testing.hpp"

namespace parse_imports_test_local {
namespace {

using namespace kestrin::compose::parse_imports;
using kestrin::compose::decoration::decode_module_name;
using kestrin::compose::decoration::module_decoration;
using kestrin::compose::tokenizer::Token;
using kestrin::compose::tokenizer::Tokenizer;

using Declared = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Keeps the map's own iteration order, so expected lists must name their entries in that order. A
// name maps to a list because several imports may declare it.
Declared flat(const DeclaredImports& d) {
  Declared out;
  for (const auto& [k, v] : d) out.emplace_back(k, v);
  return out;
}

TEST(Tokenizer, IdentifiersPathsQuotesAndOthers) {
  struct Case {
    const char* text;
    std::vector<std::pair<Token::Kind, std::string>> tokens;
  };
  using enum Token::Kind;
  // A pair of colons joins a path only after an identifier has begun: "a:::b" gives "a::", a lone
  // ":" and "b", while a leading "::" is two separate colons. Digits and underscores cannot start
  // an identifier, so "0x1F" splits into "0" and "x1F". A quoted part may hold slashes and blanks,
  // and an unclosed quote runs to the end of the text. A byte that is not UTF-8 comes out alone as
  // Other.
  const std::vector<Case> cases = {
      {"a::b::c", {{Identifier, "a::b::c"}}},
      {"a:::b", {{Identifier, "a::"}, {Other, ":"}, {Identifier, "b"}}},
      {":: x", {{Other, ":"}, {Other, ":"}, {Whitespace, " "}, {Identifier, "x"}}},
      {"\"shaders/u til.wgsl\"::blend", {{Identifier, "\"shaders/u til.wgsl\"::blend"}}},
      {"_x", {{Other, "_"}, {Identifier, "x"}}},
      {"1u", {{Other, "1"}, {Identifier, "u"}}},
      {"0x1F", {{Other, "0"}, {Identifier, "x1F"}}},
      {"\"open", {{Identifier, "\"open"}}},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\x83y",
       {{Identifier, "\xC3\xA9t\xC3\xA9"}, {Whitespace, " \xE2\x80\x83"}, {Identifier, "y"}}},
      {"a\xFF", {{Identifier, "a"}, {Other, "\xFF"}}},
  };
  for (const Case& c : cases) {
    Tokenizer t(c.text, true);
    std::vector<std::pair<Token::Kind, std::string>> got;
    while (auto tok = t.next()) got.emplace_back(tok->kind, std::string(tok->text));
    EXPECT_EQ(got, c.tokens) << c.text;
  }
  // With false, blanks are dropped but still counted: "b" is the second token, yet its position is
  // 3.
  Tokenizer no_ws("a  b", false);
  EXPECT_EQ(no_ws.next()->pos, 0u);
  EXPECT_EQ(no_ws.next()->pos, 3u);
  EXPECT_FALSE(no_ws.next());
}

TEST(ParseImports, AcceptedForms) {
  // The key is the alias if there is one, otherwise the last path segment. Quotes stay part of the
  // path. A bare "#import" and empty braces are accepted and declare nothing. Names after a blank
  // are items of the path before them, so "a::b c, d" declares a::b::c and a::b::d; in "a::b as m
  // c" the alias m then declares nothing.
  const std::vector<std::pair<std::string, Declared>> cases = {
      {"#import", {}},
      {"#import a::{}", {}},
      {"# import a::b", {{"b", {"a::b"}}}},
      {"#import a::b::c", {{"c", {"a::b::c"}}}},
      {"#import a::b as m", {{"m", {"a::b"}}}},
      {"#import a::{b, c as d}", {{"b", {"a::b"}}, {"d", {"a::c"}}}},
      {"#import a::{b::{c, d}, e}", {{"c", {"a::b::c"}}, {"d", {"a::b::d"}}, {"e", {"a::e"}}}},
      {"#import a::{\n  b,\n  c,\n}\n", {{"b", {"a::b"}}, {"c", {"a::c"}}}},
      {"#import \"shaders/util.wgsl\" as util", {{"util", {"\"shaders/util.wgsl\""}}}},
      {"#import \"shaders/util.wgsl\"::blend", {{"blend", {"\"shaders/util.wgsl\"::blend"}}}},
      {"#import a::b;", {{"b", {"a::b"}}}},
      {"#import a::b c, d", {{"c", {"a::b::c"}}, {"d", {"a::b::d"}}}},
      {"#import a::b as m c", {{"c", {"a::b::c"}}}},
  };
  for (const auto& [statement, expected] : cases) {
    DeclaredImports declared;
    auto r = parse_imports(statement, declared);
    EXPECT_TRUE(r.is_ok()) << statement << ": " << (r.is_err() ? r.error().message : "");
    EXPECT_EQ(flat(declared), expected) << statement;
  }
}

TEST(ParseImports, StatementsAddToOneMap) {
  DeclaredImports declared;
  ASSERT_TRUE(parse_imports("#import a::b", declared).is_ok());
  ASSERT_TRUE(parse_imports("#import c::b", declared).is_ok());
  // Both paths stay under the one name, in statement order. Parsing does not object to the clash;
  // it matters once the name is used, as AmbiguousNames shows.
  EXPECT_EQ(flat(declared), (Declared{{"b", {"a::b", "c::b"}}}));
}

TEST(ParseImports, ItemListsWarnWithTheStatement) {
  // Must exist before the parse, or the warning would be logged with nothing there to capture it.
  quorvel_utils::testing::ScopedLogCapture capture;
  DeclaredImports declared;
  ASSERT_TRUE(parse_imports("#import a::b c", declared).is_ok());
  const auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "kestrin::compose::parse_imports");
  EXPECT_EQ(records[0].level, quorvel_utils::log::Level::Warn);
  EXPECT_TRUE(records[0].message.ends_with("`\n| #import a::b c")) << records[0].message;
}

TEST(ParseImports, Errors) {
  struct Case {
    const char* statement;
    const char* message;
    size_t position;
  };
  // Positions are byte offsets into the statement. An unexpected token is reported where it
  // starts, a missing close brace at the end of the text (13 for a 13-byte statement), and an
  // alias without a name at its `as`, not at what follows it.
  const std::vector<Case> cases = {
      {"", "expected #import", 0},
      {"   ", "expected #import", 3},
      {"x", "expected `#import`", 0},
      {"#", "expected `#import`", 1},
      {"#importa::b", "expected `#import`", 1},
      {"#import {a}", "open brace must follow `::`", 8},
      {"#import a{b}", "open brace must follow `::`", 9},
      {"#import a::{b}}", "close brace without open", 14},
      {"#import a::{b", "missing close brace", 13},
      {"#import a::{b as}", "expected identifier after `as`", 14},
      {"#import a as", "expected identifier after `as`", 10},
      {"#import a::b; c", "unexpected token after ';'", 14},
      {"#import a(b)", "unexpected token", 9},
  };
  for (const Case& c : cases) {
    DeclaredImports declared;
    auto r = parse_imports(c.statement, declared);
    ASSERT_TRUE(r.is_err()) << c.statement;
    EXPECT_EQ(r.error().message, c.message) << c.statement;
    EXPECT_EQ(r.error().position, c.position) << c.statement;
  }
}

// Builds the expected spelling, item first and decoration after, so the rows below need no encoded
// text.
std::string dec(const std::string& item, const std::string& module) { return item + module_decoration(module); }

TEST(SubstituteImportedNames, Rewrites) {
  DeclaredImports declared;
  ASSERT_TRUE(parse_imports("#import a::b", declared).is_ok());
  ASSERT_TRUE(parse_imports("#import \"shaders/util.wgsl\" as util", declared).is_ok());
  // A declared name is swapped for its path, whose last segment becomes the item and the rest the
  // module: "b::f" becomes a::b::f, thus f in a::b. Undeclared paths such as p::q::r are split the
  // same way. A name right after "." or "@" is a member or attribute and stays, but a blank
  // between them lifts that protection. "util" alone stays because its path has no item part.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"b", dec("b", "a")},
      {"b::f", dec("f", "a::b")},
      {"x.b", "x.b"},
      {"@b", "@b"},
      {"x. b", "x. " + dec("b", "a")},
      {"_b", "_" + dec("b", "a")},
      {"p::q::r(1u)", dec("r", "p::q") + "(1u)"},
      {"util::blend", dec("blend", "\"shaders/util.wgsl\"")},
      {"util", "util"},
      {"let y = f(x) + 0x1F; // ok", "let y = f(x) + 0x1F; // ok"},
  };
  for (const auto& [line, expected] : cases) {
    UsedImports used;
    auto r = substitute_imported_names(line, 0, declared, used, false);
    ASSERT_TRUE(r.is_ok()) << line;
    EXPECT_EQ(r.value(), expected) << line;
  }
}

TEST(SubstituteImportedNames, RecordsUsesWithRepeatsAndFirstOffsets) {
  DeclaredImports declared;
  ASSERT_TRUE(parse_imports("#import a::b", declared).is_ok());
  UsedImports used;
  ASSERT_TRUE(substitute_imported_names("b + b + c::d", 100, declared, used, false).is_ok());
  const std::vector<ImportUse> uses = std::move(used).values();
  // Uses are grouped by module. The repeated "b" is kept twice, while the offset is that of the
  // first use: 100 + 0 for a, 100 + 8 for c.
  EXPECT_EQ(uses, (std::vector<ImportUse>{{"a", {"b", "b"}, 100}, {"c", {"d"}, 108}}));
}

TEST(SubstituteImportedNames, AmbiguousNames) {
  DeclaredImports declared;
  ASSERT_TRUE(parse_imports("#import a::b", declared).is_ok());
  ASSERT_TRUE(parse_imports("#import c::b", declared).is_ok());
  UsedImports strict;
  auto r = substitute_imported_names("x = b;", 10, declared, strict, false);
  ASSERT_TRUE(r.is_err());
  // The error value is the place of the ambiguous name: base offset 10 plus 4 for "x = ".
  EXPECT_EQ(r.error(), 14u);
  UsedImports lenient;
  // With true, ambiguity is no error: every candidate is written, one straight after the other,
  // and recorded as a use of its own module.
  auto ok = substitute_imported_names("x = b;", 10, declared, lenient, true);
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(ok.value(), "x = " + dec("b", "a") + dec("b", "c") + ";");
  EXPECT_EQ(lenient.size(), 2u);
}

TEST(Decoration, Base32BothWays) {
  // Three bytes are 24 bits, which take five characters with one spare bit and no padding. The
  // empty name still gets both X marks around nothing.
  EXPECT_EQ(module_decoration("abc"), "X_kestrin_mod_XMFRGGX");
  EXPECT_EQ(module_decoration(""), "X_kestrin_mod_XX");
  EXPECT_EQ(module_decoration("abcde"), "X_kestrin_mod_XMFRGGZDFX");
  EXPECT_EQ(decode_module_name("MFRGG"), "abc");
  EXPECT_EQ(decode_module_name("MFRGGZDF"), "abcde");
  // The last character of "MFRGH" sets the spare bit, so it is refused though "MFRGG" decodes.
  // Lengths 1, 3 and 6 match no whole number of bytes, and lower case and "=" are outside the
  // accepted alphabet.
  for (const char* bad : {"MFRGH", "mfrgg", "A", "AAA", "AAAAAA", "MFRGG="})
    EXPECT_FALSE(decode_module_name(bad)) << bad;
  EXPECT_FALSE(decode_module_name("74"));  // 0xFF is no UTF-8
}

}  // namespace
}  // namespace parse_imports_test_local
