// Entry-point interfaces and stage rules: where each attribute may stand, the rules of IO
// attributes, what resources one entry point may use, and stage-bound operations reached
// through calls. Every program here was checked against a second WGSL implementation.
#include "spv_support.hpp"

using shader_test::describe;

namespace {

// One program that must be refused, shared by the two refusal tests. The stage that refuses it is
// not stored here: it follows from the table the row stands in. The first table's rows must fail
// in parse, the second's must pass parse and fail in validate, so a row put in the wrong table
// fails its test even when the program is rightly refused.
struct Refused {
  const char* name;
  // A whole module, though often without an entry point: a rule on a declaration must hold even
  // when nothing uses it. A lone struct with @location(0) on a bool is enough to be refused, and
  // so is an unused workgroup variable of type array<f32>.
  const char* src;
  // Compared as a substring, so a row may give only the part that matters to it. The first row on
  // runtime-sized arrays holds the long wording and later ones just the end that changes, such as
  // "not private" or "not uniform". An empty string would be found in any text and would check
  // nothing beyond the refusal itself.
  const char* message;  // occurs in the error
};

// The front end refuses these while lowering: the rule is the declaration's own.
TEST(EntryInterface, FrontEndRefusesMisplacedOrInvalidAttributes) {
  // Some rules depend on the attribute's place, some on its arguments and some on its neighbours.
  // For @workgroup_size the types are compared, not the values: an override n of type i32 beside
  // 2u is refused although both are usable sizes. Perspective on an integer member is refused in
  // the struct itself, but a missing @interpolate on one is refused only once the struct is a
  // fragment input or a vertex output. The @blend_src rows take the pair apart: both indices 0 and
  // 1, both at location 0, of one type, with no other location beside them.
  const Refused cases[] = {
      {"location on a parameter of a plain function", "fn f(@location(0) a: f32) -> f32 { return a; }",
       "@location is not valid on parameters of functions that are not entry points"},
      {"interpolate on a parameter of a plain function", "fn f(@interpolate(flat) a: f32) -> f32 { return a; }",
       "@interpolate is not valid on parameters of functions that are not entry points"},
      {"location on the result of a plain function", "fn f() -> @location(0) f32 { return 1.0; }",
       "@location is not valid on results of functions that are not entry points"},
      {"invariant on the result of a plain function",
       "fn f() -> @invariant @builtin(position) vec4<f32> { return vec4(1.0); }",
       "@invariant is not valid on results of functions"},
      {"builtin on a module-scope variable", "@builtin(position) var<private> x: vec4<f32>;",
       "@builtin is not valid on module-scope variables"},
      {"group on a function", "@group(0) @binding(0) fn f() {}",
       "@group is not valid on functions; it applies to module-scope variables"},
      {"group on a parameter", "fn f(@group(0) x: f32) {}", "@group is not valid on parameters"},
      {"binding on a struct member", "struct S { @binding(0) x: f32 }", "@binding is not valid on struct members"},
      {"group on a constant", "@group(0) @binding(0) const p: f32 = 1.0;", "@group is not valid on constants"},
      {"group on an alias", "@group(0) alias A = f32;", "@group is not valid on aliases"},
      {"group on const_assert", "@group(0) const_assert true;", "@group is not valid on const_assert"},
      {"diagnostic on a struct", "@diagnostic(off, derivative_uniformity) struct S { x: f32 }",
       "@diagnostic is not valid on structs"},
      {"diagnostic on a variable", "@diagnostic(off, derivative_uniformity) var<private> x: f32;",
       "@diagnostic is not valid on module-scope variables"},
      {"align on a variable", "@align(16) var<private> x: f32;", "@align is not valid on module-scope variables"},
      {"id on a variable", "@id(1) var<private> x: f32;",
       "@id is not valid on module-scope variables; it applies to overrides"},
      {"size on a parameter", "fn f(@size(4) x: f32) {}", "@size is not valid on parameters"},
      {"vertex on a variable", "@vertex var<private> x: f32;", "@vertex is not valid on module-scope variables"},
      {"const in a shader", "@const fn f() {}", "@const may not appear in shaders"},
      {"must_use on a variable", "@must_use var<private> x: f32;", "@must_use is not valid on module-scope variables"},
      {"must_use without a result", "@must_use fn f() {}", "@must_use applies to functions that return a value"},
      {"workgroup_size on a fragment shader", "@fragment @workgroup_size(4) fn fs() {}",
       "@workgroup_size applies to compute entry points only"},
      {"workgroup_size on a plain function", "@workgroup_size(4) fn f() {}",
       "@workgroup_size applies to compute entry points only"},
      {"interpolate twice",
       "@fragment fn fs(@location(0) @interpolate(flat) @interpolate(flat) x: f32) -> @location(0) vec4<f32> { return "
       "vec4(x); }",
       "@interpolate is given twice"},
      {"location twice",
       "@fragment fn fs(@location(0) @location(1) x: f32) -> @location(0) vec4<f32> { return vec4(x); }",
       "@location is given twice"},
      {"compute twice", "@compute @compute @workgroup_size(1) fn cs() {}", "@compute is given twice"},
      {"two stages", "@vertex @compute @workgroup_size(1) fn cs() {}", "a function has one shader stage"},
      {"interpolate with three arguments",
       "@fragment fn fs(@location(0) @interpolate(flat, first, first) x: f32) -> @location(0) vec4<f32> { return "
       "vec4(x); }",
       "attribute 'interpolate' takes at most 2 arguments, not 3"},
      {"invariant with an argument",
       "@vertex fn vs() -> @invariant(true) @builtin(position) vec4<f32> { return vec4(0.0); }",
       "attribute 'invariant' takes no arguments"},
      {"vertex with an argument", "@vertex(1) fn vs() -> @builtin(position) vec4<f32> { return vec4(0.0); }",
       "attribute 'vertex' takes no arguments"},
      {"group with two arguments", "@group(0, 1) @binding(0) var<uniform> u: vec4f;",
       "attribute 'group' takes at most 1 argument, not 2"},
      {"workgroup_size with four arguments", "@compute @workgroup_size(1, 1, 1, 1) fn cs() {}",
       "attribute 'workgroup_size' takes at most 3 arguments, not 4"},
      {"workgroup_size without arguments", "@compute @workgroup_size() fn cs() {}",
       "attribute 'workgroup_size' needs an argument"},
      {"workgroup_size of i32 and u32", "@compute @workgroup_size(4i, 2u) fn cs() {}",
       "@workgroup_size dimensions must all be i32 or all be u32"},
      {"workgroup_size of an i32 override and a u32",
       "override n: i32 = 4;\n"
       "@compute @workgroup_size(n, 2u) fn cs() {}",
       "@workgroup_size dimensions must all be i32 or all be u32"},
      {"interpolate without location", "struct S { @interpolate(flat) x: f32 }",
       "@interpolate applies only to @location bindings"},
      {"invariant on a location", "struct O { @builtin(position) p: vec4<f32>, @location(0) @invariant x: f32 }",
       "@invariant applies only to @builtin(position)"},
      {"invariant alone on a member", "struct S { @invariant x: f32 }",
       "@invariant applies only to @builtin(position)"},
      {"invariant on vertex_index",
       "@vertex fn vs(@invariant @builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> { return vec4(0.0); }",
       "@invariant applies only to @builtin(position)"},
      {"flat with center sampling",
       "@fragment fn fs(@location(0) @interpolate(flat, center) x: f32) -> @location(0) vec4<f32> { return vec4(x); }",
       "flat interpolation takes the sampling 'first' or 'either'"},
      {"flat with sample sampling in a struct", "struct S { @location(0) @interpolate(flat, sample) x: f32 }",
       "flat interpolation takes the sampling 'first' or 'either'"},
      {"perspective with first sampling",
       "@fragment fn fs(@location(0) @interpolate(perspective, first) x: f32) -> @location(0) vec4<f32> { return "
       "vec4(x); }",
       "'first' and 'either' belong to flat interpolation only"},
      {"linear with either sampling",
       "@fragment fn fs(@location(0) @interpolate(linear, either) x: f32) -> @location(0) vec4<f32> { return vec4(x); "
       "}",
       "'first' and 'either' belong to flat interpolation only"},
      {"perspective integer fragment input",
       "@fragment fn fs(@location(0) @interpolate(perspective) x: i32) -> @location(0) vec4<f32> { return "
       "vec4(f32(x)); }",
       "integer IO must use flat interpolation, not perspective"},
      {"linear integer vertex input",
       "@vertex fn vs(@location(0) @interpolate(linear) i: u32) -> @builtin(position) vec4<f32> { return vec4(f32(i)); "
       "}",
       "integer IO must use flat interpolation, not linear"},
      {"perspective integer fragment output",
       "@fragment fn fs() -> @location(0) @interpolate(perspective) vec4<u32> { return vec4(1u); }",
       "integer IO must use flat interpolation"},
      {"perspective integer member", "struct S { @location(0) @interpolate(perspective) x: vec2<i32> }",
       "integer IO must use flat interpolation"},
      {"location on bool", "struct S { @location(0) b: bool }",
       "@location applies to scalars and vectors of f32, f16, i32 or u32, not bool"},
      {"location on a matrix",
       "@fragment fn fs(@location(0) m: mat2x2<f32>) -> @location(0) vec4<f32> { return vec4(1.0); }",
       "@location applies to scalars and vectors"},
      {"location on an array",
       "@fragment fn fs(@location(0) m: array<f32, 2>) -> @location(0) vec4<f32> { return vec4(1.0); }",
       "@location applies to scalars and vectors"},
      {"location on a struct",
       "struct J { a: f32 }\n"
       "struct I { @location(0) j: J }",
       "@location applies to scalars and vectors"},
      {"front_facing of u32",
       "@fragment fn fs(@builtin(front_facing) m: u32) -> @location(0) vec4<f32> { return vec4(1.0); }",
       "@builtin(front_facing) must have the type bool, not u32"},
      {"sample_mask of i32",
       "@fragment fn fs(@builtin(sample_mask) m: i32) -> @location(0) vec4<f32> { return vec4(1.0); }",
       "@builtin(sample_mask) must have the type u32, not i32"},
      {"global_invocation_id of vec3<i32>",
       "@compute @workgroup_size(1) fn cs(@builtin(global_invocation_id) g: vec3<i32>) {}",
       "must have the type vec3<u32>"},
      {"position of f32 in a plain struct", "struct S { @builtin(position) b: f32 }",
       "@builtin(position) must have the type vec4<f32>, not f32"},
      {"clip_distances of nine",
       "enable clip_distances;\n"
       "struct O { @builtin(position) p: vec4<f32>, @builtin(clip_distances) c: array<f32, 9> }",
       "must have the type array<f32, N> with N at most 8"},
      {"clip_distances of u32",
       "enable clip_distances;\n"
       "struct O { @builtin(position) p: vec4<f32>, @builtin(clip_distances) c: array<u32, 2> }",
       "must have the type array<f32, N>"},
      {"point_size", "@vertex fn vs() -> @builtin(point_size) f32 { return 1.0; }",
       "'point_size' is not a WGSL built-in value"},
      {"base_vertex",
       "@vertex fn vs(@builtin(base_vertex) b: u32) -> @builtin(position) vec4<f32> { return vec4(0.0); }",
       "'base_vertex' is not a WGSL built-in value"},
      {"blend_src without its extension",
       "struct O { @location(0) @blend_src(0) a: vec4<f32>, @location(0) @blend_src(1) b: vec4<f32> }\n"
       "@fragment fn fs() -> O { return O(vec4(1.0), vec4(0.0)); }",
       "@blend_src needs `enable dual_source_blending;`"},
      {"clip_distances without its extension",
       "struct O { @builtin(position) p: vec4<f32>, @builtin(clip_distances) c: array<f32, 2> }",
       "@builtin(clip_distances) needs `enable clip_distances;`"},
      {"primitive_index without its extension",
       "@fragment fn fs(@builtin(primitive_index) i: u32) -> @location(0) vec4<f32> { return vec4(0.0); }",
       "@builtin(primitive_index) needs `enable primitive_index;`"},
      {"subgroup_size without its extension", "@compute @workgroup_size(1) fn cs(@builtin(subgroup_size) i: u32) {}",
       "@builtin(subgroup_size) needs `enable subgroups;`"},
      {"integer fragment input without interpolate",
       "@fragment fn fs(@location(0) i: vec2<i32>) -> @location(0) vec4<f32> { return vec4(f32(i.x)); }",
       "integer user-defined fragment inputs need @interpolate(flat)"},
      {"integer fragment input member without interpolate",
       "struct S { @location(0) x: i32 }\n"
       "@fragment fn fs(s: S) -> @location(0) vec4<f32> { return vec4(f32(s.x)); }",
       "integer user-defined fragment inputs need @interpolate(flat)"},
      {"integer vertex output without interpolate",
       "struct O { @builtin(position) p: vec4<f32>, @location(0) i: u32 }\n"
       "@vertex fn vs() -> O { return O(vec4(0.0), 1u); }",
       "integer user-defined vertex outputs need @interpolate(flat)"},
      {"blend_src 2",
       "enable dual_source_blending;\n"
       "struct O { @location(0) @blend_src(0) a: vec4<f32>, @location(0) @blend_src(2) b: vec4<f32> }",
       "@blend_src takes 0 or 1"},
      {"blend_src on location 1",
       "enable dual_source_blending;\n"
       "struct O { @location(1) @blend_src(0) a: vec4<f32>, @location(1) @blend_src(1) b: vec4<f32> }",
       "@blend_src needs @location(0)"},
      {"blend_src without location",
       "enable dual_source_blending;\n"
       "struct O { @location(0) @blend_src(0) a: vec4<f32>, @blend_src(1) b: vec4<f32> }",
       "@blend_src needs @location(0)"},
      {"blend_src 0 alone",
       "enable dual_source_blending;\n"
       "struct O { @location(0) @blend_src(0) a: vec4<f32> }",
       "@blend_src(1) is missing"},
      {"blend_src of two types",
       "enable dual_source_blending;\n"
       "struct O { @location(0) @blend_src(0) a: vec4<f32>, @location(0) @blend_src(1) b: vec2<f32> }",
       "the two @blend_src outputs must have the same type"},
      {"blend_src beside another location",
       "enable dual_source_blending;\n"
       "struct O { @location(0) @blend_src(0) a: vec4<f32>, @location(0) @blend_src(1) b: vec4<f32>, @location(1) c: "
       "vec4<f32> }",
       "can have no other @location member"},
      {"blend_src on the result",
       "enable dual_source_blending;\n"
       "@fragment fn fs() -> @location(0) @blend_src(0) vec4<f32> { return vec4(1.0); }",
       "@blend_src is not valid on entry point results"},
      {"integer vertex result without interpolate", "@vertex fn vs() -> @location(0) u32 { return 1u; }",
       "integer user-defined vertex outputs need @interpolate(flat)"},
  };
  // The rows are independent, since each source is parsed as a module of its own. Names such as S,
  // fs and cs can therefore come back from row to row without clashing. A wrong message is noted
  // and the loop goes on, while a program that parses ends the test at that row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing alone gives the verdict, and the validator is never asked. If a rule moves from
    // lowering into the validator, its row stops here as "parsed" and belongs in the table of the
    // next test, where parsing has to succeed first.
    auto r = shader::wgsl::parse(c.src);
    // This has to end the test and not merely note the failure, because the lines below read the
    // error, and a successful result has none to read.
    ASSERT_FALSE(r.is_ok()) << "parsed";
    // The text searched is what describe makes of the error and the source, so the fragment may
    // stand anywhere in it. The same text is printed on failure, which shows whether the program
    // was refused for another reason than the row expects.
    EXPECT_NE(describe(r.error(), c.src).find(c.message), std::string::npos) << describe(r.error(), c.src);
  }
}

// These parse; the validator refuses them for what an entry point uses or where a type lives.
TEST(EntryInterface, ValidatorRefusesResourcesAndStagesThatDoNotFit) {
  // Most of these depend on what an entry point reaches, not on one declaration. A resource counts
  // as used when it is loaded, when a called function loads it, when arrayLength only measures it,
  // and even when a let only takes its address. Stage rules follow calls too: vs calls f and f
  // calls g, which holds the textureStore, so the message names g as the user, vs as the entry
  // point and f as the way between them. The rows on variables holding runtime-sized arrays need
  // no entry point, as the address space alone decides.
  const Refused cases[] = {
      {"one binding for two resources of one entry point",
       "@group(0) @binding(0) var<uniform> a: vec4<f32>;\n"
       "@group(0) @binding(0) var<uniform> b: vec4<f32>;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return a + b; }",
       "The entry point 'fs' uses both 'a' and 'b', which share @group(0) @binding(0)"},
      {"one binding, one resource used through a call",
       "@group(0) @binding(0) var<uniform> a: vec4<f32>;\n"
       "@group(0) @binding(0) var t: texture_2d<f32>;\n"
       "fn f() -> vec4<f32> { return textureLoad(t, vec2(0), 0); }\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return a + f(); }",
       "uses both 'a' and 't'"},
      {"one binding for a texture and a sampler",
       "@group(1) @binding(2) var t: texture_2d<f32>;\n"
       "@group(1) @binding(2) var s: sampler;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return textureSample(t, s, vec2(0.0)); }",
       "share @group(1) @binding(2)"},
      {"one binding, only queried",
       "@group(0) @binding(0) var<storage> a: array<f32>;\n"
       "@group(0) @binding(0) var<storage> b: array<f32>;\n"
       "@compute @workgroup_size(1) fn cs() { _ = arrayLength(&a) + arrayLength(&b); }",
       "uses both 'a' and 'b'"},
      {"one binding, one only named",
       "@group(0) @binding(0) var<uniform> a: vec4<f32>;\n"
       "@group(0) @binding(0) var<uniform> b: vec4<f32>;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { let p = &b; return a; }",
       "uses both 'a' and 'b'"},
      {"read_write storage read by a vertex shader",
       "@group(0) @binding(0) var<storage, read_write> s: array<f32>;\n"
       "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4(s[0]); }",
       "The vertex entry point 'vs' uses the read_write storage buffer 's'"},
      {"read_write storage read through a call",
       "@group(0) @binding(0) var<storage, read_write> s: array<f32>;\n"
       "fn f() -> f32 { return s[0]; }\n"
       "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4(f()); }",
       "uses the read_write storage buffer 's'"},
      {"read_write storage only measured",
       "@group(0) @binding(0) var<storage, read_write> s: array<f32>;\n"
       "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4(f32(arrayLength(&s))); }",
       "uses the read_write storage buffer 's'"},
      {"write-only storage texture queried",
       "@group(0) @binding(0) var t: texture_storage_2d<rgba8unorm, write>;\n"
       "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4(f32(textureDimensions(t).x)); }",
       "uses the storage texture 't' with write access"},
      {"read_write storage texture loaded",
       "@group(0) @binding(0) var t: texture_storage_2d<r32float, read_write>;\n"
       "@vertex fn vs() -> @builtin(position) vec4<f32> { return textureLoad(t, vec2(0)); }",
       "uses the storage texture 't' with read_write access"},
      {"textureStore in a function a vertex shader calls",
       "@group(0) @binding(0) var t: texture_storage_2d<rgba8unorm, write>;\n"
       "fn f() { textureStore(t, vec2(0), vec4(1.0)); }\n"
       "@vertex fn vs() -> @builtin(position) vec4<f32> { f(); return vec4(0.0); }",
       "Function 'f' uses textureStore, which is not supported in the Vertex stage, and the vertex entry point 'vs' "
       "calls it"},
      {"textureStore on a parameter, two calls deep",
       "fn g(t: texture_storage_2d<rgba8unorm, write>) { textureStore(t, vec2(0), vec4(1.0)); }\n"
       "fn f(t: texture_storage_2d<rgba8unorm, write>) { g(t); }\n"
       "@group(0) @binding(0) var t: texture_storage_2d<rgba8unorm, write>;\n"
       "@vertex fn vs() -> @builtin(position) vec4<f32> { f(t); return vec4(0.0); }",
       "Function 'g' uses textureStore, which is not supported in the Vertex stage, and the vertex entry point 'vs' "
       "calls it through 'f'"},
      {"runtime-sized array in workgroup memory",
       "var<workgroup> a: array<f32>;\n"
       "@compute @workgroup_size(1) fn cs() { a[0] = 1.0; }",
       "holds a runtime-sized array, which only the storage address space can hold, not workgroup"},
      {"unused runtime-sized array in workgroup memory", "var<workgroup> a: array<f32>;", "not workgroup"},
      {"struct ending in a runtime-sized array in workgroup memory",
       "struct S { x: f32, a: array<f32> }\n"
       "var<workgroup> s: S;",
       "not workgroup"},
      {"runtime-sized array in private memory", "var<private> a: array<f32>;", "not private"},
      {"runtime-sized array in a uniform buffer",
       "struct S { x: vec4<f32>, a: array<vec4<f32>> }\n"
       "@group(0) @binding(0) var<uniform> s: S;",
       "not uniform"},
      {"struct with a runtime-sized array nested in another",
       "struct I { a: array<f32> }\n"
       "struct S { x: f32, i: I }\n"
       "@group(0) @binding(0) var<storage> s: S;",
       "which ends in a runtime-sized array; such a struct cannot be nested in another"},
      {"a runtime-sized array loaded by a let",
       "@group(0) @binding(0) var<storage> s: array<f32>;\n"
       "@compute @workgroup_size(1) fn cs() { let x = s; }",
       "holds a runtime-sized array and cannot be loaded as a whole"},
      {"a struct ending in a runtime-sized array loaded by a phony assignment",
       "struct S { x: f32, a: array<f32> }\n"
       "@group(0) @binding(0) var<storage> s: S;\n"
       "@compute @workgroup_size(1) fn cs() { _ = s; }",
       "cannot be loaded as a whole"},
      {"a runtime-sized array assigned",
       "@group(0) @binding(0) var<storage, read_write> s: array<f32>;\n"
       "@group(0) @binding(1) var<storage, read_write> t: array<f32>;\n"
       "@compute @workgroup_size(1) fn cs() { s = t; }",
       "cannot be loaded as a whole"},
      {"atomic in a read-only storage buffer",
       "struct S { a: atomic<u32> }\n"
       "@group(0) @binding(0) var<storage, read> s: S;",
       "holds atomics, which need a read_write storage buffer"},
      {"atomic array in a read-only storage buffer", "@group(0) @binding(0) var<storage> s: array<atomic<i32>, 4>;",
       "holds atomics"},
      {"blend_src on a fragment input",
       "enable dual_source_blending;\n"
       "struct I { @location(0) @blend_src(0) a: vec4<f32>, @location(0) @blend_src(1) b: vec4<f32> }\n"
       "@fragment fn fs(i: I) -> @location(0) vec4<f32> { return i.a; }",
       "dual-source blending applies to fragment shader outputs only"},
      {"blend_src on a vertex output",
       "enable dual_source_blending;\n"
       "struct O { @builtin(position) p: vec4<f32>, @location(0) @blend_src(0) a: vec4<f32>, @location(0) "
       "@blend_src(1) b: vec4<f32> }\n"
       "@vertex fn vs() -> O { return O(vec4(1.0), vec4(0.0), vec4(0.0)); }",
       "fragment shader outputs only"},
  };
  // Each row goes through two stages, and only the second may refuse it. This keeps the line
  // between front end and validator under test: a program that lowering begins to refuse is
  // reported here as a failure, even if the new message says the same thing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = shader_test::parse_ok(c.src);
    // The helper hands back a module, not a result, so the test's failure state is the way to
    // learn that parsing went wrong. HasFailure covers the whole test so far, not this row alone:
    // a wrong message in an earlier row also ends the loop here, once the next program has been
    // parsed.
    if (HasFailure()) return;
    // All flags and capabilities are asked for, and the three stages are listed by name, so that a
    // row is judged by the rule it is about. With a narrower set, a program using a storage
    // texture or dual-source blending might be turned away for a feature not granted, and the
    // expected fragment would not be found.
    auto v =
        shader::valid::validate(m, shader::valid::AllFlags, shader::valid::AllCapabilities,
                                shader::valid::StageVertex | shader::valid::StageFragment | shader::valid::StageCompute,
                                shader::valid::SubgroupAll);
    // The binding rows depend on this most: two variables at @group(0) @binding(0) are no fault in
    // themselves, and a validator that lost track of uses through calls would accept the module
    // and stop here.
    ASSERT_FALSE(v.is_ok()) << "validated";
    // The names in the fragment are part of the check. For the texture read inside f, the message
    // must name both 'a' and 't', although fs itself mentions only a: this shows that the use was
    // carried up from the called function to the entry point.
    EXPECT_NE(describe(v.error()).find(c.message), std::string::npos) << describe(v.error());
  }
}

// The valid forms next to those refusals: they validate and give SPIR-V spirv-val accepts.
TEST(EntryInterface, AcceptsTheValidFormsAndWritesValidSpirv) {
  // No message is stored, because a row passes only by getting through all the stages in the loop
  // below. When one fails, the row's name and the text of the stage that refused it tell where to
  // look.
  struct Accepted {
    const char* name;
    const char* src;
  };
  // Many rows are a refused program with one thing changed, so together the tables fix where a
  // rule begins. Two uniforms may share a binding when fs uses one and fs2 the other, or when one
  // is unused. Clip distances pass with 8 elements and are refused with 9. A vertex shader may
  // read storage declared read, but not read_write. With n = 2, the workgroup size n * 2, n, 1u
  // gives 4, 2 and 1: the first two are abstract integers and take the type u32 from the third, so
  // the types agree.
  const Accepted cases[] = {
      {"one binding in two entry points",
       "@group(0) @binding(0) var<uniform> a: vec4<f32>;\n"
       "@group(0) @binding(0) var<uniform> b: vec4<f32>;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return a; }\n"
       "@fragment fn fs2() -> @location(0) vec4<f32> { return b; }"},
      {"one binding, the other resource unused",
       "@group(0) @binding(0) var<uniform> a: vec4<f32>;\n"
       "@group(0) @binding(0) var<uniform> b: vec4<f32>;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return a; }"},
      {"read_write storage unused by the vertex shader",
       "@group(0) @binding(0) var<storage, read_write> s: array<f32>;\n"
       "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4(0.0); }\n"
       "@compute @workgroup_size(1) fn cs() { s[0] = 1.0; }"},
      {"read-only storage in a vertex shader",
       "@group(0) @binding(0) var<storage, read> s: array<f32>;\n"
       "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4(s[0]); }"},
      {"read-only storage texture in a vertex shader",
       "@group(0) @binding(0) var t: texture_storage_2d<r32float, read>;\n"
       "@vertex fn vs() -> @builtin(position) vec4<f32> { return textureLoad(t, vec2(0)); }"},
      {"textureStore through a call from fragment and compute",
       "@group(0) @binding(0) var t: texture_storage_2d<rgba8unorm, write>;\n"
       "fn f() { textureStore(t, vec2(0), vec4(1.0)); }\n"
       "@fragment fn fs() { f(); }\n"
       "@compute @workgroup_size(1) fn cs() { f(); }"},
      {"runtime-sized array ending a storage buffer",
       "struct S { x: f32, a: array<f32> }\n"
       "@group(0) @binding(0) var<storage, read_write> s: S;\n"
       "@compute @workgroup_size(1) fn cs() { s.a[0] = s.x; }"},
      {"a runtime-sized array through a pointer",
       "struct S { x: f32, a: array<f32> }\n"
       "@group(0) @binding(0) var<storage> s: S;\n"
       "@group(0) @binding(1) var<storage, read_write> o: f32;\n"
       "@compute @workgroup_size(1) fn cs() { let p = &s.a; o = p[0] + f32(arrayLength(p)) + s.x; }"},
      {"atomics in workgroup and read_write storage",
       "var<workgroup> w: atomic<u32>;\n"
       "@group(0) @binding(0) var<storage, read_write> s: atomic<u32>;\n"
       "@compute @workgroup_size(1) fn cs() { atomicAdd(&w, 1u); atomicAdd(&s, 1u); }"},
      {"workgroup array sized by an override",
       "override n = 4;\n"
       "var<workgroup> a: array<f32, n>;\n"
       "@compute @workgroup_size(1) fn cs() { a[0] = 1.0; }"},
      {"integers that do not cross stages need no interpolate",
       "@vertex fn vs(@location(0) i: u32) -> @builtin(position) vec4<f32> { return vec4(f32(i)); }\n"
       "@fragment fn fs() -> @location(0) vec4<u32> { return vec4(1u); }"},
      {"flat integers across stages",
       "struct V { @builtin(position) p: vec4<f32>, @location(0) @interpolate(flat) x: u32, @location(1) "
       "@interpolate(flat, either) y: vec2<i32> }\n"
       "@vertex fn vs() -> V { return V(vec4(0.0), 1u, vec2(2)); }\n"
       "@fragment fn fs(v: V) -> @location(0) vec4<f32> { return vec4(f32(v.x + u32(v.y.x))); }"},
      {"flat first, linear centroid, perspective sample",
       "@fragment fn fs(@location(0) @interpolate(flat, first) a: f32, @location(1) @interpolate(linear, centroid) b: "
       "f32, @location(2) @interpolate(perspective, sample) c: f32) -> @location(0) vec4<f32> { return vec4(a + b + "
       "c); }"},
      {"flat on a float vertex input and fragment output",
       "@vertex fn vs(@location(0) @interpolate(flat) i: u32, @location(1) @interpolate(linear) f: f32) -> "
       "@builtin(position) vec4<f32> { return vec4(f32(i) + f); }\n"
       "@fragment fn fs() -> @location(0) @interpolate(flat) vec4<f32> { return vec4(1.0); }"},
      {"an integer IO member in a struct used otherwise",
       "struct S { @location(0) x: i32 }\n"
       "fn f(s: S) -> i32 { return s.x; }\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return vec4(f32(f(S(1)))); }"},
      {"IO attributes on the type of a storage buffer",
       "struct S { @location(0) a: f32, @builtin(position) p: vec4<f32> }\n"
       "@group(0) @binding(0) var<storage> s: S;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return vec4(s.a); }"},
      {"invariant position in and out",
       "@vertex fn vs() -> @invariant @builtin(position) vec4<f32> { return vec4(0.0); }\n"
       "@fragment fn fs(@invariant @builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> { return p; }"},
      {"sample_mask in and out",
       "struct O { @location(0) c: vec4<f32>, @builtin(sample_mask) m: u32 }\n"
       "@fragment fn fs(@builtin(sample_mask) m: u32) -> O { return O(vec4(1.0), m); }"},
      {"dual-source blending",
       "enable dual_source_blending;\n"
       "struct O { @location(0) @blend_src(0) a: vec4<f32>, @location(0) @blend_src(1) b: vec4<f32> }\n"
       "@fragment fn fs() -> O { return O(vec4(1.0), vec4(0.0)); }"},
      {"workgroup sizes of u32 and abstract integers",
       "const n = 2;\n"
       "@compute @workgroup_size(n * 2, n, 1u) fn cs() {}"},
      {"workgroup size from an override",
       "override z = 1;\n"
       "@compute @workgroup_size(4, z) fn cs() {}"},
      {"interpolation names shadowed by constants",
       "const flat = 1;\n"
       "const position = 2;\n"
       "@fragment fn fs(@location(0) @interpolate(flat) x: f32) -> @location(0) vec4<f32> { return vec4(x); }"},
      {"id on an override, must_use on an entry point",
       "@id(1) override x: f32 = 1.0;\n"
       "@must_use @fragment fn fs() -> @location(0) vec4<f32> { return vec4(x); }"},
      {"primitive_index and subgroup built-ins with their extensions",
       "enable primitive_index;\n"
       "enable subgroups;\n"
       "@fragment fn fs(@builtin(primitive_index) p: u32, @builtin(subgroup_size) n: u32) -> @location(0) vec4<f32> { "
       "return vec4(f32(p + n)); }"},
      {"clip distances",
       "enable clip_distances;\n"
       "struct O { @builtin(position) p: vec4<f32>, @builtin(clip_distances) c: array<f32, 8> }\n"
       "@vertex fn vs() -> O { var a: array<f32, 8>; return O(vec4(0.0), a); }"},
  };
  // The order of the stages is fixed by what each one needs: the validator reads the parsed
  // module, the writer takes the module together with the validator's findings, and spirv-val
  // takes the finished words. A rule made too strict shows up in one of the first two stages, and
  // one made too lax in the last, if SPIR-V forbids the same thing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = shader_test::parse_ok(c.src);
    // Going on to validate a module that did not parse would only bury the first message under
    // others. Because the failure state lasts for the rest of the test, later rows are still
    // parsed after any failure but go no further, so a first failing row should be put right
    // before the rows after it are judged.
    if (HasFailure()) continue;
    // These findings describe this very module and are passed on with it, so a change to m between
    // here and the writer would leave the two out of step. The row with an integer @location
    // member in a struct that only a plain function takes must pass here: the need for flat
    // interpolation comes from crossing between stages, not from the member.
    auto info = shader_test::validate_ok(m);
    if (HasFailure()) continue;
    // Default options are used for all rows, so a row cannot ask for a setting of its own. Modules
    // with several entry points are written as a whole: in the textureStore row, fs and cs both
    // call f and go into one SPIR-V module.
    auto w = shader::back::spv::write(m, info, shader::back::spv::Options{});
    // The words are read on the next line, so a failed write has to end the test here, whereas a
    // refusal by spirv-val can be noted without stopping.
    ASSERT_TRUE(w.is_ok()) << w.error().message;
    // This is a second opinion on rules the library checks itself. Interpolation, invariant and
    // the built-in values end up as SPIR-V decorations, and a wrong one could pass both the front
    // end and the validator unseen, since neither looks at the words that were written.
    auto val = spv_test::spirv_val(w.value());
    EXPECT_TRUE(val.ok) << val.output;
  }
}

}  // namespace
