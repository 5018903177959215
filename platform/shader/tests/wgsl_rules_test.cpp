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

// Only compound, if, switch, loop, for and while statements (and the bodies that are compound
// statements) take attributes, and only @diagnostic ones, one per rule in each place; @const
// belongs to built-in functions.
TEST(WgslRules, StatementsTakeOnlyDiagnosticAttributesWhereWgslAllowsThem) {
  const char* only = "only compound, if, switch, loop, for and while statements take attributes";
  expect_refused({
      {"fn f() { @location(0) var x = 1; }", only},
      {"fn f() { @diagnostic(off, derivative_uniformity) let x = 1; }", only},
      {"fn f() { @diagnostic(off, derivative_uniformity) const x = 1; }", only},
      {"fn f() { @diagnostic(off, derivative_uniformity) return; }", only},
      {"fn f() { var x = 1; @diagnostic(off, derivative_uniformity) x = 2; }", only},
      {"fn g() {} fn f() { @diagnostic(off, derivative_uniformity) g(); }", only},
      {"fn f() { @diagnostic(off, derivative_uniformity) _ = 1; }", only},
      {"fn f() { loop { @diagnostic(off, derivative_uniformity) continuing { break if true; } } }", only},
      {"fn f() { loop { @diagnostic(off, derivative_uniformity) break; } }", only},
      {"fn f() { @location(0) ; }", only},
      {"fn f() { @const var i = 2; }", only},
      {"fn f() { @must_use {} }", "@must_use is not valid on statements"},
      {"fn f() { @align(4) if true {} }", "@align is not valid on statements"},
      {"fn f() { @diagnostic(off, derivative_uniformity) @location(0) {} }", "@location is not valid on statements"},
      {"fn f() { loop { continuing @location(1) {} } }", "@location is not valid on statements"},
      {"fn f() { switch 1 { default @compute {} } }", "@compute is not valid on statements"},
      {"fn f() { @const {} }", "@const may not appear in shaders"},
      {"fn f() @const {}", "@const may not appear in shaders"},
      {"@const fn f() {}", "@const may not appear in shaders"},
      {"struct S { @const a: i32 }", "@const may not appear in shaders"},
      {"@diagnostic(off, derivative_uniformity) @diagnostic(off, derivative_uniformity) fn f() {}",
       "duplicate diagnostic attribute for 'derivative_uniformity'"},
      {"fn f() { @diagnostic(off, a.b) @diagnostic(off, a.b) {} }", "duplicate diagnostic attribute for 'a.b'"},
      {"fn f() { if true {} else if false @diagnostic(info, x) @diagnostic(info, x) {} }",
       "duplicate diagnostic attribute for 'x'"},
  });
  const char* off = "@diagnostic(off, derivative_uniformity) ";
  std::vector<std::string> valid;
  for (const char* form : {
           "fn f() { @ {} }",
           "fn f() { @ if true {} else @ {} }",
           "fn f() { if true @ {} }",
           "fn f() { @ loop @ { break; } }",
           "fn f() { loop { continuing @ { break if true; } } }",
           "fn f() { @ for (;false;) @ {} }",
           "fn f() { @ while false @ {} }",
           "fn f() { @ switch 1 @ { case 1 @ {} default @ {} } }",
           "fn f() @ {}",
           "@diagnostic(off, a.b) @diagnostic(off, a.c) @diagnostic(off, b) fn f() {}",
       }) {
    std::string src = form;
    for (size_t at = src.find("@ "); at != std::string::npos; at = src.find("@ ", at + 1)) src.replace(at, 2, off);
    valid.push_back(src);
  }
  for (const std::string& src : valid) EXPECT_EQ(first_error(src), "") << src;
}

// Every subgroup and quad built-in function belongs to the subgroups extension.
TEST(WgslRules, SubgroupBuiltinsNeedTheirExtension) {
  const char* calls[] = {
      "subgroupElect()",
      "subgroupBallot(true)",
      "subgroupAll(true)",
      "subgroupAny(true)",
      "subgroupAdd(1.0)",
      "subgroupMul(1)",
      "subgroupMin(1u)",
      "subgroupMax(1.0)",
      "subgroupAnd(1u)",
      "subgroupOr(1)",
      "subgroupXor(1u)",
      "subgroupExclusiveAdd(1.0)",
      "subgroupExclusiveMul(1)",
      "subgroupInclusiveAdd(1u)",
      "subgroupInclusiveMul(1.0)",
      "subgroupBroadcastFirst(1.0)",
      "subgroupBroadcast(1.0, 0u)",
      "subgroupShuffle(1, 0u)",
      "subgroupShuffleDown(1u, 1u)",
      "subgroupShuffleUp(1.0, 1u)",
      "subgroupShuffleXor(1, 1u)",
      "quadBroadcast(1.0, 0)",
      "quadSwapX(1.0)",
      "quadSwapY(1)",
      "quadSwapDiagonal(1u)",
  };
  for (const char* call : calls) {
    const std::string body = std::string("@compute @workgroup_size(64) fn cs() { let x = ") + call + "; _ = x; }";
    const std::string name = std::string(call).substr(0, std::string(call).find('('));
    expect_refused({{body.c_str(), ("the built-in function '" + name + "' needs `enable subgroups;`").c_str()}});
    EXPECT_EQ(first_error("enable subgroups;\n" + body), "") << call;
  }
  // A function of the shader's own may take such a name.
  expect_accepted({"fn subgroupAdd(x: f32) -> f32 { return x; } fn f() { let x = subgroupAdd(1.0); }"});
}

// A pointer type's store type is one its address space may hold: atomics only in storage
// (read_write) and workgroup memory, runtime-sized arrays not in function or private memory,
// override-sized arrays only in workgroup memory, host-shareable types in storage and uniform
// memory, and never a texture, sampler or pointer.
TEST(WgslRules, PointerTypesNameWhatTheirAddressSpaceStores) {
  expect_refused({
      {"fn keep(p: ptr<function, atomic<i32>>) {}", "atomic types cannot be used in the <function> address space"},
      {"fn keep(p: ptr<private, atomic<i32>>) {}", "atomic types cannot be used in the <private> address space"},
      {"fn keep(p: ptr<uniform, atomic<i32>>) {}", "atomic types cannot be used in the <uniform> address space"},
      {"fn keep(p: ptr<storage, atomic<i32>, read>) {}", "need the read_write access mode"},
      {"fn keep(p: ptr<storage, atomic<i32>>) {}", "need the read_write access mode"},
      {"struct S { a: atomic<u32> } fn keep(p: ptr<function, S>) {}", "atomic types cannot be used"},
      {"fn keep(p: ptr<private, array<atomic<u32>, 4>>) {}", "atomic types cannot be used"},
      {"alias P = ptr<function, atomic<i32>>;", "atomic types cannot be used"},
      {"fn keep(p: ptr<function, sampler>) {}", "a pointer cannot be formed to the handle type 'sampler'"},
      {"fn keep(p: ptr<function, sampler_comparison>) {}", "handle type 'sampler_comparison'"},
      {"fn keep(p: ptr<private, texture_2d<f32>>) {}", "a pointer cannot be formed to the handle type"},
      {"fn keep(p: ptr<storage, texture_storage_2d<rgba8unorm, write>>) {}", "the handle type"},
      {"fn keep(p: ptr<function, array<i32>>) {}",
       "runtime-sized arrays cannot be used in the <function> address space"},
      {"fn keep(p: ptr<private, array<i32>>) {}", "runtime-sized arrays cannot be used in the <private> address space"},
      {"struct S { a: u32, b: array<u32> } fn keep(p: ptr<function, S>) {}", "runtime-sized arrays cannot be used"},
      {"override n = 4; fn keep(p: ptr<function, array<u32, n>>) {}", "override-sized arrays cannot be used"},
      {"fn keep(p: ptr<uniform, bool>) {}", "type 'bool' cannot be used in the <uniform> address space"},
      {"fn keep(p: ptr<storage, vec3<bool>>) {}", "cannot be used in the <storage> address space: it is not host"},
      {"fn keep(p: ptr<function, ptr<function, i32>>) {}", "a pointer cannot point to a pointer"},
      {"fn keep(p: ptr<handle, sampler>) {}", "the handle address space cannot be named"},
      {"fn keep(q: ptr<storage, array<i32>, write>) {}", "access mode 'write' is not valid for the storage"},
  });
  expect_accepted({
      "fn keep(p: ptr<workgroup, atomic<i32>>, q: ptr<storage, atomic<u32>, read_write>) {}",
      "struct S { a: u32, b: array<u32> } fn keep(p: ptr<storage, S>, q: ptr<storage, array<i32>, read_write>) {}",
      "fn keep(p: ptr<workgroup, bool>, q: ptr<function, vec2<bool>>, r: ptr<private, array<bool, 2>>) {}",
      "fn keep(p: ptr<uniform, array<vec4<f32>, 4>>, q: ptr<private, vec4<f32>>) -> f32 { return (*q).x; }",
      "var<workgroup> w: array<atomic<u32>, 4>; fn keep(p: ptr<workgroup, array<atomic<u32>, 4>>) {}",
      "override n = 4; var<workgroup> w: array<u32, n>; fn keep(p: ptr<workgroup, array<u32, n>>) {}",
  });
}

// A vector's components, reached by name, swizzle letter or index, have no address.
TEST(WgslRules, VectorComponentsHaveNoAddress) {
  const char* fault = "cannot take the address of a vector component";
  expect_refused({
      {"fn f() { var v = vec4(1.0); let p = &v.z; }", fault},
      {"fn f() { var v = vec4(1.0); let p = &v[2]; }", fault},
      {"fn f(i: i32) { var v = vec4(1.0); let p = &v[i]; }", fault},
      {"fn f() { var v = vec4(1.0); let p = &(v.x); }", fault},
      {"fn f() { var m = mat2x2<f32>(); let p = &m[1].x; }", fault},
      {"fn f() { var m = mat2x2<f32>(); let p = &m[1][0]; }", fault},
      {"struct S { v: vec3<f32> } fn f() { var s: S; let q = &s.v.x; }", fault},
      {"fn f() { var v = vec4(1.0); let p = &v; let q = &(*p).x; }", fault},
      {"fn f() { var v = vec4(1.0); let p = &v; let q = &p.x; }", fault},
      {"var<private> v: vec2u; fn f() { let q = &v[1]; }", fault},
  });
  expect_accepted({
      "fn f() { var m = mat2x2<f32>(); let p = &m[1]; }",
      "struct S { v: vec3<f32> } fn f() { var s: S; let p = &s.v; }",
      "fn f() { var a = array<vec2<f32>, 2>(); let p = &a[1]; }",
      "fn f() { var v = vec4(1.0); let p = &v; (*p).x = 1.0; p[1] = 2.0; let r = p.z; }",
  });
}

// A texture built-in's level, array index or sample index is i32 or u32, so an abstract integer
// there becomes i32 (and a negative one is valid, a run-time matter).
TEST(WgslRules, AbstractLevelsAndIndicesOfTextureBuiltinsAreI32) {
  const std::string decls =
      "@group(0) @binding(0) var t: texture_2d<f32>; @group(0) @binding(1) var ta: texture_2d_array<f32>;"
      "@group(0) @binding(2) var d: texture_depth_2d; @group(0) @binding(3) var da: texture_depth_2d_array;"
      "@group(0) @binding(4) var s: sampler; @group(0) @binding(5) var ms: texture_multisampled_2d<f32>;"
      "@group(0) @binding(6) var st: texture_storage_2d_array<rgba8unorm, write>;"
      "@group(0) @binding(7) var sc: sampler_comparison; @group(0) @binding(8) var t3: texture_3d<f32>;\n";
  const char* calls[] = {
      "_ = textureDimensions(t, -1);",
      "_ = textureDimensions(t3, -1);",
      "_ = textureDimensions(ta, -1);",
      "_ = textureDimensions(d, -1);",
      "_ = textureLoad(t, vec2(0), -1);",
      "_ = textureLoad(ta, vec2(0), -1, -1);",
      "_ = textureLoad(ms, vec2(0), -1);",
      "textureStore(st, vec2(0), -1, vec4(0.0));",
      "_ = textureSample(ta, s, vec2(0.0), -1);",
      "_ = textureSampleLevel(da, s, vec2(0.0), -1, -1);",
      "_ = textureSampleCompare(da, sc, vec2(0.0), -1, 0.5);",
      "_ = textureGather(1, ta, s, vec2(0.0), -1);",
      "_ = textureSampleLevel(ta, s, vec2(0.0), -1, 0.0);",
  };
  for (const char* call : calls) EXPECT_EQ(first_error(decls + "fn f() { " + call + " }"), "") << call;
  // i32, so past i32's range is refused even where u32 would hold it.
  const std::string big = decls + "fn f() { _ = textureDimensions(t, 4294967295); }";
  expect_refused({{big.c_str(), "does not fit"}});
}

// Every subgroup and quad operation needs uniform control flow, at the severity of the
// `subgroup_uniformity` filter where it stands (an error unless filtered); the operation's
// other arguments need not be uniform.
TEST(WgslRules, SubgroupOperationsNeedUniformControlFlow) {
  const std::string head = "enable subgroups;\n@group(0) @binding(0) var<storage, read_write> o: array<u32, 4>;\n";
  auto in_branch = [&](const char* call, const char* filter = "") {
    return head + "@compute @workgroup_size(64) fn cs(@builtin(local_invocation_index) li: u32) { " + filter +
           "if li == 0u { o[0] = " + call + "; } }";
  };
  const char* need = "Required uniformity of control flow for subgroup and quad operations";
  for (const char* call : {"u32(subgroupAny(true))", "subgroupAdd(1u)", "subgroupBallot(true).x",
                           "u32(subgroupElect())", "subgroupBroadcast(1u, 0u)", "subgroupBroadcastFirst(1u)",
                           "subgroupShuffle(1u, li)", "subgroupShuffleXor(1u, 1u)", "subgroupExclusiveAdd(1u)",
                           "quadBroadcast(1u, 0u)", "quadSwapX(1u)", "subgroupMin(1u)"}) {
    const std::string src = in_branch(call);
    expect_refused({{src.c_str(), need}});
    EXPECT_EQ(first_error(in_branch(call, "@diagnostic(off, subgroup_uniformity) ")), "") << call;
  }
  const std::string after_op = head +
                               "@compute @workgroup_size(64) fn cs(@builtin(local_invocation_index) li: u32) { "
                               "let x = subgroupAdd(li); if x == 0u { o[0] = subgroupAdd(1u); } }";
  const std::string short_circuit = head +
                                    "@compute @workgroup_size(64) fn cs(@builtin(local_invocation_index) li: u32) { "
                                    "o[0] = u32(li == 0u || subgroupAny(true)); }";
  const std::string callee = head +
                             "fn g() -> u32 { return subgroupAdd(1u); }\n"
                             "@compute @workgroup_size(64) fn cs(@builtin(local_invocation_index) li: u32) { "
                             "@diagnostic(off, subgroup_uniformity) if li == 0u { o[0] = g(); } }";
  const std::string fragment =
      "enable subgroups;\n@fragment fn fs(@builtin(position) p: vec4f) -> @location(0) vec4f "
      "{ if p.x > 0.0 { return vec4f(subgroupAdd(1.0)); } return vec4f(0.0); }";
  expect_refused({{after_op.c_str(), need},
                  {short_circuit.c_str(), need},
                  {fragment.c_str(), need},
                  // The callee's own filter counts, not the caller's.
                  {callee.c_str(), "the call to 'g'"}});
  expect_accepted({
      ("diagnostic(off, subgroup_uniformity);\n" + head +
       "@compute @workgroup_size(64) fn cs(@builtin("
       "local_invocation_index) li: u32) { if li == 0u { o[0] = subgroupAdd(1u); } }")
          .c_str(),
      (head + "@diagnostic(off, subgroup_uniformity) fn g() -> u32 { return subgroupAdd(1u); }\n"
              "@compute @workgroup_size(64) fn cs(@builtin(local_invocation_index) li: u32) { if li == 0u { o[0] = "
              "g(); } }")
          .c_str(),
      (head + "fn g(x: u32) -> u32 { return subgroupShuffle(1u, x); }\n@compute @workgroup_size(64) fn "
              "cs(@builtin(local_invocation_index) li: u32) { o[0] = g(li) + subgroupAdd(li); }")
          .c_str(),
      (head + "@compute @workgroup_size(64) fn cs(@builtin(subgroup_size) n: u32) { if n == 32u { o[0] = "
              "subgroupAdd(1u); } }")
          .c_str(),
  });
  // A warning leaves the program valid and says why.
  auto parsed = wgsl::parse(in_branch("subgroupAdd(1u)", "@diagnostic(warning, subgroup_uniformity) "));
  ASSERT_TRUE(parsed.is_ok());
  auto info =
      valid::validate(parsed.value(), valid::AllFlags, valid::AllCapabilities, valid::StageCompute, valid::SubgroupAll);
  ASSERT_TRUE(info.is_ok()) << shader_test::describe(info.error());
  ASSERT_EQ(info.value().warnings.size(), 1u);
  EXPECT_NE(info.value().warnings[0].diagnostic.message.find(need), std::string::npos);
}

// What a pointer into private memory points to is read as private memory is, as possibly
// non-uniform; through a pointer into function memory it is what the caller passed.
TEST(WgslRules, PrivatePointerParametersReadNonUniformValues) {
  const char* need = "Required uniformity of control flow for barriers";
  expect_refused({
      {"fn wait(p: ptr<private, u32>) { if *p == 0u { workgroupBarrier(); } }", "(a pointer into private memory)"},
      {"fn wait(p: ptr<private, array<u32, 2>>) { if (*p)[0] == 0u { workgroupBarrier(); } }", need},
      {"fn fetch(p: ptr<private, u32>) -> u32 { return *p; } var<private> v: u32;\n"
       "@compute @workgroup_size(1) fn cs() { if fetch(&v) == 0u { workgroupBarrier(); } }",
       need},
      {"fn wait(p: ptr<function, u32>) { if *p == 0u { workgroupBarrier(); } }\n"
       "@compute @workgroup_size(1) fn cs(@builtin(local_invocation_index) li: u32) { var x = li; wait(&x); }",
       "what the argument points to for parameter 'p' of 'wait'"},
  });
  expect_accepted({
      "fn wait(p: ptr<function, u32>) { if *p == 0u { workgroupBarrier(); } }\n"
      "@compute @workgroup_size(1) fn cs() { var x = 0u; wait(&x); }",
      "fn put(p: ptr<private, u32>) { *p = 2u; workgroupBarrier(); } var<private> v: u32;\n"
      "@compute @workgroup_size(1) fn cs() { put(&v); }",
      "fn wait(p: ptr<uniform, u32>) { if *p == 0u { workgroupBarrier(); } }",
  });
}

// An attribute's integer argument is i32 or u32, so an abstract one becomes i32 and must fit;
// @workgroup_size's abstract dimensions take the type of its concrete ones.
TEST(WgslRules, AbstractAttributeArgumentsBecomeI32) {
  const char* fault = "value 2147483648 cannot be represented as i32";
  expect_refused({
      {"@group(2147483648) @binding(1) var s: sampler;", fault},
      {"@group(0) @binding(2147483648) var s: sampler;", fault},
      {"@fragment fn f() -> @location(2147483648) vec4f { return vec4f(0.0); }", fault},
      {"struct S { @size(2147483648) a: f32 }", fault},
      {"struct S { @align(2147483648) a: f32 }", fault},
      {"@compute @workgroup_size(2147483648) fn main() {}", fault},
      {"@compute @workgroup_size(2147483648, 1i) fn main() {}", fault},
  });
  expect_accepted({
      "@group(0) @binding(2147483647) var s: sampler;",
      "@compute @workgroup_size(2147483648u) fn main() {}",
      "@compute @workgroup_size(2147483648, 1u) fn main() {}",
      "override o: u32 = 1u; @compute @workgroup_size(o, 2147483648) fn main() {}",
  });
}

// A constant index is an i32 unless it says otherwise; texture coordinates are scalars or vectors.
TEST(WgslRules, AbstractIndicesAreI32AndCoordinatesAreVectors) {
  const std::string buffer = "@group(0) @binding(0) var<storage, read_write> s: array<f32>;\n";
  const std::string tex = "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var smp: sampler;\n";
  expect_refused({
      {(buffer + "fn f() { s[0x80000000] = 1.0; }").c_str(), "value 2147483648 does not fit"},
      {(tex + "fn f(uv: mat2x3<f32>) -> vec4<f32> { return textureGather(2, t, smp, uv); }").c_str(),
       "Sample coordinates must be a vector of 2 floats"},
  });
  expect_accepted({(buffer + "fn f() { s[0x80000000u] = 1.0; s[2147483647] = 2.0; }").c_str()});
}

// A gather names its component except on a depth texture; @size needs a size known at creation;
// an abstract integer shifts by any amount that keeps it in range.
TEST(WgslRules, GatherComponentsSizedMembersAndAbstractShifts) {
  const std::string tex = "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var smp: sampler;\n";
  expect_refused({
      {(tex + "fn f(uv: vec2<f32>) -> vec4<f32> { return textureGather(t, smp, uv); }").c_str(),
       "takes the component to gather first"},
      {"struct S { a: u32, @size(16) b: array<u32> }", "@size applies only to members whose size is known"},
      {"const x = 8 << 70;", "overflows"},
      {"const x = 8i >> 32u;", "a shift amount must be less than 32"},
      {"struct P { a: f32, @align(2) b: f32 }", "@align must be a multiple of the member type's alignment, 4"},
      {"@group(0) @binding(0) var st: texture_storage_2d<rgba8unorm, write>;\n"
       "fn f() { textureStore(st, vec2(0), vec4(1.0), vec2(0)); }",
       "textureStore on this texture takes 3 arguments"},
  });
  expect_accepted({
      "@group(0) @binding(0) var t: texture_depth_2d;\n@group(0) @binding(1) var smp: sampler;\n"
      "fn f(uv: vec2<f32>) -> vec4<f32> { return textureGather(t, smp, uv); }",
      "const_assert (8 >> 70) == 0 && (-8 >> 70) == -1 && (0 << 80) == 0;",
  });
}

// Input-output Locations: the members of every structure have distinct locations, whether an
// entry point uses the structure or not.
TEST(WgslRules, LocationsAreDistinctInEveryStructure) {
  expect_refused({
      {"struct S { @location(0) a: f32, @location(0) b: f32 }", "Location 0 is used more than once"},
      {"struct S { @location(1) a: vec4<f32>, @location(2) b: f32, @location(1) c: u32 }",
       "Location 1 is used more than once"},
      {"struct S { @location(3) a: f32, @location(3) b: f32 }\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return vec4(0.0); }",
       "Location 3 is used more than once"},
  });
  expect_accepted({
      "struct S { @location(0) a: f32, @location(1) b: f32 }\nstruct T { @location(0) a: f32 }",
      "enable dual_source_blending;\nstruct O { @location(0) @blend_src(0) a: vec4<f32>, "
      "@location(0) @blend_src(1) b: vec4<f32> }",
  });
}

// Address Spaces: only a variable in the storage address space writes an access mode.
TEST(WgslRules, OnlyStorageVariablesWriteAnAccessMode) {
  expect_refused({
      {"fn f() { var<function, read_write> x: i32; }", "only storage variables take an access mode"},
      {"fn f() { var<function, read> x: i32; }", "only storage variables take an access mode"},
      {"var<private, read_write> x: i32;", "only storage variables take an access mode"},
      {"var<workgroup, read> x: i32;", "only storage variables take an access mode"},
  });
  expect_accepted({
      "fn f() { var<function> x: i32; var y = 1; _ = x + y; }",
      "@group(0) @binding(0) var<storage, read> a: i32;\n@group(0) @binding(1) var<storage, read_write> b: i32;",
      "fn f(p: ptr<storage, i32, read_write>) { *p = 1; }",
  });
}

// Bit Reinterpretation Built-in Functions: bitcast<u32> of an AbstractInt is the identity where
// the value fits u32 and a shader-creation error elsewhere; bitcast<vecN<u32>> likewise.
TEST(WgslRules, BitcastOfAnAbstractIntToU32IsItsValue) {
  expect_refused({
      {"const c = bitcast<u32>(-1);", "bitcast<u32> of the abstract integer -1 is its value, which does not fit"},
      {"const c = bitcast<u32>(4294967296);", "does not fit in u32"},
      {"const c = bitcast<vec2<u32>>(vec2(1, -2));", "abstract integer -2 is its value, which does not fit"},
  });
  expect_accepted({
      "const a = bitcast<u32>(4294967295); const_assert a == 0xffffffffu;",
      "const b = bitcast<u32>(2147483648); const_assert b == 0x80000000u;",
      "const c = bitcast<vec2<u32>>(vec2(0, 4294967295)); const_assert c.y == 4294967295u;",
      // Other targets take the abstract integer as i32.
      "const d = bitcast<i32>(-1); const_assert d == -1i;",
      "const e = bitcast<f32>(1065353216); const_assert e == 1.0f;",
      "fn f() { let x = bitcast<u32>(4294967295); _ = x; }",
  });
}

// Bit Reinterpretation Built-in Functions: f16 pairs reinterpret 32-bit components, the first
// component holding the low bits; constant or computed at run time.
TEST(WgslRules, BitcastsBetweenF16PairsAndThirtyTwoBits) {
  expect_accepted({
      "enable f16;\nconst a = bitcast<u32>(vec2<f16>(1.0h, 2.0h)); const_assert a == 0x40003c00u;",
      "enable f16;\nconst b = bitcast<vec2<f16>>(0x40003c00u); const_assert b.x == 1.0h && b.y == 2.0h;",
      "enable f16;\nconst c = bitcast<vec2<f16>>(1065353216i); const_assert c.x == 0.0h && c.y == 1.875h;",
      "enable f16;\nconst d = bitcast<vec4<f16>>(vec2<u32>(0x3c000000u, 0xc000u));\n"
      "const_assert d.y == 1.0h && d.z == -2.0h && d.w == 0.0h;",
      "enable f16;\nconst e = bitcast<vec2<f32>>(vec4<f16>(0.0h, 1.875h, 0.0h, 2.0h)); const_assert all(e == "
      "vec2(1.0f, 2.0f));",
      "enable f16;\nfn f(x: vec2<f16>, y: vec4<f16>, u: u32, v: vec2<i32>) {\n"
      "  let a: u32 = bitcast<u32>(x); let b: vec2<f32> = bitcast<vec2<f32>>(y);\n"
      "  let c: vec2<f16> = bitcast<vec2<f16>>(u); let d: vec4<f16> = bitcast<vec4<f16>>(v);\n"
      "  _ = a; _ = b; _ = c; _ = d;\n}",
  });
  expect_refused({
      {"enable f16;\nconst a = bitcast<u32>(1.0h);", "different sizes"},
      {"enable f16;\nconst b = bitcast<vec3<f16>>(1u);", "different sizes"},
      {"enable f16;\nfn f(x: vec2<f16>) { _ = bitcast<vec2<u32>>(x); }", "different sizes"},
      {"enable f16;\nconst c = bitcast<vec2<f16>>(0x7c000000u);", "cannot be represented as f16"},
  });
}

}  // namespace

// WGSL has no 64-bit types and never spells the handle address space; push constants are ours,
// behind an extension of ours.
TEST(WgslRules, SixtyFourBitTypesAndPushConstantsAreNotWgsl) {
  expect_refused({
      {"var<private> x: f64;", "unknown type 'f64': WGSL has no 64-bit types"},
      {"var<private> x: vec2<i64>;", "unknown type 'i64'"},
      {"fn f(x: u64) {}", "unknown type 'u64'"},
      {"var<workgroup> a: atomic<u64>;", "unknown type 'u64'"},
      {"const k = 1li;", "the suffix 'li' is not WGSL's"},
      {"const k = 1lu;", "the suffix 'lu' is not WGSL's"},
      {"const k = 0.5lf;", "the suffix 'lf' is not WGSL's"},
      {"var<push_constant> p: vec4<f32>;", "the push_constant address space needs `enable push_constant;`"},
      {"fn f(p: ptr<push_constant, f32>) {}", "needs `enable push_constant;`"},
      {"@group(0) @binding(0) var<handle> t: texture_2d<f32>;", "the handle address space cannot be named"},
      {"fn f(p: ptr<handle, f32>) {}", "the handle address space cannot be named"},
  });
  expect_accepted({
      "enable push_constant;\nvar<push_constant> p: vec4<f32>;\n"
      "@fragment fn fs() -> @location(0) vec4<f32> { return p; }",
      // Not reserved: a program may name its own declarations so.
      "struct f64 { x: f32 }\nvar<private> v: f64;\nconst i64 = 1;",
  });
}

// Arrays sized by an override are not constructible, so a whole one is never a value; two of
// them are one type when their counts are the same override's name.
TEST(WgslRules, ArraysSizedByAnOverrideAreOneTypePerOverride) {
  const std::string decls =
      "override n: i32 = 4;\n"
      "var<workgroup> a: array<i32, n>;\n"
      "var<workgroup> b: array<i32, n>;\n"
      "var<workgroup> c: array<i32, n + 1>;\n";
  const std::string assign = decls + "fn f() { a = b; }";
  const std::string let = decls + "fn f() { let x = a; }";
  const std::string call = decls + "fn g(p: array<i32, n>) {}\nfn f() { g(a); }";
  const std::string param_type = decls + "fn g(p: array<i32, n>) {}";
  const std::string sum = decls + "fn g(p: ptr<workgroup, array<i32, n + 1>>) {}\nfn f() { g(&c); }";
  const std::string paren = decls + "fn g(p: ptr<workgroup, array<i32, (n)>>) {}\nfn f() { g(&a); }";
  expect_refused({
      {assign.c_str(), "the type array<i32, n>, an array sized by an override, cannot be loaded"},
      {let.c_str(), "not constructible"},
      {call.c_str(), "not constructible"},
      {param_type.c_str(), "has the type array<i32, n>, which is not constructible and cannot be passed by value"},
      // Each override-expression but a bare name makes a type of its own.
      {sum.c_str(),
       "expected ptr<workgroup, array<i32, an override-expression>> (an array sized by an "
       "override-expression other than an override's bare name is a type of its own)"},
      // `(n)` is such an expression: WGSL's own example says `array<i32,(blockSize)>` differs.
      {paren.c_str(), "expected ptr<workgroup, array<i32, n>> (an array sized by an override-expression other"},
  });
  const std::string param = decls +
                            "fn g(p: ptr<workgroup, array<i32, n>>) -> i32 { return (*p)[0]; }\n"
                            "@compute @workgroup_size(1) fn main() { _ = g(&a); _ = g(&b); }";
  const std::string alias = decls +
                            "alias A = array<i32, n>;\nfn g(p: ptr<workgroup, A>) { (*p)[1] = 2; }\n"
                            "@compute @workgroup_size(1) fn main() { g(&b); }";
  const std::string elements = decls + "fn f() { a[0] = b[1]; c[2] = a[3] + 1; }";
  expect_accepted({param.c_str(), alias.c_str(), elements.c_str()});
}

// Two types whose names read the same: the message says where they differ.
TEST(WgslRules, TypesNamedAlikeThatDifferSayWhy) {
  expect_refused({
      {"override n: i32 = 4;\nvar<workgroup> d: array<i32, (n)>;\n"
       "fn f() { let p: ptr<workgroup, array<i32, n>> = &d; }",
       "ptr<array<i32, n>> does not match ptr<array<i32, n>> (an array sized by an override-expression other than "
       "an override's bare name is a type of its own)"},
      {"var<private> g: i32;\nfn f() { let p: ptr<function, i32> = &g; }",
       "ptr<i32> does not match ptr<i32> (one points into private, the other into function)"},
      {"@group(0) @binding(0) var<storage, read> s: i32;\nfn f() { let p: ptr<storage, i32, read_write> = &s; }",
       "ptr<i32> does not match ptr<i32> (their access modes differ)"},
  });
}
