// Rules of WGSL that a comparison with a second implementation showed us not keeping: for each
// class, the programs WGSL refuses (with a fragment of the message that names the rule) and the
// nearby forms it accepts, which must stay accepted.
#include "support.hpp"

using namespace shader;

namespace {

// The first error of parsing and validating src with every capability, or empty when it is valid.
std::string first_error(std::string_view src) {
  auto r = wgsl::parse(src);
  if (!r.is_ok()) return shader_test::describe(r.error(), src);
  auto v = valid::validate(r.value(), valid::AllFlags, valid::AllCapabilities,
                           valid::StageVertex | valid::StageFragment | valid::StageCompute, valid::SubgroupAll);
  if (!v.is_ok()) return "validation: " + shader_test::describe(v.error());
  return {};
}

struct Refused {
  const char* src;
  const char* message;  // occurs in the error
};

void expect_refused(const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.src);
    const std::string e = first_error(c.src);
    EXPECT_NE(e.find(c.message), std::string::npos) << (e.empty() ? "accepted" : e);
  }
}

void expect_accepted(const std::vector<const char*>& cases) {
  for (const char* src : cases) EXPECT_EQ(first_error(src), "") << src;
}

// A float becomes f32 or f16 only when it lies within the type's finite range, before any
// rounding; a const-expression's float is finite however it is made, a bitcast included.
TEST(WgslRules, FloatsOfConstExpressionsAreFiniteInTheirType) {
  expect_refused({
      {"const y: f32 = 3.4028235e38;", "value 3.4028235e+38 cannot be represented as f32"},
      {"const y: f32 = -3.4028235e38;", "value -3.4028235e+38 cannot be represented as f32"},
      {"const y = 3.4028235e38f;", "cannot be represented as f32"},
      {"const y = 0x1.ffffffp127f;", "cannot be represented as f32"},
      {"const y = f32(3.4028235e38);", "cannot be represented as f32"},
      {"fn f() -> f32 { return 3.4028235e38; }", "cannot be represented as f32"},
      {"fn f() -> f32 { let x = 3.4028235e38; return x; }", "cannot be represented as f32"},
      {"fn f() -> vec2<f32> { return vec2(3.4028235e38, 1.0); }", "cannot be represented as f32"},
      {"const y = max(3.4028235e38, 1.0f);", "cannot be represented as f32"},
      {"struct S { a: f32 } const y = S(1e39);", "cannot be represented as f32"},
      {"enable f16; const y: f16 = 65505.0;", "value 65505 cannot be represented as f16"},
      {"enable f16; const y = 65504.5h;", "cannot be represented as f16"},
      {"enable f16; const y = f16(65519.0f);", "cannot be represented as f16"},
      {"enable f16; const y = f16(70000i);", "cannot be represented as f16"},
      {"const y = 65504.5h;", "enable f16"},
      {"const j = bitcast<f32>(0x7fc00001u);", "bitcast gives nan, which cannot be represented as f32"},
      {"const j = bitcast<f32>(0x7f800000u);", "bitcast gives inf"},
      {"const j = bitcast<vec2<f32>>(vec2(1u, 0xff800000u));", "bitcast gives -inf"},
      {"fn f() -> f32 { return bitcast<f32>(0x7f800000u); }", "bitcast gives inf"},
      {"fn f() -> f32 { const b = 0x7fc00000u; return bitcast<f32>(b); }", "bitcast gives nan"},
      {"fn f() { let x = bitcast<f32>(-8388608); }", "bitcast gives -inf"},
  });
  expect_accepted({
      "const y = 3.4028234e38f; const z: f32 = -3.4028234e38;",
      "const y: f32 = 340282346638528859811704183484516925440.0;",
      // Past the largest f32 by less than the nearest f64 above it: the abstract value is it.
      "const y = 340282346638528859811704183484516925440.00001f;",
      "const y = 0x1.fffffep127f; const z = 1e-50f; const w: f32 = 1e-50;",
      "const x = 3.4028235e38; const_assert x > 0;",
      "enable f16; const y: f16 = 65504.0; const z = f16(65504.0); const w = -65504h;",
      // Arithmetic rounds in the type; only the exact value leaving the range is refused.
      "const y = 3.4028234e38f + 1.0e31f;",
      "const j = bitcast<f32>(0x7f7fffffu); const_assert bitcast<f32>(0x3f800000u) == 1.0;",
      // A let is run-time, and so is a bitcast of it.
      "fn f() -> f32 { let b = 0x7f800000u; return bitcast<f32>(b); }",
      "fn f(b: u32) -> f32 { return bitcast<f32>(b); }",
      "var<private> b = 0x7fc00000u; fn f() -> f32 { return bitcast<f32>(b); }",
      "override o: u32 = 0x7fc00001u; var<private> p: f32 = bitcast<f32>(o);",
  });
}

}  // namespace
