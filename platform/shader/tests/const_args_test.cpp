// Arguments that WGSL bounds when they are const-expressions, or requires to be ones: a
// program that breaks such a bound is refused by every other WebGPU implementation, so it is
// refused here too, and one within the bounds is accepted.
#include "spv_support.hpp"

using namespace shader;
using shader_test::describe;

namespace {

// Small WGSL programs are built around one call or operator each, and the outcome is checked from
// both sides of every bound. Refused programs go through `expect_refused`, which looks only at the
// parser's error: its message and the source text under its first label. Accepted ones go through
// `expect_accepted`, which parses and then validates. The last two tests go further, one to SPIR-V
// and one to a module altered by hand after parsing. A `RefusedCase` only borrows its text, so the
// strings built for a table are named locals that outlive it.
struct RefusedCase {
  const char* name;
  const char* src;
  const char* message;  // occurs in the error message
  const char* label;    // the text the first label covers
};

// Declarations the texture cases share.
const std::string kTextures =
    "@group(0) @binding(0) var t2: texture_2d<f32>;\n"
    "@group(0) @binding(1) var s: sampler;\n"
    "@group(0) @binding(2) var t2a: texture_2d_array<f32>;\n"
    "@group(0) @binding(3) var t3: texture_3d<f32>;\n"
    "@group(0) @binding(4) var tc: texture_cube<f32>;\n"
    "@group(0) @binding(5) var d2: texture_depth_2d;\n"
    "@group(0) @binding(6) var sc: sampler_comparison;\n"
    "@group(0) @binding(7) var d2a: texture_depth_2d_array;\n"
    "@group(0) @binding(8) var t1: texture_1d<f32>;\n"
    "@group(0) @binding(9) var i2: texture_2d<i32>;\n";

// A fragment shader over the shared textures whose body is `body`.
std::string sampling(const std::string& body) {
  // `r` exists so that a body can be a plain assignment; built-ins that return a single f32, such
  // as the depth comparisons, assign to `r.x` instead. The body supplies its own semicolons. `uv`
  // is a stage input and so never a const-expression, which keeps the sampling calls from being
  // constant as a whole. A fragment entry point is needed because `textureSample` and the other
  // built-ins with implicit derivatives are allowed only in that stage.
  return kTextures + "@fragment fn fs(@location(0) uv: vec2f) -> @location(0) vec4f {\n  var r = vec4f();\n  " + body +
         "\n  return r;\n}\n";
}

// Declarations go after the directive, which comes first.
std::string compute(const std::string& body, const std::string& decls = "") {
  // The directive is present in every program made here, whether or not the body uses subgroups,
  // so one helper serves all the compute cases. `decls` is pasted in unchanged and has to end its
  // own declarations, as in "const O = 31u;\n".
  return "enable subgroups;\n" + decls + "@compute @workgroup_size(64) fn main() {\n  " + body + "\n}\n";
}

// A failed ASSERT returns from this helper only, so the loops that call it still reach their
// remaining cases.
void expect_refused(const RefusedCase& c) {
  SCOPED_TRACE(c.name);
  auto r = wgsl::parse(c.src);
  // Everything below reads the error, so an accepted program has to stop here.
  ASSERT_FALSE(r.is_ok()) << "accepted: " << c.src;
  const auto& e = r.error();
  EXPECT_NE(e.message.find(c.message), std::string::npos) << describe(e, c.src);
  // Indexing the first label is valid only when there is one.
  ASSERT_FALSE(e.labels.empty());
  std::string_view src(c.src);
  const Span s = e.labels[0].span;
  // The span is a half-open range of offsets into the source. In "const y = clamp(1, 3, 2);" the
  // call starts at offset 10 and is 14 characters long, so the label "clamp(1, 3, 2)" corresponds
  // to 10..24. Comparing the text shows whether the error points at the whole call or at a single
  // argument.
  EXPECT_EQ(src.substr(s.start, s.end - s.start), c.label) << describe(e, c.src);
}

// The accepted programs have no names, so the trace is the source itself.
void expect_accepted(const std::string& src) {
  SCOPED_TRACE(src);
  auto r = wgsl::parse(src);
  // This has to be fatal, because the next step takes the module out of the result.
  ASSERT_TRUE(r.is_ok()) << describe(r.error(), src);
  // Stages and subgroup operations are spelled out here, where other calls rely on the defaults,
  // because the accepted programs include subgroup and quad built-ins.
  auto v = valid::validate(r.value(), valid::AllFlags, valid::AllCapabilities,
                           valid::StageVertex | valid::StageFragment | valid::StageCompute, valid::SubgroupAll);
  EXPECT_TRUE(v.is_ok()) << describe(v.error());
}

// In most of these programs the first argument is a `var`, so the call cannot be folded as a whole
// and the bound has to be checked from the constant arguments alone. Rows written as `const y =
// ...` cover the same bounds while folding.
TEST(ConstArguments, MathBuiltInsRefuseConstantArgumentsOutOfTheirBounds) {
  // 30 + 4 is 34, past the 32 bits of a u32, although each number is within the width by itself.
  const std::string eb_rt = compute("var x = 1u; let y = extractBits(x, 30u, 4u);");
  // The offset comes through a named constant, and the message must show its value: 31 + 2 is 33.
  const std::string eb_named = compute("var x = vec2i(1); let y = extractBits(x, O, 2u);", "const O = 31u;\n");
  // The last two arguments are offset and count. A count of 0 does not excuse an offset of 33,
  // since the sum still exceeds 32.
  const std::string ib_rt = compute("var x = 1u; let y = insertBits(x, 3u, 33u, 0u);");
  const std::string clamp_rt = compute("var x = 1; let y = clamp(x, 3, 2);");
  // One bad component is enough: 1.0 against 2.0 is fine, 3.0 against 2.0 is not, and the message
  // quotes the failing pair.
  const std::string clamp_vec = compute("var x = vec2f(); let y = clamp(x, vec2f(1.0, 3.0), vec2f(2.0));");
  const std::string smooth_rt = compute("var x = 0.5; let y = smoothstep(1.0, 1.0, x);");
  // The largest exponent allowed depends on the type of the first argument: 128 for f32, 16 for
  // f16 and 1024 for abstract floats. Each refused row uses a value past its own limit, here 129.
  const std::string ldexp_rt = compute("var x = 1.0; let y = ldexp(x, 129);");
  const std::string ldexp_vec = compute("var x = vec2f(1.0); let y = ldexp(x, vec2i(1, 200));");
  const std::string ldexp_f16 =
      "enable f16;\n@compute @workgroup_size(1) fn main() { var x = 1.0h; _ = ldexp(x, 17); }";
  // The largest finite f16 is 65504. 65519 would still round down to it, as the halfway point to
  // the next step is 65520, so this row shows that the bound applies to the value before rounding.
  const std::string pack = compute("let y = pack2x16float(vec2f(0.0, 65519.0));");
  const std::string quant = compute("let y = quantizeToF16(-1e10);");
  // The expected label depends on the kind of bound. Where two arguments break it together, as
  // with offset and count, low and high, or two equal edges, the whole call is labelled. Where a
  // single argument breaks it, as with an exponent or an f16 range, only that argument is.
  const RefusedCase cases[] = {
      {"extractBits with a runtime value", eb_rt.c_str(), "offset and count of 'extractBits' must add up to at most 32",
       "extractBits(x, 30u, 4u)"},
      {"extractBits of named constants on a vector", eb_named.c_str(), "not 31 + 2", "extractBits(x, O, 2u)"},
      {"extractBits in a constant", "const y = extractBits(1, 30, 4);", "must add up to at most 32",
       "extractBits(1, 30, 4)"},
      {"insertBits offset past the width", ib_rt.c_str(), "'insertBits' must add up to at most 32, the bit width",
       "insertBits(x, 3u, 33u, 0u)"},
      {"insertBits in a constant", "const y = insertBits(1u, 3u, 16u, 17u);", "not 16 + 17",
       "insertBits(1u, 3u, 16u, 17u)"},
      {"clamp with a runtime value", clamp_rt.c_str(), "clamp's low bound must not exceed its high bound",
       "clamp(x, 3, 2)"},
      {"clamp in a constant", "const y = clamp(1, 3, 2);", "3 > 2", "clamp(1, 3, 2)"},
      {"clamp on one component of vectors", clamp_vec.c_str(), "3.0 > 2.0", "clamp(x, vec2f(1.0, 3.0), vec2f(2.0))"},
      {"smoothstep with a runtime value", smooth_rt.c_str(), "smoothstep's low and high edges must differ",
       "smoothstep(1.0, 1.0, x)"},
      {"smoothstep in a constant", "const y = smoothstep(vec2(0.0, 2.0), vec2(1.0, 2.0), vec2(0.5));", "both are 2.0",
       "smoothstep(vec2(0.0, 2.0), vec2(1.0, 2.0), vec2(0.5))"},
      {"ldexp exponent for f32", ldexp_rt.c_str(), "ldexp's exponent must be at most 128 for f32", "129"},
      {"ldexp exponent in one component", ldexp_vec.c_str(), "not 200", "vec2i(1, 200)"},
      {"ldexp exponent for f16", ldexp_f16.c_str(), "at most 16 for f16", "17"},
      {"ldexp exponent for abstract floats", "const y = ldexp(0.5, 1025);", "at most 1024 for abstract-float", "1025"},
      {"pack2x16float past f16", pack.c_str(), "'pack2x16float' must be in the finite range of f16",
       "vec2f(0.0, 65519.0)"},
      {"quantizeToF16 past f16", quant.c_str(), "'quantizeToF16' must be in the finite range of f16", "-1e10"},
  };
  for (const auto& c : cases) expect_refused(c);
}

// The left operand is a runtime value in all but the last case, so these operations are not folded
// and the right operand has to be checked by itself. The label is therefore that operand, not the
// whole expression.
TEST(ConstArguments, ConstantDivisorsAndShiftAmountsOfRuntimeValues) {
  const std::string div = compute("var a = 1; let y = a / 0;");
  const std::string mod = compute("var a = 1u; let y = a % 0u;");
  // A single zero component makes the whole divisor invalid, and the label covers the vector
  // rather than the component.
  const std::string div_vec = compute("var a = vec3i(1); let y = a / vec3(1, 0, 2);");
  // The label is the use, `Z`, and not the declaration where the zero is written.
  const std::string div_named = compute("var a = vec2u(1u); let y = a % Z;", "const Z = vec2u(1u, 0u);\n");
  const std::string div_assign = compute("var a = 1; a /= 0;");
  // The scalar 0 is applied to each component of the vector, so it is refused like a zero vector.
  const std::string mod_assign = compute("var a = vec2i(1); a %= 0;");
  // An override is not known until pipeline creation, but the divisor is a constant, so the
  // expression is refused without knowing `o`.
  const std::string div_override = "override o: i32 = 1;\nvar<private> r = o / 0;";
  // 32 is the smallest amount refused for a 32-bit value; shifts by 31 are among the accepted
  // programs further down.
  const std::string shl = compute("var a = 1u; let y = a << 32u;");
  const std::string shr = compute("var a = 1i; let y = a >> 40u;");
  const std::string shl_vec = compute("var a = vec2u(1u); let y = a << vec2u(1u, 32u);");
  const std::string shl_assign = compute("var a = 1u; a <<= 32u;");
  const std::string shr_named = compute("var a = 1i; a >>= S;", "const S = 33u;\n");
  // Here the amount is in range and both operands are constant, so a different rule applies:
  // shifting 0x80000000u left by 1 pushes out its top bit, which is an overflow of the result, and
  // the whole expression is labelled.
  const std::string shl_named = compute("let y = A << S;", "const A = 0x80000000u;\nconst S = 1u;\n");
  const RefusedCase cases[] = {
      {"division", div.c_str(), "integer division by zero", "0"},
      {"remainder", mod.c_str(), "integer division by zero", "0u"},
      {"one component of a vector", div_vec.c_str(), "integer division by zero", "vec3(1, 0, 2)"},
      {"a named constant vector", div_named.c_str(), "integer division by zero", "Z"},
      {"compound division", div_assign.c_str(), "integer division by zero", "0"},
      {"compound remainder of a vector by a scalar", mod_assign.c_str(), "integer division by zero", "0"},
      {"an override-expression", div_override.c_str(), "integer division by zero", "0"},
      {"shift left", shl.c_str(), "a shift amount must be less than 32, the bit width of the shifted value", "32u"},
      {"shift right", shr.c_str(), "must be less than 32", "40u"},
      {"one component of a vector amount", shl_vec.c_str(), "must be less than 32", "vec2u(1u, 32u)"},
      {"compound shift left", shl_assign.c_str(), "must be less than 32", "32u"},
      {"compound shift right by a named constant", shr_named.c_str(), "must be less than 32", "S"},
      {"named constants shift as constants", shl_named.c_str(), "overflows u32", "A << S"},
  };
  for (const auto& c : cases) expect_refused(c);
}

// Two kinds of rule meet here. The broadcasts require a const-expression and then bound it, while
// the shuffles also take a runtime argument and are bounded only when it is constant.
TEST(ConstArguments, SubgroupLaneArguments) {
  const std::string rt = compute("var l = 1u; let y = subgroupBroadcast(1.0, l);");
  // A `let` is a runtime value even when its initialiser is a literal, so it is refused just like
  // the `var` above.
  const std::string let = compute("let l = 1u; let y = subgroupBroadcast(1.0, l);");
  // An override is fixed before the shader runs, but it is still not a const-expression.
  const std::string ovr =
      "enable subgroups;\noverride L = 1u;\n@compute @workgroup_size(64) fn main() { "
      "let y = subgroupBroadcast(1.0, L); }";
  // Lanes run from 0 to 127, so 128 is the first one refused; 127 is among the accepted programs.
  const std::string big = compute("let y = subgroupBroadcast(1.0, 128u);");
  // A signed index is a valid type for the lane, so this is refused for its value and not for
  // being an i32.
  const std::string neg = compute("let y = subgroupBroadcast(1.0, -1i);");
  const std::string quad_rt = compute("var l = 1u; let y = quadBroadcast(1.0, l);");
  // A quad has four invocations, with ids 0 to 3.
  const std::string quad_big = compute("let y = quadBroadcast(1.0, 4u);");
  const std::string quad_neg = compute("let y = quadBroadcast(1.0, -1);");
  const std::string shuffle = compute("let y = subgroupShuffle(1.0, 128u);");
  const std::string down = compute("let y = subgroupShuffleDown(1.0, 200u);");
  const std::string up = compute("let y = subgroupShuffleUp(1.0, 128);");
  // This one fails on its type before any range matters: the mask has to be a u32, whereas the
  // lane of a broadcast may be signed.
  const std::string mask = compute("let y = subgroupShuffleXor(1.0, -3i);");
  const RefusedCase cases[] = {
      {"broadcast from a variable", rt.c_str(),
       "the source lane index of 'subgroupBroadcast' must be a const-expression", "l"},
      {"broadcast from a let", let.c_str(), "must be a const-expression", "l"},
      {"broadcast from an override", ovr.c_str(), "must be a const-expression", "L"},
      {"broadcast past the last lane", big.c_str(), "must be in 0..127, not 128", "128u"},
      {"broadcast from a negative lane", neg.c_str(), "must be in 0..127, not -1", "-1i"},
      {"quad broadcast from a variable", quad_rt.c_str(), "the id of 'quadBroadcast' must be a const-expression", "l"},
      {"quad broadcast past the quad", quad_big.c_str(), "the id of 'quadBroadcast' must be in 0..3, not 4", "4u"},
      {"quad broadcast from a negative id", quad_neg.c_str(), "must be in 0..3, not -1", "-1"},
      {"constant shuffle lane", shuffle.c_str(), "'subgroupShuffle' must be in 0..127 when it is constant", "128u"},
      {"constant shuffle delta down", down.c_str(), "the delta of 'subgroupShuffleDown' must be in 0..127", "200u"},
      {"constant shuffle delta up", up.c_str(), "the delta of 'subgroupShuffleUp' must be in 0..127", "128"},
      {"constant shuffle mask", mask.c_str(), "built-in 'subgroupShuffleXor' takes a u32 as its mask, not i32", "-3i"},
  };
  for (const auto& c : cases) expect_refused(c);
}

// An offset can be wrong in four ways, and the rows are grouped by them: its shape for the
// texture, the range of its components, not being constant, and not being accepted by the built-in
// or texture at all.
TEST(ConstArguments, TextureOffsetsAndGatherComponents) {
  // Unlike `RefusedCase`, a row holds only the statements of the shader body, because all of them
  // share the declarations and entry point that `sampling` adds.
  struct Case {
    const char* name;
    const char* body;
    const char* message;
    const char* label;
  };
  // Bounds apply to the folded value, not to the literals: `vec2i(4) * 2` has only small numbers
  // in it but gives 8, one past the upper limit of 7.
  const Case cases[] = {
      // Shape: vec2<i32> on 2D and 2D array textures, vec3<i32> on 3D ones.
      {"vec3 on 2D", "r = textureSample(t2, s, uv, vec3i(1));",
       "the offset of 'textureSample' on texture_2d<f32> must be a vec2<i32>, not vec3<i32>", "vec3i(1)"},
      {"scalar on 2D", "r = textureSampleLevel(t2, s, uv, 0.0, 1i);", "must be a vec2<i32>, not i32", "1i"},
      {"unsigned", "r = textureSampleBias(t2, s, uv, 0.0, vec2u(1u));", "must be a vec2<i32>, not vec2<u32>",
       "vec2u(1u)"},
      {"float", "r = textureSampleGrad(t2, s, uv, uv, uv, vec2(1.0));", "not vec2<abstract-float>", "vec2(1.0)"},
      {"vec3 on a 2D array", "r = textureSample(t2a, s, uv, 1, vec3i(1));",
       "on texture_2d_array<f32> must be a vec2<i32>", "vec3i(1)"},
      {"vec2 on 3D", "r = textureSample(t3, s, vec3f(), vec2i(1));", "on texture_3d<f32> must be a vec3<i32>",
       "vec2i(1)"},
      {"vec3 on a depth texture", "r.x = textureSampleCompare(d2, sc, uv, 0.5, vec3i(1));",
       "on texture_depth_2d must be a vec2<i32>", "vec3i(1)"},
      {"vec3 in gatherCompare", "r = textureGatherCompare(d2a, sc, uv, 0, 0.5, vec3i(1));",
       "'textureGatherCompare' on texture_depth_2d_array must be a vec2<i32>", "vec3i(1)"},
      // Range: each component in -8..7.
      {"above 7", "r = textureSample(t2, s, uv, vec2i(0, 8));",
       "each component of the offset of 'textureSample' must be in -8..7, not 8", "vec2i(0, 8)"},
      {"below -8", "r = textureSampleLevel(t3, s, vec3f(), 0.0, vec3i(0, 0, -9));", "not -9", "vec3i(0, 0, -9)"},
      {"a computed constant", "r = textureGather(0, t2, s, uv, vec2i(4) * 2);", "not 8", "vec2i(4) * 2"},
      {"abstract", "r.x = textureSampleCompareLevel(d2, sc, uv, 0.5, vec2(100, 0));", "not 100", "vec2(100, 0)"},
      // Const-ness.
      {"a variable", "var o = vec2i(); r = textureSample(t2, s, uv, o);",
       "the offset of 'textureSample' must be a const-expression", "o"},
      {"a let", "let o = vec2i(); r = textureGather(1, t2, s, uv, o);", "must be a const-expression", "o"},
      // Textures and built-ins without an offset overload.
      {"cube", "r = textureSample(tc, s, vec3f(), vec3i(1));", "'textureSample' takes no offset for texture_cube<f32>",
       "vec3i(1)"},
      {"1D", "r = textureSample(t1, s, 0.5, 1i);", "takes no offset for texture_1d<f32>", "1i"},
      {"vec2 bias offset on 3D", "r = textureSampleBias(t3, s, vec3f(), 0.0, vec2i());", "must be a vec3<i32>",
       "vec2i()"},
      {"gather on 3D", "r = textureGather(0, t3, s, vec3f(), vec3i());",
       "no overload of 'textureGather' takes a texture_3d<f32>", "t3"},
      {"clamp to edge", "r = textureSampleBaseClampToEdge(t2, s, uv, vec2i());",
       "'textureSampleBaseClampToEdge' takes no offset", "vec2i()"},
      // textureGather's component: const, 0..3, and none on depth textures.
      {"component from a variable", "var k = 1; r = textureGather(k, t2, s, uv);",
       "the component of 'textureGather' must be a const-expression", "k"},
      {"component 4", "r = textureGather(4u, i2, s, uv);", "the gather component must be in 0..3, not 4", "4u"},
      {"component -1", "r = textureGather(-1, t2, s, uv);", "must be in 0..3, not -1", "-1"},
      {"component on depth", "r = textureGather(0, d2, s, uv);", "textureGather on a depth texture takes no component",
       "0"},
  };
  for (const auto& c : cases) {
    // The full source needs a named string, since the case passed on the next line keeps only a
    // pointer to its characters.
    const std::string src = sampling(c.body);
    expect_refused({c.name, src.c_str(), c.message, c.label});
  }
}

// The bounds themselves, their runtime forms and the values the folds give.
TEST(ConstArguments, AcceptsArgumentsWithinTheBounds) {
  // Each program sits on a bound or just outside its reach. Offset and count may total exactly 32,
  // as in 28 + 4, 0 + 32 and 32 + 0. A constant offset of 40 passes when the count is a variable,
  // because the sum is then unknown. Equal clamp bounds pass, and so do 0.0 and -0.0, which
  // compare equal. Smoothstep edges may run downwards as long as they differ, and a negative ldexp
  // exponent has no limit. Division by zero is accepted for floats here, and for integers when the
  // divisor is a variable, a `let` or an override.
  const std::string programs[] = {
      compute("var x = 1u; let a = extractBits(x, 28u, 4u) + extractBits(x, 0u, 32u) + extractBits(x, 32u, 0u);"),
      compute("var x = 1i; var c = 40u; let a = extractBits(x, 40u, c) + insertBits(x, x, c, 40u);"),
      compute("var x = vec2i(1); let a = insertBits(x, x, 16u, 16u);"),
      compute("var x = 1.0; var h = 0.0; let a = clamp(x, 2.0, 2.0) + clamp(x, 3.0, h) + clamp(x, 0.0, -0.0);"),
      compute("var x = 1.0; var h = 1.0; let a = smoothstep(2.0, 1.0, x) + smoothstep(1.0, h, x);"),
      compute("var x = 1.0; let a = ldexp(x, 128) + ldexp(x, -1000);"),
      "enable f16;\n@compute @workgroup_size(1) fn main() { var x = 1.0h; _ = ldexp(x, 16); }",
      "const a = ldexp(0.5, 1024);\nconst b = ldexp(0.5f, 128);",
      compute("let a = pack2x16float(vec2f(65504.0, -65504.0)) ^ bitcast<u32>(quantizeToF16(-65504.0));"),
      compute("var x = 1e10; let a = quantizeToF16(x);"),
      compute("var a = 1; var z = 0; let l = 0; let b = a / z + a % l + 1 / z + a / -1;"),
      compute("var a = 1; let b = a / Z;", "override Z = 0;\n"),
      compute("var a = 1.0; let b = a / 0.0 + a % 0.0;"),
      compute("var a = 1u; a <<= 31u; a >>= 31u; let b = (a << 31u) + (vec2u(a) >> vec2u(31u, 0u)).x;"),
      "const S = 31u;\nconst x: u32 = 1 << S;",
      compute("var l = 200u; let a = subgroupBroadcast(1.0, 127u) + subgroupBroadcast(2.0, 3) + "
              "subgroupBroadcast(1.0, 4i * 2) + quadBroadcast(1.0, 3u) + subgroupShuffle(1.0, l) + "
              "subgroupShuffleXor(1.0, 127u) + subgroupShuffleDown(1.0, 0u);"),
      compute("let y = a[4294967295u];", "@group(0) @binding(0) var<storage> a: array<i32>;\n"),
      // Folded values, checked against WGSL's definitions.
      "const_assert extractBits(0xF0u, 4u, 4u) == 0xFu;\n"
      "const_assert extractBits(0x10i, 2u, 3u) == -4i;\n"
      "const_assert extractBits(15, 1u, 3u) == -1;\n"
      "const_assert extractBits(0x7fffffffi, 0u, 32u) == 0x7fffffffi;\n"
      "const_assert extractBits(123u, 32u, 0u) == 0u;\n"
      "const_assert all(extractBits(vec2i(-1, 8), 2u, 3u) == vec2i(-1, 2));\n"
      "const_assert insertBits(1u, 3u, 4u, 2u) == 0x31u;\n"
      "const_assert insertBits(0i, -1i, 28u, 4u) == i32(0xF0000000u);\n"
      "const_assert insertBits(5u, 0xFFu, 4u, 0u) == 5u;\n"
      "const_assert insertBits(5u, 0xFFFFFFFFu, 0u, 32u) == 0xFFFFFFFFu;\n"
      "const_assert all(insertBits(vec2u(0u, 1u), vec2u(1u), 31u, 1u) == vec2u(0x80000000u, 0x80000001u));\n"
      "const_assert clamp(5, 2, 2) == 2;",
  };
  // The folded values need no check of their own, because a false `const_assert` is an error and
  // the program would be refused. For example, bits 2 to 4 of 0x10 are 100 in binary, which
  // sign-extends to -4, and placing 3 at bit 4 of 1 gives 0x30 + 1 = 0x31.
  for (const auto& p : programs) expect_accepted(p);
}

// Every offset form accepted is one the SPIR-V writer turns into a module spirv-val takes.
TEST(ConstArguments, AcceptedTextureOffsetsMakeValidSpirv) {
  // One shader sums a call of each form, so a single translation covers them all. The offsets
  // include both limits, -8 and 7, and are written as a named abstract vector, a product, a
  // negation and plain constructors. The comparison built-ins and the depth `textureSampleLevel`
  // return one f32 each, so they are added together first and then widened by `vec4f`.
  const std::string src = sampling(
      "const O = vec2(1, -8);\n"
      "  r += textureSample(t2, s, uv, O) + textureSample(t2a, s, uv, 1, vec2i(7)) +\n"
      "       textureSample(t3, s, vec3f(), vec3i(-8, 0, 7)) + textureSampleBias(t2, s, uv, 1.0, vec2i(1) * 2) +\n"
      "       textureSampleLevel(t3, s, vec3f(), 0.0, vec3(1, 2, 3)) + textureSampleGrad(t2, s, uv, uv, uv, -vec2i(8)) "
      "+\n"
      "       textureGather(2u, t2, s, uv, O) + textureGather(d2a, s, uv, 0, vec2i(3)) +\n"
      "       textureGatherCompare(d2, sc, uv, 0.5, vec2i(-1)) + vec4f(textureSampleCompare(d2, sc, uv, 0.5, O) +\n"
      "       textureSampleCompareLevel(d2a, sc, uv, 0, 0.5, vec2i(7)) + textureSampleLevel(d2, s, uv, 0, vec2i(2)));");
  const auto words = spv_test::translate(src);
  // An empty result means there is no module to hand to the validator, so the test stops here.
  ASSERT_FALSE(words.empty());
  const auto v = spv_test::spirv_val(words);
  // The tool's own output is the only explanation of a rejection, so it becomes the failure
  // message.
  EXPECT_TRUE(v.ok) << v.output;
}

// The validator checks the offset's shape for modules that do not come from WGSL text, as the
// writers emit the offset as they find it.
TEST(ConstArguments, ValidatorRefusesAnOffsetOfTheWrongShape) {
  // The parser would refuse a badly shaped offset, so the test starts from a correct program and
  // changes the module afterwards.
  auto r = wgsl::parse(sampling("r = textureSample(t2, s, uv, vec2i(1, 2));"));
  ASSERT_TRUE(r.is_ok()) << r.error().message;
  ir::Module m = std::move(r.value());
  // The handle starts out empty and is filled by the search below. The program has a single
  // `textureSample`, so there is only one offset to find.
  ir::ExprH offset;
  // The call sits directly in the fragment shader, so only the functions of entry points are
  // searched.
  for (const auto& f : m.entry_points)
    for (size_t i = 0; i < f.function.expressions.size(); ++i)
      if (const auto* x = f.function.expressions[ir::ExprH::from_index(i)].get_if<ir::expr::ImageSample>())
        offset = x->offset;
  // If no sampling expression with an offset was found, the handle is still empty and must not be
  // used as an index below.
  ASSERT_TRUE(bool(offset));
  // The replacement is wrong in its shape alone: its components are i32, as required, but there
  // are three of them where a 2D texture takes two.
  const ir::TypeH v3 = m.types.insert(ir::Type{std::nullopt, ir::TypeInner::make_vector(3, ir::Scalar::i32())}, {});
  // The offset's handle refers to the module's global expressions, not to those of the function.
  // Overwriting that entry in place leaves the sampling expression untouched while it now sees a
  // vec3. A zero value also lies within -8..7, so the range cannot be the reason for the refusal.
  m.global_expressions[offset] = ir::expr::ZeroValue{v3};
  auto v = valid::validate(m, valid::AllFlags, valid::AllCapabilities);
  ASSERT_FALSE(v.is_ok());
  // Matching the text shows that the module was refused for the offset's shape and not for some
  // other effect of the edit.
  EXPECT_NE(describe(v.error()).find("The offset must be a vec2<i32> for this texture"), std::string::npos)
      << describe(v.error());
}

}  // namespace
