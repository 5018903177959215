/*
 * Drives WGSL source through parse, validation and the writer, then parses the written text again
 * to check that nothing was lost or changed on the way. parse_ok turns a source string into a
 * Module, and write_ok turns a Module into text; tests that need particular flags or expect a
 * refusal call validate_ok and back::wgsl::write themselves, passing the ModuleInfo along with the
 * module it was computed from. Two kinds of check work together: equal text after a second pass
 * shows that the output is stable, while comparisons of names, fields and fragments catch a loss
 * that both passes would share. The tests hold no common state, so they can run in any order.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <map>

#include "support.hpp"

using namespace shader;
using namespace shader::ir;
using shader_test::parse_ok;
using shader_test::write_ok;

namespace {

// Lists the module's items as kind and name, keeping arena order for constants, variables,
// functions and entry points, so a reordering of those shows as a difference. Named types are
// sorted instead, which leaves their arena order out of the comparison. An unnamed constant,
// variable or function still adds an entry with an empty name, so its loss is seen too.
std::vector<std::string> names_of(const Module& m) {
  std::vector<std::string> out;
  for (const auto& c : m.constants) out.push_back("const " + c.name.value_or(""));
  for (const auto& g : m.global_variables) out.push_back("var " + g.name.value_or(""));
  for (const auto& f : m.functions) out.push_back("fn " + f.name.value_or(""));
  for (const auto& e : m.entry_points) out.push_back("entry " + e.name);
  for (const auto& t : m.types)
    if (t.name) out.push_back("type " + *t.name);
  // The type entries were pushed last, so counting the named types gives the length of the tail to
  // sort. With two constants, one function and six types of which two are named, out has five
  // entries and only the last two are sorted. The count must use the same test as the loop above,
  // or the sort would reach into the functions and entry points.
  std::sort(out.end() - std::count_if(m.types.begin(), m.types.end(), [](const Type& t) { return bool(t.name); }),
            out.end());
  return out;
}

// One program for the round trip; the name goes into the failure trace, so it should tell the
// cases apart.
struct RoundTrip {
  const char* name;
  const char* src;
};

// write(parse(src)) parses back into the same named items and writes the same text again.
TEST(Writer, RoundTripsEveryDeclarationKind) {
  // Related features share a program, so the trace name points at the area that broke. Most of the
  // sources are not in the writer's own form: literals lack suffixes, types are inferred and
  // locals shadow each other. The first text is therefore never compared with the source, only
  // with the text of the second pass.
  const RoundTrip cases[] = {
      {"struct with bindings and padding",
       "struct S { @location(0) a: vec3<f32>, @builtin(position) p: vec4<f32>, @location(1) @interpolate(flat) i: u32 "
       "}\n"
       "struct P { a: f32, @align(16) b: f32, @size(24) c: vec2<f32>, d: u32 }\n"
       "@group(0) @binding(0) var<uniform> u: P;\n"
       "@fragment fn f(s: S) -> @location(0) vec4<f32> { return vec4(s.a, f32(s.i) + u.b); }"},
      {"constants",
       "const a: f32 = 1.5; const b = vec3(1, 2, 3); const c = array(vec2(1.0), vec2(2.0)); const d = mat2x2<f32>();"
       "struct T { x: f32, y: vec2<u32> } const e = T(1.0, vec2(2u));"},
      {"globals in each space",
       "enable push_constant;\n"
       "@group(0) @binding(0) var<storage, read_write> rw: array<u32>;\n"
       "@group(0) @binding(1) var<storage, read> ro: array<vec4<f32>, 4>;\n"
       "@group(1) @binding(0) var t: texture_2d_array<f32>;\n"
       "@group(1) @binding(1) var st: texture_storage_2d<r32uint, write>;\n"
       "@group(1) @binding(2) var d: texture_depth_multisampled_2d;\n"
       "@group(1) @binding(3) var cube: binding_array<texture_cube<f32>, 4>;\n"
       "@group(1) @binding(4) var vols: binding_array<texture_3d<f32>>;\n"
       "@group(1) @binding(5) var smp: sampler_comparison;\n"
       "var<private> p: vec2<i32> = vec2(1, -2);\n"
       "var<workgroup> w: array<atomic<u32>, 64>;\n"
       "var<push_constant> pc: vec4<f32>;\n"},
      {"functions with pointers and calls",
       "fn inc(p: ptr<function, i32>) { *p += 1; }\n"
       "fn load_at(p: ptr<private, array<f32, 4>>, i: i32) -> f32 { return (*p)[i]; }\n"
       "var<private> arr: array<f32, 4>;\n"
       "fn main_() -> f32 { var x = 1; inc(&x); let v = load_at(&arr, x); return v * 2.0; }"},
      {"control flow",
       "fn f(n: u32) -> u32 { var acc = 0u; for (var i = 0u; i < n; i++) { if i % 2u == 0u { continue; } acc += i; }"
       " var k = 0; while k < 3 { k++; } loop { if acc > 10u { break; } acc *= 2u; continuing { break if acc > 100u; } "
       "}"
       " switch n { case 0u, 1u: { return 1u; } case 2u: { acc = 3u; } default: { } } return acc; }"},
      {"textures and samplers",
       "@group(0) @binding(0) var t: texture_2d<f32>; @group(0) @binding(1) var s: sampler;\n"
       "@group(0) @binding(2) var dt: texture_depth_2d; @group(0) @binding(3) var cs: sampler_comparison;\n"
       "@group(0) @binding(4) var ms: texture_depth_multisampled_2d; @group(0) @binding(5) var st: "
       "texture_storage_2d<r16float, write>;\n"
       "@fragment fn f(@builtin(position) pos: vec4<f32>, @builtin(sample_index) si: u32) -> @builtin(frag_depth) f32 "
       "{\n"
       "  let uv = pos.xy / vec2<f32>(textureDimensions(t));\n"
       "  let a = textureSample(t, s, uv) + textureSampleLevel(t, s, uv, 2.0) + textureSampleBias(t, s, uv, 0.5, "
       "vec2(1, 1));\n"
       "  let b = textureSampleGrad(t, s, uv, vec2(0.1), vec2(0.2)) + textureGather(1, t, s, uv) + textureLoad(t, "
       "vec2(0, 0), 0);\n"
       "  let c = textureSampleCompare(dt, cs, uv, 0.5) + textureSampleLevel(dt, s, uv, 0) + textureGather(dt, s, uv, "
       "vec2(-1, 1)).x;\n"
       "  let d = textureLoad(ms, vec2<i32>(pos.xy), i32(si)) + f32(textureNumLevels(t));\n"
       "  textureStore(st, vec2(0, 0), vec4(1.0));\n"
       "  return a.x + b.y + c + d; }"},
      {"compute with atomics and barriers",
       "@group(0) @binding(0) var<storage, read_write> counts: array<atomic<u32>>;\n"
       "var<workgroup> tile: array<f32, 64>;\n"
       "@compute @workgroup_size(64) fn cs(@builtin(local_invocation_index) li: u32, @builtin(global_invocation_id) g: "
       "vec3<u32>) {\n"
       "  tile[li] = f32(g.x); workgroupBarrier(); storageBarrier();\n"
       "  let old = atomicAdd(&counts[li], 1u); atomicMax(&counts[0], old); let v = atomicLoad(&counts[1]); "
       "atomicStore(&counts[2], v);\n"
       "  let x = bitcast<u32>(tile[63 - li]) + countOneBits(g.y) + pack4x8unorm(vec4(0.5)) + arrayLength(&counts); _ "
       "= x; }"},
      {"builtins and conversions",
       "fn f(v: vec3<f32>, i: vec3<i32>) -> vec4<f32> {\n"
       "  let a = mix(v, vec3(1.0), 0.5) + smoothstep(vec3(0.0), vec3(1.0), v) + cross(v, v) * length(v);\n"
       "  let b = vec3<f32>(i) + vec3<f32>(abs(i)) + select(v, -v, v < vec3(0.0));\n"
       "  let c = unpack4x8snorm(123u) + vec4(f32(all(v > vec3(0.0))), dpdx(1.0) * 0.0, 0.0, 0.0);\n"
       "  let m = transpose(mat3x3<f32>(v, v, v)) * v;\n"
       "  return vec4(a + b + m, 1.0) + c + vec4(ldexp(1.5, 2), f32(extractBits(7u, 1u, 2u)), 0.0, 0.0); }"},
      {"subgroups",
       "enable subgroups;\ndiagnostic(off, subgroup_uniformity);\n@compute @workgroup_size(64) fn "
       "cs(@builtin(subgroup_invocation_id) lane: u32, "
       "@builtin(subgroup_size) size: "
       "u32) {\n"
       "  let b = subgroupBallot(lane < 4u); let s = subgroupAdd(f32(lane)); let e = subgroupExclusiveMul(vec2(lane, "
       "1u));\n"
       "  let f = subgroupBroadcast(s, 0u); let g = subgroupShuffleXor(lane, 1u); let h = quadSwapX(s);\n"
       "  let v = subgroupAll(lane == 0u) || subgroupAny(b.x > 0u); _ = e; _ = f + h + f32(g) + f32(size) + f32(v); }"},
      {"shadowed locals",
       "var<private> g: f32;\nfn f() -> f32 { var x = 1.0; { var x = 2.0; x += 1.0; } let y = g; { var g = 3.0; x += "
       "g; } return x + y; }"},
      {"short-circuit with calls",
       "var<private> hits: u32; fn side() -> bool { hits += 1u; return true; }\n"
       "fn f(a: bool) -> bool { return a && side(); }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Module m = parse_ok(c.src);
    std::string text = write_ok(m);
    auto r2 = wgsl::parse(text);
    // An ASSERT leaves the whole test, so cases after a text that does not parse are not run. It
    // has to stop here, because the lines below take r2's value.
    ASSERT_TRUE(r2.is_ok()) << shader_test::describe(r2.error(), text) << "\n" << text;
    // Text equality alone would miss a dropped item: if the first write left out a constant, the
    // module read back would lack it as well, and both texts would still agree. Comparing the
    // names with those of the source module closes that gap.
    EXPECT_EQ(names_of(m), names_of(r2.value()));
    // Item by item: signatures and globals compare equal when written again.
    std::string text2 = write_ok(r2.value());
    EXPECT_EQ(text, text2);
    // Variables are paired by position, which relies on the writer keeping declaration order; the
    // name comparison above reports it when that does not hold.
    for (size_t i = 0; i < m.global_variables.size(); ++i) {
      const auto& a = m.global_variables.items()[i];
      const auto& b = r2.value().global_variables.items()[i];
      EXPECT_EQ(a.space, b.space);
      EXPECT_EQ(a.binding, b.binding);
      EXPECT_EQ(a.access, b.access);
      // A type handle has meaning only within its own module, so a.ty and b.ty are looked up in
      // their own arenas rather than compared directly. Only the outermost kind is checked here;
      // element types and sizes are left to the text comparison.
      EXPECT_EQ(m.types[a.ty].inner.kind, r2.value().types[b.ty].inner.kind);
    }
  }
}

// The writer declares a function's variables together at its top, so source scopes no longer keep
// equal names apart. Here the inner x becomes x_1 beside the outer x, and the local g becomes g_1
// because the module already has a g.
TEST(Writer, RenamesHoistedLocalsThatWouldCollide) {
  Module m = parse_ok(
      "var<private> g: f32;\nfn f() -> f32 { var x = 1.0; { var x = 2.0; x += 1.0; } let y = g; { var g = 3.0; x += g; "
      "} return x + y; }");
  std::string text = write_ok(m);
  EXPECT_NE(text.find("var x: f32"), std::string::npos) << text;
  EXPECT_NE(text.find("var x_1: f32"), std::string::npos) << text;
  EXPECT_NE(text.find("var g_1: f32"), std::string::npos) << text;
  // This is the line that a missed rename would change without any parse error: a local g declared
  // at the top of the function would capture the read, and y would take the local's value instead
  // of the private variable's.
  EXPECT_NE(text.find("let y: f32 = g;"), std::string::npos) << text;
  // An override's name is a module-scope one too.
  Module o =
      parse_ok("override x: f32 = 1.0;\n@fragment fn fs() -> @location(0) vec4<f32> { return vec4(x); var x: i32; }");
  // The module holds an override, so the writer is called directly with the Overrides flag. In the
  // source, x in the return statement means the override, as the local x is declared only after
  // it. Once the local's declaration moves to the top it would hide the override, hence x_1 for
  // the local and a plain x in the return.
  auto oinfo = shader_test::validate_ok(o);
  auto ow = back::wgsl::write(o, oinfo, back::wgsl::Overrides);
  ASSERT_TRUE(ow.is_ok()) << ow.error().message;
  const std::string& ot = ow.value();
  EXPECT_NE(ot.find("var x_1: i32;"), std::string::npos) << ot;
  EXPECT_NE(ot.find("vec4<f32>(x)"), std::string::npos) << ot;
}

// The text is already in the writer's own form, so it must come back byte for byte, including the
// spaces after @binding(0) and @vertex at the ends of their lines. The @size(32) has to survive
// because a vec3<f32> takes only 12 bytes, and range would otherwise move from offset 32 to 12.
// The call's value is used twice, so it stays bound by the let _e2.
TEST(Writer, WritesCanonicalTextUnchanged) {
  const char* text =
      "struct Light {\n"
      "    @size(32) color: vec3<f32>,\n"
      "    range: f32,\n"
      "}\n"
      "\n"
      "const SCALE: f32 = 0.1f;\n"
      "const OFFSET: vec2<i32> = vec2<i32>(1i, -2i);\n"
      "\n"
      "@group(0) @binding(0) \n"
      "var<uniform> light: Light;\n"
      "\n"
      "fn scaled(x: f32) -> f32 {\n"
      "    let y: f32 = (x * SCALE);\n"
      "    return (y + light.range);\n"
      "}\n"
      "\n"
      "@vertex \n"
      "fn vs(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {\n"
      "    let _e2: f32 = scaled(f32(index));\n"
      "    return vec4<f32>(_e2, _e2, 0f, 1f);\n"
      "}\n";
  Module m = parse_ok(text);
  EXPECT_EQ(write_ok(m), text);
}

// The constants sit where decimal printing tends to lose bits: the smallest f32 subnormal, the
// largest finite f32 with both signs, negative zero, and the largest finite f16, 65504. The last
// one is 2^24 + 1, which f32 cannot hold exactly, so the comparison below sees it rounded to
// 16777216.
TEST(Writer, FloatsRoundTripExactly) {
  Module m = parse_ok(
      "enable f16;\n"
      "const a = 0.1f; const b = 1e-45f; const c = 3.4028234e38f; const c2 = -3.4028234e38f; const d = -0.0f; const e "
      "= 0.333333343f;"
      "const f = 65504.0h; const g = 0.0001h; const h = 16777217.0;");
  std::string text = write_ok(m);
  Module m2 = parse_ok(text);
  ASSERT_EQ(m.constants.size(), m2.constants.size()) << text;
  for (size_t i = 0; i < m.constants.size(); ++i) {
    // Taking the initialiser as a Literal requires it to be one single literal expression. The
    // negative constants must therefore arrive as literals with a negative value, not as a
    // negation applied to a positive one.
    const Literal& x = m.global_expressions[m.constants.items()[i].init].as<expr::Literal>().value;
    const Literal& y = m2.global_expressions[m2.constants.items()[i].init].as<expr::Literal>().value;
    EXPECT_EQ(x.kind, y.kind) << i;
    float fx = float(x.f), fy = float(y.f);
    // The bit patterns are compared rather than the floats, because 0.0 == -0.0 is true and a lost
    // sign would pass unseen.
    uint32_t bx, by;
    std::memcpy(&bx, &fx, 4);
    std::memcpy(&by, &fy, 4);
    EXPECT_EQ(bx, by) << "constant " << i << " in\n" << text;
  }
}

// NaN and infinite floats (only made by hand, as no const-expression holds one) are written in
// functions as run-time bitcasts of a let holding their bits, which read back valid; at module
// scope every expression is a constant or override one, so they are refused there.
TEST(Writer, NonFiniteFloatsAreRunTimeBitcastsOrRefused) {
  // 0x7fc00001 is 2143289345 in decimal, the number the first case looks for in the text. It is a
  // quiet NaN with one extra low bit set, so a writer that printed the standard NaN, 2143289344,
  // would fail. The quiet bit matters as well: converting a signalling NaN between float and
  // double may change its bits.
  const double nan_payload = double(std::bit_cast<float>(0x7fc00001u));
  struct Case {
    const char* name;
    const char* src;
    double to;           // replaces every float literal 2.5
    const char* expect;  // in the text, or in the error when refused
    bool refused;
  };
  // In the third case two literals hold the same value, and the expected fragment puts a single
  // let ahead of the variable, since the variable's initialiser refers to it. Its number
  // 4286578688 is 0xff800000, the bits of -inf. The fourth case already has a nan_bits at module
  // scope, so the let takes the name nan_bits_1 and the read of the variable keeps its meaning.
  const Case cases[] = {
      {"nan keeps its payload", "fn f(x: f32) -> f32 { return 2.5f + x; }", nan_payload, "let nan_bits = 2143289345u;",
       false},
      {"read through the bitcast", "fn f(x: f32) -> f32 { return 2.5f + x; }", INFINITY, "(bitcast<f32>(inf_bits) + x)",
       false},
      {"one let per value, a local's initialiser after it",
       "fn f() -> f32 { var v = 2.5f; let a = 2.5f; return v + a; }", -INFINITY,
       "    let minus_inf_bits = 4286578688u;\n    var v: f32 = bitcast<f32>(minus_inf_bits);", false},
      {"a name of the module is left alone", "var<private> nan_bits: f32; fn f() -> f32 { return nan_bits + 2.5f; }",
       NAN, "let nan_bits_1 = ", false},
      {"f16 has no bitcast from its bits", "enable f16; fn f() -> f16 { return 2.5h; }", NAN,
       "the function 'f' holds nan of type f16", true},
      {"constant", "const k = 2.5f; fn f() -> f32 { return k; }", NAN, "the constant 'k' holds nan of type f32", true},
      {"private initialiser", "var<private> p = vec2(1.0f, 2.5f); fn f() -> f32 { return p.x; }", -INFINITY,
       "the initialiser of 'p' holds -inf of type f32", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module m = parse_ok(c.src);
    // Source text cannot spell these values, so 2.5 marks the places and is swapped in the IR. An
    // exact == is sound because 2.5 has an exact binary form in f16, f32 and double alike. Integer
    // literals are skipped before f is looked at, and other floats such as 1.0f stay as they are.
    auto replace = [&](Arena<Expression>& exprs) {
      for (auto& e : exprs)
        if (auto* l = std::get_if<expr::Literal>(&e.payload); l && l->value.scalar().is_float() && l->value.f == 2.5)
          l->value.f = c.to;
    };
    // Module-scope initialisers and function bodies keep their expressions in separate arenas, so
    // both have to be walked. The bodies of entry points are not visited; a new case must put its
    // 2.5 in a plain function or at module scope.
    replace(m.global_expressions);
    for (auto& f : m.functions) replace(f.expressions);
    // Validation comes after the swap, so the info describes the module that is written. It also
    // shows that the validator accepts these literals, and that the refusals below therefore come
    // from the writer.
    const valid::ModuleInfo info = shader_test::validate_ok(m);
    auto w = back::wgsl::write(m, info, back::wgsl::ExplicitTypes);
    if (c.refused) {
      ASSERT_FALSE(w.is_ok());
      EXPECT_NE(w.error().message.find(c.expect), std::string::npos) << w.error().message;
      continue;
    }
    ASSERT_TRUE(w.is_ok()) << w.error().message;
    EXPECT_NE(w.value().find(c.expect), std::string::npos) << w.value();
    // Finding the fragment says nothing about the rest of the text, so the whole of it must also
    // parse and validate again.
    shader_test::validate_ok(parse_ok(w.value()));
  }
}

// With no flags the writer refuses a module that declares an override, even when the override has
// a default value, as gain does. Contrast the next test, which passes the Overrides flag.
TEST(Writer, RefusesOverrides) {
  Module m = parse_ok("@id(3) override gain: f32 = 2.0; fn f() -> f32 { return gain; }");
  ASSERT_EQ(m.overrides.size(), 1u);
  EXPECT_EQ(m.overrides.items()[0].id, std::optional<uint16_t>(3));
  auto info = shader_test::validate_ok(m);
  auto w = back::wgsl::write(m, info, 0);
  ASSERT_FALSE(w.is_ok());
  // The message is compared whole, so a change of its wording has to be made here as well.
  EXPECT_EQ(w.error().message, "pipeline constants are not supported by this back end");
}

// Asked for, overrides are written and read back as they were, initialisers that depend
// on other overrides included.
TEST(Writer, WritesOverridesWhenAsked) {
  // The four overrides differ in what must survive: gain has an id, half_gain depends on another
  // override, on has neither an initialiser nor a written value, and n combines two of the others.
  // As on gets its value only when a pipeline is made, n's initialiser has to be written as an
  // expression, not as a number.
  const char* src =
      "@id(3) override gain: f32 = 2.0; override half_gain = gain * 0.5; override on: bool;\n"
      "override n: u32 = u32(-(i32(gain))) + select(1u, 2u, on); const k = 4.0;\n"
      "fn f() -> f32 { if on { return gain; } return half_gain * k + f32(n); }";
  Module m = parse_ok(src);
  ASSERT_EQ(m.overrides.size(), 4u);
  auto info = shader_test::validate_ok(m);
  auto w = back::wgsl::write(m, info, back::wgsl::ExplicitTypes | back::wgsl::Overrides);
  ASSERT_TRUE(w.is_ok()) << w.error().message;
  auto back = wgsl::parse(w.value());
  ASSERT_TRUE(back.is_ok()) << shader_test::describe(back.error(), w.value()) << "\n" << w.value();
  const Module& b = back.value();
  ASSERT_EQ(b.overrides.size(), m.overrides.size()) << w.value();
  // Overrides are paired by position, so their order must survive along with their contents.
  for (size_t i = 0; i < m.overrides.size(); ++i) {
    const Override& x = m.overrides.items()[i];
    const Override& y = b.overrides.items()[i];
    EXPECT_EQ(x.name, y.name);
    // Only gain was given an id. For the others an absent value must equal an absent value, so the
    // writer may not invent ids for them.
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(m.types[x.ty].inner, b.types[y.ty].inner);
    // The initialisers are handles into each module's own expressions, so only their presence is
    // compared here. Their content is covered by the text comparison at the end.
    EXPECT_EQ(bool(x.init), bool(y.init));
  }
  auto info2 = shader_test::validate_ok(b);
  // The local variable named back does not get in the way of back::wgsl: a name before :: is
  // looked up only among namespaces and types.
  auto w2 = back::wgsl::write(b, info2, back::wgsl::ExplicitTypes | back::wgsl::Overrides);
  ASSERT_TRUE(w2.is_ok());
  EXPECT_EQ(w.value(), w2.value());
}

TEST(Writer, HeaderStubsReturningZeroValuesParseBack) {
  // The composer writes and re-parses headers whose functions only return a zero value: a
  // function with a result may not reach the end of its body.
  Module m = parse_ok(
      "fn lookup(x: f32) -> vec4<f32> { return vec4<f32>(); }\nstruct Data { v: vec4<f32> }\n"
      "fn load_at(d: Data) -> Data { return Data(); }");
  ASSERT_EQ(m.functions.size(), 2u);
  std::string text = write_ok(m);
  Module back = parse_ok(text);
  EXPECT_EQ(back.functions.size(), 2u) << text;
  // The functions themselves are compared as well as their number, so a return of a zero value
  // that came back as some other expression would show.
  EXPECT_TRUE(back.functions == m.functions) << text;
}

}  // namespace

namespace {

// A program and the fragments that prove a particular property of its text. The fragments are
// matched only against the text written without ExplicitTypes, so they must be spelled without the
// type on a let or var whose type is inferred.
struct SameProgram {
  const char* name;
  const char* src;
  std::vector<const char*> kept;  // fragments the written text must hold
};

// The written text reads back as the program it came from: the extensions it uses stay
// enabled, a let keeps its value out of const-expressions, and no reserved internal name
// of a built-in's result type appears.
TEST(Writer, WrittenTextReadsBackAsTheSameProgram) {
  // The second case shows why a let must not be replaced by its value: a / b with b = 0 has a
  // defined result at run time, but written as 1i / 0i it would be a const-expression and an
  // error. The same goes for arr[i] with i = 5 on three elements. In the third case the parameter
  // a is still in use after both blocks, so the inner lets become a_1 and a_2, while k clashes
  // with nothing and keeps its name.
  const SameProgram cases[] = {
      {"extensions",
       "enable subgroups;\nenable clip_distances;\nenable dual_source_blending;\nenable primitive_index;\n"
       "struct V { @builtin(position) p: vec4<f32>, @builtin(clip_distances) c: array<f32, 2> }\n"
       "@vertex fn vs() -> V { return V(vec4(0.0), array(0.0, 1.0)); }\n"
       "struct F { @location(0) @blend_src(0) a: vec4<f32>, @location(0) @blend_src(1) b: vec4<f32> }\n"
       "@fragment fn fs(@builtin(primitive_index) i: u32) -> F { return F(vec4(f32(i)), vec4(1.0)); }\n"
       "@compute @workgroup_size(64) fn cs(@builtin(subgroup_invocation_id) lane: u32) { _ = subgroupAdd(lane); }",
       {"enable clip_distances;\n", "enable dual_source_blending;\n", "enable primitive_index;\n",
        "enable subgroups;\n"}},
      {"let values stay run-time",
       "@group(0) @binding(0) var<storage, read_write> sb: array<i32>;\n"
       "override zero: i32 = 0;\nconst none = 0;\n"
       "@compute @workgroup_size(1) fn main() {\n"
       "  let a = 1; let b = 0; sb[0] = a / b; sb[1] = a % b;\n"
       "  let arr = array(1, 2, 3); let i = 5; sb[2] = arr[i];\n"
       "  let z = 0.0; sb[3] = i32(1.0 / z);\n"
       "  let o = zero; sb[4] = a / o; let n = none; sb[5] = a / n; let v = vec2<i32>(); sb[6] = (vec2(1) / v).x;\n"
       "}",
       {"let b = 0i;", "let i = 5i;", "let z = 0f;", "let o = zero;", "let n = 0i;"}},
      {"lets of one name in several scopes",
       "fn f(a: i32) -> i32 { var s = 0; { let a = 1; s += a; } { let a = 2; s += a; let k = 3; s += k; } "
       "return s + a; }",
       {"let a_1 = 1i;", "let a_2 = 2i;", "let k = 3i;", "return (s + a);"}},
      {"made-up lets meet no name of the program",
       "var<private> _e1: f32;\nvar<private> _e3: f32;\nfn scaled(x: f32) -> f32 { return x + _e1 + _e3; }\n"
       "@compute @workgroup_size(1) fn main() {\n"
       "  var _e2: f32 = scaled(1.0); var _e4 = scaled(_e2); let _e5 = scaled(_e4); _e3 = _e2 + _e4 + _e5 + _e5;\n"
       "  _e1 = f32(_e0()) * f32(_e0());\n"
       "}\nfn _e0() -> i32 { return 1; }",
       {"var _e2: f32;", "var _e4: f32;", "_e3 = "}},
      {"result types of built-ins",
       "@group(0) @binding(0) var<storage, read_write> sb: array<f32>;\n"
       "@group(0) @binding(1) var<storage, read_write> at: atomic<i32>;\n"
       "@compute @workgroup_size(1) fn main() {\n"
       "  var f = frexp(sb[0]); var m = modf(vec2(sb[1], 2.0)); let a = array(modf(sb[2]), modf(1.5));\n"
       "  var r = atomicCompareExchangeWeak(&at, 0, 1); for (var k = 0; k < 2; k++) { var q = modf(sb[k]); "
       "sb[k] = q.fract; }\n"
       "  sb[0] = f.fract + m.whole.x + a[0].fract + f32(r.old_value); f = frexp(2.0);\n"
       "}",
       {"var f = frexp(", "var r = ", "array(modf("}},
      // A phony assignment of each kind of right side: a dropped call of a @must_use function
      // keeps its '_ =' wherever the call stands, or the text read back refuses it.
      {"phony assignments of calls",
       "@group(0) @binding(0) var<storage, read_write> sb: array<i32>;\n"
       "@must_use fn f(x: i32) -> i32 { sb[0] = x; return x; }\n"
       "@must_use fn h(p: ptr<function, i32>) -> i32 { *p += 1; return *p; }\n"
       "fn g(x: i32) -> i32 { sb[1] = x; return x; }\n"
       "@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) lix: u32) {\n"
       "  let li = i32(lix); var v = li;\n"
       "  _ = f(li); _ = f(f(li)); _ = f(li) + 1; _ = g(li); _ = g(f(li)); _ = h(&v);\n"
       "  for (_ = f(1); v < 4; _ = f(v)) { v++; }\n"
       "  loop { if v > 8 { break; } continuing { _ = f(v); v++; } }\n"
       "  if v > 2 { _ = f(v); } else { _ = h(&v); }\n"
       "}",
       {"_ = f(li);", "_ = f(f(li));", "g(li);", "g(f(li));", "_ = h(&v);", "for (_ = f(1i); (v < 4i); _ = f(v))",
        "continuing {\n            _ = f(v);", "_ = f(v);\n    } else {\n        _ = h(&v);"}},
      {"phony assignments of built-ins and plain values",
       "enable subgroups;\n"
       "@group(0) @binding(0) var<storage, read_write> rt: array<u32>;\n"
       "@group(0) @binding(1) var<storage, read_write> at: atomic<u32>;\n"
       "@group(0) @binding(2) var t: texture_2d<f32>;\n@group(0) @binding(3) var s: sampler;\n"
       "var<workgroup> w: u32;\nstruct S { a: f32 }\n"
       "@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) lix: u32) {\n"
       "  let li = i32(lix); var v = li; var a = array(1, 2);\n"
       "  _ = abs(li); _ = textureDimensions(t); _ = arrayLength(&rt); _ = atomicLoad(&at); _ = atomicAdd(&at, 1u);\n"
       "  _ = workgroupUniformLoad(&w); _ = subgroupAdd(lix); _ = select(1, 2, li > 0); _ = bitcast<u32>(li);\n"
       "  _ = textureSampleLevel(t, s, vec2f(0.5), 0.0); _ = frexp(1.5); _ = modf(vec2(f32(li)));\n"
       "  _ = li + 1; _ = vec3f(1.0); _ = S(1.0); _ = 1; _ = &v; _ = v; _ = a[li]; _ = &a[1]; _ = t; _ = s;\n"
       "}",
       {"atomicAdd(&at, 1u);", "= workgroupUniformLoad(&w);", "= subgroupAdd(lix);"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Module m = parse_ok(c.src);
    // HasFailure covers the whole test so far, not just this case. One failed expectation in an
    // earlier program therefore also ends the run here.
    if (HasFailure()) return;
    // Both styles of declaration must read back. They take different paths for the result types of
    // frexp, modf and the compare-exchange, which have no name that a program may write, so even
    // with ExplicitTypes such a variable has to go without one.
    for (uint8_t flags : {uint8_t(0), uint8_t(back::wgsl::ExplicitTypes)}) {
      auto info = shader_test::validate_ok(m);
      // Overrides is added to both flag sets because the second program declares one, and the
      // writer would refuse it otherwise.
      auto w = back::wgsl::write(m, info, flags | back::wgsl::Overrides);
      ASSERT_TRUE(w.is_ok()) << w.error().message;
      const std::string& text = w.value();
      // WGSL reserves identifiers that begin with two underscores, so a result type's internal
      // name would not parse. The search covers the whole text, so a new case must not use a
      // double underscore in its own names either.
      EXPECT_EQ(text.find("__"), std::string::npos) << text;
      if (!flags) {
        for (const char* k : c.kept) EXPECT_NE(text.find(k), std::string::npos) << k << "\n" << text;
      }
      auto again = wgsl::parse(text);
      ASSERT_TRUE(again.is_ok()) << shader_test::describe(again.error(), text) << "\n" << text;
      auto info2 = shader_test::validate_ok(again.value());
      if (HasFailure()) return;
      // The second pass uses the same flags as the first; otherwise the two texts would differ in
      // their type annotations even though the programs agree.
      auto w2 = back::wgsl::write(again.value(), info2, flags | back::wgsl::Overrides);
      ASSERT_TRUE(w2.is_ok()) << w2.error().message;
      EXPECT_EQ(text, w2.value());
    }
  }
}

// A number past i32 keeps its suffix, so it does not read back as an abstract integer that
// must fit i32; a name that the text needs for a type or a built-in is renamed.
TEST(Writer, AttributeNumbersAndPredeclaredNames) {
  Module m = parse_ok("@fragment fn fs() -> @location(4294967295u) vec4<f32> { return vec4(1.0); }");
  const std::string text = write_ok(m);
  EXPECT_NE(text.find("@location(4294967295u)"), std::string::npos) << text;
  // Declarations by those names are renamed, and so are their uses; an entry point is not.
  const std::pair<const char*, const char*> renamed[] = {
      {"const i32 = 1;\nfn f() -> f32 { let x = i32; return f32(x); }", "const i32_: i32 = 1i;"},
      {"fn select(a: i32) -> i32 { return a; }\nfn g() -> i32 { return select(2); }", "return select_(2i);"},
      {"struct vec2f { a: f32 }\nfn g(v: vec2f) -> f32 { let u32 = v.a; return u32; }", "fn g(v: vec2f_) -> f32"},
      {"fn min(a: f32) -> f32 { return a; }\nfn g(x: f32) -> f32 { return min(x) + max(x, 1.0); }", "fn min(a: f32)"},
      {"fn g(ptr: f32, f32x: f32) -> f32 { return ptr * f32x; }", "return (ptr__l * f32x);"},
  };
  // The new name depends on what is declared: the constant, function and struct gain one
  // underscore, while the parameter ptr becomes ptr__l. The parameter f32x stays, as it only
  // starts like a type name. The function min stays too, although its program calls the built-in
  // max.
  for (const auto& [src, kept] : renamed) {
    SCOPED_TRACE(src);
    Module s = parse_ok(src);
    if (HasFailure()) return;
    const std::string text = write_ok(s);
    EXPECT_NE(text.find(kept), std::string::npos) << text;
    auto again = wgsl::parse(text);
    ASSERT_TRUE(again.is_ok()) << shader_test::describe(again.error(), text) << "\n" << text;
    // Parsing finds a name that resolves to nothing, but validation is still needed to check the
    // program that the renamed text describes.
    shader_test::validate_ok(again.value());
  }
  // An entry point keeps its name, refused only when the text spells the built-in or type of
  // that name itself.
  const std::pair<const char*, bool> entry_points[] = {
      {"@compute @workgroup_size(1) fn dpdx() {}", true},
      {"@compute @workgroup_size(1) fn select() {}", true},
      {"@fragment fn textureSample() -> @location(0) vec4f { return vec4f(1.0); }", true},
      {"struct S { dpdx: f32 }\n@group(0) @binding(0) var<storage, read_write> s: S;\n"
       "@compute @workgroup_size(1) fn dpdx() { s.dpdx = 1.0; }",
       true},
      // The text writes the type of x.
      {"@compute @workgroup_size(1) fn f32() { var x = 1.5f; x += 1.0f; }", false},
  };
  // The flag says whether the writer must succeed. Pipelines select an entry point by its name, so
  // renaming it would break the caller, and refusal is the only way out of a real clash. A struct
  // member called dpdx is no clash, since members are reached through a value and not looked up in
  // scope.
  for (const auto& [src, written] : entry_points) {
    SCOPED_TRACE(src);
    Module ep = parse_ok(src);
    auto info = shader_test::validate_ok(ep);
    // ExplicitTypes is what brings out the last case: the annotation on x spells f32, which in
    // that module would mean the entry point.
    auto w = back::wgsl::write(ep, info, back::wgsl::ExplicitTypes);
    if (!written) {
      ASSERT_FALSE(w.is_ok()) << w.value();
      EXPECT_NE(w.error().message.find("predeclared name"), std::string::npos) << w.error().message;
      continue;
    }
    // Failures from here on use ADD_FAILURE and continue, so the remaining entry points are still
    // tried.
    if (!w.is_ok()) {
      ADD_FAILURE() << w.error().message;
      continue;
    }
    auto again = wgsl::parse(w.value());
    if (!again.is_ok()) {
      ADD_FAILURE() << shader_test::describe(again.error(), w.value()) << "\n" << w.value();
      continue;
    }
    shader_test::validate_ok(again.value());
  }
}

// What the writer writes reads back as the same program: a built-in's result structure is not
// named, a resource named only in a phony assignment keeps its binding, and an else-if chain
// stays one.
TEST(Writer, ResultTypesPhonyResourcesAndElseIfChains) {
  // Fragments in present must all occur in the text and those in absent must not; either list may
  // be empty.
  struct Case {
    const char* src;
    std::vector<const char*> present, absent;
  };
  // In the third case _ = u comes back as _ = &u, which still names the variable, and so keeps its
  // binding, without loading it. The fragment absent from the last case is what a nested chain
  // would look like: an else block whose first line is another if, indented by eight spaces.
  const Case cases[] = {
      {"var<private> v = modf(1.5f);\n@compute @workgroup_size(1) fn main() { v.fract += 1.0; }",
       {"var<private> v = modf("},
       {"__modf_result"}},
      {"var<private> v = frexp(vec2(1.5f));\n@compute @workgroup_size(1) fn main() { v.exp.x += 1; }",
       {"var<private> v = frexp("},
       {"__frexp_result"}},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "@group(0) @binding(2) var<storage> b: array<f32>;\n@group(0) @binding(3) var<uniform> u: vec4f;\n"
       "@compute @workgroup_size(1) fn main() { _ = t; _ = s; _ = &b; _ = u; }",
       {"_ = t;", "_ = s;", "_ = &b;", "_ = &u;"},
       {}},
      // A resource the text reaches otherwise takes no phony assignment.
      {"@group(0) @binding(0) var<storage, read_write> b: array<f32>;\n"
       "@compute @workgroup_size(1) fn main() { _ = &b; b[0] = 1.0; }",
       {},
       {"_ = "}},
      {"@group(0) @binding(0) var<storage, read_write> o: i32;\n@compute @workgroup_size(1) fn main() {\n"
       "  if o == 1 { o = 2; } else if o == 2 { o = 3; } else if o > 5 { o = 4; } else { o = 5; }\n}",
       {"} else if (o == 2i) {", "} else if (o > 5i) {", "} else {"},
       {"else {\n        if"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    Module m = parse_ok(c.src);
    const std::string text = write_ok(m);
    for (const char* p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p << " in\n" << text;
    for (const char* a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << " in\n" << text;
    auto again = wgsl::parse(text);
    if (!again.is_ok()) {
      ADD_FAILURE() << shader_test::describe(again.error(), text) << "\n" << text;
      continue;
    }
    const auto info = shader_test::validate_ok(again.value());
    // The same resources are used by the entry point.
    const auto before = shader_test::validate_ok(m);
    ASSERT_EQ(info.entry_points.size(), before.entry_points.size());
    // Every program here has main as its only entry point, so index 0 is the right one in both
    // infos. The uses are compared by variable position, which holds because the globals are
    // written in order. Losing _ = t, for example, would turn t's entry from used to unused, and a
    // layout derived from the shader would then lack that binding.
    for (size_t g = 0; g < m.global_variables.size(); ++g)
      EXPECT_EQ(bool(info.entry_points[0].global_uses[g]), bool(before.entry_points[0].global_uses[g])) << g;
  }
}

// Structure Member Layout: @align raises a struct's alignment, and with it its size and where
// it may sit; the written struct keeps both, not only its members' offsets.
TEST(Writer, StructsKeepTheirAlignment) {
  // S shows why equal offsets are not enough. Its b sits at 16, its size is 20 rounded up to 32,
  // and its alignment is 16, so R places s at 16 and is 48 bytes long. If the writer padded a with
  // @size(16) instead, b would still be at 16, but S would shrink to 20 bytes with alignment 4,
  // and R would place s at 4.
  const char* const src =
      "struct S { a: u32, @align(16) b: u32 }\n"
      "struct R { x: u32, s: S }\n"
      "struct U { @align(16) a: u32, b: array<u32> }\n"
      "struct W { @align(32) a: vec2<f32>, @size(12) b: f32 }\n"
      "struct V { a: u32, b: W, c: array<u32> }\n"
      "@group(0) @binding(0) var<storage, read_write> r: R;\n"
      "@group(0) @binding(1) var<storage, read_write> u: U;\n"
      "@group(0) @binding(2) var<storage, read_write> v: V;\n";
  Module m = parse_ok(src);
  auto info = shader_test::validate_ok(m);
  auto w = back::wgsl::write(m, info, 0);
  ASSERT_TRUE(w.is_ok()) << w.error().message;
  Module again = parse_ok(w.value());
  if (HasFailure()) return;
  // Collects size, alignment and member offsets under the struct's name, since the two modules
  // need not hold their types in the same order. Types that are not structs and structs without a
  // name are left out.
  auto layouts = [](const Module& x) {
    std::map<std::string, std::pair<Layout, std::vector<uint32_t>>> out;
    for (size_t i = 0; i < x.types.size(); ++i) {
      const Type& t = x.types[x.types.handle_at(i)];
      if (t.inner.kind != TypeKind::Struct || !t.name) continue;
      std::vector<uint32_t> offsets;
      for (const auto& mem : t.inner.members) offsets.push_back(mem.offset);
      out[*t.name] = {layout_of(x.types, t.inner), offsets};
    }
    return out;
  };
  const auto before = layouts(m), after = layouts(again);
  // The five structs declared above must all be found, or the loop below would pass by comparing
  // too little.
  ASSERT_EQ(before.size(), 5u);
  for (const auto& [name, l] : before) {
    SCOPED_TRACE(name);
    // This has to be an ASSERT placed ahead of the lookups, as at() throws when the name is
    // missing.
    ASSERT_EQ(after.count(name), 1u) << w.value();
    EXPECT_EQ(after.at(name).first.align, l.first.align) << w.value();
    EXPECT_EQ(after.at(name).first.size, l.first.size) << w.value();
    EXPECT_EQ(after.at(name).second, l.second) << w.value();
  }
  // Before and after would also agree if the front end had ignored @align from the start, so two
  // values are fixed. U's members end well before 16, and only its @align(16) rounds the size up
  // to that. V has no attribute of its own: its 32 comes from the member b, whose type W is
  // aligned to 32.
  EXPECT_EQ(before.at("U").first.size, 16u);
  EXPECT_EQ(before.at("V").first.align, 32u);
}

}  // namespace

namespace {

// @must_use is kept in the IR: the written text carries it on functions and entry points, and a
// call statement that drops the result is refused in the text read back as in the original.
TEST(Writer, MustUseIsWrittenBack) {
  // The function free is the control: it must come back without the attribute, so a writer that
  // marked everything would fail as well.
  const char* src =
      "@must_use fn kept() -> i32 { return 1; }\n"
      "fn free() -> i32 { return 2; }\n"
      "@must_use @fragment fn fs() -> @location(0) vec4<f32> { return vec4(f32(kept() + free())); }\n";
  Module m = parse_ok(src);
  ASSERT_EQ(m.functions.size(), 2u);
  EXPECT_TRUE(m.functions.items()[0].must_use);
  EXPECT_FALSE(m.functions.items()[1].must_use);
  ASSERT_EQ(m.entry_points.size(), 1u);
  EXPECT_TRUE(m.entry_points[0].function.must_use);
  const std::string text = write_ok(m);
  // The flags are read from the parsed module rather than searched for in the text, which ties
  // each attribute to the right function.
  Module back = parse_ok(text);
  EXPECT_TRUE(back.functions.items()[0].must_use) << text;
  EXPECT_FALSE(back.functions.items()[1].must_use) << text;
  EXPECT_TRUE(back.entry_points[0].function.must_use) << text;
  EXPECT_EQ(write_ok(back), text);
  // The written text itself still refuses a dropped result.
  auto dropped = wgsl::parse(text + "fn g() { kept(); }\n");
  // The added function g calls kept as a statement and must be refused for that reason alone, so
  // the full message is compared. The same statement with free is accepted below, which rules out
  // that the added text fails for some other cause.
  ASSERT_FALSE(dropped.is_ok());
  EXPECT_EQ(dropped.error().message, "ignoring the result of 'kept', which is marked @must_use");
  EXPECT_TRUE(wgsl::parse(text + "fn g() { free(); }\n").is_ok());
}

}  // namespace
