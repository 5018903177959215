// Broken and hostile shaders found by fuzzing and the sanitizer build: each must end in a
// clean error or a module that validates, never in a hang, a crash or a memory fault.
#include <string>

#include "support.hpp"

using namespace shader;
using shader_test::describe;

namespace {

// Names the stage that must decide a case. ParseError means wgsl::parse itself refuses the source;
// ValidationError means parsing must succeed first and only validation refuses, so a case refused
// too early fails as well. Valid means both accept it, and its written form too.
enum class Outcome { ParseError, ValidationError, Valid };

struct HostileInputCase {
  const char* name;
  // WGSL source handed to the parser as it stands. It may stop in the middle of a construct, since
  // several cases test exactly that.
  const char* src;
  Outcome outcome;
  // Matched as a substring, so a case can pin just the part that matters, such as "= 3f;". An
  // empty string skips the text check for a Valid case; for the two error outcomes it would match
  // any message, so those need real text.
  const char* message;  // occurs in the error message, or in the written form of a valid module
};

// Validates with every flag, capability and subgroup operation and with the vertex, fragment and
// compute stages switched on, so an expected refusal comes from the module's own content and not
// from a feature left disabled.
quorvel_utils::Result<valid::ModuleInfo, valid::ValidationError> validate_all(const ir::Module& m) {
  return valid::validate(m, valid::AllFlags, valid::AllCapabilities,
                         valid::StageVertex | valid::StageFragment | valid::StageCompute, valid::SubgroupAll);
}

// Runs one case through parse, validate, write, parse and validate, stopping at the stage where
// the expected outcome is decided. It returns void because the ASSERT macros leave the function
// with a plain return.
void check(const HostileInputCase& c) {
  // The cases of a table share the same assertion lines, so the trace is what tells which one
  // failed.
  SCOPED_TRACE(c.name);
  auto parsed = wgsl::parse(c.src);
  if (c.outcome == Outcome::ParseError) {
    // This has to be an ASSERT: error() on the next line may be read only once the parse is known
    // to have failed.
    ASSERT_FALSE(parsed.is_ok()) << "parsed";
    // The search covers the bare message; the described form, which also takes the source, is
    // printed only on a mismatch.
    EXPECT_NE(parsed.error().message.find(c.message), std::string::npos) << describe(parsed.error(), c.src);
    return;
  }
  // The streamed text is evaluated only when the assertion fails, so error() is not touched on a
  // successful parse.
  ASSERT_TRUE(parsed.is_ok()) << describe(parsed.error(), c.src);
  auto info = validate_all(parsed.value());
  if (c.outcome == Outcome::ValidationError) {
    ASSERT_FALSE(info.is_ok()) << "validated";
    // Unlike a parse error, a validation error is searched in its described form, so the expected
    // text may come from any part of that description.
    EXPECT_NE(describe(info.error()).find(c.message), std::string::npos) << describe(info.error());
    return;
  }
  ASSERT_TRUE(info.is_ok()) << describe(info.error());
  // A valid module's written form must parse and validate again.
  auto text = back::wgsl::write(parsed.value(), info.value(), back::wgsl::ExplicitTypes);
  ASSERT_TRUE(text.is_ok()) << text.error().message;
  auto again = wgsl::parse(text.value());
  // The error refers to the written text and not to c.src, so that text is what describe gets, and
  // it is printed in full to make the failure readable.
  ASSERT_TRUE(again.is_ok()) << describe(again.error(), text.value()) << "\n" << text.value();
  auto info2 = validate_all(again.value());
  ASSERT_TRUE(info2.is_ok()) << describe(info2.error()) << "\n" << text.value();
  // Checked last, so a module that fails the round trip is reported for that first. The search
  // runs on the text from the first write, where ExplicitTypes is in force; this is why expected
  // strings carry types and suffixes such as "const b: f32 = 0f;".
  if (c.message[0]) {
    EXPECT_NE(text.value().find(c.message), std::string::npos) << text.value();
  }
}

// The input ends at different depths of a directive, and each must be reported as a missing token
// at end of file. In the case after a declaration two things are wrong, the position and the
// missing ')'; the expected message shows that the position is reported first.
TEST(HostileInput, UnterminatedDirectivesEndAtEndOfInput) {
  const HostileInputCase cases[] = {
      {"diagnostic without arguments", "diagnostic(", Outcome::ParseError, "expected ')', found end of file"},
      {"diagnostic without ')'", "diagnostic(off, derivative_uniformity", Outcome::ParseError,
       "expected ')', found end of file"},
      {"diagnostic after a declaration", "const a = 1;\ndiagnostic(off", Outcome::ParseError,
       "directives must come before any declaration"},
      {"diagnostic without ';'", "diagnostic(off, derivative_uniformity)", Outcome::ParseError,
       "expected ';' after directive, found end of file"},
      {"diagnostic attribute without ')'", "@diagnostic(off", Outcome::ParseError, "found end of file"},
      {"complete diagnostic", "diagnostic(off, derivative_uniformity);\nfn f() {}", Outcome::Valid, ""},
  };
  // A failed ASSERT inside check leaves only that call, so the remaining cases still run.
  for (const auto& c : cases) check(c);
}

// Operands of unequal shape must be refused before evaluation pairs up their components. Equal
// component counts are not enough: vec4 and mat2x2 both hold four numbers, yet dot refuses them.
// The valid cases pin the arithmetic: distance from (1, 2, 2) to the origin is the root of 1 + 4 +
// 4, so 3, and dot of (1, 2) and (3, 3) is 3 + 6 = 9.
TEST(HostileInput, ConstantBuiltInsCheckTheShapesOfTheirOperands) {
  const HostileInputCase cases[] = {
      {"distance of vec3 and scalar", "fn a(){distance(vec3(1),(1));}", Outcome::ParseError,
       "built-in 'distance' takes arguments of one type"},
      {"distance of vec2 and vec4", "const d = distance(vec2(1.0), vec4(1.0));", Outcome::ParseError,
       "built-in 'distance' takes arguments of one type"},
      {"distance of scalar and vec3", "const d = distance(1.0, vec3(1.0));", Outcome::ParseError,
       "built-in 'distance' takes arguments of one type"},
      {"dot of vec4 and vec2", "const d = dot(vec4(1.0), vec2(1.0));", Outcome::ParseError,
       "built-in 'dot' takes two vectors of one type"},
      {"dot of vec4 and mat2x2", "const d = dot(vec4(1.0), mat2x2(1.0, 2.0, 3.0, 4.0));", Outcome::ParseError,
       "built-in 'dot' takes two numeric vectors"},
      {"cross of vec3 and vec4", "const c = cross(vec3(1.0), vec4(1.0));", Outcome::ParseError,
       "built-in 'cross' takes two floating-point vec3 of one type"},
      {"min of vec2 and vec3", "const m = min(vec2(1.0), vec3(1.0));", Outcome::ParseError,
       "takes arguments of one type"},
      {"clamp of mixed sizes", "const m = clamp(vec3(1.0), vec2(0.0), vec3(2.0));", Outcome::ParseError,
       "takes arguments of one type"},
      {"mix of mixed sizes", "const m = mix(vec4(1.0), vec2(0.0), 0.5);", Outcome::ParseError,
       "takes arguments of one type"},
      {"fma of mixed sizes", "const m = fma(vec2(1.0), vec2(0.0), vec3(2.0));", Outcome::ParseError,
       "takes arguments of one type"},
      {"pow of scalar and vector", "const m = pow(2.0, vec2(2.0));", Outcome::ParseError,
       "takes arguments of one type"},
      {"step of vector and scalar", "const m = step(vec2(2.0), 1.0);", Outcome::ParseError,
       "takes arguments of one type"},
      {"distance of one size", "const d: f32 = distance(vec3(1.0, 2.0, 2.0), vec3(0.0));", Outcome::Valid, "= 3f;"},
      {"distance of scalars", "const d: f32 = distance(1.0, 4.0);", Outcome::Valid, "= 3f;"},
      {"dot of one size", "const d: f32 = dot(vec2(1.0, 2.0), vec2(3.0));", Outcome::Valid, "= 9f;"},
      {"gather component of a vector",
       "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "fn f(uv: vec2f) -> vec4f { return textureGather(vec2(1), t, s, uv); }",
       Outcome::ParseError, "the gather component must be an integer"},
  };
  for (const auto& c : cases) check(c);
}

// The rule holds for constants and runtime values alike. Two arrays of the same type are still
// refused, because only scalars and vectors can be selected. A true condition takes the second
// argument, component by component: (1, 2) and (3, 3) under (true, false) give (3, 2), which is
// the folded value expected in the written text.
TEST(HostileInput, SelectRefusesOperandsOfDifferentShapes) {
  const HostileInputCase cases[] = {
      {"vec4 and vec2 in a function", "fn f() { _ = select(vec4<bool>(true), vec2<bool>(true), vec2<bool>(true)); }",
       Outcome::ParseError, "select's first two arguments must be scalars or vectors of one type"},
      {"vec2 and vec4 as constants", "const s = select(vec2(1), vec4(2), true);", Outcome::ParseError,
       "select's first two arguments must be scalars or vectors of one type"},
      {"condition shorter than the values", "const s = select(vec4(1), vec4(2), vec2(true, false));",
       Outcome::ParseError, "select's condition must be a bool or a vector of bools of the arguments' size"},
      {"vector condition for scalars", "fn f(a: f32) -> f32 { return select(a, 1.0, vec2(true)); }",
       Outcome::ParseError, "select's condition must be a bool or a vector of bools of the arguments' size"},
      {"runtime values of different sizes", "fn f(a: vec3f, b: vec2f, c: bool) { _ = select(a, b, c); }",
       Outcome::ParseError, "select's first two arguments must be scalars or vectors of one type"},
      {"integer condition", "const s = select(1, 2, 1);", Outcome::ParseError, "select's condition must be a bool"},
      {"arrays", "const s = select(array(1), array(2), true);", Outcome::ParseError,
       "select's first two arguments must be scalars or vectors of one type"},
      {"vectors of one size", "const s: vec2i = select(vec2(1, 2), vec2(3), vec2(true, false));", Outcome::Valid,
       "vec2<i32>(3i, 2i)"},
  };
  for (const auto& c : cases) check(c);
}

// A zero value or an element of one is evaluated without building the array's elements.
TEST(HostileInput, HugeZeroArraysAreNotBuilt) {
  // Built in full, 600000000 i32 elements would take about 2.4 GB. Indices 99999 and 999 are the
  // last valid ones of the nested array, while 600000000 is one past the end and must still be
  // refused although no elements exist to look at. In the last case the index is known only at run
  // time, so the array stays in the module, and the writer must keep it as a zero value and not
  // list its elements.
  const HostileInputCase cases[] = {
      {"element of a huge zero array in a loop header",
       "fn f() { for (var x = array<i32, 600000000>()[0]; x < 4; x++) { } }", Outcome::Valid, "var x: i32 = 0i;"},
      {"element of a nested huge zero array",
       "const a = array<array<vec2f, 1000>, 100000>();\nconst b = a[99999][999].y;", Outcome::Valid,
       "const b: f32 = 0f;"},
      {"element past the end", "const b = array<u32, 600000000>()[600000000];", Outcome::ParseError,
       "index 600000000 is out of bounds"},
      {"huge zero array by value", "fn f(i: i32) -> i32 { let a = array<i32, 60000000>(); return a[i]; }",
       Outcome::Valid, "array<i32, 60000000>()"},
  };
  for (const auto& c : cases) check(c);
}

// The refusals are split by stage: a count or workgroup size of the wrong type is a parse error,
// while a well-typed count used in the wrong place parses and is refused by validation. The
// default 4u does not turn the array into one of fixed size. Being in workgroup memory is not
// enough either, when the sized array is itself an element of another.
TEST(HostileInput, ArraysSizedByAnOverrideAreWorkgroupVariablesOnly) {
  const HostileInputCase cases[] = {
      {"private", "override n = 4u; var<private> a: array<f32, n>;", Outcome::ValidationError,
       "Only workgroup variables can be arrays sized by an override"},
      {"function", "override n = 4u; fn f() { var a: array<f32, n>; }", Outcome::ValidationError,
       "has a type that is not constructible"},
      {"struct member", "override n = 4u; struct S { a: array<f32, n> }", Outcome::ValidationError,
       "An array sized by an override cannot be a struct member"},
      {"element of an array", "override n = 4u; var<workgroup> a: array<array<f32, n>, 2>;", Outcome::ValidationError,
       "Array elements must have a fixed size"},
      {"float count", "override n = 4.0; var<workgroup> a: array<f32, n>;", Outcome::ParseError,
       "array element count must be an i32 or u32"},
      {"float workgroup size", "override n = 4.0;\n@compute @workgroup_size(n) fn m() {}", Outcome::ParseError,
       "workgroup size must be an i32 or u32"},
  };
  for (const auto& c : cases) check(c);
}

// Uses of a constant array, module-scope and abstract or a function's, share one constant: each
// building all its elements again made the work grow with uses times elements.
TEST(HostileInput, ConstantArraysAreBuiltOncePerModule) {
  // Does not go through check, because the module's arenas have to be measured between parsing and
  // validation.
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "function constant" : "abstract module constant");
    std::string decl = "const a = array(0";
    // Starts at 1 because the 0 is already in the opening text, which gives 300 elements, 0 to
    // 299.
    for (int i = 1; i < 300; ++i) decl += ", " + std::to_string(i);
    decl += ");\n";
    // The same declaration goes either before the function or inside its body, so both rounds have
    // equal numbers of elements and uses.
    std::string src = (local ? "" : decl) + "fn f(i: i32) -> i32 {\n  var s = 0;\n" + (local ? "  " + decl : "");
    // The index is a parameter, so no use can be folded to a single element; each of the 300 needs
    // the array itself.
    for (int k = 0; k < 300; ++k) src += "  s += a[i];\n";
    src += "  return s;\n}\n";
    auto parsed = wgsl::parse(src);
    ASSERT_TRUE(parsed.is_ok()) << describe(parsed.error(), src);
    const ir::Module& m = parsed.value();
    // Guards the access to items()[0] below.
    ASSERT_EQ(m.functions.size(), 1u);
    // Rebuilding the array at each use would cost 300 times 300, or 90000 expressions. The limit
    // allows fewer than ten per use.
    EXPECT_LT(m.functions.items()[0].expressions.size(), 3000u);
    // Leaves room for two sets of the 300 elements but not for three, so the count cannot grow
    // with the number of uses.
    EXPECT_LT(m.global_expressions.size(), 700u);
    auto info = validate_all(m);
    ASSERT_TRUE(info.is_ok()) << describe(info.error());
    auto text = back::wgsl::write(m, info.value(), back::wgsl::ExplicitTypes);
    ASSERT_TRUE(text.is_ok()) << text.error().message;
    auto again = wgsl::parse(text.value());
    ASSERT_TRUE(again.is_ok()) << describe(again.error(), text.value());
  }
}

// Each of these grows the type or function arena while an earlier entry is still in use.
TEST(HostileInput, ArenasGrowingUnderAnOpenReferenceStayIntact) {
  // The texture cases also pin the order of arguments: the gather component comes before the
  // texture, while an array layer follows the coordinates, as in textureLoad(t, p, 2, 0) with
  // layer 2 and level 0. Some expected strings stop right after the layer, leaving the rest of the
  // call open. In the last case g is declared after main and called twice inside the arguments of
  // h, and the nested call must come back unchanged.
  const HostileInputCase cases[] = {
      // Dropping a query's result is refused, after the call is lowered as a statement.
      {"texture query as a statement", "var t:texture_2d<f32>;fn n(){textureDimensions(t);}", Outcome::ParseError,
       "which is @must_use"},
      {"bound texture query as a statement",
       "@group(0) @binding(0) var t:texture_2d<f32>;fn n(){textureDimensions(t);}", Outcome::ParseError,
       "which is @must_use"},
      {"gather with a component", "var t:texture_2d<f32>;var s:sampler;fn f(uv:vec4<f32>){textureGather(t,s,uv,2);}",
       Outcome::ParseError, "takes the component to gather first"},
      {"bound gather with a component",
       "@group(0) @binding(0) var t:texture_2d<f32>;@group(0) @binding(1) var s:sampler;"
       "fn f(uv:vec2<f32>)->vec4<f32>{return textureGather(2,t,s,uv);}",
       Outcome::Valid, "textureGather(2, t, s, uv)"},
      {"texture dimensions of a level",
       "@group(0) @binding(0) var t: texture_3d<f32>;\n"
       "fn f() -> vec3<u32> { return textureDimensions(t, 1); }",
       Outcome::Valid, "textureDimensions(t, 1i)"},
      {"gather from an arrayed depth texture",
       "@group(0) @binding(0) var t: texture_depth_2d_array;\n@group(0) @binding(1) var s: sampler;\n"
       "fn f(uv: vec2<f32>) -> vec4<f32> { return textureGather(t, s, uv, 3, vec2<i32>(1, -1)); }",
       Outcome::Valid, "vec2<i32>(1i, -1i)"},
      {"load from an arrayed texture",
       "@group(0) @binding(0) var t: texture_2d_array<u32>;\n"
       "fn f(p: vec2<i32>) -> vec4<u32> { return textureLoad(t, p, 2, 0); }",
       Outcome::Valid, "textureLoad(t, p, 2i, 0i)"},
      {"store to an arrayed storage texture",
       "@group(0) @binding(0) var t: texture_storage_2d_array<r32uint, write>;\n"
       "fn f(p: vec2<i32>) { textureStore(t, p, 1, vec4<u32>(7u)); }",
       Outcome::Valid, "textureStore(t, p, 1i"},
      {"sample an arrayed texture with an offset",
       "@group(0) @binding(0) var t: texture_2d_array<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "@fragment fn f(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
       "  return textureSample(t, s, uv, 1, vec2<i32>(2));\n}",
       Outcome::Valid, "textureSample(t, s, uv, 1i"},
      {"frexp of a new vector type", "fn f(v: vec3<f32>) -> vec3<i32> { return frexp(v).exp; }", Outcome::Valid,
       "frexp(v).exp"},
      {"transpose to a new matrix type", "fn f(m: mat2x4<f32>) -> mat4x2<f32> { return transpose(m); }", Outcome::Valid,
       "transpose(m)"},
      {"an argument lowers its callee after the caller",
       "fn h(x: f32, y: f32) -> f32 { return x + y; }\n"
       "fn main() -> f32 { return h(g(), g()); }\n"
       "fn g() -> f32 { return 1.0; }",
       Outcome::Valid, "return h(g(), g());"},
  };
  for (const auto& c : cases) check(c);
}

// Covers the places where a value is needed: operand, assignment, let, argument and phony
// assignment, which discards a value but still has to be given one. Built-ins and user functions
// have separate messages. The last case is the counterpart, with the same kinds of calls accepted
// as statements.
TEST(HostileInput, CallsWithoutAResultAreNotValues) {
  const HostileInputCase cases[] = {
      {"texture barrier in a sum", "fn f(){let b = 1u + textureBarrier();}", Outcome::ParseError,
       "built-in 'textureBarrier' does not return a value"},
      {"workgroup barrier stored", "var<workgroup>p:array<u32,4>;fn m(){p[0]=workgroupBarrier();}", Outcome::ParseError,
       "built-in 'workgroupBarrier' does not return a value"},
      {"subgroup barrier in a let", "fn n(){let t=subgroupBarrier();}", Outcome::ParseError,
       "built-in 'subgroupBarrier' does not return a value"},
      {"storage barrier as an argument", "fn g(x: u32) {}\nfn n(){g(storageBarrier());}", Outcome::ParseError,
       "built-in 'storageBarrier' does not return a value"},
      {"storage barrier in a phony assignment", "fn n(){_ = storageBarrier();}", Outcome::ParseError,
       "built-in 'storageBarrier' does not return a value"},
      {"atomic store in a let",
       "var<workgroup> a: atomic<u32>;\n@compute @workgroup_size(1) fn m() { let x = atomicStore(&a, 1u); }",
       Outcome::ParseError, "built-in 'atomicStore' does not return a value"},
      {"texture store in a let",
       "@group(0) @binding(0) var t: texture_storage_2d<r32uint, write>;\n"
       "fn f() { let x = textureStore(t, vec2<i32>(0), vec4<u32>(1u)); }",
       Outcome::ParseError, "built-in 'textureStore' does not return a value"},
      {"function without a result in a let", "fn g() {}\nfn f() { let x = g(); }", Outcome::ParseError,
       "function 'g' does not return a value"},
      {"function without a result in an expression", "fn g() {}\nfn f() -> i32 { return 1 + g(); }",
       Outcome::ParseError, "function 'g' does not return a value"},
      {"barriers and stores as statements",
       "var<workgroup> a: atomic<u32>;\n"
       "@group(0) @binding(0) var t: texture_storage_2d<r32uint, write>;\n"
       "@compute @workgroup_size(1) fn m() {\n"
       "  workgroupBarrier();\n  storageBarrier();\n  textureBarrier();\n  atomicStore(&a, 1u);\n"
       "  textureStore(t, vec2<i32>(0), vec4<u32>(1u));\n}",
       Outcome::Valid, "workgroupBarrier();"},
  };
  for (const auto& c : cases) check(c);
}

// The message must quote 'lf' in full, whether the number has a fraction or not and whatever type
// is declared. In 0x1p the p opens an exponent, so it is reported for its missing digits and not
// as an unknown suffix.
TEST(HostileInput, FloatLiteralSuffixesAreReadWhole) {
  const HostileInputCase cases[] = {
      // WGSL has no f64: the suffix is refused as one.
      {"f64 literal", "const K = 0.25lf;", Outcome::ParseError, "the suffix 'lf' is not WGSL's"},
      {"f64 literal of an integer", "const K = 3lf;", Outcome::ParseError, "the suffix 'lf' is not WGSL's"},
      {"f64 into an f32", "const K: f32 = 0.25lf;", Outcome::ParseError, "the suffix 'lf' is not WGSL's"},
      {"hex float without exponent digits", "const K = 0x1p;", Outcome::ParseError,
       "'p' cannot follow a number directly: an exponent needs its digits"},
  };
  for (const auto& c : cases) check(c);
}

// An attribute written without its arguments is refused, not read from another's.
TEST(HostileInput, InterpolateWithoutArgumentsIsRefused) {
  // In the first struct, the attributes before the bare one do carry arguments, position and 0,
  // which must not be taken for its own. The second struct is the accepted form; its empty message
  // means only the round trip is checked.
  const HostileInputCase cases[] = {
      {"interpolate without arguments after a built-in",
       "struct V { @builtin(position) p: vec4<f32>, @location(0) @interpolate a: vec4<f32> }", Outcome::ParseError,
       "attribute 'interpolate' needs an argument"},
      {"interpolate with its type",
       "struct V { @builtin(position) p: vec4<f32>, @location(0) @interpolate(flat) a: u32 }", Outcome::Valid, ""},
  };
  for (const auto& c : cases) check(c);
}

}  // namespace
