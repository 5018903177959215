// The types operators, value constructors and built-in functions take: each refusal names
// the rule it applies, and the neighbouring forms that WGSL has overloads for still pass.
#include <string>

#include "support.hpp"

namespace {

// One WGSL snippet, placed after the prelude, and the part of the refusal that identifies the
// rule. Several messages go on to list the operand types, as in "not i32 and u32", which also pins
// how the operands were typed.
struct RefusedCase {
  const char* src;
  const char* message;  // occurs in the error message
};

// Runtime operands of every shape the cases need.
constexpr const char* kPrelude =
    "enable f16;\nenable subgroups;\n"
    "var<private> i: i32; var<private> u: u32; var<private> f: f32; var<private> h: f16; var<private> b: bool;\n"
    "var<private> v2i: vec2<i32>; var<private> v2u: vec2<u32>; var<private> v2f: vec2<f32>;\n"
    "var<private> v3u: vec3<u32>; var<private> v3f: vec3<f32>; var<private> v4f: vec4<f32>;\n"
    "var<private> v2b: vec2<bool>; var<private> m22: mat2x2<f32>; var<private> m23: mat2x3<f32>;\n"
    "var<private> m43: mat4x3<f32>;\n"
    "struct S { a: i32, b: f32 }\nstruct WithAtomic { n: atomic<u32> }\n"
    "var<workgroup> wa: array<atomic<u32>, 2>; var<workgroup> wu: atomic<u32>; var<workgroup> ai: atomic<i32>;\n";

// The prelude has to come first, because WGSL wants enable directives before any declaration. A
// snippet can therefore add declarations but no directives, and its module-scope names must not
// repeat the prelude's, such as i, u, f, S or wa. Resources declared by snippets carry their own
// group and binding.
std::string with_prelude(const char* src) { return std::string(kPrelude) + src; }

// Only the parser runs here, so each listed rule must be enforced before validation. A text that
// parsed and was refused later by the validator would fail this check.
void expect_refused(const RefusedCase& c) {
  SCOPED_TRACE(c.src);
  const std::string src = with_prelude(c.src);
  auto r = shader::wgsl::parse(src);
  // ASSERT leaves the helper at once, so error() is read only from a result that holds an error.
  ASSERT_FALSE(r.is_ok()) << "accepted";
  EXPECT_NE(r.error().message.find(c.message), std::string::npos) << shader_test::describe(r.error(), src);
  // A refusal must also carry at least one label, not just the right message.
  ASSERT_FALSE(r.error().labels.empty());
}

// Goes one stage further than expect_refused: the text has to parse, and the resulting module has
// to pass validation too. An overload that is accepted but lowered to something the validator
// rejects is caught here.
void expect_valid(const char* src) {
  SCOPED_TRACE(src);
  const std::string text = with_prelude(src);
  auto m = shader_test::parse_ok(text);
  // HasFailure covers the whole running test, not just this snippet, so validation runs only while
  // nothing in the test has failed.
  if (!testing::Test::HasFailure()) shader_test::validate_ok(m);
}

// Many rules appear twice, once on literals in a module-scope const and once on the prelude's
// variables. The first has abstract or constant operands, the second runtime ones, and both must
// meet the same rule: true ^ false is refused just as b ^ b is.
TEST(OverloadTypes, OperatorsRefuseOperandsNoOverloadTakes) {
  // Matrix products follow from columns and rows. m22 * v3f needs a vector of 2, the column count;
  // v3f * m22 needs a vector of 2, the row count; m22 * m43 needs a right side with 2 rows but
  // gets 3. Literals convert only where the value's kind allows: 2.5 + i fails because an abstract
  // float never becomes i32, and 1 << 1i fails because the amount is already i32.
  const RefusedCase cases[] = {
      // Bitwise: integers (and bools for & and |) of one type, no scalar-vector mix.
      {"const x = true ^ false;", "operator ^ takes two integers of one type, not bool"},
      {"fn g() { let x = b ^ b; }", "operator ^ takes two integers of one type, not bool"},
      {"fn g() { let x = 1.0 & 2.0; }", "operator & takes two integers or bools of one type"},
      {"fn g() { let x = v2u | 1u; }", "operator | takes two integers or bools of one type, not vec2<u32> and u32"},
      {"const x = vec2(true) & true;", "operator & takes two integers or bools of one type"},
      {"fn g() { let x = i & u; }", "operator & takes two integers or bools of one type, not i32 and u32"},
      // Shifts: the amount is u32, of the shifted value's shape.
      {"fn g() { let x = vec3<u32>(1u) >> 1u; }", "operator >> takes a u32 shift amount, or a vector of u32"},
      {"fn g() { let x = u << vec2(1u); }", "operator << takes a u32 shift amount"},
      {"fn g() { let x = u << i; }", "operator << takes a u32 shift amount"},
      {"const x = 1 << 1i;", "operator << takes a u32 shift amount"},
      {"fn g() { let x = f << 1u; }", "operator << shifts integers, not f32"},
      // Comparisons: one type both sides; ordering needs numbers.
      {"fn g() { let x = vec4(1.0) < 2; }", "operator < compares two numbers or numeric vectors of one type"},
      {"const x = 2 == vec2(2);", "operator == compares two scalars or vectors of one type"},
      {"fn g() { let x = b < b; }", "operator < compares two numbers or numeric vectors of one type, not bool"},
      {"fn g() { let x = m22 == m22; }", "operator == compares two scalars or vectors of one type"},
      {"fn g() { let x = i == u; }", "operator == compares two scalars or vectors of one type, not i32 and u32"},
      // Logical: bool scalars only.
      {"fn g() { let x = v2b && v2b; }", "operator && takes bool scalars"},
      {"const x = true || vec2(true);", "operator || takes bool scalars"},
      {"fn g() { let x = 1 && true; }", "operator && takes bool scalars"},
      // Arithmetic, with scalar-vector and matrix forms.
      {"fn g() { let x = true + true; }", "operator + takes numbers, not bool"},
      {"fn g() { let x = f + i; }", "operator + takes operands of one scalar type, not f32 and i32"},
      {"fn g() { let x = 2.5 + i; }", "operator + takes operands of one scalar type, not abstract-float and i32"},
      {"fn g() { let x = v2f + v3f; }", "operator + takes vectors of one size"},
      {"fn g() { let x = m22 + m23; }", "operator + adds and subtracts only matrices of one shape"},
      {"fn g() { let x = m22 + 1.0; }", "operator + adds and subtracts only matrices of one shape"},
      {"fn g() { let x = m22 / 2.0; }", "operator / takes no matrices"},
      {"fn g() { let x = m22 * v3f; }", "operator * multiplies a matCxR by a vecC"},
      {"fn g() { let x = v3f * m22; }", "operator * multiplies a vecR by a matCxR"},
      {"fn g() { let x = m22 * m43; }", "operator * multiplies a matKxR by a matCxK"},
      {"fn g() { let x = m22 * v2i; }", "operator * takes a matrix and an operand of its element type"},
      {"const x = mat2x2(1.0, 2.0, 3.0, 4.0) * vec2<i32>(1);", "takes a matrix and an operand of its element type"},
      {"fn g() { let x = m22 * v2b; }", "operator * takes numbers"},
      // Unary.
      {"fn g() { let x = -m22; }", "operator - negates signed integers and floats, or vectors of them"},
      {"const x = -mat2x2<f32>(1, 2, 3, 4);", "operator - negates signed integers and floats"},
      {"fn g() { let x = -u; }", "operator - negates signed integers and floats, or vectors of them, not u32"},
      {"fn g() { let x = !i; }", "operator ! takes a bool or a vector of bool, not i32"},
      {"fn g() { let x = ~f; }", "operator ~ takes an integer or a vector of integers, not f32"},
      {"const x = ~1.5;", "operator ~ takes an integer or a vector of integers"},
      // Address-of: a vector's components have no address.
      {"fn g() { var v: vec2<f32>; let p = &v.x; }", "operator & cannot take the address of a vector component"},
      {"fn g() { var v: vec2<f32>; let p = &v[1]; }", "operator & cannot take the address of a vector component"},
      {"fn g() { var m: mat2x2<f32>; let p = &m[0].y; }", "operator & cannot take the address of a vector component"},
      {"fn g() { var v: vec2<f32>; let p = &v; let q = &((*p).x); }",
       "operator & cannot take the address of a vector component"},
      // Increments take integer references; compound assignments the operator's types.
      {"fn g() { var x: f32; x--; }", "decrement takes a reference to i32 or u32, not f32"},
      {"fn g() { v2i++; }", "increment takes a reference to i32 or u32, not vec2<i32>"},
      {"fn g() { wu++; }", "increment takes a reference to i32 or u32, not atomic<u32>"},
      {"fn g() { b ^= true; }", "operator ^ takes two integers of one type, not bool"},
      {"fn g() { v2u <<= 1u; }", "operator << takes a u32 shift amount"},
      {"fn g() { u += i; }", "operator + takes operands of one scalar type, not u32 and i32"},
      {"fn g() { v2u &= 1u; }", "operator & takes two integers or bools of one type"},
  };
  // A failed assertion returns from expect_refused, not from this test, so the remaining cases
  // still run.
  for (const auto& c : cases) expect_refused(c);
}

// These are the near neighbours of the refused forms, which keeps a rule from being drawn too
// tightly. For instance i << 3 passes because the literal becomes u32, while u << i is refused.
TEST(OverloadTypes, OperatorsAcceptEveryFormTheTableHas) {
  // Pairs worth keeping in step with the refusals: &m[1] is a whole column and has an address, but
  // &m[0].y is a component and has none. Writing (*p).x is allowed although taking its address is
  // not. v2i.x++ works on an i32, while v2i++ would work on a vector. The matrix times vec2(1, 2)
  // passes because abstract integers convert to floats, where vec2<i32>(1) does not. In v3f * m23
  // the vector matches the 3 rows, and in m23 * m22 the inner count is 2.
  const char* cases[] = {
      "fn g() { let x = (u ^ 3u) | u32(i & 2) | 0; let y = (b & true) | b; let z = v2b & vec2(true); }",
      "fn g() { let x = v3u >> vec3(1u); let y = v2i << vec2(2u); let z = i << 3; let w = 1 << u; }",
      "const x = (1 << 3u) + (8 >> 1);",
      "fn g() { let x = v4f < vec4(2); let y = b == true; let z = v2b != vec2(false); let w = h <= 2.0; }",
      "fn g() { let x = v2f * 2.0; let y = 3 * v2i; let z = v2u + 1u; let w = 1.0 - v3f; let q = v2i % 2; }",
      "fn g() { let x = m22 * v2f; let y = v3f * m23; let z = m23 * m22; let w = 2.0 * m22; let q = m22 - m22; }",
      "const x = mat2x2(1.0, 2.0, 3.0, 4.0) * vec2(1, 2);",
      "fn g() { let x = -i; let y = -v2f; let z = !v2b; let w = ~v2u; let q = -2.5; let r = ~1; }",
      "fn g() { var v: vec2<f32>; var m: mat2x2<f32>; var a: array<f32, 2>; let p = &m[1]; let q = &a[0]; "
      "let r = &(*p); (*p).x = 1.0; }",
      "fn g() { i++; u--; var k = 0; k++; v2u <<= vec2(1u); v2f *= m22; m22 *= m22; v2f += 1.0; b &= false; "
      "u ^= 1u; }",
      "fn g() { v2i.x++; v2u[1]--; }",
  };
  for (const char* c : cases) expect_valid(c);
}

// A constructor's type is settled by its own spelling and arguments, never by the place its value
// goes to. So array<f32, 4>() cannot fill an array<i32, 4>, even though every element is zero. The
// same rule is tried in an assignment, an initializer, a module constant, a return and a nested
// constructor, because each of these converts a value to an expected type.
TEST(OverloadTypes, ConstructorsRefuseArgumentsOfAnotherTypeOrShape) {
  // m43 has 4 columns of 3 rows, so making a mat3x3 of it would drop a column, and mat2x2(m23)
  // would drop a row. mat2x2() has no argument to infer an element type from. The last group
  // covers types that WGSL does not count as constructible: atomics, alone in an array or inside a
  // structure, runtime-sized arrays, and arrays whose size is an override.
  const RefusedCase cases[] = {
      // Matrix conversions keep the shape.
      {"fn g() { let x = mat3x3<f32>(m43); }", "a matrix conversion keeps the shape"},
      {"fn g() { let x = mat2x2(m23); }", "a matrix conversion keeps the shape"},
      {"const x = mat3x3<f32>(mat2x2<f32>());", "a matrix conversion keeps the shape"},
      // A constructor's type is its own, zero values too.
      {"fn g() { var a: array<i32, 4>; a = array<f32, 4>(); }", "cannot convert a value of type array<f32, 4>"},
      {"fn g() { var a: array<i32, 4> = array<f32, 4>(); }", "cannot convert a value of type array<f32, 4>"},
      {"const a: array<i32, 4> = array<f32, 4>();", "cannot convert a value of type array<f32, 4>"},
      {"fn r() -> array<i32, 2> { return array<f32, 2>(); }", "cannot convert a value of type array<f32, 2>"},
      {"fn g() { let s = array<array<i32, 2>, 1>(array<u32, 2>()); }", "cannot convert a value of type array<u32, 2>"},
      // Inferred matrices have no zero value.
      {"const m = mat2x2();", "the zero value of a matrix needs its element type"},
      // Only constructible types have constructors.
      {"fn g() { let x = array<atomic<u32>, 1>(); }", "type array<atomic<u32>, 1> has no constructor"},
      {"fn g() { let x = WithAtomic(); }", "type WithAtomic has no constructor: it is a structure"},
      {"fn g() { let x = array<i32>(); }", "has no constructor: it is a runtime-sized array"},
      {"override n = 2;\nfn g() { let x = array<i32, n>(); }", "has no constructor: it is an array sized by an override"},
  };
  for (const auto& c : cases) expect_refused(c);
}

// The accepted side of the same rules: a matrix conversion may change the element type, as
// mat2x2<f16>(m22) does, as long as the shape stays. Unlike mat2x2(), a bare vec2() does have a
// zero value.
TEST(OverloadTypes, ConstructorsAcceptEveryForm) {
  // Arguments are counted by component, so vec3(v2f, 1) supplies 2 + 1. One typed argument settles
  // the type of the literals around it: in vec4(1, 2u, 3, 4) the others become u32, and in
  // array(f, 1) the 1 becomes f32. S(1, 2) converts its second literal to f32 for member b.
  // Vectors and scalars convert to bool, which the conversions of v2f and f cover.
  const char* cases[] = {
      "fn g() { let a = mat2x2<f32>(m22); let b = mat2x2<f16>(m22); let c = mat4x3(m43); let d = mat2x2f(); }",
      "const z = vec2(); const w = vec4<f32>(); const m = mat2x2<f32>(); const a = array<i32, 2>();",
      "fn g() { var a: array<i32, 4>; a = array<i32, 4>(); a = array(1, 2, 3, 4); let s = S(); let t = S(1, 2); }",
      "fn g() { let x = vec3(v2f, 1); let y = vec4(1, 2u, 3, 4); let z = mat2x2(v2f, v2f); let w = vec2<bool>(v2f); }",
      "fn g() { let x = array(f, 1); let y = array<vec2<f32>, 2>(vec2(1), vec2(1.0)); let z = bool(f); }",
  };
  for (const char* c : cases) expect_valid(c);
}

// The messages for argument types mostly open with the built-in's name, so a match also shows that
// the refusal came from that function's rule and not from a more general type error. Typed
// variables are used where a literal would convert and hide the mismatch: extractBits(u, i, 1u) is
// refused for its i32 offset, while a plain 1 there would be accepted.
TEST(OverloadTypes, BuiltInsRefuseArgumentsNoOverloadTakes) {
  // Scalars do not spread over vectors, so clamp(v2f, 0.0, 1.0) is refused. mix is the exception,
  // with a scalar allowed as its third argument, yet its first two must still match, which v2f and
  // v3f do not. refract fails because h is f16 beside f32 vectors. Atomic values must have the
  // atomic's own type, so 1u does not fit ai. The textureLoad counts include the texture itself:
  // the array texture needs 4 arguments and gets 3, the multisampled one needs 3 and gets 2, and
  // the storage one needs 2 and gets 3.
  const RefusedCase cases[] = {
      // Logical and derivatives.
      {"const x = all(1.0);", "built-in 'all' takes a bool or a vector of bools, not abstract-float"},
      {"fn g() { let x = any(v2f); }", "built-in 'any' takes a bool or a vector of bools, not vec2<f32>"},
      {"fn g() { let x = dpdx(i); }", "built-in 'dpdx' takes an f32 or a vector of f32, not i32"},
      {"fn g() { let x = fwidthFine(h); }", "built-in 'fwidthFine' takes an f32 or a vector of f32, not f16"},
      // Numeric: shapes, scalar kinds and mixing.
      {"fn g() { let x = acos(m22); }", "built-in 'acos' takes floating-point scalars or vectors, not mat2x2<f32>"},
      {"const x = sqrt(mat2x2<f32>());", "built-in 'sqrt' takes floating-point scalars or vectors"},
      {"fn g() { let x = floor(i); }", "built-in 'floor' takes floating-point scalars or vectors, not i32"},
      {"const x = abs(true);", "built-in 'abs' takes numeric scalars or vectors, not bool"},
      {"fn g() { let x = sign(u); }", "built-in 'sign' takes signed integer or floating-point scalars or vectors"},
      {"fn g() { let x = min(f, i); }", "built-in 'min' takes arguments of one type, not f32 and i32"},
      {"fn g() { let x = clamp(v2f, 0.0, 1.0); }", "built-in 'clamp' takes arguments of one type"},
      {"fn g() { let x = smoothstep(v2f, v2f, 0.5); }", "built-in 'smoothstep' takes arguments of one type"},
      {"fn g() { let x = fma(v2f, v2f, f); }", "built-in 'fma' takes arguments of one type"},
      {"fn g() { let x = mix(v2f, v3f, 0.5); }", "built-in 'mix' takes arguments of one type, or two vectors and a"},
      {"fn g() { let x = ldexp(f, u); }", "built-in 'ldexp' takes an i32 exponent"},
      {"fn g() { let x = ldexp(v2f, 1); }", "built-in 'ldexp' takes an i32 exponent, or a vector of i32"},
      {"fn g() { let x = dot(f, f); }", "built-in 'dot' takes two numeric vectors, not f32 and f32"},
      {"fn g() { let x = dot(v2b, v2b); }", "built-in 'dot' takes two numeric vectors"},
      {"fn g() { let x = cross(v2f, v2f); }", "built-in 'cross' takes two floating-point vec3 of one type"},
      {"fn g() { let x = reflect(f, f); }", "built-in 'reflect' takes floating-point vectors, not f32 and f32"},
      {"fn g() { let x = refract(v3f, v3f, h); }", "built-in 'refract' takes two floating-point vectors of one type"},
      {"fn g() { let x = determinant(m23); }", "built-in 'determinant' takes a square matrix, not mat2x3<f32>"},
      {"fn g() { let x = transpose(v2f); }", "built-in 'transpose' takes a matrix, not vec2<f32>"},
      {"fn g() { let x = quantizeToF16(h); }", "built-in 'quantizeToF16' takes an f32 scalar or vector, not f16"},
      // Bits.
      {"fn g() { let x = countOneBits(f); }", "built-in 'countOneBits' takes an integer scalar or vector, not f32"},
      {"const x = reverseBits(1.5);", "built-in 'reverseBits' takes an integer scalar or vector"},
      {"fn g() { let x = extractBits(u, i, 1u); }", "built-in 'extractBits' takes an integer scalar or vector, then a "
                                                    "u32 offset and a u32 count, not u32, i32 and u32"},
      {"fn g() { let x = insertBits(u, i, 1u, 1u); }", "built-in 'insertBits' takes two integer scalars or vectors"},
      // Packing.
      {"fn g() { let x = pack4x8snorm(v3f); }", "built-in 'pack4x8snorm' takes a vec4<f32>, not vec3<f32>"},
      {"fn g() { let x = pack2x16float(vec2<f16>(h)); }", "built-in 'pack2x16float' takes a vec2<f32>"},
      {"fn g() { let x = pack4xU8(vec4<i32>(1)); }", "built-in 'pack4xU8' takes a vec4<u32>, not vec4<i32>"},
      {"fn g() { let x = unpack2x16snorm(i); }", "built-in 'unpack2x16snorm' takes a u32, not i32"},
      {"fn g() { let x = dot4U8Packed(u, 1.0); }", "built-in 'dot4U8Packed' takes two u32"},
      // Atomics, synchronization, subgroups and bitcasts.
      {"fn g() { let x = atomicCompareExchangeWeak(&wu, i, 1u); }",
       "built-in 'atomicCompareExchangeWeak' takes values of the atomic's type u32, not i32"},
      {"fn g() { let x = atomicAdd(&ai, 1u); }", "built-in 'atomicAdd' takes values of the atomic's type i32, not u32"},
      {"fn g() { atomicStore(&wa[0], 1.0); }", "built-in 'atomicStore' takes values of the atomic's type u32"},
      {"fn g() { let x = workgroupUniformLoad(&wa); }", "workgroupUniformLoad loads an atomic or a constructible value"},
      {"@compute @workgroup_size(1) fn g() { let x = subgroupBallot(); }", "wrong number of arguments"},
      {"@compute @workgroup_size(1) fn g() { let x = subgroupBallot(1); }", "built-in 'subgroupBallot' takes a bool"},
      {"@compute @workgroup_size(1) fn g() { let x = subgroupShuffleXor(f, 1i); }",
       "built-in 'subgroupShuffleXor' takes a u32 as its mask, not i32"},
      {"@compute @workgroup_size(1) fn g() { let x = subgroupShuffleDown(f, i); }",
       "built-in 'subgroupShuffleDown' takes a u32 as its delta, not i32"},
      {"@compute @workgroup_size(1) fn g() { let x = subgroupShuffle(f, f); }",
       "built-in 'subgroupShuffle' takes an i32 or u32 as its lane index, not f32"},
      {"fn g() { let x = bitcast<u32>(m22); }", "bitcast takes numeric scalars and vectors, not mat2x2<f32>"},
      {"fn g() { let x = bitcast<u32>(b); }", "bitcast takes numeric scalars and vectors, not bool"},
      // textureLoad's level or sample index is required, and a storage texture takes none.
      {"@group(1) @binding(0) var ta: texture_2d_array<u32>;\n"
       "fn g(p: vec2<i32>) -> vec4<u32> { return textureLoad(ta, p, 0); }",
       "textureLoad on this texture takes 4 arguments: the texture, the coordinates, the array index and the level"},
      {"@group(1) @binding(0) var tm: texture_multisampled_2d<f32>;\n"
       "fn g(p: vec2<i32>) -> vec4<f32> { return textureLoad(tm, p); }",
       "textureLoad on a multisampled texture takes 3 arguments"},
      {"@group(1) @binding(0) var ts: texture_storage_2d<r32uint, read>;\n"
       "fn g(p: vec2<i32>) -> vec4<u32> { return textureLoad(ts, p, 0); }",
       "textureLoad on a storage texture takes 2 arguments"},
  };
  for (const auto& c : cases) expect_refused(c);
}

// Literals have to settle on the type that the chosen overload needs: max(1, i) takes 1 as i32,
// min(u, 2) takes 2 as u32, and fwidth(2) turns an integer literal into f32.
TEST(OverloadTypes, BuiltInsAcceptTheirOverloadsWithAbstractArguments) {
  // Joining calls with + also checks their result types, since + refuses operands of different
  // scalar types. The four pack calls must all give u32, for example, and dot4I8Packed gives i32,
  // so it is wrapped in f32() before it joins the unpacked float. A new call added to a sum has to
  // match the others or be converted first. The texture case repeats the refused loads with the
  // right counts: 4 arguments for the array texture and 2 for the storage texture.
  const char* cases[] = {
      "const x = all(vec2(true)) && any(true) && all(false == false);",
      "fn g() { let x = dpdx(1.0) + dpdy(v2f).x + fwidth(2); }",
      "fn g() { let x = abs(i) + max(1, i) + clamp(i, 0, 3); let y = sign(-2.5) + sign(f); let z = min(u, 2); }",
      "fn g() { let x = mix(v2f, v2f, 0.5) + mix(v2f, v2f, v2f) + smoothstep(vec2(0), vec2(1), v2f); }",
      "fn g() { let x = ldexp(f, i) + ldexp(1.5, 2) + ldexp(v2f, v2i).x; let y = dot(v2i, vec2(1)); }",
      "fn g() { let x = cross(v3f, vec3(1)) + reflect(v3f, v3f) + refract(v3f, v3f, 1.0) + faceForward(v3f, v3f, v3f); }",
      "fn g() { let x = determinant(m22) + transpose(m23)[0].x + quantizeToF16(1.5) + length(f) + distance(v2f, v2f); }",
      "fn g() { let x = countOneBits(5u) + reverseBits(u) + extractBits(u, 1, 2) + insertBits(3, u, 1, 2); }",
      "fn g() { let x = pack4x8snorm(vec4(1)) + pack2x16float(vec2(1)) + pack4xI8(vec4(1)) + pack4xU8Clamp(vec4(1)); }",
      "fn g() { let x = unpack4x8unorm(1).x + f32(dot4I8Packed(1, 2)) + f32(dot4U8Packed(u, 1)); }",
      "fn g() { let x = countLeadingZeros(1) + firstLeadingBit(i); }",
      "fn g() { let x = atomicCompareExchangeWeak(&wu, 1, 2); atomicStore(&ai, 1); let y = atomicAdd(&wa[1], 1); "
      "let z = workgroupUniformLoad(&wu); }",
      "@compute @workgroup_size(1) fn g() { let x = subgroupBallot(true); let y = subgroupShuffleXor(f, 1); "
      "let z = subgroupShuffle(v2f, i); let w = subgroupShuffleUp(u, 1u); }",
      "fn g() { let x = bitcast<u32>(f) + bitcast<u32>(1) + bitcast<vec2<u32>>(v2i).x; }",
      "@group(1) @binding(0) var ta: texture_2d_array<u32>;\n@group(1) @binding(1) var ts: texture_storage_2d<r32uint, read>;\n"
      "fn g(p: vec2<i32>) -> vec4<u32> { return textureLoad(ta, p, 1, 0) + textureLoad(ts, p); }",
  };
  for (const char* c : cases) expect_valid(c);
}

}  // namespace
