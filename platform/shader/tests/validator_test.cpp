/*
 * Small WGSL sources are parsed into IR modules and passed to valid::validate, and the tests check
 * whether it accepts them and which causes it reports. Most tests walk a table: parse_ok turns the
 * source into a module, validate returns a result, and on failure describe renders the error as
 * text to search for an expected phrase. Where the front end would not produce the wanted module,
 * the test parses a valid source first and then edits types, expressions, statements or bindings
 * before validating. Modules are built afresh or copied for each case, so one edit does not reach
 * the next.
 */
#include "support.hpp"

using namespace shader;
using namespace shader::ir;
using shader_test::describe;
using shader_test::parse_ok;

namespace {

// One row of the refusal table. The cause is matched as a substring, so a row can quote just the
// telling part of a message and leave out names and positions.
struct ValidatorCase {
  const char* name;
  const char* src;
  const char* cause;  // expected in the error's causes
  // Rows that leave this out run with all capabilities, so a refusal there comes from the rule
  // under test and not from a missing capability. Rows about capabilities pass
  // kDefaultCapabilities or 0 instead.
  uint32_t caps = valid::AllCapabilities;
};

// The sources parse but break a rule of the validator. Each row should break one rule, because the
// test looks for its cause among those reported and does not notice extra ones. In the first row,
// for example, array<f32, 4> has a stride of 4 bytes, while the uniform address space wants a
// multiple of 16.
TEST(Validator, RefusesInvalidModules) {
  // The loop rows need a second iteration to be seen as wrong. In "loop { workgroupBarrier(); if i
  // == 0u { break; } }" all invocations meet the first barrier, but invocation 0 then leaves and
  // the others wait at the second. In the row with the tainted local, x is 0 for all at first; "x
  // = i" at the end of the body makes "x == 1u" differ between invocations the next time round. A
  // single walk from top to bottom would accept both.
  const ValidatorCase cases[] = {
      {"uniform array stride", "struct U { a: array<f32, 4> }\n@group(0) @binding(0) var<uniform> u: U;",
       "not a multiple of 16"},
      {"uniform member after struct",
       "struct I { x: f32 }\nstruct U { i: I, b: f32 }\n@group(0) @binding(0) var<uniform> u: U;",
       "16-byte aligned after the struct member"},
      {"resource without binding", "var<uniform> u: vec4<f32>;", "binding is required"},
      {"storage of bool", "@group(0) @binding(0) var<storage> b: array<bool>;",
       "cannot be used in the storage address space"},
      {"workgroup initializer", "var<workgroup> w: f32 = 1.0;", "cannot have an initializer"},
      {"workgroup pointer", "var<workgroup> w: ptr<function, f32>;", "not allowed in this address space"},
      {"private pointer", "var<private> p: ptr<private, f32>;", "constructible"},
      {"vertex without position", "@vertex fn vs() -> @location(0) vec4<f32> { return vec4(0.0); }",
       "must return @builtin(position)"},
      {"duplicate location",
       "struct O { @location(0) a: vec4<f32>, @location(0) b: vec4<f32> }\n@fragment fn fs() -> O { return "
       "O(vec4(0.0), vec4(0.0)); }",
       "Location 0 is used more than once"},
      {"builtin stage", "@fragment fn fs(@builtin(vertex_index) i: u32) {}", "not available as an input"},
      {"workgroup in fragment",
       "var<workgroup> w: f32;\n@fragment fn fs() -> @location(0) vec4<f32> { return vec4(w); }",
       "is used by a Fragment shader"},
      {"derivative in vertex",
       "@vertex fn vs(@location(0) x: f32) -> @builtin(position) vec4<f32> { return vec4(dpdx(x)); }",
       "only allowed in fragment"},
      {"barrier in fragment", "@fragment fn fs() { workgroupBarrier(); }", "only allowed in compute"},
      {"discard in vertex", "@vertex fn vs() -> @builtin(position) vec4<f32> { discard; return vec4<f32>(); }",
       "only allowed in fragment"},
      {"sampling in non-uniform flow",
       "@group(0) @binding(0) var t: texture_2d<f32>; @group(0) @binding(1) var s: sampler;\n"
       "@fragment fn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
       "  var c = vec4(0.0); if uv.x > 0.5 { c = textureSample(t, s, uv); } return c; }",
       "implicit-level texture sampling"},
      {"barrier after non-uniform return",
       "@compute @workgroup_size(64) fn cs(@builtin(local_invocation_index) i: u32) { if i == 0u { return; } "
       "workgroupBarrier(); }",
       "barriers"},
      {"barrier after a non-uniform break in an earlier iteration",
       "@compute @workgroup_size(64) fn cs(@builtin(local_invocation_index) i: u32) { loop { workgroupBarrier(); if i "
       "== 0u { break; } } }",
       "barriers"},
      {"same, in the inner of two loops",
       "@compute @workgroup_size(64) fn cs(@builtin(local_invocation_index) i: u32) {\n"
       "  loop { loop { workgroupBarrier(); if i == 0u { break; } } break; } }",
       "barriers"},
      {"barrier under a local tainted later in the loop",
       "@compute @workgroup_size(64) fn cs(@builtin(local_invocation_index) i: u32) {\n"
       "  var x = 0u; loop { if x == 1u { workgroupBarrier(); } x = i; if x > 5u { break; } } }",
       "barriers"},
      {"derivative through a call",
       "fn d(x: f32) -> f32 { return dpdx(x); }\n"
       "@fragment fn fs(@location(0) x: f32) -> @location(0) vec4<f32> { var r = 0.0; if x > 0.0 { r = d(x); } return "
       "vec4(r); }",
       "the call to 'd'"},
      {"push constants need capability", "enable push_constant;\nvar<push_constant> p: vec4<f32>;", "PUSH_CONSTANT",
       valid::kDefaultCapabilities},
      {"primitive index needs capability",
       "enable primitive_index;\n@fragment fn fs(@builtin(primitive_index) p: u32) {}", "PRIMITIVE_INDEX",
       valid::kDefaultCapabilities},
      {"sample index needs multisampled shading", "@fragment fn fs(@builtin(sample_index) p: u32) {}",
       "MULTISAMPLED_SHADING", 0},
      {"cube arrays need capability", "@group(0) @binding(0) var t: texture_cube_array<f32>;", "CUBE_ARRAY_TEXTURES",
       0},
      {"16-bit norm formats", "@group(0) @binding(0) var t: texture_storage_2d<r16unorm, write>;", "16BIT_NORM",
       valid::kDefaultCapabilities},
      {"dual source blending",
       "enable dual_source_blending;\nstruct O { @location(0) @blend_src(0) a: vec4<f32>, @location(0) @blend_src(1) "
       "b: vec4<f32> }\n@fragment fn "
       "fs() -> O { return O(vec4(0.0), vec4(0.0)); }",
       "DUAL_SOURCE_BLENDING", valid::kDefaultCapabilities},
      {"early depth test", "@fragment @early_depth_test(force) fn fs() {}", "EARLY_DEPTH_TEST",
       valid::kDefaultCapabilities},
      {"subgroups need capability", "enable subgroups;\n@compute @workgroup_size(1) fn cs() { let x = subgroupAdd(1.0); _ = x; }",
       "SUBGROUP", valid::kDefaultCapabilities},
      {"subgroups outside the listed stages",
       "enable subgroups;\n@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4(subgroupAdd(1.0)); }",
       "not supported in the Vertex stage"},
      {"subgroup operation not listed",
       "enable subgroups;\n@compute @workgroup_size(1) fn cs() { let x = subgroupShuffle(1.0, 0u); _ = x; }", "shuffle is not supported"},
      {"atomic in uniform", "@group(0) @binding(0) var<storage> a: atomic<u32>;\nfn f() { atomicAdd(&a, 1u); }",
       "read_write storage buffer"},
      {"storage write in vertex",
       "@group(0) @binding(0) var<storage, read_write> b: array<f32>;\n@vertex fn vs() -> @builtin(position) vec4<f32> "
       "{ b[0] = 1.0; return vec4(0.0); }",
       "uses the read_write storage buffer 'b'"},
      // A loop of its own inside continuing may break; continuing itself may not.
      {"break in continuing", "fn f() { loop { continuing { if true { break; } } } }",
       "Break is not allowed in a continuing block"},
      {"break in a continuing inside continuing",
       "fn f() { loop { if true { break; } continuing { loop { if true { break; } continuing { break; } } } } }",
       "Break is not allowed in a continuing block"},
      {"continue in continuing", "fn f() { loop { if true { break; } continuing { continue; } } }",
       "Continue is not allowed in a continuing block"},
      {"implicit-level bias in vertex",
       "@group(0) @binding(0) var t: texture_2d<f32>; @group(0) @binding(1) var s: sampler;\n"
       "@vertex fn vs() -> @builtin(position) vec4<f32> { return textureSampleBias(t, s, vec2(0.5), 1.0); }",
       "Implicit-level sampling is only allowed in fragment shaders"},
      // Texture operands of the wrong type or size (found by the fuzzer: written as invalid SPIR-V).
      {"textureLoad with a vector level",
       "@group(0) @binding(0) var t: texture_2d<i32>;\n"
       "@fragment fn fs() -> @location(0) vec4<i32> { return textureLoad(t, vec2(0), vec2(0)); }",
       "The level must be an i32 or u32, not vec2<i32>"},
      {"textureLoad coordinates of another dimension",
       "@group(0) @binding(0) var t: texture_2d<f32>;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return textureLoad(t, vec3(0u), 0); }",
       "The coordinate must be a vector of 2 i32 or u32, not vec3<u32>"},
      {"textureStore coordinates of another dimension",
       "@group(0) @binding(0) var t: texture_storage_2d<rgba8unorm, write>;\n"
       "@compute @workgroup_size(1) fn cs() { textureStore(t, vec3(0u), vec4(1.0)); }",
       "textureStore coordinates must be 2 i32 or u32"},
      // Stage-bound operations in called functions: the entry point, the function, the operation.
      {"discard through a call",
       "fn kill() { discard; }\n@vertex fn vs() -> @builtin(position) vec4<f32> { kill(); return vec4(0.0); }",
       "Function 'kill' uses discard, which is only allowed in fragment shaders, and the vertex entry point 'vs' "
       "calls it"},
      {"derivative two calls deep",
       "fn d(x: f32) -> f32 { return dpdxFine(x); }\nfn outer(x: f32) -> f32 { return d(x) + 1.0; }\n"
       "@compute @workgroup_size(1) fn cs() { _ = outer(1.0); }",
       "Function 'd' uses dpdxFine, which is only allowed in fragment shaders, and the compute entry point 'cs' "
       "calls it through 'outer'"},
      {"implicit-level sample through a call",
       "@group(0) @binding(0) var t: texture_2d<f32>; @group(0) @binding(1) var s: sampler;\n"
       "fn sample_at(uv: vec2<f32>) -> vec4<f32> { return textureSample(t, s, uv); }\n"
       "@vertex fn vs() -> @builtin(position) vec4<f32> { return sample_at(vec2(0.5)); }",
       "Function 'sample_at' uses textureSample, which is only allowed in fragment shaders, and the vertex entry point "
       "'vs' calls it"},
      {"barrier through a call", "fn sync() { storageBarrier(); }\n@fragment fn fs() { sync(); }",
       "Function 'sync' uses storageBarrier, which is only allowed in compute shaders, and the fragment entry point "
       "'fs' calls it"},
      {"workgroupUniformLoad through a call",
       "var<workgroup> w: u32;\nfn load(p: ptr<workgroup, u32>) -> u32 { return workgroupUniformLoad(p); }\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return vec4(f32(load(&w))); }",
       "Function 'load' uses workgroupUniformLoad, which is only allowed in compute shaders, and the fragment entry "
       "point 'fs' calls it"},
      {"subgroup operation through a call into an unlisted stage",
       "enable subgroups;\nfn s() -> f32 { return subgroupAdd(1.0); }\n@vertex fn vs() -> @builtin(position) vec4<f32> { return "
       "vec4(s()); }",
       "Function 's' uses a subgroup operation, which is not supported in the Vertex stage, and the vertex entry "
       "point 'vs' calls it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The source has to get through the front end, since the refusal under test is the
    // validator's.
    Module m = parse_ok(c.src);
    // The last two arguments list the stages and the operations subgroups may use. Vertex is left
    // out, so subgroupAdd in a vertex shader is refused even with all capabilities, and shuffle is
    // refused because just the basic and arithmetic sets are given. The row that lacks the
    // capability uses subgroupAdd in compute, which both lists allow, so the capability alone
    // decides it.
    auto v = valid::validate(m, valid::AllFlags, c.caps, valid::StageCompute | valid::StageFragment,
                             valid::SubgroupBasic | valid::SubgroupArithmetic);
    // This must be an ASSERT: the error is read next, and a result that is ok holds none. It also
    // ends the whole test, so rows after an accepted module are not run.
    ASSERT_FALSE(v.is_ok());
    const auto& e = v.error();
    bool found = false;
    // Causes are searched one at a time, so a phrase cannot match across the border of two. The
    // top message is not searched; it merely has to be non-empty.
    for (const auto& cause : e.causes) found = found || cause.find(c.cause) != std::string::npos;
    EXPECT_TRUE(found) << describe(e);
    EXPECT_FALSE(e.message.empty());
  }
}

// Folded or not, normalize takes vectors only; length and distance take scalars too.
// WGSL spells no 64-bit scalar, but a module made otherwise may hold one: it needs its capability.
TEST(Validator, SixtyFourBitScalarsNeedTheirCapabilities) {
  // The capability named in each cause must be absent from kDefaultCapabilities and present in
  // AllCapabilities, as both sets are tried below.
  const std::pair<Scalar, const char*> cases[] = {{Scalar::f64(), "Capability FLOAT64 is required"},
                                                  {Scalar::i64(), "Capability SHADER_INT64 is required"},
                                                  {Scalar::u64(), "Capability SHADER_INT64 is required"}};
  for (const auto& [scalar, cause] : cases) {
    SCOPED_TRACE(cause);
    Module m = parse_ok("var<private> x: f32;");
    // Looks up the unnamed f32 type that the declaration of x put in the arena. The handle is
    // checked before it is dereferenced for the edit.
    auto f32 = m.types.find(Type{std::nullopt, TypeInner::make_scalar(Scalar::f32())});
    ASSERT_TRUE(f32);
    // The type is changed in place, so x keeps its handle and becomes a 64-bit variable without
    // the variable itself being touched.
    m.types.modify(*f32, [&](Type& t) { t.inner.scalar = scalar; });
    // The same edited module is validated twice, and just the capabilities differ. Refused here
    // and accepted with all of them, it shows that the 64-bit scalar is otherwise well formed.
    auto refused = valid::validate(m, valid::AllFlags, valid::kDefaultCapabilities);
    ASSERT_FALSE(refused.is_ok());
    EXPECT_NE(describe(refused.error()).find(cause), std::string::npos) << describe(refused.error());
    EXPECT_TRUE(valid::validate(m, valid::AllFlags, valid::AllCapabilities).is_ok());
  }
}

// A whole array sized by an override is not constructible: a module made otherwise that loads or
// stores one is refused.
TEST(Validator, RefusesWholeArraysSizedByAnOverride) {
  // Both ways of using the whole array run on a fresh module, as the statement added for one would
  // disturb the other.
  for (const bool store : {false, true}) {
    SCOPED_TRACE(store ? "store" : "load");
    // "let p = &a" puts a GlobalVariable expression into the function without loading or storing
    // the array, so the parsed module is still valid and offers a pointer to build on.
    Module m = parse_ok("override n: i32 = 4;\nvar<workgroup> a: array<i32, n>;\nfn f() { let p = &a; }");
    ASSERT_EQ(m.functions.size(), 1u);
    Function& f = m.functions.get_mut(m.functions.handle_at(0));
    // Starts as a null handle, which the ASSERT after the loop relies on to tell that no global
    // reference was found.
    ExprH pointer;
    for (size_t i = 0; i < f.expressions.size(); ++i)
      if (f.expressions.items()[i].kind() == ExprKind::GlobalVariable) pointer = f.expressions.handle_at(i);
    ASSERT_TRUE(pointer);
    Statement s;
    if (store) {
      s.kind = StmtKind::Store;
      s.pointer = pointer;
      // The stored value is a zero value of the variable's own type. Pointer and value therefore
      // agree, and the refusal comes from the array not being constructible rather than from a
      // type mismatch.
      s.value = f.expressions.append(expr::ZeroValue{m.global_variables.items()[0].ty}, Span{});
    } else {
      f.expressions.append(expr::Load{pointer}, Span{});
      // The load must be covered by a statement to be evaluated at all. The range is half open and
      // holds just the expression appended above: if the load has index 2, the size is now 3, so
      // start is 2 and end is 3.
      s.start = uint32_t(f.expressions.size() - 1);
      s.end = uint32_t(f.expressions.size());
    }
    // Added at the end of the body, after the expressions the new statement refers to have been
    // evaluated.
    f.body.push(std::move(s), Span{});
    auto v = valid::validate(m);
    ASSERT_FALSE(v.is_ok());
    EXPECT_NE(describe(v.error()).find(store ? "Cannot store into array<i32, n>: the type is not constructible"
                                             : "array<i32, n> is an array sized by an override and cannot be loaded"),
              std::string::npos)
        << describe(v.error());
  }
}

// A refusal may come from the parser or from the validator, depending on whether the argument is
// known early, as in normalize(2.0), or is a run-time value, as in normalize(x). The test accepts
// either, as long as the text names the function and asks for a vector.
TEST(Validator, NormalizeOfAScalarIsRefused) {
  struct N {
    const char* src;
    bool ok;
  };
  const N cases[] = {
      {"fn f(x: f32) -> f32 { return normalize(x); }", false},
      {"fn f() -> f32 { let a = normalize(2.0); return a; }", false},
      {"fn f() -> f32 { return normalize(2); }", false},
      {"const c = normalize(1.5f);", false},
      {"fn f(x: f32) -> vec2<f32> { return normalize(vec2(x, 1.0)); }", true},
      {"const c = normalize(vec2(3.0, 4.0));", true},
      {"fn f(x: f32) -> f32 { return length(x) + distance(x, 2.0) + length(-2.0); }", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    // Calls the parser directly instead of parse_ok, because a parse error is a valid outcome
    // here.
    auto parsed = wgsl::parse(c.src);
    // Stays empty when both steps accept the source, which is what the ok rows require.
    std::string error;
    if (!parsed.is_ok()) {
      error = describe(parsed.error(), c.src);
    } else {
      auto v = valid::validate(parsed.value(), valid::AllFlags, valid::kDefaultCapabilities);
      if (!v.is_ok()) error = describe(v.error());
    }
    if (c.ok) {
      // Comparing the text with an empty string, rather than testing a flag, makes a failure print
      // the unexpected error.
      EXPECT_EQ(error, "");
    } else {
      // Two separate searches leave the wording between "normalize" and "vector" free.
      EXPECT_NE(error.find("normalize"), std::string::npos) << error;
      EXPECT_NE(error.find("vector"), std::string::npos) << error;
    }
  }
}

// These run with the default capabilities, so the features used here must not need an opt-in.
// Several rows are the accepted counterpart of a refused one above, such as a read_write storage
// buffer in a fragment shader instead of a vertex shader.
TEST(Validator, AcceptsWhatTheEngineShadersUse) {
  // The barriers in the workgroup row are valid though they stand under an if. workgroup_id is
  // equal for all invocations of a workgroup, and workgroupUniformLoad hands them all the same
  // value, so they all take the same branch. In the loop row the bound u.n comes from a uniform
  // buffer, which keeps dpdx in uniform control flow.
  const char* cases[] = {
      // A filtering sampler on a depth texture through textureSampleLevel, gather with offsets.
      "@group(0) @binding(0) var d: texture_depth_2d; @group(0) @binding(1) var s: sampler;\n"
      "@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {\n"
      "  return vec4(textureSampleLevel(d, s, p.xy, 0)) + textureGather(d, s, p.xy, vec2(1, -1)); }",
      // Multisampled depth load with a sample index, frag_depth, flat integers.
      "@group(0) @binding(0) var d: texture_depth_multisampled_2d;\n"
      "struct O { @builtin(frag_depth) depth: f32, @location(0) id: u32 }\n"
      "@fragment fn fs(@builtin(position) p: vec4<f32>, @builtin(sample_index) si: u32, @location(0) "
      "@interpolate(flat) id: u32) -> O {\n"
      "  return O(textureLoad(d, vec2<i32>(p.xy), i32(si)), id); }",
      // Atomics in fragment shaders, discard, storage textures.
      "@group(0) @binding(0) var<storage, read_write> n: atomic<u32>; @group(0) @binding(1) var img: "
      "texture_storage_2d<r32uint, write>;\n"
      "@fragment fn fs(@builtin(position) p: vec4<f32>) { if p.x < 0.0 { discard; } let i = atomicAdd(&n, 1u); "
      "textureStore(img, vec2<u32>(p.xy), vec4(i)); }",
      // Uniform control flow: derivatives after a uniform branch and in a loop with uniform bounds.
      "struct U { n: u32 } @group(0) @binding(0) var<uniform> u: U;\n"
      "@fragment fn fs(@location(0) x: f32) -> @location(0) vec4<f32> {\n"
      "  var acc = 0.0; for (var i = 0u; i < u.n; i++) { acc += dpdx(x); } return vec4(acc); }",
      // Workgroup memory with barriers and a uniform load.
      "var<workgroup> flag: u32; var<workgroup> tile: array<vec4<f32>, 64>;\n"
      "@compute @workgroup_size(8, 8) fn cs(@builtin(local_invocation_index) i: u32, @builtin(workgroup_id) g: "
      "vec3<u32>) {\n"
      "  tile[i] = vec4(f32(i)); if g.x == 0u { workgroupBarrier(); } let f = workgroupUniformLoad(&flag); if f == 1u "
      "{ workgroupBarrier(); } }",
      // Unused resources without the entry point touching them.
      ("@group(3) @binding(9) var<uniform> unused: vec4<f32>;\n@vertex fn vs() -> @builtin(position) vec4<f32> { "
       "return vec4(1.0); }"),
  };
  for (const char* src : cases) {
    SCOPED_TRACE(src);
    Module m = parse_ok(src);
    auto v = valid::validate(m, valid::AllFlags, valid::kDefaultCapabilities);
    EXPECT_TRUE(v.is_ok()) << (v.is_ok() ? "" : describe(v.error()));
  }
}

// The uniformity analysis stays linear in loop nesting: each loop is walked once, its
// iterations joined by edges of the graph (a walk per pass once meant 2^100 walks here).
TEST(Validator, DeeplyNestedLoopsValidate) {
  std::string src =
      "var<workgroup> w: u32;\n@compute @workgroup_size(64) fn cs(@builtin(local_invocation_index) i: u32) { var x = "
      "0u;";
  // The depth goes into the counter's name, giving k0 to k99. Loop conditions depend on these
  // counters and constants alone, so they are uniform at all depths.
  for (int d = 0; d < 100; ++d)
    src +=
        " for (var k" + std::to_string(d) + " = 0u; k" + std::to_string(d) + " < 2u; k" + std::to_string(d) + "++) {";
  // Adding i makes x differ between invocations, but no condition reads x. The barrier in the
  // innermost body thus stays in uniform control flow and the module must be accepted.
  src += " workgroupBarrier(); x += i;";
  for (int d = 0; d < 100; ++d) src += " }";
  // The result is stored so that x is used, and the last brace closes the entry point after the
  // loops.
  src += " w = x; }";
  Module m = parse_ok(src);
  auto v = valid::validate(m, valid::AllFlags, valid::kDefaultCapabilities);
  EXPECT_TRUE(v.is_ok()) << (v.is_ok() ? "" : describe(v.error()));
}

// Host-shareable layouts that WGSL accepts must never be refused.
TEST(Validator, AcceptsValidUniformAndStorageLayouts) {
  // The offsets sit right at the limits of the uniform rules. In the first row a takes bytes 0 to
  // 12, b fills 12 to 16, m runs from 16 to 80, c starts at 80 and d at 88. In the third, the
  // 4-byte struct i is at 16 and @align(16) moves b to 32; without it b would land at 20, the case
  // refused in the first test. In the storage row array<f32, 3> may keep its stride of 4, as the
  // 16-byte rule is for uniforms.
  const char* cases[] = {
      "struct U { a: vec3<f32>, b: f32, m: mat4x4<f32>, c: vec2<f32>, d: vec2<u32> }\n@group(0) @binding(0) "
      "var<uniform> u: U;",
      "struct I { v: vec4<f32> }\nstruct U { a: f32, i: I, b: f32 }\n@group(0) @binding(0) var<uniform> u: U;",
      "struct I { x: f32 }\nstruct U { a: f32, @align(16) i: I, @align(16) b: f32 }\n@group(0) @binding(0) "
      "var<uniform> u: U;",
      "struct L { color: vec4<f32>, dir: vec3<f32>, range: f32 }\nstruct U { n: u32, @align(16) lights: array<L, 4> "
      "}\n@group(0) @binding(0) var<uniform> u: U;",
      "struct U { a: array<vec4<f32>, 8>, m: array<mat3x3<f32>, 2> }\n@group(0) @binding(0) var<uniform> u: U;",
      "@group(0) @binding(0) var<uniform> u: array<vec4<i32>, 4>;",
      "struct U { a: mat3x3<f32>, b: vec3<f32>, c: f32 }\n@group(0) @binding(0) var<uniform> u: U;",
      "struct S { a: f32, b: array<f32, 3>, c: vec3<f32>, d: array<vec2<f32>> }\n@group(0) @binding(0) var<storage> s: "
      "S;",
      "struct S { n: atomic<u32>, data: array<atomic<i32>> }\n@group(0) @binding(0) var<storage, read_write> s: S;",
      "enable f16;\nstruct S { a: f16, b: vec3<f16>, c: mat2x2<f16> }\n@group(0) @binding(0) var<storage> s: S;",
      "struct P { @size(16) a: f32, b: vec4<f32> }\n@group(0) @binding(0) var<uniform> p: P;",
  };
  for (const char* src : cases) {
    SCOPED_TRACE(src);
    Module m = parse_ok(src);
    auto v = valid::validate(m, valid::AllFlags, valid::kDefaultCapabilities);
    EXPECT_TRUE(v.is_ok()) << (v.is_ok() ? "" : describe(v.error()));
  }
}

// The source is chosen to hold a pointer to a single vector component, data[i].y, and a call whose
// result type differs from its argument.
TEST(Validator, ModuleInfoHasATypeForEveryExpression) {
  Module m = parse_ok(
      "@group(0) @binding(0) var<storage, read_write> data: array<vec4<f32>>;\n"
      "fn f(i: u32) -> f32 { let v = data[i]; data[i].y = v.x * 2.0; return length(v.xyz); }");
  auto info = shader_test::validate_ok(m);
  ASSERT_EQ(info.functions.size(), 1u);
  const Function& f = m.functions.items()[0];
  // The info array runs parallel to the function's expressions, and the loop below uses one index
  // for both. Unequal sizes would make it read out of range, hence the ASSERT.
  ASSERT_EQ(info.functions[0].expressions.size(), f.expressions.size());
  bool saw_value_pointer = false, saw_length = false;
  for (size_t i = 0; i < f.expressions.size(); ++i) {
    const TypeInner& t = info.functions[0].expressions[i].inner(m);
    const Expression& e = f.expressions.items()[i];
    if (t.kind == TypeKind::ValuePointer) {
      saw_value_pointer = true;
      // The component pointer has to keep the space and access of the buffer it points into, here
      // a read_write storage buffer.
      EXPECT_EQ(t.space, AddressSpace::Storage);
      EXPECT_EQ(t.access, StorageAccess::LoadStore);
    }
    // length turns the vec3<f32> of v.xyz into one f32, so copying the argument's type to the
    // result would be caught.
    if (e.kind() == ExprKind::Math && e.as<expr::Math>().fun == MathFunction::Length) {
      saw_length = true;
      EXPECT_EQ(t, TypeInner::make_scalar(Scalar::f32()));
    }
  }
  // Without these flags the checks inside the loop would pass unnoticed if neither expression
  // turned up.
  EXPECT_TRUE(saw_value_pointer);
  EXPECT_TRUE(saw_length);
  // The function reads and writes the storage buffer.
  EXPECT_EQ(info.functions[0].global_uses[0], valid::UseRead | valid::UseWrite);
}

TEST(Validator, ErrorCarriesSpansAndCauses) {
  const char* src = "struct U { a: array<f32, 4> }\n@group(0) @binding(0) var<uniform> u: U;";
  Module m = parse_ok(src);
  auto v = valid::validate(m);
  ASSERT_FALSE(v.is_ok());
  const auto& e = v.error();
  // The number in brackets counts from 1: u is the first and sole global and is shown as [1].
  EXPECT_EQ(e.message, "Global variable [1] 'u' is invalid");
  ASSERT_FALSE(e.spans.empty());
  std::string_view s(src);
  // The span is a half-open range of offsets into the source, and substr wants a length, hence end
  // minus start. The struct line takes 29 characters and a newline, so the declaration covers 30
  // to 70, from its attributes through the semicolon.
  EXPECT_EQ(s.substr(e.spans[0].first.start, e.spans[0].first.end - e.spans[0].first.start),
            "@group(0) @binding(0) var<uniform> u: U;");
  // One broken rule gives exactly one cause, here the array stride of 4.
  ASSERT_EQ(e.causes.size(), 1u);
}

TEST(Validator, RefusesBrokenHandMadeIr) {
  // Modules built by other code than the front end: out-of-range handles and missing emits.
  Module m = parse_ok("fn f(a: f32) -> f32 { return a + 1.0; }");
  {
    // Each block damages its own copy, so m stays valid for the next one.
    Module bad = m;
    Function& f = bad.functions.get_mut(bad.functions.handle_at(0));
    // Drop the emit statement: the binary is used without being evaluated.
    f.body.body.erase(f.body.body.begin());
    // Statements and their spans are kept in two parallel lists. Both lose their first entry,
    // otherwise the later statements would be paired with the wrong spans.
    f.body.spans.erase(f.body.spans.begin());
    auto v = valid::validate(bad);
    ASSERT_FALSE(v.is_ok());
    EXPECT_NE(describe(v.error()).find("before it is evaluated"), std::string::npos) << describe(v.error());
  }
  {
    Module bad = m;
    Function& f = bad.functions.get_mut(bad.functions.handle_at(0));
    // The last statement is the return. The function has just a handful of expressions, so index
    // 99 lies outside the arena, and the validator has to check the handle before it looks the
    // expression up.
    f.body.body.back().value = ExprH{99};
    auto v = valid::validate(bad);
    ASSERT_FALSE(v.is_ok());
    EXPECT_NE(describe(v.error()).find("does not exist"), std::string::npos) << describe(v.error());
  }
}

// Entry-point IO the front end refuses before validation, as other code may build it: an
// interpolated integer, a sampling flat interpolation does not take, a built-in of another
// type. Each starts from a valid module and breaks one binding.
TEST(Validator, RefusesHandMadeEntryIo) {
  struct Case {
    const char* name;
    const char* src;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work from
    // the module alone.
    void (*mutate)(Module&);
    const char* cause;
  };
  const Case cases[] = {
      {"integer interpolated",
       "@fragment fn fs(@location(0) @interpolate(flat) i: u32) -> @location(0) vec4<f32> { return vec4(f32(i)); }",
       [](Module& m) {
         // Interpolation and sampling are changed together so that they still fit each other. The
         // integer type is then the one thing that is wrong, and the rule on sampling does not
         // come into play.
         m.entry_points[0].function.arguments[0].binding->interpolation = Interpolation::Perspective;
         m.entry_points[0].function.arguments[0].binding->sampling = Sampling::Center;
       },
       "must use flat interpolation"},
      {"integer vertex input interpolated",
       "@vertex fn vs(@location(0) i: u32) -> @builtin(position) vec4<f32> { return vec4(f32(i)); }",
       [](Module& m) { m.entry_points[0].function.arguments[0].binding->interpolation = Interpolation::Linear; },
       "must use flat interpolation"},
      {"flat with centroid sampling",
       "@fragment fn fs(@location(0) @interpolate(flat) x: f32) -> @location(0) vec4<f32> { return vec4(x); }",
       [](Module& m) { m.entry_points[0].function.arguments[0].binding->sampling = Sampling::Centroid; },
       "takes the sampling 'first' or 'either'"},
      {"perspective with first sampling",
       "@fragment fn fs(@location(0) x: f32) -> @location(0) vec4<f32> { return vec4(x); }",
       [](Module& m) { m.entry_points[0].function.arguments[0].binding->sampling = Sampling::First; },
       "belong to flat interpolation only"},
      {"builtin type",
       "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> { return vec4(0.0); }",
       [](Module& m) {
         // vertex_index must be a u32, and the argument becomes an i32. The body does not use the
         // argument, so the change causes no type error elsewhere.
         m.entry_points[0].function.arguments[0].ty =
             m.types.insert(Type{std::nullopt, TypeInner::make_scalar(Scalar::i32())}, {});
       },
       "wrong type"},
      {"blend source on a vertex output",
       "struct O { @builtin(position) p: vec4<f32>, @location(0) a: vec4<f32> }\n"
       "@vertex fn vs() -> O { return O(vec4(0.0), vec4(0.0)); }",
       [](Module& m) {
         // The binding belongs to the struct type and not to the entry point, so the type behind
         // the result is edited. Member 1 is a, the output at location 0; member 0 is the position
         // built-in.
         m.types.modify(m.entry_points[0].function.result->ty,
                        [](Type& t) { t.inner.members[1].binding->blend_src = 0; });
       },
       "fragment shader outputs only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Module m = parse_ok(c.src);
    // Proves the source valid before the edit, so the refusal that follows can be put down to the
    // mutation.
    ASSERT_TRUE(valid::validate(m).is_ok());
    c.mutate(m);
    auto v = valid::validate(m);
    ASSERT_FALSE(v.is_ok());
    EXPECT_NE(describe(v.error()).find(c.cause), std::string::npos) << describe(v.error());
  }
}

// A return nested anywhere in continuing (here in an if of a loop inside it), as other code
// than the front end may build it.
TEST(Validator, RefusesAReturnNestedInContinuing) {
  Module m = parse_ok("fn f(c: bool) { loop { continuing { loop { if c { break; } } break if c; } } }");
  Function& f = m.functions.get_mut(m.functions.handle_at(0));
  // The outer loop is the function's last statement. The references and pointers taken from here
  // on point into m itself, so the edit below changes the module that gets validated.
  Statement& outer = f.body.body.back();
  ASSERT_EQ(outer.kind, StmtKind::Loop);
  Statement* inner = nullptr;
  // The continuing block also holds what "break if c" turns into, so the inner loop is searched
  // for by kind rather than by position.
  for (auto& st : outer.continuing().body)
    if (st.kind == StmtKind::Loop) inner = &st;
  ASSERT_NE(inner, nullptr);
  Statement* branch = nullptr;
  for (auto& st : inner->body().body)
    if (st.kind == StmtKind::If) branch = &st;
  ASSERT_NE(branch, nullptr);
  // Calling front() on an empty block would be undefined behaviour.
  ASSERT_FALSE(branch->accept().body.empty());
  Statement ret;
  ret.kind = StmtKind::Return;
  // Replaces the break, which was valid because it left the inner loop, with a return, which would
  // leave the outer continuing block too. Overwriting in place keeps the number of statements
  // equal to the number of spans. The return carries no value, which suits a function without a
  // result.
  branch->accept().body.front() = std::move(ret);
  auto v = valid::validate(m);
  ASSERT_FALSE(v.is_ok());
  EXPECT_NE(describe(v.error()).find("Return is not allowed in a continuing block"), std::string::npos)
      << describe(v.error());
}

TEST(Validator, CapabilityNamesRoundTrip) {
  // Covers bits 0 to 20. The bound is written by hand, so a capability added above bit 20 is not
  // tested until it is raised. Going from bit to name and back also shows that names are distinct:
  // if two bits shared one, the lookup could return just one of them and the other would fail.
  for (uint32_t i = 0; i < 21; ++i) {
    uint32_t bit = 0;
    ASSERT_TRUE(valid::capability_from_name(valid::capability_name(1u << i), bit));
    EXPECT_EQ(bit, 1u << i);
  }
  uint32_t bit = 0;
  // An unknown name is reported through the return value, which the caller must check before using
  // bit.
  EXPECT_FALSE(valid::capability_from_name("warp_drive", bit));
}

}  // namespace
