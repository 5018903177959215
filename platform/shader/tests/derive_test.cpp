// Copying items between modules: what is shared, what stays apart, what is left behind, and
// that a copied module still validates.
#include <gtest/gtest.h>

#include "shader/derive.hpp"
#include "support.hpp"

namespace derive_test_local {
namespace {

using namespace shader::ir;
using shader::Span;
using shader::derive::DerivedModule;
using shader_test::parse_ok;

template <class T>
shader::Handle<T> named(const shader::Arena<T>& arena, const std::string& name) {
  for (size_t i = 0; i < arena.size(); ++i)
    if (arena.items()[i].name == name) return arena.handle_at(i);
  ADD_FAILURE() << "no item " << name;
  return {};
}

TypeH type_named(const Module& m, const std::string& name) {
  for (size_t i = 0; i < m.types.size(); ++i)
    if (m.types.items()[i].name == name) return m.types.handle_at(i);
  return {};
}

TEST(DerivedModule, EqualItemsAreSharedAcrossSources) {
  const Module a = parse_ok(
      "struct S { x: f32 }\nstruct T { x: f32 }\nconst K: u32 = 7u;\nconst L: u32 = 7u;\n"
      "var<private> g: S;\n");
  const Module b = parse_ok("struct S { x: f32 }\nconst K: u32 = 7u;\nvar<private> g: S;\n");
  DerivedModule d;
  d.set_source_module(a, 0);
  d.import_type(type_named(a, "S"));
  d.import_type(type_named(a, "T"));
  d.import_const(named(a.constants, "K"));
  d.import_const(named(a.constants, "L"));
  d.import_global(named(a.global_variables, "g"));
  d.set_source_module(b, 1000);
  d.import_const(named(b.constants, "K"));
  d.import_global(named(b.global_variables, "g"));
  d.import_type(type_named(b, "S"));
  const Module m = std::move(d).into_module();
  // S and T differ by name only: two types; equal constants and globals: one each.
  EXPECT_TRUE(type_named(m, "S") && type_named(m, "T"));
  EXPECT_EQ(m.constants.size(), 2u);
  EXPECT_EQ(m.constants.items()[0].init, m.constants.items()[1].init);
  EXPECT_EQ(m.global_variables.size(), 1u);
  // A reused type keeps the span it was first stored with.
  EXPECT_EQ(m.types.span(type_named(m, "S")), a.types.span(type_named(a, "S")));
}

TEST(DerivedModule, ItemsAreSharedByValueAmongMany) {
  // Forty constants over four values, then the same forty again from a second source: each
  // constant once, each value's expression once.
  std::string src;
  for (int i = 0; i < 40; ++i) src += "const C" + std::to_string(i) + ": u32 = " + std::to_string(i % 4) + "u;\n";
  src +=
      "override O: f32 = 1.5;\nfn f() -> f32 {\n  var a = 2.0;\n  var b = 2.0;\n  var c = 3.0;\n  return a + b + "
      "c;\n}\n";
  const Module a = parse_ok(src), b = parse_ok(src);
  DerivedModule d;
  for (const Module* m : {&a, &b}) {
    d.set_source_module(*m, m == &a ? 0 : 5000);
    for (size_t i = 0; i < m->constants.size(); ++i) d.import_const(m->constants.handle_at(i));
    d.import_override(named(m->overrides, "O"));
  }
  d.set_source_module(a, 0);
  d.import_function(named(a.functions, "f"));
  const Module m = std::move(d).into_module();
  EXPECT_EQ(m.constants.size(), 40u);
  EXPECT_EQ(m.overrides.size(), 1u);
  EXPECT_EQ(m.global_expressions.size(), 5u);  // four integers and the override's default
  EXPECT_EQ(m.constants[named(m.constants, "C1")].init, m.constants[named(m.constants, "C5")].init);
  EXPECT_NE(m.constants[named(m.constants, "C1")].init, m.constants[named(m.constants, "C2")].init);
  // Equal local initialisers share one expression; a different one does not.
  const Function& f = m.functions.items()[0];
  ASSERT_EQ(f.local_variables.size(), 3u);
  EXPECT_EQ(f.local_variables.items()[0].init, f.local_variables.items()[1].init);
  EXPECT_NE(f.local_variables.items()[0].init, f.local_variables.items()[2].init);
}

TEST(DerivedModule, SpansShiftByTheOffsetExceptNone) {
  const Module a = parse_ok("fn f() -> f32 { return 1.0; }\nconst K: f32 = 2.0;\n");
  DerivedModule d;
  d.set_source_module(a, 1000);
  auto fh = d.add_function(a.functions.items()[0], Span{10, 20});
  d.add_function(a.functions.items()[0], Span{});  // a second copy now holds the name
  d.import_const(named(a.constants, "K"));
  const Module m = std::move(d).into_module();
  EXPECT_EQ(m.functions.span(fh), (Span{1010, 1020}));
  EXPECT_EQ(m.functions.span(m.functions.handle_at(1)), Span{});
  EXPECT_EQ(m.functions.size(), 2u);
  const Span k = a.constants.span(named(a.constants, "K"));
  EXPECT_EQ(m.constants.span(m.constants.handle_at(0)), (Span{k.start + 1000, k.end + 1000}));
}

TEST(DerivedModule, RenamedTypeAndFunctionsResolvedByName) {
  const Module a = parse_ok("struct S { x: f32 }\nfn g() -> f32 { return 1.0; }\nfn f() -> S { return S(g()); }\n");
  const Module b = parse_ok("fn g() -> f32 { return 2.0; }\nfn h() -> f32 { return g(); }\n");
  DerivedModule d;
  d.set_source_module(a, 0);
  TypeH s = d.import_type(type_named(a, "S"), "Renamed");
  EXPECT_EQ(d.import_type(type_named(a, "S")), s);
  d.import_function(named(a.functions, "f"));
  d.set_source_module(b, 0);
  d.import_function(named(b.functions, "h"));
  const Module m = std::move(d).into_module();
  EXPECT_FALSE(type_named(m, "S"));
  EXPECT_EQ(m.types[s].name, "Renamed");
  // b's h calls a's g: the name was bound first, b's g is never copied.
  ASSERT_EQ(m.functions.size(), 3u);
  EXPECT_EQ(m.functions[named(m.functions, "g")].body, a.functions[named(a.functions, "g")].body);
  shader_test::validate_ok(m);
}

TEST(DerivedModule, OnlyWhatIsReachedIsCopied) {
  const Module a = parse_ok(
      "const UNUSED: f32 = 9.0;\n"
      "fn f(x: f32) -> f32 {\n  let unused = 3.0;\n  let kept = x + 1.0;\n  return kept;\n}\n");
  DerivedModule d;
  d.set_source_module(a, 0);
  d.import_function(named(a.functions, "f"));
  const Module m = std::move(d).into_module();
  EXPECT_TRUE(m.constants.empty());
  const Function& f = m.functions.items()[0];
  EXPECT_LT(f.expressions.size(), a.functions.items()[0].expressions.size());
  for (const auto& [h, name] : f.named_expressions) EXPECT_NE(name, "unused");
  shader_test::validate_ok(m);
}

TEST(DerivedModule, SharedOperandsAreVisitedOnce) {
  // Each value uses the one before twice: walking operands without memory would take 2^64 steps.
  std::string src = "fn f(x: f32) -> f32 {\n  let a0 = x * 2.0;\n";
  for (int i = 1; i <= 64; ++i)
    src += "  let a" + std::to_string(i) + " = a" + std::to_string(i - 1) + " + a" + std::to_string(i - 1) + ";\n";
  src += "  return a64;\n}\n";
  const Module a = parse_ok(src);
  DerivedModule d;
  d.set_source_module(a, 0);
  d.import_function(named(a.functions, "f"));
  const Module m = std::move(d).into_module();
  EXPECT_EQ(m.functions.items()[0].expressions.size(), a.functions.items()[0].expressions.size());
  shader_test::validate_ok(m);
}

TEST(DerivedModule, ModulesWithEntryPointsValidateAfterCopy) {
  // Built-in result types have no handle in the expressions that produce them: copied
  // functions must bring them along, or the validator refuses the module.
  const char* sources[] = {
      "fn f(x: f32) -> f32 { let m = modf(x); return m.fract; }\n"
      "@compute @workgroup_size(1) fn main() { _ = f(1.5); }\n",
      "fn f(x: vec2<f32>) -> vec2<i32> { return frexp(x).exp; }\n"
      "@compute @workgroup_size(1) fn main() { _ = f(vec2(1.5)); }\n",
      "var<workgroup> a: atomic<u32>;\n"
      "fn f() -> bool { return atomicCompareExchangeWeak(&a, 0u, 1u).exchanged; }\n"
      "@compute @workgroup_size(1) fn main() { _ = f(); }\n",
      "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
      "@fragment fn main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
      "  var c = textureSample(t, s, uv, vec2(1, 1));\n  loop { if c.x > 0.5 { break; } c.x += 0.1; }\n"
      "  return c;\n}\n",
  };
  for (const char* src : sources) {
    const Module a = parse_ok(src);
    DerivedModule d;
    d.set_source_module(a, 0);
    for (size_t i = 0; i < a.functions.size(); ++i) d.import_function(a.functions.handle_at(i));
    const Module m = std::move(d).into_module_with_entry_points();
    EXPECT_EQ(m.entry_points.size(), 1u);
    auto v = shader::valid::validate(m);
    EXPECT_TRUE(v.is_ok()) << src << "\n" << (v.is_ok() ? "" : shader_test::describe(v.error()));
  }
}

}  // namespace
}  // namespace derive_test_local
