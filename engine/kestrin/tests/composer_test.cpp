// The composer: registry, variants, module building, final assembly with overrides, and the
// errors it reports against the right text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "composer_support.hpp"
#include "kestrin/compose/decoration.hpp"
#include "shader/back/wgsl/writer.hpp"
#include "shader/valid/validator.hpp"

namespace composer_test_local {
namespace {

using namespace composer_test;
using kestrin::Composer;
using kestrin::ComposerError;
using kestrin::ShaderDefValue;
using K = kestrin::ComposerErrorKind;
namespace decoration = kestrin::compose::decoration;

// Each test gets its own composer, so definitions, compiled variants and the automatic binding
// counter start afresh. `SetUp` clears `TERM` and `NO_COLOR` because rendered errors take their
// colour from the environment, and escape codes in the text would break the plain substring checks
// below.
class ComposerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TERM");
    unsetenv("NO_COLOR");
  }
  Composer c;
};

// A decoration is a 15-character prefix, the path in base32 without padding, and a closing `X`.
// The rows that give an expected text pin the exact spelling; the others check only that encoding
// and decoding agree, including for paths with colons, quotes and multi-byte characters.
TEST(Decoration, RoundTrips) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "X_kestrin_mod_XMFRGGXf"},
      {"", "X_kestrin_mod_XXf"},
      {"abcde", ""},  // 5 bytes: 8 symbols
      {"a::b", ""},
      {"\"shaders/util.wgsl\"", ""},
      {"sch\xc3\xb6n::n\xc3\xa4he", ""},
  };
  for (const auto& [path, expected] : cases) {
    const std::string d = decoration::module_decoration(path);
    // The item name `f` is added after the decoration here, while `undecorate` below expects it in
    // front, as in real decorated names.
    if (!expected.empty()) {
      EXPECT_EQ(d + "f", expected);
    }
    // Drops the 15 prefix characters and the final `X`, 16 in all, which leaves only the encoded
    // path.
    const std::string b32 = d.substr(15, d.size() - 16);
    EXPECT_EQ(b32.find('='), std::string::npos);
    EXPECT_EQ(decoration::decode_module_name(b32), path) << path;
    EXPECT_EQ(kestrin::compose::error::undecorate("f" + d), path + "::f");
  }
  // Five bytes are 40 bits, exactly eight base32 symbols, so the length is 15 + 8 + 1 = 24 with no
  // spare bits in the last symbol.
  EXPECT_EQ(decoration::module_decoration("abcde").size(), 15u + 8u + 1u);
  // Decoding is strict, so that one path has one spelling. `MFRGG` carries the 24 bits of `abc` in
  // 25, and `MFRGH` differs just in the spare bit. Lower case and `=` are outside the alphabet
  // used, and lengths of 1, 3 or 6 symbols cannot come from whole bytes.
  for (const char* bad : {"MFRGH", "mfrgg", "M", "MFR", "MFRGGM", "MF=GG"})
    EXPECT_FALSE(decoration::decode_module_name(bad)) << bad;
  // An override name keeps the length of the name it replaces.
  EXPECT_EQ(decoration::kDecorationPrefix.size(), decoration::kDecorationOverridePrefix.size());
}

// The final module is checked in three ways: the validator accepts it, the items of `util::math`
// occur once although two importers reach them, and the written WGSL shows which function calls
// which.
TEST_F(ComposerTest, ComposedModuleValidatesAndKeepsOneCopyOfSharedItems) {
  add_graph(c);
  auto r = c.make_final_module({kTop, "top.wgsl", {}, {}});
  ASSERT_TRUE(r.is_ok()) << describe(r.error(), c);
  const shader::ir::Module& m = r.value();
  auto info = shader::valid::validate(m);
  ASSERT_TRUE(info.is_ok()) << info.error().message;
  // util::math reached through shading and directly: its items are there once.
  size_t pairs = 0, splits = 0;
  // Names in the module are decorated with the path of the module that defines them, so an exact
  // match counts copies of this one item. A second copy would carry the same name and raise the
  // count to two.
  for (const auto& t : m.types) pairs += t.name == "Pair" + decoration::module_decoration("util::math");
  for (const auto& f : m.functions) splits += f.name == "split" + decoration::module_decoration("util::math");
  EXPECT_EQ(pairs, 1u);
  EXPECT_EQ(splits, 1u);
  // The override is called in place of the virtual function, which only it still calls.
  auto text = shader::back::wgsl::write(m, info.value());
  ASSERT_TRUE(text.is_ok());
  const std::string& wgsl = text.value();
  const std::string light = "light" + decoration::module_decoration("shading");
  // The override's name has the tag of the module it overrides and no module decoration after it,
  // because it is written in the top-level text, whose names stay undecorated.
  const std::string over = "lightX_kestrin_vrt_X" + decoration::base32_encode("shading") + "X";
  const size_t shade = wgsl.find("fn shade");
  ASSERT_NE(shade, std::string::npos);
  // The search starts at `fn shade` and the pattern ends in `(x)`, so a signature such as `(x:
  // f32)` cannot match and only a call can. The next check starts at the override's own
  // declaration; were that absent, the start would be `npos` and the search would fail too.
  EXPECT_NE(wgsl.find(over + "(x)", shade), std::string::npos) << wgsl;
  EXPECT_NE(wgsl.find(light + "(x)", wgsl.find("fn " + over)), std::string::npos) << wgsl;
  // Spans of imported items carry their module's number above the low 21 bits.
  const auto* shading = &c.module_sets.at("shading");
  bool found = false;
  for (size_t i = 0; i < m.functions.size(); ++i)
    if (m.functions.items()[i].name == light) {
      found = true;
      EXPECT_EQ(m.functions.span(m.functions.handle_at(i)).start >> 21, shading->module_number);
    }
  // Without this the span check could pass by never running, for instance if the name of the
  // function changed.
  EXPECT_TRUE(found);
}

// Both the imported module and the top-level text carry directives, so the order has to hold when
// a module is compiled by itself and again in the final assembly.
TEST_F(ComposerTest, DirectivesStandBeforeTheHeaderOfImports) {
  add_graph(c);
  // WGSL refuses a directive after a declaration, and the imports' header declares things.
  add(c,
      "#define_import_path directed\n#import util::math::half\n"
      "diagnostic(off, derivative_uniformity);\nfn quarter(x: f32) -> f32 { return half(half(x)); }\n",
      "directed.wgsl");
  const char* top =
      "#import directed\n// lead\nrequires readonly_and_readwrite_storage_textures;\n"
      "diagnostic(off, derivative_uniformity);\n"
      "@group(0) @binding(1) var<storage, read_write> output: array<f32>;\n"
      "@compute @workgroup_size(1)\nfn main() { output[0] = directed::quarter(8.0); }\n";
  auto r = c.make_final_module({top, "top.wgsl", {}, {}});
  ASSERT_TRUE(r.is_ok()) << describe(r.error(), c);
  // An error after them still points at its own line of the text.
  const std::string broken = std::string(top).replace(std::string(top).find("8.0"), 3, "nope");
  auto e = c.make_final_module({broken, "top.wgsl", {}, {}});
  ASSERT_FALSE(e.is_ok());
  const std::string shown = describe(e.error(), c);
  // The broken call stands on the seventh line of `top`. Moving directives ahead of the imports'
  // header must therefore leave the reported line numbers as they are in the text the caller
  // passed.
  EXPECT_NE(shown.find("top.wgsl:7"), std::string::npos) << shown;
  EXPECT_NE(shown.find("directed::quarter(nope)"), std::string::npos) << shown;
}

// The string literal is closed right after the three escaped bytes and reopened, because the `d`
// of `diagnostic` is a hexadecimal digit and would otherwise be read as part of the `\xA8` escape.
TEST_F(ComposerTest, DirectivesAfterCommentsEndedByAnyLineBreakStandBeforeTheHeader) {
  add_graph(c);
  // The filter is needed (the derivative is under a non-uniform branch) and stands after a
  // line comment that WGSL ends at U+2028: hoisting it and parsing it must agree.
  const std::string top =
      "#import util::math::half\n// lead\xE2\x80\xA8"
      "diagnostic(off, derivative_uniformity);\n"
      "@fragment fn main(@location(0) x: f32) -> @location(0) vec4f {\n"
      "  if x > 0.5 { return vec4f(dpdx(x)); }\n  return vec4f(util::math::half(x));\n}\n";
  // Success needs both halves. A filter left behind the header would be refused by the parser, and
  // one taken for part of the comment would leave `dpdx` under a branch on `x`, which the
  // uniformity analysis refuses.
  auto r = c.make_final_module({top, "top.wgsl", {}, {}});
  ASSERT_TRUE(r.is_ok()) << describe(r.error(), c);
}

// A module is compiled once for each distinct set of values of the defs it uses. The runs pass no
// defs, an unrelated one and `BRIGHT`: `shading` sees two different sets, since `UNRELATED` is not
// among its used defs, and `util::math` tests no def, so one variant serves all three runs.
TEST_F(ComposerTest, VariantsAreCompiledPerUsedDefs) {
  add_graph(c);
  const auto& shading = c.module_sets.at("shading");
  const auto& math = c.module_sets.at("util::math");
  EXPECT_EQ(shading.used_defs, std::vector<std::string>{"BRIGHT"});
  const std::vector<kestrin::ShaderDefs> runs = {
      {}, {{"UNRELATED", ShaderDefValue::Int(1)}}, {{"BRIGHT", ShaderDefValue::Bool(true)}}};
  for (const auto& defs : runs) {
    auto r = c.make_final_module({kTop, "top.wgsl", defs, {}});
    ASSERT_TRUE(r.is_ok()) << describe(r.error(), c);
  }
  EXPECT_EQ(shading.compiled.size(), 2u);
  EXPECT_EQ(math.compiled.size(), 1u);
}

// Line breaks are normalised first: `\r\n` counts as one break, a lone `\r` becomes `\n`, and a
// missing final newline is added, so even an empty source ends up as one line.
TEST_F(ComposerTest, PreparedSourcesAndAutomaticBindings) {
  EXPECT_EQ(c.prepare_source("a\r\nb\rc"), "a\nb\nc\n");
  EXPECT_EQ(c.prepare_source(""), "\n");
  auto a =
      c.add_module_definition({"#define_import_path a\n@group(0) @binding(auto) var<uniform> x: f32;\n"
                               "@group(0) @binding(auto) var<uniform> y: f32;\n",
                               "a.wgsl",
                               std::nullopt,
                               {},
                               {}});
  ASSERT_TRUE(a.is_ok());
  EXPECT_NE(a.value()->source.find("@binding(0) var<uniform> x"), std::string::npos);
  EXPECT_NE(a.value()->source.find("@binding(1) var<uniform> y"), std::string::npos);
  // The counter belongs to the composer, not to a source. The module above took 0 and 1, so this
  // text gets 2 and the counter ends at 3; an extra `auto` binding anywhere earlier in the test
  // would shift these numbers.
  EXPECT_EQ(c.prepare_source("@binding(auto)"), "@binding(2)\n");
  EXPECT_EQ(c.auto_binding_counter, 3u);
}

// Registering a path that already exists removes the old definition together with whatever imports
// it, so `shading` has to be added again by hand. Unrelated definitions such as `other` keep their
// place and their number.
TEST_F(ComposerTest, ReplacingRemovesDependantsAndNumbersStayDistinct) {
  add_graph(c);
  add(c, "#define_import_path other\nfn o() {}\n", "other.wgsl");
  ASSERT_TRUE(c.make_final_module({kTop, "top.wgsl", {}, {}}).is_ok());
  add(c, kMath, "math.wgsl");  // shading imports util::math: it goes too
  EXPECT_FALSE(c.contains_module_definition("shading"));
  EXPECT_TRUE(c.contains_module_definition("util::math"));
  EXPECT_TRUE(c.contains_module_definition("other"));
  add(c, kShading, "shading.wgsl");
  add(c, "#define_import_path more\nfn m() {}\n", "more.wgsl");
  // A number one above the count would now repeat a live definition's number.
  std::set<size_t> numbers;
  // Module numbers are packed into spans, so two live definitions sharing one would make errors
  // point into the wrong text. `module_names` is the way back from number to path and must stay in
  // step with `module_sets`.
  for (const auto& [name, def] : c.module_sets) {
    EXPECT_TRUE(numbers.insert(def.module_number).second) << name;
    EXPECT_EQ(c.module_names.at(def.module_number), name);
  }
  // Removing an unknown path does nothing. Removing `util::math` takes `shading` with it, which
  // leaves `other` and `more`.
  c.remove_module_definition("missing");
  c.remove_module_definition("util::math");
  EXPECT_EQ(c.module_sets.size(), 2u);
  // Changing the capabilities consumes the composer and hands back one without definitions, so
  // modules have to be registered after this step. `c` has been moved from and is not used again.
  auto fresh = Composer::with_capabilities(std::move(c), shader::valid::AllCapabilities);
  EXPECT_TRUE(fresh.module_sets.empty());
  EXPECT_EQ(fresh.capabilities, uint32_t(shader::valid::AllCapabilities));
}

// Defs given at registration are fixed for that module and pass to its importers. `a` therefore
// gets `X` from `b` and then from `c`, ending with 2. A fixed def cannot vary between
// compositions, so it is left out of `used_defs`, and `b` lists nothing although it tests `X`.
TEST_F(ComposerTest, FixedDefsFollowImportsAndLeaveTheVariantKey) {
  // A failure is recorded with `EXPECT` because gtest's `ASSERT` macros work only in functions
  // returning void; the null result then stops the test at the check of `a`.
  auto reg = [&](const char* src, kestrin::ShaderDefs defs) {
    auto r = c.add_module_definition({src, "m.wgsl", std::nullopt, {}, std::move(defs)});
    EXPECT_TRUE(r.is_ok());
    return r.is_ok() ? r.value() : nullptr;
  };
  reg("#define_import_path b\n#ifdef X\nfn f() {}\n#endif\n", {{"X", ShaderDefValue::Int(1)}});
  reg("#define_import_path c\nfn g() {}\n", {{"X", ShaderDefValue::Int(2)}});
  const auto* a =
      reg("#define_import_path a\n#import b\n#import c\n#ifdef Y\nfn h() { b::f(); c::g(); }\n#endif\n", {});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->shader_defs.at("X"), ShaderDefValue::Int(2));  // the last import wins
  EXPECT_EQ(a->used_defs, std::vector<std::string>{"Y"});
  EXPECT_TRUE(c.module_sets.at("b").used_defs.empty());
}

// One failing composition and what its error must say. `kind` is compared with the index of the
// error's kind, so these numbers depend on the order in which the kinds are declared.
struct ErrorCase {
  const char* name;
  const char* top;
  size_t kind;                // index of the kind
  const char* origin_module;  // or null: the top-level text
  const char* rendered;       // a piece of the rendered diagnostic
};

// Every row shares the definitions registered first. A composition error has to name the text it
// arose in, either the module or the top-level source, and quote that text with its own path and
// line.
TEST_F(ComposerTest, ErrorsNameTheTextTheyArise) {
  add_graph(c);
  // Registration succeeds although the name is undefined: the body is only parsed as WGSL when a
  // composition needs the module.
  add(c, "#define_import_path broken\nfn b() -> f32 {\n  return undefined_thing;\n}\n", "broken.wgsl");
  add(c, "#define_import_path fixes\n", "fixes.wgsl");
  // The fixed values are written straight into the definitions. Two imports that disagree on `N`
  // make the final composition fail, unlike the registration of a module, where the later import
  // wins.
  c.module_sets.at("fixes").shader_defs["N"] = ShaderDefValue::Int(1);
  add(c, "#define_import_path fixes2\n", "fixes2.wgsl");
  c.module_sets.at("fixes2").shader_defs["N"] = ShaderDefValue::Int(2);
  add(c,
      "#define_import_path uneven\n"
      "@group(0) @binding(0) var<storage, read_write> flag: f32;\n"
      "fn d(x: f32) -> f32 {\n  if flag > 0.5 {\n    return dpdx(x);\n  }\n  return 0.0;\n}\n",
      "uneven.wgsl");
  add(c, "#define_import_path selfish\nfn s() {}\n", "selfish.wgsl");
  // Registered again under its own name, now importing itself.
  ASSERT_TRUE(
      c.add_module_definition({"#import selfish\nfn t() { selfish::s(); }\n", "selfish.wgsl", "selfish", {}, {}})
          .is_ok());
  const std::vector<ErrorCase> cases = {
      {"missing", "#import nothing::here\nfn f() { nothing::here::g(); }\n", 1, nullptr,
       "required import 'nothing::here' not found"},
      {"not virtual", "#import util::math\noverride fn util::math::half(x: f32) -> f32 { return x; }\n", 17, nullptr,
       "override is invalid as `half` is not virtual"},
      {"parse in module", "#import broken\nfn f() -> f32 { return broken::b(); }\n", 2, "broken", "broken.wgsl:3:"},
      {"inconsistent", "#import fixes\n#import fixes2\nfn f() { fixes::a(); fixes2::a(); }\n", 12, nullptr,
       "multiple inconsistent shader def values: 'N'"},
      {"uniformity in module",
       "#import uneven\n@fragment fn main(@location(0) v: f32) -> @location(0) vec4<f32> {\n"
       "  return vec4(uneven::d(v));\n}\n",
       5, "uneven", "uneven.wgsl:3:1"},
      // A validation error without spans is shown against the top-level text.
      {"no position", "@vertex fn main() -> @location(0) vec4<f32> { return vec4(1.0); }\n", 5, nullptr,
       "error: failed to build a valid final module"},
      {"self import", "#import selfish\nfn f() { selfish::t(); }\n", 1, nullptr, "required import 'selfish' not found"},
  };
  for (const auto& e : cases) {
    auto r = c.make_final_module({e.top, "top.wgsl", {}, {}});
    ASSERT_TRUE(r.is_err()) << e.name;
    const ComposerError& err = r.error();
    const std::string rendered = err.render_diagnostic(c);
    EXPECT_EQ(err.kind.index(), e.kind) << e.name << ": " << rendered;
    if (e.origin_module) {
      const auto* m = std::get_if<kestrin::ErrorOrigin::Module>(&err.origin.value);
      ASSERT_TRUE(m) << e.name;
      EXPECT_EQ(m->name, e.origin_module);
    } else {
      EXPECT_TRUE(std::holds_alternative<kestrin::ErrorOrigin::Source>(err.origin.value)) << e.name;
    }
    EXPECT_NE(rendered.find(e.rendered), std::string::npos) << e.name << ":\n" << rendered;
    // Messages must show names the way users write them, so no decoration may survive, whichever
    // text the error came from.
    EXPECT_EQ(rendered.find("X_kestrin_mod_X"), std::string::npos) << e.name << ":\n" << rendered;
  }
  EXPECT_TRUE(c.contains_module_definition("selfish"));  // put back after its failed compilation
}

// A call statement that drops the result of a @must_use function is refused the same way
// whether the function is the top-level text's own or imported, through one import or two.
TEST_F(ComposerTest, ImportedMustUseFunctionsKeepTheirResultRequired) {
  // `value` has the attribute and `free` does not, so together they show that the requirement
  // follows the attribute and not the mere fact of being imported.
  add(c, "#define_import_path kept\n@must_use fn value() -> i32 { return 1; }\nfn free() -> i32 { return 2; }\n",
      "kept.wgsl");
  // `relay::call` returns the result of `value`, which counts as using it. The function itself is
  // not marked, so its own result may be dropped.
  add(c, "#define_import_path relay\n#import kept\nfn call() -> i32 { return kept::value(); }\n", "relay.wgsl");
  const char* tail = "@compute @workgroup_size(1) fn main() { _ = free(); }\n";
  const std::string own = std::string("@must_use fn value() -> i32 { return 1; }\nfn free() -> i32 { return 2; }\n") +
                          "fn use_it() { value(); }\n" + tail;
  const std::string imported = std::string("#import kept::{value, free}\nfn use_it() { value(); }\n") + tail;
  const std::string qualified = std::string(
                                    "#import kept\nfn use_it() { kept::value(); }\nfn free() -> i32 { "
                                    "return kept::free(); }\n") +
                                tail;
  // The three texts drop the same call to `value`: declared locally, imported by item name, and
  // reached through the module path. They must fail with the same kind of error, so importing may
  // not lose the attribute.
  for (const std::string* top : {&own, &imported, &qualified}) {
    SCOPED_TRACE(*top);
    auto r = c.make_final_module({top->c_str(), "top.wgsl", {}, {}});
    ASSERT_TRUE(r.is_err());
    EXPECT_TRUE(std::holds_alternative<K::WgslParseFailure>(r.error().kind.value)) << describe(r.error(), c);
    const std::string rendered = describe(r.error(), c);
    EXPECT_NE(rendered.find("which is marked @must_use"), std::string::npos) << rendered;
  }
  // Its result used, or a function without the attribute dropped, composes.
  auto used = c.make_final_module(
      {"#import kept\n#import relay\nfn use_it() { _ = kept::value(); kept::free(); relay::call(); }\n"
       "@compute @workgroup_size(1) fn main() { use_it(); }\n",
       "top.wgsl",
       {},
       {}});
  EXPECT_TRUE(used.is_ok()) << describe(used.error(), c);
}

// Overrides of imported modules reach the final module once each, read directly, through a
// function or through another importer; one nobody reads stays out, like an unused constant.
TEST_F(ComposerTest, OverridesOfImportedModulesReachTheFinalModule) {
  // The second composer skips validation, which shows that keeping and dropping overrides does not
  // depend on the validator having run.
  Composer lax = Composer::non_validating();
  for (Composer* composer : {&c, &lax}) {
    SCOPED_TRACE(composer->validate ? "validating" : "not validating");
    add_tuning(*composer);
    auto r = composer->make_final_module({kTunedTop, "top.wgsl", {}, {}});
    ASSERT_TRUE(r.is_ok()) << describe(r.error(), *composer);
    const shader::ir::Module& m = r.value();
    const std::string d = decoration::module_decoration("tuning");
    std::vector<std::string> names;
    for (const auto& o : m.overrides) names.push_back(o.name.value_or(""));
    // `gain` is read by the top-level text, by `scaled` and by `mid::twice`, and `bias` only
    // inside `scaled`; each appears once, in the order of declaration. `unused` has no reader and
    // is absent.
    EXPECT_EQ(names, (std::vector<std::string>{"gain" + d, "bias" + d}));
    ASSERT_EQ(m.overrides.size(), 2u);
    // The explicit `@id(7)` must survive the import, since the pipeline can set an override by
    // that number.
    EXPECT_EQ(m.overrides.items()[0].id, std::optional<uint16_t>(7));
    auto info = shader::valid::validate(m, shader::valid::AllFlags, composer->capabilities);
    EXPECT_TRUE(info.is_ok()) << (info.is_ok() ? "" : info.error().message);
  }
}

// These mistakes are caught when a module is registered, before any composition: text of the
// reserved decoration form, even in a comment, a missing import path, a `#define` inside a module,
// and an import that is not registered.
TEST_F(ComposerTest, RegistrationErrors) {
  struct Case {
    const char* source;
    size_t kind;
  };
  const std::vector<Case> cases = {
      {"#define_import_path a\n// X_kestrin_vrt_X\n", 14},
      {"fn f() {}\n", 13},
      {"#define_import_path a\n#define X 1\n", 20},
      {"#define_import_path a\n#import b::c\nfn f() { c(); }\n", 1},
  };
  for (const auto& e : cases) {
    auto r = c.add_module_definition({e.source, "m.wgsl", std::nullopt, {}, {}});
    ASSERT_TRUE(r.is_err()) << e.source;
    EXPECT_EQ(r.error().kind.index(), e.kind) << e.source << r.error().render_diagnostic(c);
  }
  // A refused registration leaves nothing behind, so the next attempt starts from the same state.
  EXPECT_TRUE(c.module_sets.empty());
  // Kept: the error record lives in the result.
  const auto missing =
      c.add_module_definition({"#define_import_path a\n#import b::c\nfn f() { c(); }\n", "m.wgsl", std::nullopt, {}, {}});
  ASSERT_TRUE(missing.is_err());
  const auto* d = missing.error().kind.get<K::RequiredImportNotFound>();
  ASSERT_TRUE(d);
  // The first line takes 22 bytes with its newline, the second 13, and `fn f() { ` another 9: 22 +
  // 13 + 9 = 44. The position is that of the use, not of the `#import` line.
  EXPECT_EQ(d->position, 44u);  // the first use of `c`
}

// A uniformity violation like the one that gives an invalid final module in the error table above
// passes here, because this composer does not run the validator.
TEST_F(ComposerTest, ValidationIsSkippedWhenOff) {
  Composer lax = Composer::non_validating();
  add(lax,
      "#define_import_path uneven\n@group(0) @binding(0) var<storage, read_write> flag: f32;\n"
      "fn d(x: f32) -> f32 {\n  if flag > 0.5 { return dpdx(x); }\n  return 0.0;\n}\n",
      "uneven.wgsl");
  auto r =
      lax.make_final_module({"#import uneven\n@fragment fn main(@location(0) v: f32) -> @location(0) vec4<f32> "
                             "{\n  return vec4(uneven::d(v));\n}\n",
                             "top.wgsl",
                             {},
                             {}});
  EXPECT_TRUE(r.is_ok());
}

}  // namespace
}  // namespace composer_test_local
