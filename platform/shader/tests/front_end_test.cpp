/*
 * Feeds WGSL text to the front end and checks either the error that comes back or the module that
 * is built from it. Accepted modules are inspected directly in their arenas (types, constants,
 * functions, expressions), and several then go on through validation, the SPIR-V writer and the
 * WGSL writer. Round-trip checks compare the first written text with the text written after
 * parsing it again, not with the original source, whose formatting may differ. Nesting tests run
 * inside on_stack with the stack size the front end declares, so recursion beyond its limits would
 * show up there. Each test parses its own module and shares no mutable state with the others.
 */
#include <cmath>

#include "shader/back/spv/writer.hpp"
#include "shader/ir_visit.hpp"
#include "spv_support.hpp"
#include "support.hpp"

using namespace shader;
using namespace shader::ir;
using shader_test::describe;
using shader_test::parse_ok;

namespace {

using shader_test::on_stack;
using shader_test::repeat;

// A program that must not parse. The label is given as source text instead of offsets, so a case
// can be edited without counting bytes; the test cuts the same text out of src by the reported
// span.
struct BadCase {
  const char* name;
  const char* src;
  const char* message;  // expected to occur in the error message
  const char* label;    // the text the first label covers
};

TEST(FrontEnd, RejectsInvalidProgramsWithMessageAndSpan) {
  const BadCase cases[] = {
      {"unknown identifier", "fn f() -> f32 { return y; }", "no definition in scope for identifier: 'y'", "y"},
      {"missing semicolon", "const a = 1\nconst b = 2;", "expected ';'", "const"},
      {"unknown type", "var<private> x: flot;", "unknown type 'flot'", "flot"},
      {"redefinition", "const a = 1;\nconst a = 2;", "redefinition of 'a'", "a"},
      {"cyclic constants", "const a = b;\nconst b = a;", "cyclic", "a"},
      {"i32 shifted past its bits", "const a: i32 = 0x40000000i << 1u;", "overflows i32", "0x40000000i << 1u"},
      {"abstract overflow", "const a = 9223372036854775807 + 1;", "overflows", "9223372036854775807 + 1"},
      {"abstract does not fit u32", "const a: u32 = -1;", "does not fit", "-1"},
      {"division by zero", "const a = 1 / 0;", "division by zero", "1 / 0"},
      {"f16 without enable", "var<private> h: f16;", "enable f16", "f16"},
      {"const_assert", "const_assert 1 > 2;", "const_assert failure", "1 > 2"},
      {"assign to let", "fn f() { let a = 1; a = 2; }", "invalid left-hand side", "a"},
      {"assign to uniform", "struct U { x: f32 }\n@group(0) @binding(0) var<uniform> u: U;\nfn f() { u.x = 1.0; }",
       "read-only", "u.x"},
      {"bad swizzle", "fn f(v: vec2<f32>) -> f32 { return v.z; }", "invalid swizzle", "v.z"},
      {"mixed swizzle sets", "fn f(v: vec4<f32>) -> vec2<f32> { return v.xg; }", "invalid swizzle", "v.xg"},
      {"const index out of bounds", "fn f(v: vec3<f32>) -> f32 { return v[3]; }", "out of bounds", "v[3]"},
      {"type mismatch", "fn f(a: f32, b: i32) -> f32 { return a + b; }", "takes operands of one scalar type", "a + b"},
      {"wrong arity", "fn g(a: f32) -> f32 { return a; }\nfn f() -> f32 { return g(1.0, 2.0); }",
       "wrong number of arguments", "g(1.0, 2.0)"},
      {"switch without default", "fn f(x: i32) { switch x { case 1: {} } }", "default", "switch x { case 1: {} }"},
      {"duplicate case", "fn f(x: i32) { switch x { case 1, 1: {} default: {} } }", "duplicate case", "1"},
      {"unterminated comment", "/* open", "unterminated block comment", "/*"},
      {"invalid character", "const a = 1 $ 2;", "invalid character", "$"},
      {"var without space", "var x: f32;", "address space", "x"},
      {"access mode outside storage", "fn f(p: ptr<function, i32, read>) {}", "only pointers into storage",
       "ptr<function, i32, read>"},
      {"runtime array not last", "struct S { a: array<f32>, b: f32 }", "last member", "a: array<f32>"},
      {"bad align", "struct S { @align(3) a: f32 }", "power of two", "@align(3)"},
      {"size too small", "struct S { @size(2) a: f32 }", "at least the size", "@size(2)"},
      {"compute without size", "@compute fn main() {}", "workgroup_size", "main"},
      {"unknown builtin", "@fragment fn f(@builtin(foo) x: u32) {}", "unknown built-in 'foo'", "@builtin(foo)"},
      {"unknown function", "fn f() -> f32 { return frobnicate(1.0); }", "unknown function: 'frobnicate'", "frobnicate"},
      {"let at module scope", "let a = 1;", "'let' is not allowed", "let"},
      {"unknown attribute", "@frobnicate fn f() {}", "unknown attribute: 'frobnicate'", "frobnicate"},
      {"array too large", "var<private> a: array<vec4<f32>, 1000000000>;", "too large", "array<vec4<f32>, 1000000000>"},
      {"struct too large", "struct S { a: array<f32, 1000000000>, b: array<f32, 1000000000>, c: f32 }", "too large",
       "b: array<f32, 1000000000>"},
      {"redefinition in one scope", "fn f() { let a = 1; var a = 2; }", "redefinition of 'a'", "a"},
      {"invariant off position", "@fragment fn f(@builtin(front_facing) @invariant b: bool) {}",
       "@invariant applies only", "@builtin(front_facing)"},
      {"missing return value", "fn f() { return 1; }", "returns no value", "return 1;"},
      {"unknown language feature", "requires bogus_feature;", "unknown language feature 'bogus_feature'",
       "bogus_feature"},
      {"unknown language feature after known ones",
       "requires pointer_composite_access, packed_4x8_integer_dot_product, frob;", "unknown language feature 'frob'",
       "frob"},
      {"unknown extension", "enable bogus_extension;", "unknown extension 'bogus_extension'", "bogus_extension"},
      {"unknown extension after known ones", "enable f16, subgroups, frob;", "unknown extension 'frob'", "frob"},
      {"return in an if of continuing", "fn f(c: bool) { loop { continuing { if c { return; } break if c; } } }",
       "return is not allowed in a continuing block", "return;"},
      {"return in a loop inside continuing",
       "fn f(c: bool) { loop { continuing { loop { if c { break; } return; } break if c; } } }",
       "return is not allowed in a continuing block", "return;"},
      {"wide abstract constant needed as i32", "const b = 1 << 40;\nfn f() { let c = b; }",
       "value 1099511627776 does not fit", "b"},
      {"override initialiser off private", "override gain: f32;\nvar<workgroup> w: f32 = gain;",
       "only private variables", "gain"},
      {"override initialiser of another type", "override gain: f32;\nvar<private> g: i32 = gain * 2.0;",
       "does not match i32", "gain * 2.0"},
  };
  // An ASSERT that fails inside this loop leaves the whole test, so later cases are not run after
  // it, while a failed EXPECT lets them go on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = wgsl::parse(c.src);
    ASSERT_FALSE(r.is_ok());
    const auto& e = r.error();
    EXPECT_NE(e.message.find(c.message), std::string::npos) << describe(e, c.src);
    // The first label is read below, so an error without labels has to stop the test here.
    ASSERT_FALSE(e.labels.empty());
    std::string_view src(c.src);
    Span s = e.labels[0].span;
    // Spans are half-open byte ranges. For "const a = 1 / 0;" the label is 10..15, which cuts out
    // "1 / 0". Where the text occurs more than once, as "a" does in the redefinition cases, this
    // does not tell which occurrence was marked.
    EXPECT_EQ(src.substr(s.start, s.end - s.start), c.label) << describe(e, c.src);
  }
}

// `requires` takes exactly the language features the translator implements, alone or in lists.
TEST(FrontEnd, RequiresTakesTheImplementedLanguageFeatures) {
  const char* features[] = {"readonly_and_readwrite_storage_textures",
                            "packed_4x8_integer_dot_product",
                            "unrestricted_pointer_parameters",
                            "pointer_composite_access",
                            "subgroup_id",
                            "texture_formats_tier1",
                            "texture_and_sampler_let"};
  // Collects the features into one directive. Every name is followed by a comma, so the joined
  // list ends in a trailing comma that the parser must also accept.
  std::string all = "requires ";
  for (const char* f : features) {
    SCOPED_TRACE(f);
    parse_ok(std::string("requires ") + f + ";\nfn f() {}");
    all += std::string(f) + ", ";
  }
  // The second directive repeats a feature already in the list, so asking for one twice must not
  // be an error.
  parse_ok(all + ";\nrequires pointer_composite_access;");
  // A feature is taken with its `requires` or without it, never only one way.
  const struct {
    const char* feature;
    const char* use;
  } uses[] = {
      {"subgroup_id",
       "enable subgroups;\n@compute @workgroup_size(64) fn main(@builtin(subgroup_id) s: u32, "
       "@builtin(num_subgroups) n: u32) { _ = s + n; }"},
      {"texture_formats_tier1",
       "@group(0) @binding(0) var t: texture_storage_2d<r8unorm, write>;\n"
       "@compute @workgroup_size(1) fn main() { textureStore(t, vec2(0), vec4(1.0)); }"},
      {"texture_and_sampler_let",
       "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { let a = t; let b = s; return textureSample(a, b, vec2(0.5)); }"},
  };
  // Each program is validated as well as parsed, first bare and then with its directive in front.
  // The directive has to come first because WGSL allows it only ahead of the declarations.
  for (const auto& u : uses) {
    SCOPED_TRACE(u.feature);
    shader_test::validate_ok(parse_ok(u.use));
    shader_test::validate_ok(parse_ok(std::string("requires ") + u.feature + ";\n" + u.use));
  }
}

// `enable` takes WGSL's extensions, alone or in lists.
TEST(FrontEnd, EnableTakesTheKnownExtensions) {
  // Covers a list in one directive, several directives in a row, and extensions that the rest of
  // the module does not use.
  parse_ok("enable f16, clip_distances, dual_source_blending;\nenable subgroups;\nenable primitive_index;\nfn f() {}");
}

// The stack the front end promises to need at most on this build.
constexpr size_t kWorkerStack = wgsl::kStackNeeded;

TEST(FrontEnd, HostileNestingFailsCleanly) {
  struct Case {
    const char* name;
    std::string src;
    const char* message;
  };
  // The first three inputs are also left unclosed, yet the error must be about depth, so the
  // parser has to give up while descending. The last two are balanced, which leaves depth as their
  // fault: the function body plus 128 inner blocks makes 129, one more than the 128 accepted by
  // the next test.
  const Case cases[] = {
      {"blocks", "fn f() {" + repeat("{", 100000), "blocks nest too deeply"},
      {"parentheses", "const b = " + repeat("(", 100000), "expression nests too deeply"},
      {"negations", "const c = " + repeat("- ", 100000), "expression nests too deeply"},
      {"one block too many", "fn f() {" + repeat("{", 128) + repeat("}", 129), "blocks nest too deeply"},
      {"one operand too many nested on the right", "const d = 1" + repeat(" + (1", 400) + repeat(")", 400) + ";",
       "expression nests too deeply"},
  };
  on_stack(kWorkerStack, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto r = wgsl::parse(c.src);
      // Inside the lambda a failed ASSERT returns from the lambda and not from the test, which is
      // enough because nothing follows on_stack.
      ASSERT_FALSE(r.is_ok());
      EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
    }
  });
}

// The deepest module the front end accepts goes through every stage on a worker's stack,
// and its written form, fully parenthesised, parses again.
TEST(FrontEnd, DeepestAcceptedNestingTranslatesOnAWorkerStack) {
  // The function body and 127 inner blocks give 128 levels, closed by the 128 braces added below.
  // The right side starts with nested unary operators, so block depth and expression depth are
  // both exercised at once.
  std::string src =
      "@group(0) @binding(0) var<storage, read_write> out: array<u32>;\n"
      "@compute @workgroup_size(1) fn main() {" +
      repeat("{", 127) + "out[0] = ~(~out[1])";
  // Appends 396 loads to the sum, with indexes cycling through 0 to 6; the last, i = 395, reads
  // out[3].
  for (int i = 0; i < 396; ++i) src += " + out[" + std::to_string(i % 7) + "]";
  src += ";" + repeat("}", 128);
  on_stack(kWorkerStack, [&] {
    Module m = parse_ok(src);
    std::string text = shader_test::write_ok(m);
    auto again = wgsl::parse(text);
    ASSERT_TRUE(again.is_ok()) << again.error().message;
    // Comparing two written texts shows that the writer's output survives a parse unchanged, even
    // at this depth.
    EXPECT_EQ(shader_test::write_ok(again.value()), text);
    auto info = shader_test::validate_ok(m);
    // The options name the entry point to translate by stage and name, so they must match the
    // compute function main in src.
    auto words = back::spv::write(m, info, {}, back::spv::PipelineOptions{ShaderStage::Compute, "main"});
    EXPECT_TRUE(words.is_ok()) << words.error().message;
  });
  // A long but reasonable chain still works.
  EXPECT_TRUE(wgsl::parse("const e = 0" + repeat(" + 1", 300) + ";").is_ok());
}

// A left-leaning chain of one operator is one level of nesting, however long: every stage
// takes it without recursing per link, and the written form keeps it flat.
TEST(FrontEnd, LeftChainsOfOperatorsAreNotNesting) {
  // Used twice in the second source. Multiplication binds tighter than addition, so the 20000 "*
  // 3u" links there hang off the last out[1] of the first chain: a long left chain sits as the
  // right operand of a link in another one.
  const std::string chain = repeat(" + out[1]", 20000);
  const std::string srcs[] = {
      "const a = 1" + repeat(" + 1", 100000) + ";\nconst_assert a == 100001;",
      "@group(0) @binding(0) var<storage, read_write> out: array<u32>;\n"
      "@compute @workgroup_size(1) fn main() { out[0] = out[2]" +
          chain + repeat(" * 3u", 20000) + " - 1u" + chain + "; let b = out[1] == 0u" +
          repeat(" && out[1] == 0u", 2000) + "; _ = b; }",
  };
  on_stack(kWorkerStack, [&] {
    for (const std::string& src : srcs) {
      // Keeps failure messages readable, since the first source alone has more than 400000
      // characters.
      SCOPED_TRACE(src.substr(0, 80));
      Module m = parse_ok(src);
      auto info = shader_test::validate_ok(m);
      std::string text = shader_test::write_ok(m);
      auto again = wgsl::parse(text);
      ASSERT_TRUE(again.is_ok()) << again.error().message;
      EXPECT_EQ(shader_test::write_ok(again.value()), text);
      // The constant-only source has no entry point, and the SPIR-V writer refuses a module
      // without one, so that source stops after the round trip.
      if (m.entry_points.empty()) continue;
      auto words = back::spv::write(m, info, {}, back::spv::PipelineOptions{ShaderStage::Compute, "main"});
      EXPECT_TRUE(words.is_ok()) << words.error().message;
    }
  });
}

// The first constant's initialiser as a literal.
Literal const_literal(const Module& m, const char* name) {
  // Names are optional on constants, so an unnamed one is skipped before its name is read.
  for (const auto& c : m.constants)
    if (c.name && *c.name == name) {
      const Expression& e = m.global_expressions[c.init];
      // Checks that the initialiser was folded to a single literal and not left as an operator or
      // a call.
      EXPECT_EQ(e.kind(), ExprKind::Literal) << name;
      return e.as<expr::Literal>().value;
    }
  // ASSERT macros need a function returning void, so a missing name is recorded as a failure and
  // an empty literal is returned to let the caller carry on.
  ADD_FAILURE() << "no constant " << name;
  return {};
}

TEST(FrontEnd, FoldsConstantsWithAbstractNumbers) {
  // The constants lean on a staying abstract: it is 7 for b, j and q, and each use converts it
  // separately. The names are looked up one by one below, so renaming a line here needs the
  // matching check changed too.
  Module m = parse_ok(R"(
    const a = 1 + 2 * 3;             // abstract int, used below
    const b: f32 = a / 2;            // abstract int division, then to f32
    const c = 0x10u << 2u;
    const d = i32(-2147483648);
    const e = 7 % -3;
    const f = 5.5 % 2.0;
    const g = f32(1e40 * 0.0 + 2.5);
    const h = i32(-3.9);
    const i = u32(-1i);
    const j = select(1, 2, a > 6);
    const k = vec3(1.0, 2.0, 3.0).zyx.x;
    const l = dot(vec2(1.0, 2.0), vec2(3.0, 4.0));
    const m2 = array(1, 2, 3)[2];
    const n = bitcast<u32>(1.0f);
    const o = round(2.5);
    const p = round(-0.5);
    const q = max(a, 10);
    const r = (mat2x2(1.0, 2.0, 3.0, 4.0) * vec2(1.0, 1.0)).y;
    const s = 9223372036854775807 - 9223372036854775807 + 3;
    const t = countOneBits(255u);
    const u = clamp(-2, 0, 5);
  )");
  // The kind is checked apart from the value, because an abstract result of 3 that missed the
  // conversion to f32 could hold the same number.
  EXPECT_EQ(const_literal(m, "b").kind, Literal::Kind::F32);
  EXPECT_EQ(const_literal(m, "b").f, 3.0);  // 7 / 2 in abstract int is 3
  // 0x10 is 16, and shifting left by 2 multiplies by 4.
  EXPECT_EQ(const_literal(m, "c").u, 64u);
  // The literal is an abstract int, so 2147483648 is representable before the minus sign is
  // applied; only the negated value has to fit i32.
  EXPECT_EQ(const_literal(m, "d").i, -2147483648ll);
  // 7 / -3 truncates to -2, and 7 - (-2 * -3) is 1, so the result takes the sign of the dividend.
  EXPECT_EQ(const_literal(m, "e").i, 1);  // truncating remainder
  EXPECT_EQ(const_literal(m, "f").f, 1.5);
  // 1e40 is beyond the range of f32. Folding in f32 would make it infinite and the product with
  // 0.0 not a number, so 2.5 shows that the sum is done in abstract floats and converted last.
  EXPECT_EQ(const_literal(m, "g").f, 2.5);
  EXPECT_EQ(const_literal(m, "h").i, -3);  // towards zero
  // Converting i32 to u32 keeps the bit pattern, so -1 becomes the largest u32.
  EXPECT_EQ(const_literal(m, "i").u, 0xFFFFFFFFu);
  // select takes the false value first; 7 > 6 holds, so the second value is chosen.
  EXPECT_EQ(const_literal(m, "j").i, 2);
  // The swizzle turns (1, 2, 3) into (3, 2, 1), whose x is 3.
  EXPECT_EQ(const_literal(m, "k").f, 3.0);
  // 1 * 3 + 2 * 4 = 11.
  EXPECT_EQ(const_literal(m, "l").f, 11.0);
  EXPECT_EQ(const_literal(m, "m2").i, 3);
  // bitcast keeps the bits, and these are the IEEE 754 bits of 1.0 in single precision.
  EXPECT_EQ(const_literal(m, "n").u, 0x3F800000u);
  EXPECT_EQ(const_literal(m, "o").f, 2.0);  // half to even
  EXPECT_EQ(const_literal(m, "p").f, 0.0);
  // The comparison above holds for both zeros, so the sign bit is what shows that -0.5 rounds to
  // negative zero.
  EXPECT_TRUE(std::signbit(const_literal(m, "p").f));
  EXPECT_EQ(const_literal(m, "q").i, 10);
  EXPECT_EQ(const_literal(m, "r").f, 6.0);  // column-major: row 1 = (2, 4)
  // 9223372036854775807 is the largest 64-bit signed integer. Evaluated from the left the steps
  // are 0 and then 3; adding the 3 any earlier would overflow.
  EXPECT_EQ(const_literal(m, "s").i, 3);
  EXPECT_EQ(const_literal(m, "t").u, 8u);
  EXPECT_EQ(const_literal(m, "u").i, 0);
  // An abstract constant is declared with its concrete type.
  EXPECT_EQ(const_literal(m, "a").kind, Literal::Kind::I32);
  // Multiplication goes first, giving 1 + 6.
  EXPECT_EQ(const_literal(m, "a").i, 7);
}

TEST(FrontEnd, LocalConstantsFoldAndSizeArrays) {
  Module m = parse_ok(
      "fn f(i: i32) -> f32 { const n = 2; const y = n * 3; var a: array<f32, y>; a[i] = 1.0; "
      "switch i { case y: { return 2.0; } default: {} } return a[1] + f32(y); }");
  // n and y are constants and take no place among the local variables, so the first local is the
  // array.
  const Function& f = m.functions.items()[0];
  const TypeInner& arr = m.types[f.local_variables.items()[0].ty].inner;
  // y is 2 * 3 = 6, which serves as the array size here and as the case selector checked below.
  EXPECT_EQ(arr.count, 6u);
  const auto& sw = f.body.body;
  // The loop below could match nothing and pass silently, so the flag records that the switch was
  // really seen.
  bool found = false;
  for (const auto& st : sw)
    if (st.kind == StmtKind::Switch) {
      found = true;
      EXPECT_EQ(st.cases()[0].value, 6);
    }
  EXPECT_TRUE(found);
  // Shadowing in inner scopes and in for headers is allowed.
  parse_ok(
      "fn g() -> i32 { var i = 1; for (var i = 0; i < 2; i++) { let i = 5; _ = i; } { let i = 3; _ = i; } return i; }");
  // c depends on a parameter, whose value is known only when the function runs, so it cannot be a
  // constant.
  auto bad = wgsl::parse("fn f(i: i32) { const c = i; }");
  ASSERT_FALSE(bad.is_ok());
  EXPECT_NE(bad.error().message.find("not a constant"), std::string::npos) << bad.error().message;
}

TEST(FrontEnd, OverrideInitialisersMayDependOnOverrides) {
  Module m = parse_ok(
      "@id(0) override width: f32 = 4.0; override half_width = width * 0.5; override flag: bool;\n"
      "fn f() -> f32 { return half_width + select(0.0, 1.0, flag); }");
  ASSERT_EQ(m.overrides.size(), 3u);
  const Override& hw = m.overrides.items()[1];
  // half_width has no written type, so f32 here is inferred from width * 0.5.
  EXPECT_EQ(m.types[hw.ty].inner, TypeInner::make_scalar(Scalar::f32()));
  const Expression& init = m.global_expressions[hw.init];
  // The value of width may be replaced when the pipeline is made, so the product stays an
  // expression over the override instead of being folded to 2.0.
  EXPECT_EQ(init.kind(), ExprKind::Binary);
  EXPECT_EQ(m.global_expressions[init.as<expr::Binary>().left].kind(), ExprKind::Override);
  // An override without an initialiser keeps an empty handle, which tests as false.
  EXPECT_FALSE(m.overrides.items()[2].init);
  shader_test::validate_ok(m);
  // Constants stay constant expressions.
  auto bad = wgsl::parse("override o = 1.0; const c = o * 2.0;");
  // A const must be known when the shader is compiled, and o is not known until the pipeline is
  // made.
  ASSERT_FALSE(bad.is_ok());
}

TEST(FrontEnd, CanonicalFormOfCompositeConstants) {
  Module m = parse_ok(R"(
    const z = vec3<f32>();
    const s = vec4(2.0);
    const c = vec2(1, 2);
    const arr = array<vec2<f32>, 2>(vec2(1.0), vec2(0.0, 1.0));
  )");
  ASSERT_EQ(m.constants.size(), 4u);
  // Gives the initialiser of the i-th constant in declaration order. It indexes without a check,
  // which the size test above covers for 0 to 3.
  auto init = [&](size_t i) -> const Expression& { return m.global_expressions[m.constants.items()[i].init]; };
  // The same value can be spelt in several ways, so the kinds pin one form for each: no arguments
  // is a zero value, one scalar is a splat, and separate components are a compose.
  EXPECT_EQ(init(0).kind(), ExprKind::ZeroValue);
  EXPECT_EQ(init(1).kind(), ExprKind::Splat);
  EXPECT_EQ(init(2).kind(), ExprKind::Compose);
  // The components are abstract ints with nothing to convert them, so the vector settles on i32.
  EXPECT_EQ(m.types[m.constants.items()[2].ty].inner, TypeInner::make_vector(2, Scalar::i32()));
  EXPECT_EQ(init(3).kind(), ExprKind::Compose);
  // The inner vec2(1.0) keeps its splat form when it is an element of a composed array.
  EXPECT_EQ(m.global_expressions[init(3).as<expr::Compose>().components[0]].kind(), ExprKind::Splat);
}

TEST(FrontEnd, DeclarationsInAnyOrderPutDependenciesFirst) {
  Module m = parse_ok(R"(
    enable f16;
    fn main_like() -> f32 { return helper(SCALE); }
    fn helper(x: f32) -> f32 { return x * other(); }
    fn other() -> f32 { return 2.0; }
    const SCALE: f32 = BASE * 2.0;
    const BASE: f32 = 1.5;
    struct Outer { inner: Inner, w: f32 }
    struct Inner { v: vec3<f32> }
    var<private> o: Outer;
  )");
  // main_like calls helper and helper calls other, so the arena holds them in the reverse of their
  // order in the text. Later stages can then meet a callee before its caller.
  ASSERT_EQ(m.functions.size(), 3u);
  EXPECT_EQ(*m.functions.items()[0].name, "other");
  EXPECT_EQ(*m.functions.items()[1].name, "helper");
  EXPECT_EQ(*m.functions.items()[2].name, "main_like");
  ASSERT_EQ(m.constants.size(), 2u);
  EXPECT_EQ(*m.constants.items()[0].name, "BASE");
  EXPECT_EQ(*m.constants.items()[1].name, "SCALE");
  // Inner is inserted before Outer, which refers to it.
  std::optional<TypeH> inner, outer;
  for (size_t i = 0; i < m.types.size(); ++i) {
    const Type& t = m.types.items()[i];
    // Comparing with an optional makes unnamed types simply unequal, so there is no need to test
    // for a name first.
    if (t.name == std::optional<std::string>("Inner")) inner = m.types.handle_at(i);
    if (t.name == std::optional<std::string>("Outer")) outer = m.types.handle_at(i);
  }
  ASSERT_TRUE(inner && outer);
  EXPECT_LT(inner->value, outer->value);
}

// Stores into local `name` anywhere in `b`, in statement order, as the stored expressions.
void stores_into(const Function& f, const Block& b, const std::string& name, std::vector<ExprH>& out) {
  for (const auto& s : b.body) {
    if (s.kind == StmtKind::Store) {
      const Expression& p = f.expressions[s.pointer];
      // Only a store to the variable as a whole counts. One through a component or an index has an
      // access expression as its pointer and is passed over.
      if (p.kind() == ExprKind::LocalVariable && f.local_variables[p.as<expr::LocalVariable>().local].name == name)
        out.push_back(s.value);
    }
    // Visits the nested blocks of a statement without testing its kind, with a loop's body before
    // its continuing block. This keeps out in statement order, which the caller relies on when it
    // takes the first entry as the declaration's store.
    for (const Block* sub : {&s.block(), &s.accept(), &s.reject(), &s.body(), &s.continuing()})
      stores_into(f, *sub, name, out);
    for (const auto& c : s.cases()) stores_into(f, c.body, name, out);
  }
}

TEST(FrontEnd, LocalsDeclaredInLoopsAreResetOnEveryIteration) {
  Module m = parse_ok(R"(
    fn f(n: u32) -> u32 {
      var total = 5u;
      for (var i = 0u; i < n; i++) {
        var s = 0u;
        var z: u32;
        if i > 1u { var deep = vec2(1.0, 2.0); s += u32(deep.x); }
        s += i; z += 1u; total += s + z;
        for (var j = 3u; j < 4u; j++) { total += j; }
      }
      loop {
        continuing { var c: i32; c += 1; break if c > 0; }
      }
      var after = 7u;
      return total + after;
    })");
  ASSERT_EQ(m.functions.size(), 1u);
  const Function& f = m.functions.items()[0];
  // An empty store means that the stores are not looked at, as for total, which is assigned later
  // but needs none at its declaration.
  struct Want {
    const char* name;
    bool keeps_init;                // constant initialiser stays on the variable
    std::optional<ExprKind> store;  // kind of the value stored at the declaration
  };
  // Variables declared outside a loop keep their initialiser, and so does the i of the outer for,
  // which is set once. The j of the inner for is set again on each pass of the outer loop and so
  // needs a store, as does a variable like z that has no initialiser and must return to zero.
  const Want wants[] = {
      {"total", true, std::nullopt},   {"i", true, std::nullopt},         {"after", true, std::nullopt},
      {"s", false, ExprKind::Literal}, {"z", false, ExprKind::ZeroValue}, {"deep", false, ExprKind::Compose},
      {"j", false, ExprKind::Literal}, {"c", false, ExprKind::ZeroValue},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.name);
    const LocalVariable* lv = nullptr;
    // Picks the variable by name, which works because no name is declared twice in this function.
    for (const auto& l : f.local_variables)
      if (l.name == w.name) lv = &l;
    ASSERT_NE(lv, nullptr);
    EXPECT_EQ(bool(lv->init), w.keeps_init);
    std::vector<ExprH> stores;
    stores_into(f, f.body, w.name, stores);
    if (!w.store) continue;
    // The first store into the variable is the one at its declaration.
    ASSERT_FALSE(stores.empty());
    // s is stored to three times: first the literal 0u, then the results of its two additions.
    // Taking another entry would give an operator instead of a literal.
    EXPECT_EQ(f.expressions[stores[0]].kind(), *w.store);
  }
  // The module still validates and writes back to the same text.
  std::string text = shader_test::write_ok(m);
  auto again = wgsl::parse(text);
  ASSERT_TRUE(again.is_ok()) << describe(again.error(), text) << "\n" << text;
  // The stores added at the declarations must be written in a form that parses back without
  // gaining further stores.
  EXPECT_EQ(shader_test::write_ok(again.value()), text);
}

TEST(FrontEnd, FunctionBodiesHaveEmitRangesNamedLetsAndSpans) {
  const char* src =
      "fn f(a: f32) -> f32 {\n  let twice = a * 2.0;\n  var acc = twice;\n  acc += 1.0;\n  return acc;\n}\n";
  Module m = parse_ok(src);
  ASSERT_EQ(m.functions.size(), 1u);
  const Function& f = m.functions.items()[0];
  // A let names an expression and allocates no variable, so twice appears here while acc is the
  // sole local.
  ASSERT_EQ(f.named_expressions.size(), 1u);
  EXPECT_EQ(f.named_expressions[0].second, "twice");
  EXPECT_EQ(f.expressions[f.named_expressions[0].first].kind(), ExprKind::Binary);
  // The runtime initialiser of `acc` becomes a store.
  ASSERT_EQ(f.local_variables.size(), 1u);
  EXPECT_FALSE(f.local_variables.items()[0].init);
  // Every expression not evaluated in advance is covered by exactly one emit range.
  std::vector<int> covered(f.expressions.size(), 0);
  // Emit ranges are half-open. Looking at the top-level statements is enough because this function
  // has no nested blocks.
  for (const auto& s : f.body.body)
    if (s.kind == StmtKind::Emit)
      for (uint32_t i = s.start; i < s.end; ++i) covered[i]++;
  for (size_t i = 0; i < f.expressions.size(); ++i) {
    bool pre = is_pre_emitted(f.expressions.items()[i].kind());
    // A count of 0 for an expression that needs evaluating would leave it without a value, and 2
    // would evaluate it twice.
    EXPECT_EQ(covered[i], pre ? 0 : 1) << "expression " << i;
  }
  // Spans are byte ranges of the text.
  std::string_view s(src);
  Span bin = f.expressions.span(f.named_expressions[0].first);
  // The span covers the initialiser alone, without the let keyword, the name or the semicolon.
  EXPECT_EQ(s.substr(bin.start, bin.end - bin.start), "a * 2.0");
  // Spans are kept in parallel with the statements, so equal sizes are what make back() the span
  // of the last statement.
  ASSERT_EQ(f.body.spans.size(), f.body.body.size());
  Span ret = f.body.spans.back();
  // Unlike the expression span above, a statement's span takes in its semicolon.
  EXPECT_EQ(s.substr(ret.start, ret.end - ret.start), "return acc;");
}

// Literals, arguments and variables are evaluated in advance, so they lead the arena and a run
// of expressions between statements is one emit, whatever literals stand among them.
TEST(FrontEnd, ExpressionsEvaluatedInAdvanceLeadTheArenaAndEmitsJoin) {
  // The fragment entry point is there for the SPIR-V check near the end, since that writer needs
  // an entry point.
  const char* src =
      "fn f(a: f32, b: f32) -> f32 {\n  let x = a * 2.0 + b * 3.0 - 1.0;\n  var y = x;\n"
      "  if (x > 0.5) { y = y * 4.0 + b * 5.0; }\n  return y;\n}\n"
      "@fragment fn main() -> @location(0) vec4<f32> { return vec4(f(1.0, 2.0), 0.0, 0.0, 1.0); }\n";
  Module m = parse_ok(src);
  // main is held among the entry points, so f is the only ordinary function.
  ASSERT_EQ(m.functions.size(), 1u);
  const Function& f = m.functions.items()[0];
  const auto& items = f.expressions.items();
  // Counts the unbroken run of expressions evaluated in advance. The loop after it then proves the
  // split is clean: none of that sort may turn up later in the arena.
  size_t leading = 0;
  while (leading < items.size() && is_pre_emitted(items[leading].kind())) ++leading;
  for (size_t i = leading; i < items.size(); ++i) {
    EXPECT_FALSE(is_pre_emitted(items[i].kind())) << "expression " << i;
  }
  for (size_t i = 0; i < items.size(); ++i)
    for_each_handle(items[i], [&](const auto& h, HandleRole role) {
      // Expressions also refer to types, variables and other arenas, whose indexes cannot be
      // compared with i, so handles of other types are dropped at compile time.
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(h)>, ExprH>) {
        if (role == HandleRole::Operand) {
          // Strictly lower also rules out an expression that uses itself, so one forward pass over
          // the arena sees operands before their users.
          EXPECT_LT(h.index(), i) << "an operand after its user";
        }
      }
    });
  // The let's four operators are one emit, not three split by its literals; so are the load
  // and three operators of the store in the if.
  auto emits = [](const Block& b) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& s : b.body)
      if (s.kind == StmtKind::Emit) out.push_back({s.start, s.end});
    return out;
  };
  const auto top = emits(f.body);
  ASSERT_EQ(top.size(), 3u);  // the let, the if's condition, the load of the return
  // The four are a * 2.0, b * 3.0, their sum and the subtraction. The store to y adds nothing,
  // because x is already evaluated.
  EXPECT_EQ(top[0].second - top[0].first, 4u);
  const Statement* branch = nullptr;
  for (const auto& s : f.body.body)
    if (s.kind == StmtKind::If) branch = &s;
  ASSERT_NE(branch, nullptr);
  const auto inner = emits(branch->accept());
  ASSERT_EQ(inner.size(), 1u);
  // The range holds the load of y, the two products and their sum.
  EXPECT_EQ(inner[0].second - inner[0].first, 4u);
  // What the front end makes still validates, translates and writes back.
  spv_test::expect_valid_spirv(src);
  // The module was not changed by the checks above, so this writes the same module whose ranges
  // were measured.
  std::string text = shader_test::write_ok(m);
  auto again = wgsl::parse(text);
  ASSERT_TRUE(again.is_ok()) << describe(again.error(), text) << "\n" << text;
}

TEST(FrontEnd, EntryPointsCarryStageWorkgroupSizeAndBindings) {
  Module m = parse_ok(R"(
    struct Out { @builtin(position) pos: vec4<f32>, @location(0) color: vec3<f32>, @location(1) @interpolate(flat) id: u32 }
    @vertex fn vs(@builtin(vertex_index) vi: u32) -> Out {
      var o: Out;
      o.pos = vec4(f32(vi), 0.0, 0.0, 1.0);
      o.id = vi;
      return o;
    }
    const N = 4u;
    @compute @workgroup_size(N * 2, 2) fn cs() {}
    fn texture(sample: f32) -> f32 { return sample; }
  )");
  // Functions with a stage attribute are kept in source order in entry_points, so vs is 0 and cs
  // is 1.
  ASSERT_EQ(m.entry_points.size(), 2u);
  EXPECT_EQ(m.entry_points[0].stage, ShaderStage::Vertex);
  // The size is a constant expression, N * 2 = 8, and the omitted third dimension becomes 1.
  EXPECT_EQ(m.entry_points[1].workgroup_size[0], 8u);
  EXPECT_EQ(m.entry_points[1].workgroup_size[1], 2u);
  EXPECT_EQ(m.entry_points[1].workgroup_size[2], 1u);
  const auto& arg = m.entry_points[0].function.arguments[0];
  // The binding is optional, so it is checked before being read.
  ASSERT_TRUE(arg.binding);
  EXPECT_EQ(arg.binding->built_in, BuiltIn::VertexIndex);
  // Location members get WGSL's implied interpolation.
  const TypeInner& out = m.types[m.entry_points[0].function.result->ty].inner;
  // color has no @interpolate attribute and gets the defaults, while id states flat, which WGSL
  // requires for integer values passed between stages.
  EXPECT_EQ(out.members[1].binding->interpolation, Interpolation::Perspective);
  EXPECT_EQ(out.members[1].binding->sampling, Sampling::Center);
  EXPECT_EQ(out.members[2].binding->interpolation, Interpolation::Flat);
  // `texture` and `sample` are ordinary identifiers.
  EXPECT_EQ(*m.functions.items()[0].name, "texture");
}

// A swizzle of fewer than four components leaves the other slots of its pattern zero: they
// take part in comparing modules (the fuzz target that parses a text in two halves found
// them holding stack garbage).
TEST(FrontEnd, SwizzlePatternsHaveNoUnsetSlots) {
  // Components are numbered x = 0 to w = 3, so zy is stored as 2, 1 and the two unused slots as 0,
  // 0.
  Module m = parse_ok("fn f(v: vec4<f32>) -> vec2<f32> { return v.zy; }");
  ASSERT_EQ(m.functions.size(), 1u);
  bool seen = false;
  for (const Expression& e : m.functions.items()[0].expressions)
    if (const auto* sw = e.get_if<expr::Swizzle>()) {
      seen = true;
      EXPECT_EQ(sw->size, 2);
      EXPECT_EQ(sw->pattern[0], 2);
      EXPECT_EQ(sw->pattern[1], 1);
      EXPECT_EQ(sw->pattern[2], 0);
      EXPECT_EQ(sw->pattern[3], 0);
    }
  EXPECT_TRUE(seen);
}

TEST(FrontEnd, TypeArenaKeepsEachTypeOnce) {
  Module m = parse_ok(R"(
    var<private> a: vec3<f32>;
    var<private> b: vec3f;
    alias V = vec3<f32>;
    var<private> c: V;
  )");
  // Equal handles mean one shared arena entry, so the long spelling, the shorthand vec3f and the
  // alias must all resolve to the same type.
  EXPECT_EQ(m.global_variables.items()[0].ty, m.global_variables.items()[1].ty);
  EXPECT_EQ(m.global_variables.items()[0].ty, m.global_variables.items()[2].ty);
}

TEST(FrontEnd, PredeclaredResultTypesUseReservedNames) {
  Module m = parse_ok(R"(
    @group(0) @binding(0) var<storage, read_write> counter: atomic<u32>;
    fn f(x: vec2<f32>) -> f32 {
      let m = modf(x);
      let e = frexp(1.5f);
      let r = atomicCompareExchangeWeak(&counter, 0u, 1u);
      return m.fract.x + f32(e.exp) + f32(r.old_value);
    }
  )");
  std::vector<std::string> names;
  // rfind with position 0 can match only at the start, which makes it a prefix test. WGSL forbids
  // user names that begin with two underscores, so the types found here are the predeclared ones.
  for (const auto& t : m.types)
    if (t.name && t.name->rfind("__", 0) == 0) names.push_back(*t.name);
  // The comparison includes order: the types are inserted as the calls are met, modf, then frexp,
  // then the atomic exchange.
  EXPECT_EQ(names, (std::vector<std::string>{"__modf_result_vec2_f32", "__frexp_result_f32",
                                             "__atomic_compare_exchange_result_u32"}));
}

// Expected layout of struct S in bytes, with one offset per member in declaration order and span
// as the size after the tail is rounded up.
struct LayoutCase {
  const char* name;
  const char* src;  // declares struct S
  std::vector<uint32_t> offsets;
  uint32_t span;
};

TEST(Layout, StructOffsetsAndSizesFollowWgslRules) {
  // A member starts at the next multiple of its alignment, and the end is rounded up to the
  // largest alignment. With f32 then vec3, a ends at 4, b starts at 16 and ends at 28, and the
  // span is 32. With @align and @size, c starts at 20 and takes 20 bytes, so d lies at 40..44 and
  // the span is 48. A runtime array counts as one element: 16 + 16 = 32.
  const LayoutCase cases[] = {
      {"vec3 then f32 packs", "struct S { a: vec3<f32>, b: f32 }", {0, 12}, 16},
      {"f32 then vec3 aligns to 16", "struct S { a: f32, b: vec3<f32> }", {0, 16}, 32},
      {"vec2 alignment", "struct S { a: f32, b: vec2<f32>, c: f32 }", {0, 8, 16}, 24},
      {"mat3x3 is three vec4 columns", "struct S { a: mat3x3<f32>, b: f32 }", {0, 48}, 64},
      {"mat2x2 columns are 8 bytes", "struct S { a: f32, b: mat2x2<f32> }", {0, 8}, 24},
      {"array stride rounds the element up", "struct S { a: array<vec3<f32>, 2>, b: f32 }", {0, 32}, 48},
      {"@align and @size", "struct S { a: f32, @align(16) b: f32, @size(20) c: f32, d: u32 }", {0, 16, 20, 40}, 48},
      {"nested struct alignment", "struct T { v: vec4<f32> }\nstruct S { a: f32, t: T }", {0, 16}, 32},
      {"f16 packing", "enable f16;\nstruct S { a: f16, b: f16, c: vec3<f16>, d: f32 }", {0, 2, 8, 16}, 24},
      {"runtime array", "struct S { n: u32, data: array<vec4<f32>> }", {0, 16}, 32},
      {"atomics", "struct S { a: atomic<u32>, b: atomic<i32> }", {0, 4}, 8},
      {"struct with @align member nests with its alignment",
       "struct T { @align(32) x: f32 }\nstruct S { a: f32, t: T }",
       {0, 32},
       64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Module m = parse_ok(c.src);
    const TypeInner* s = nullptr;
    // Some sources declare a helper struct T as well, so S has to be found by name.
    for (const auto& t : m.types)
      if (t.name && *t.name == "S") s = &t.inner;
    ASSERT_NE(s, nullptr);
    std::vector<uint32_t> offsets;
    for (const auto& mem : s->members) offsets.push_back(mem.offset);
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(s->span, c.span);
  }
}

TEST(Layout, ArrayStrides) {
  Module m = parse_ok(R"(
    struct T { a: vec3<f32>, b: f32, c: vec2<f32> }
    var<private> a: array<f32, 4>;
    var<private> b: array<vec3<f32>, 4>;
    var<private> c: array<T, 2>;
    var<private> d: array<mat2x3<f32>, 2>;
  )");
  // The index follows the order of the var declarations, so a new variable has to go at the end or
  // the numbers below shift.
  auto stride = [&](size_t i) { return m.types[m.global_variables.items()[i].ty].inner.stride; };
  EXPECT_EQ(stride(0), 4u);
  // A vec3<f32> takes 12 bytes but aligns to 16, so elements are 16 apart.
  EXPECT_EQ(stride(1), 16u);
  EXPECT_EQ(stride(2), 32u);  // T: size 24, align 16
  // A mat2x3 has two vec3 columns, each padded to 16 bytes.
  EXPECT_EQ(stride(3), 32u);
}

TEST(FrontEnd, ParsesTheEngineShaderShapes) {
  Module m = parse_ok(shader_test::read_file("tests/data/mesh.wgsl"));
  // These counts describe the data file, so adding an entry point or a module-scope variable to it
  // means changing them.
  EXPECT_EQ(m.entry_points.size(), 3u);
  EXPECT_EQ(m.global_variables.size(), 8u);
  shader_test::validate_ok(m);
}

// Mesh, skinning, post-processing and compute shaders: parse, validate, write, and the
// written text is a fixed point of parse and write.
TEST(FrontEnd, EngineShaderCorpusRoundTrips) {
  for (const char* path :
       {"tests/data/mesh.wgsl", "tests/data/skinned.wgsl", "tests/data/post.wgsl", "tests/data/f16.wgsl"}) {
    SCOPED_TRACE(path);
    Module m = parse_ok(shader_test::read_file(path));
    std::string text = shader_test::write_ok(m);
    Module m2 = parse_ok(text);
    // Equal text shows that writing settles after one pass. The entry point count is compared
    // separately below because two equally incomplete texts would match here as well.
    EXPECT_EQ(shader_test::write_ok(m2), text);
    EXPECT_EQ(m.entry_points.size(), m2.entry_points.size());
  }
}

}  // namespace
