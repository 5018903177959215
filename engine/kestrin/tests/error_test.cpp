/*
 * Pins the display texts of the composer and redirect errors. The composer kinds sit in one table
 * that mirrors the variant behind ComposerErrorKind, so the order of its rows carries meaning. The
 * later tests read offsets back out of both forms of ErrorOrigin and split a packed source
 * position into its module number and offset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrin/compose/error.hpp"

namespace {

using kestrin::compose::error::ComposerError;
using kestrin::compose::error::ComposerErrorKind;
using kestrin::compose::error::ErrorOrigin;
using kestrin::redirect::RedirectError;
using K = ComposerErrorKind;

TEST(ComposerErrorKind, DisplayTextsInTheirOrder) {
  shader::wgsl::ParseError parse;
  parse.message = "expected expression";
  // This one value feeds two rows, InvalidHeader and InvalidFinalModule, which shows that the kind
  // supplies the prefix and the validation error just the tail.
  shader::valid::ValidationError invalid;
  invalid.message = "type is not constructible";
  shader::back::wgsl::Error write{"pipeline constants are not supported by this back end"};
  // Rows stand in the order of the variant's alternatives. Positions are filled in but do not show
  // in the texts: the 12 in the first row is absent from "missing close brace".
  const std::vector<std::pair<ComposerErrorKind, std::string>> cases = {
      {K::InvalidImportSpec{"missing close brace", 12}, "missing close brace"},
      {K::RequiredImportNotFound{"a::b", 3}, "required import 'a::b' not found"},
      {K::WgslParseFailure{parse}, "expected expression"},
      {K::WgslWriteBackFailure{write},
       "kestrin bug, please file a report: failed to convert imported module IR back into WGSL for use with WGSL "
       "shaders: pipeline constants are not supported by this back end"},
      {K::InvalidHeader{invalid},
       "kestrin bug, please file a report: composer failed to build a valid header: type is not constructible"},
      {K::InvalidFinalModule{invalid}, "failed to build a valid final module: type is not constructible"},
      {K::NotEnoughEndifs{4},
       "Not enough '# endif' lines. Each if statement should be followed by an endif statement."},
      {K::TooManyEndifs{4}, "Too many '# endif' lines. Each endif should be preceded by an if statement."},
      {K::ElseWithoutCondition{4}, "'#else' without preceding condition."},
      {K::UnknownShaderDefOperator{4, "=<"}, "Unknown shader def operator: '=<'"},
      {K::UnknownShaderDef{4, "AB"}, "Unknown shader def: 'AB'"},
      {K::InvalidShaderDefComparison{4, "N", "uint", "-1"},
       "Invalid shader def comparison for 'N': expected uint, got -1"},
      {K::InconsistentShaderDefValues{"N"}, "multiple inconsistent shader def values: 'N'"},
      {K::MissingImportPath{}, "Attempted to add a module with no #define_import_path"},
      {K::DecorationInSource{5, 20},
       "source contains internal decoration string, results probably won't be what you expect. if you have a "
       "legitimate reason to do this please file a report"},
      {K::UnsupportedGlslVersion{0}, "kestrin only supports glsl 440 and 450"},
      {K::InvalidOverride{RedirectError{RedirectError::FunctionNotFound{"f"}}},
       "invalid override :can't find function f for redirection"},
      {K::OverrideNotVirtual{"f", 9},
       "override is invalid as `f` is not virtual (this error can be disabled with feature 'override_any')"},
      {K::IdentifierNeedsSubstitution{"r#x", {1, 4}},
       "Composable module identifiers must not require substitution according to shader writeback rules: `r#x`"},
      {K::InvalidDefineValue{"N", "x", 0}, "Invalid value for `#define`d shader def N: x"},
      {K::DefineNotAtTopLevel{0}, "#define statements are only allowed at the start of the top-level shaders"},
  };
  // A new alternative without a row here fails at this line, before the loop compares indexes.
  ASSERT_EQ(cases.size(), std::variant_size_v<K::Value>);
  for (size_t i = 0; i < cases.size(); ++i) {
    // Ties row i to alternative i, so swapping two alternatives, or two rows, fails even when each
    // text is still right.
    EXPECT_EQ(cases[i].first.index(), i);
    EXPECT_EQ(cases[i].first.display_format(), cases[i].second) << i;
  }
}

TEST(RedirectError, DisplayTexts) {
  using R = RedirectError;
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ((R{R::ArgumentMismatch{"a", "b"}}).display_format(), "a cannot override b due to argument mismatch");
  EXPECT_EQ((R{R::ReturnTypeMismatch{"a", "b"}}).display_format(), "a cannot override b due to return type mismatch");
  EXPECT_EQ((R{R::CircularReference{"f, g"}}).display_format(), "circular reference; can't find an order for : f, g");
}

TEST(ComposerError, OriginKeepsItsOffsetAndCopies) {
  const ComposerError module{ErrorOrigin{ErrorOrigin::Module{"a::b", {}, 7}}, K::MissingImportPath{}};
  const ComposerError source{ErrorOrigin{ErrorOrigin::Source{"x.wgsl", "text", 3}}, K::TooManyEndifs{1}};
  EXPECT_EQ(module.origin.offset(), 7u);
  EXPECT_EQ(source.origin.offset(), 3u);
  // The text of the whole error equals that of its kind; the origin's path and offset do not
  // appear in it.
  EXPECT_EQ(source.display_format(), "Too many '# endif' lines. Each endif should be preceded by an if statement.");
  // Looks just for the alternative's name, which leaves the rest of the debug layout free to
  // change.
  EXPECT_NE(module.debug_format().find("MissingImportPath"), std::string::npos);
}

TEST(SpanPositions, ModuleNumberAboveTheLow21Bits) {
  using namespace kestrin::compose::error;
  // The low 21 bits hold the offset, up to 2097151, and the bits above them the module number.
  // Here 3 * 2097152 + 100 = 6291556 must split back into 3 and 100.
  const uint32_t p = (3u << 21) | 100u;
  EXPECT_EQ(span_module_number(p), 3u);
  EXPECT_EQ(span_offset(p), 100u);
}

}  // namespace
