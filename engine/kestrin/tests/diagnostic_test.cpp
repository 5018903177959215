/*
 * Builds composer errors by hand and checks the text rendered from them, without running a
 * composer. An error holds its kind and its origin, which is either a source text carried along or
 * the name of a module; rendering looks the latter up through the `DiagnosticSources` interface,
 * for which an in-memory map stands in. The tests then follow a position through to the printed
 * line and column, and check notes, colour and the undoing of decorated names.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "kestrin/compose/decoration.hpp"
#include "kestrin/compose/error.hpp"
#include "kestrin/compose/preprocess.hpp"

namespace diagnostic_test_local {
namespace {

using namespace kestrin::compose::error;
using kestrin::compose::decoration::module_decoration;
using kestrin::compose::shader_defs::ShaderDefValue;
using K = ComposerErrorKind;

// Stands in for the composer as the provider of module texts. A name that is not in the map gives
// no text, which lets a test render an error whose module is gone.
class Sources : public DiagnosticSources {
 public:
  const kestrin::compose::preprocess::Preprocessor& preprocessor() const override {
    return kestrin::compose::preprocess::shared_preprocessor();
  }
  std::optional<ModuleText> module_text(std::string_view name) const override {
    auto it = modules.find(std::string(name));
    if (it == modules.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, ModuleText> modules;
};

// Plain output unless a test asks for colour.
class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TERM");
    unsetenv("NO_COLOR");
  }
  Sources sources;
};

// `offset` is the number of bytes that stood before `text` when it was parsed; rendering takes it
// off the spans.
ComposerError source_error(ComposerErrorKind kind, std::string text, size_t offset = 0) {
  return ComposerError{ErrorOrigin{ErrorOrigin::Source{"shader.wgsl", std::move(text), offset}}, std::move(kind)};
}

// Kinds that carry no position are rendered as the path and the message on one line, with no
// excerpt of the source.
TEST_F(Diagnostics, OneLineKinds) {
  shader::back::wgsl::Error write{"no"};
  const std::vector<std::pair<ComposerErrorKind, std::string>> cases = {
      {K::WgslWriteBackFailure{write}, "shader.wgsl: wgsl back error: no"},
      {K::InconsistentShaderDefValues{"N"}, "shader.wgsl: multiple inconsistent shader def values: 'N'"},
      {K::MissingImportPath{}, "shader.wgsl: no #define_import_path declaration found in composable module"},
  };
  for (const auto& [kind, expected] : cases) EXPECT_EQ(source_error(kind, "x\n").render_diagnostic(sources), expected);
}

TEST_F(Diagnostics, ImportSpecShowsMessageLabelAndNote) {
  const std::string text = "fn a() {}\n#import a::{b\n";
  const std::string out =
      source_error(K::InvalidImportSpec{"missing close brace", 23}, text).render_diagnostic(sources);
  EXPECT_TRUE(out.starts_with("error: missing close brace\n")) << out;
  // The first line takes 10 bytes, so offset 23 is byte 13 of the second line and is shown as
  // column 14, just past the last character. A position at the end of a line must not slip to the
  // next one.
  EXPECT_NE(out.find("shader.wgsl:2:14"), std::string::npos) << out;
  EXPECT_NE(out.find("= invalid import spec: 'missing close brace'"), std::string::npos) << out;
}

TEST_F(Diagnostics, SpansDropTheModuleNumberAndTheOffset) {
  shader::wgsl::ParseError parse;
  parse.message = "bad";
  parse.labels.push_back({shader::Span{(5u << 21) | 16u, (5u << 21) | 32u}, "here"});
  const std::string text = "0123456789abcdefXYZ\n";
  const std::string out = source_error(K::WgslParseFailure{parse}, text, 16).render_diagnostic(sources);
  EXPECT_NE(out.find("shader.wgsl:1:1"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string(16, '^') + " here"), std::string::npos) << out;

  shader::wgsl::ParseError before;
  before.message = "bad";
  // This span starts at 3, before the 16 bytes of offset. It is clamped to the start of the text,
  // where a plain unsigned subtraction would wrap round.
  before.labels.push_back({shader::Span{3, 9}, "early"});
  const std::string early = source_error(K::WgslParseFailure{before}, text, 16).render_diagnostic(sources);
  EXPECT_NE(early.find("shader.wgsl:1:1"), std::string::npos) << early;
}

// The message is the headline and must not come back as a note. Without causes there is no note at
// all, and with several the nearest comes first.
TEST_F(Diagnostics, ValidationNotesAreTheCauses) {
  shader::valid::ValidationError e;
  e.message = "invalid function";
  e.spans.push_back({shader::Span{0, 2}, "this"});
  const std::string none = source_error(K::InvalidFinalModule{e}, "fn\n").render_diagnostic(sources);
  EXPECT_EQ(none.find(" = "), std::string::npos) << none;
  e.causes = {"near cause", "far cause"};
  const std::string two = source_error(K::InvalidFinalModule{e}, "fn\n").render_diagnostic(sources);
  const size_t near = two.find("= near cause"), far = two.find("= far cause");
  ASSERT_NE(near, std::string::npos) << two;
  ASSERT_NE(far, std::string::npos) << two;
  EXPECT_LT(near, far);
  EXPECT_EQ(two.find("= invalid function"), std::string::npos) << two;
}

TEST_F(Diagnostics, ModuleErrorsShowThePreprocessedModuleText) {
  sources.modules["a::m"] = {"shaders/m.wgsl", "#ifdef A\nlet x = #{N};\n#endif\nfn f() {}\n"};
  const ComposerError e{
      ErrorOrigin{ErrorOrigin::Module{"a::m", {{"A", ShaderDefValue::Bool(true)}, {"N", ShaderDefValue::UInt(7)}}, 0}},
      K::UnknownShaderDef{9, "Q"}};
  const std::string out = e.render_diagnostic(sources);
  EXPECT_NE(out.find("shaders/m.wgsl:2:1"), std::string::npos) << out;
  EXPECT_NE(out.find("let x = 7;"), std::string::npos) << out;

  // With no text to be found, the module's name takes the place of the file path.
  const ComposerError gone{ErrorOrigin{ErrorOrigin::Module{"a::gone", {}, 0}}, K::MissingImportPath{}};
  EXPECT_EQ(gone.render_diagnostic(sources), "a::gone: no #define_import_path declaration found in composable module");
}

// The steps build on one another and on `SetUp` having cleared both variables. Each call renders
// anew, so the environment is read every time, and `NO_COLOR` wins over a `TERM` that allows
// colour. The variables stay set afterwards until the next `SetUp`.
TEST_F(Diagnostics, ColourFollowsTheEnvironment) {
  const ComposerError e = source_error(K::TooManyEndifs{0}, "#endif\n");
  const auto has_escape = [&] { return e.render_diagnostic(sources).find('\x1b') != std::string::npos; };
  EXPECT_FALSE(has_escape());
  setenv("TERM", "dumb", 1);
  EXPECT_FALSE(has_escape());
  setenv("TERM", "xterm-256color", 1);
  EXPECT_TRUE(has_escape());
  EXPECT_TRUE(e.render_diagnostic(sources).starts_with("\x1b[")) << e.render_diagnostic(sources);
  setenv("NO_COLOR", "", 1);
  EXPECT_FALSE(has_escape());
}

TEST_F(Diagnostics, DecoratedNamesComeBackInTheirModuleForm) {
  const std::string name = "f" + module_decoration("a::b");
  const std::string text = "let y = " + name + "(1);\n";
  const std::string out = source_error(K::UnknownShaderDef{8, "Q"}, text).render_diagnostic(sources);
  EXPECT_NE(out.find("let y = a::b::f(1);"), std::string::npos) << out;
  EXPECT_EQ(out.find("X_kestrin_mod_X"), std::string::npos) << out;
}

// The escape code row guards the `m` that ends the code, which must not be taken as part of the
// name after it. In the override row the module pass moves `n::` to the front, then the override
// tag is replaced where it stands, after `f`.
TEST(Undecorate, Table) {
  const std::string ab = module_decoration("a::b");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"f" + ab, "a::b::f"},
      {"x + my_item" + ab + " + y", "x + a::b::my_item + y"},
      {"\x1b[1mf" + ab, "\x1b[1ma::b::f"},
      // A final override name: the module pass first, then the override pass.
      {"fX_kestrin_vrt_XMFRGGX" + module_decoration("n"), "n::foverride fn abc::"},
      {"fX_kestrin_mod_XMFRGHX", "fX_kestrin_mod_XMFRGHX"},  // not valid base32: left alone
      {"plain text", "plain text"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(undecorate(in), expected) << in;
}

}  // namespace
}  // namespace diagnostic_test_local
