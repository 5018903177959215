// The built-ins WGSL marks const fold in const-expressions, with the values a second
// implementation computes (tools/wgsl-oracle/const_builtins.py compares thousands of random
// calls) and its refusals.
#include "support.hpp"

namespace {

struct Case {
  const char* call;
  const char* folded;  // the constant as the WGSL writer writes it, or a fragment of the refusal
};

void expect_folds(const Case& c) {
  SCOPED_TRACE(c.call);
  const std::string src = std::string("const r = ") + c.call + ";\n";
  auto parsed = shader::wgsl::parse(src);
  if (!parsed.is_ok()) {
    EXPECT_NE(parsed.error().message.find(c.folded), std::string::npos) << parsed.error().message;
    return;
  }
  const std::string text = shader_test::write_ok(parsed.value());
  EXPECT_NE(text.find(std::string("const r: ") + c.folded + ";"), std::string::npos) << text;
}

TEST(ConstBuiltins, FoldWithTheirRoundingAndErrors) {
  const Case cases[] = {
      {"determinant(mat3x3<f32>(1.5, 2.0, -1.0, 0.5, 3.0, 2.0, 4.0, -2.0, 1.0))", "f32 = 38.5f"},
      {"determinant(mat2x2(1.0, 2.0, 3.0, 4.0))", "f32 = -2f"},
      {"transpose(mat2x3<f32>(1.0, 2.0, 3.0, 4.0, 5.0, 6.0))",
       "mat3x2<f32> = mat3x2<f32>(vec2<f32>(1f, 4f), vec2<f32>(2f, 5f), vec2<f32>(3f, 6f))"},
      {"dot4I8Packed(0xFF020304u, 0x01FF0102u)", "i32 = 8i"},
      {"dot4U8Packed(0xFF020304u, 0x01FF0102u)", "u32 = 776u"},
      {"extractBits(-8i, 1u, 3u)", "i32 = -4i"},
      {"extractBits(0xF0u, 4u, 4u)", "u32 = 15u"},
      {"extractBits(5, 0u, 0u)", "i32 = 0i"},
      // A field of no bits at the very end.
      {"extractBits(1u, 32u, 0u)", "u32 = 0u"},
      {"insertBits(1u, 2u, 32u, 0u)", "u32 = 1u"},
      {"insertBits(0xFFFFFFFFu, 0u, 8u, 8u)", "u32 = 4294902015u"},
      {"firstLeadingBit(-1i)", "i32 = -1i"},
      {"firstLeadingBit(-8i)", "i32 = 2i"},
      {"firstLeadingBit(0x00F0u)", "u32 = 7u"},
      {"firstTrailingBit(0u)", "u32 = 4294967295u"},
      {"firstTrailingBit(vec2<i32>(8, -16))", "vec2<i32> = vec2<i32>(3i, 4i)"},
      {"faceForward(vec2(1.0, 2.0), vec2(1.0, 0.0), vec2(-1.0, 0.0))", "vec2<f32> = vec2<f32>(1f, 2f)"},
      {"reflect(vec2(1.0, -1.0), vec2(0.0, 1.0))", "vec2<f32> = vec2<f32>(1f, 1f)"},
      {"refract(vec2<f32>(0.6, -0.8), vec2<f32>(0.0, 1.0), 0.9)", "vec2<f32> = vec2<f32>(0.54f, -0.841665f)"},
      // Total internal reflection gives the zero vector.
      {"refract(vec2<f32>(0.6, -0.8), vec2<f32>(0.0, 1.0), 2.0)", "vec2<f32> = vec2<f32>(0f, 0f)"},
      {"pack4x8snorm(vec4(1.0, -1.0, 0.5, -2.0))", "u32 = 2168488319u"},
      {"pack4x8unorm(vec4(1.0, 0.0, 0.5, 2.0))", "u32 = 4286578943u"},
      {"pack2x16snorm(vec2(0.5, -0.5))", "u32 = 3221307392u"},
      {"pack2x16unorm(vec2(0.25, 1.0))", "u32 = 4294918144u"},
      {"pack2x16float(vec2(1.0, -2.3646))", "u32 = 3233430528u"},
      {"pack4xI8(vec4(-1, 127, 128, -129))", "u32 = 2139127807u"},
      {"pack4xI8Clamp(vec4(-1, 127, 128, -129))", "u32 = 2155839487u"},
      {"pack4xU8(vec4(1u, 255u, 256u, 511u))", "u32 = 4278255361u"},
      {"pack4xU8Clamp(vec4(1u, 255u, 256u, 511u))", "u32 = 4294967041u"},
      {"unpack4x8snorm(0x80FF7F00u)", "vec4<f32> = vec4<f32>(0f, 1f, -0.007874016f, -1f)"},
      {"unpack4x8unorm(0xFF80007Fu)", "vec4<f32> = vec4<f32>(0.49803922f, 0f, 0.5019608f, 1f)"},
      {"unpack2x16snorm(0x80007FFFu)", "vec2<f32> = vec2<f32>(1f, -1f)"},
      {"unpack2x16unorm(0xFFFF8000u)", "vec2<f32> = vec2<f32>(0.5000076f, 1f)"},
      {"unpack2x16float(0xC0003C00u)", "vec2<f32> = vec2<f32>(1f, -2f)"},
      {"unpack4xI8(0x80FF7F01u)", "vec4<i32> = vec4<i32>(1i, 127i, -1i, -128i)"},
      {"unpack4xU8(0x80FF7F01u)", "vec4<u32> = vec4<u32>(1u, 127u, 255u, 128u)"},
      // f16 quantisation takes the neighbour towards zero; past 65504 there is none.
      {"quantizeToF16(-2.3646)", "f32 = -2.3632812f"},
      {"quantizeToF16(vec2(1e-8, 65504.0))", "vec2<f32> = vec2<f32>(0f, 65504f)"},
      {"extractBits(1u, 30u, 4u)", "the offset and count of 'extractBits' must add up to at most 32, the bit width of its value, not 30 + 4"},
      {"insertBits(1i, 2i, 16u, 17u)", "the offset and count of 'insertBits' must add up to at most 32, the bit width of its value, not 16 + 17"},
      {"quantizeToF16(65510.0)", "the argument of 'quantizeToF16' must be in the finite range of f16 when it is constant, not 65510.0"},
      {"pack2x16float(vec2(1e5, 0.0))", "the argument of 'pack2x16float' must be in the finite range of f16 when it is constant, not 100000.0"},
      {"determinant(mat2x3<f32>())", "built-in 'determinant' takes a square matrix"},
  };
  for (const Case& c : cases) expect_folds(c);
}

// Exact values at the edges: a float converts to the integer nearest its truncation that the
// float type holds exactly, pow keeps to its domain, and the bit counts take abstract integers
// as i32, as overload resolution converts them.
TEST(ConstBuiltins, FoldExactlyAtTheEdges) {
  const Case cases[] = {
      {"i32(2147483647.0f)", "i32 = 2147483520i"},
      {"u32(4294967295.0f)", "u32 = 4294967040u"},
      {"vec2<i32>(vec2(3e9f, -3e9f))", "vec2<i32> = vec2<i32>(2147483520i, i32(-2147483648))"},
      {"i32(2147483520.0f)", "i32 = 2147483520i"},
      {"u32(-1.0f)", "u32 = 0u"},
      // An abstract float holds every i32 and u32.
      {"i32(3e9)", "i32 = 2147483647i"},
      {"u32(1e10)", "u32 = 4294967295u"},
      {"pow(-2.0f, 2.0f)", "pow(-2.0, 2.0) is outside pow's domain"},
      {"pow(vec2(1.0, -1.0), vec2(0.5))", "outside pow's domain"},
      {"pow(0.0, 0.0)", "outside pow's domain"},
      {"pow(0.0, -1.0)", "outside pow's domain"},
      {"pow(0.0, 2.0)", "f32 = 0f"},
      {"pow(2.0, -1.0)", "f32 = 0.5f"},
      {"countLeadingZeros(1)", "i32 = 31i"},
      {"countOneBits(-1)", "i32 = 32i"},
      {"countTrailingZeros(8)", "i32 = 3i"},
      {"reverseBits(1)", "i32 = i32(-2147483648)"},
      {"countLeadingZeros(vec2(0, 1))", "vec2<i32> = vec2<i32>(32i, 31i)"},
  };
  for (const Case& c : cases) expect_folds(c);
}

// modf and frexp of an abstract value give an abstract structure: its parts are worked out in
// abstract precision and made f32 only where a concrete value is needed, so an argument past
// f32's range is taken where the parts it is used by fit. The f32 structure has no constructor
// a program may write: its written form must fold back to the same parts, including a
// fraction that rounded up to 1 and the precision an f32 argument lacks.
TEST(ConstBuiltins, ResultStructuresOfAbstractValues) {
  struct Parts {
    const char* call;
    const char* first;   // the fraction as written
    const char* second;  // the whole part or the exponent
  };
  const Parts cases[] = {
      {"frexp(3.4028235e38)", "f32 = 0.99999994f", "i32 = 128i"},
      {"frexp(3.4028236e38)", "f32 = 1f", "i32 = 128i"},
      {"frexp(1e-40)", "f32 = 0.5444518f", "i32 = -132i"},
      {"frexp(-0.0)", "f32 = -0f", "i32 = 0i"},
      {"frexp(vec2(0.1, -96.0))", "vec2<f32> = vec2<f32>(0.8f, -0.75f)", "vec2<i32> = vec2<i32>(-3i, 7i)"},
      {"modf(1.1)", "f32 = 0.1f", "f32 = 1f"},
      {"modf(1.1f)", "f32 = 0.100000024f", "f32 = 1f"},
      {"modf(vec2(2.2, -0.3))", "vec2<f32> = vec2<f32>(0.2f, -0.3f)", "vec2<f32> = vec2<f32>(2f, -0f)"},
      {"modf(0.99999999)", "f32 = 1f", "f32 = 0f"},
      {"modf(-2.99999999)", "f32 = -1f", "f32 = -2f"},
  };
  for (const Parts& c : cases) {
    SCOPED_TRACE(c.call);
    const char* second = std::string_view(c.call).starts_with("modf") ? "whole" : "exp";
    // A let makes the structure f32, as a store or a call's argument does.
    const std::string src = std::string("fn f() { let r = ") + c.call + "; }\nconst p = " + c.call +
                            ".fract;\nconst q = " + c.call + "." + second + ";\n";
    const std::string text = shader_test::write_ok(shader_test::parse_ok(src));
    EXPECT_NE(text.find(std::string("const p: ") + c.first + ";"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("const q: ") + c.second + ";"), std::string::npos) << text;
    // The written f32 structure, read back, has the same parts.
    const size_t let = text.find("let r = "), end = text.find(';', let);
    if (let == std::string::npos) {
      ADD_FAILURE() << text;
      continue;
    }
    const std::string written = text.substr(let + 8, end - let - 8);
    const std::string again = shader_test::write_ok(shader_test::parse_ok(
        "fn f() { let r = " + written + "; }\nconst p = " + written + ".fract;\nconst q = " + written + "." + second + ";\n"));
    EXPECT_NE(again.find(std::string("const p: ") + c.first + ";"), std::string::npos) << again;
    EXPECT_NE(again.find(std::string("const q: ") + c.second + ";"), std::string::npos) << again;
  }
  // Kept abstract, a whole part past f32's range is taken; made f32, it is refused.
  shader_test::parse_ok("const r = modf(3.4028235e38);\nconst_assert r.whole == 3.4028235e38;\n");
  auto made_f32 = shader::wgsl::parse("fn f() { let r = modf(3.4028235e38); }\n");
  ASSERT_FALSE(made_f32.is_ok());
  EXPECT_NE(made_f32.error().message.find("cannot be represented as f32"), std::string::npos)
      << made_f32.error().message;
  // So is an abstract array of them, made an array of the f32 form where it is used.
  shader_test::parse_ok("const a = array(modf(1e300), modf(2.5));\nconst_assert a[0].whole * 1e-299 == 10.0;\n"
                        "fn f() -> f32 { let b = array(modf(1.5), modf(2.5)); return b[1].whole; }\n");
  // An abstract exponent meets an f32 as an abstract integer does, and an abstract structure
  // takes the f16 form beside an f16 one.
  shader_test::parse_ok("const f = frexp(vec2(8.0, 0.375));\nconst_assert f.exp.y == -1f && f.fract.y == 0.75;\n");
  shader_test::parse_ok("enable f16;\nfn f() { let a = array(modf(1.5h), modf(2.5)); _ = a[1].whole + 1.0h; }\n");
}

}  // namespace
