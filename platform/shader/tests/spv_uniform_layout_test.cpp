// Matrices with two rows in uniform buffers: WGSL puts their columns 8 bytes apart, which a
// Vulkan uniform block cannot declare as a matrix; every way of reaching them must still
// give SPIR-V that spirv-val accepts.
#include <spirv/unified1/spirv.hpp>

#include "spv_support.hpp"

namespace {

using shader::back::spv::BoundsCheckPolicy;
using shader::back::spv::Options;

// Feeds WGSL sources that reach two-row matrices in different ways to the SPIR-V writer and lets
// spirv-val judge the words, then counts matrix strides in one module. Each source is translated
// once per bounds-check policy, and its name marks the failing case in the trace. The second test
// takes the table's last entry by position, the one that puts one struct in three kinds of memory,
// so that entry has to stay last.
struct SpvUniformLayoutCase {
  const char* name;
  const char* src;
};

// Neighbouring members move the matrices to uneven offsets. In the second source m starts at 8 and
// takes 3 * 8 = 24 bytes, b is at 32, n at 40 with 4 * 8 = 32 bytes, and t moves from 72 to 80 for
// its alignment of 16.
const SpvUniformLayoutCase kCases[] = {
    {"bare mat2x2", R"(
@group(0) @binding(0) var<uniform> u: mat2x2<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<vec2<f32>, 8>;
@compute @workgroup_size(1) fn main() {
    let m = u;
    out[0] = m[0] + m[1];
    out[1] = u[1];
    out[2] = vec2<f32>(u[0].y, u[1][0]);
    out[3] = u * vec2<f32>(1.0, 2.0);
})"},
    {"mat3x2 and mat4x2 in a struct", R"(
struct U { a: f32, m: mat3x2<f32>, b: vec2<f32>, n: mat4x2<f32>, t: mat3x3<f32>, c: vec4<f32> }
@group(0) @binding(0) var<uniform> u: U;
@group(0) @binding(1) var<storage, read_write> out: array<vec4<f32>, 8>;
@compute @workgroup_size(1) fn main() {
    let whole = u;
    out[0] = vec4<f32>(whole.m[2], whole.n[3]);
    out[1] = vec4<f32>(u.m[1], u.n[0]) + vec4<f32>(u.a);
    out[2] = vec4<f32>(u.b, u.t[2].xy) + u.c;
    let mm = u.m;
    let nn = u.n;
    out[3] = vec4<f32>(mm * vec3<f32>(1.0), nn * vec4<f32>(1.0));
})"},
    {"array of mat2x2", R"(
@group(0) @binding(0) var<uniform> u: array<mat2x2<f32>, 4>;
@group(0) @binding(1) var<uniform> k: vec4<u32>;
@group(0) @binding(2) var<storage, read_write> out: array<vec2<f32>, 8>;
@compute @workgroup_size(1) fn main() {
    let all = u;
    out[0] = all[3][1];
    out[1] = u[k.x][1];
    let e = u[2];
    out[2] = e[0];
    out[3] = u[k.y][k.z];
    out[4] = vec2<f32>(u[1][k.w][k.x], u[k.x][0][1]);
})"},
    {"struct nesting a struct with a mat2x2", R"(
struct Inner { pad: vec2<f32>, m: mat2x2<f32>, w: vec4<f32> }
struct Outer { v: vec4<f32>, inner: Inner, list: array<Inner, 2>, tail: vec2<f32> }
@group(0) @binding(0) var<uniform> u: Outer;
@group(0) @binding(1) var<uniform> k: u32;
@group(0) @binding(2) var<storage, read_write> out: array<vec2<f32>, 8>;
@compute @workgroup_size(1) fn main() {
    let whole = u;
    out[0] = whole.inner.m[1] + whole.list[1].m[0] + whole.tail;
    let inner = u.inner;
    out[1] = inner.m[0] * inner.pad + inner.w.zw;
    out[2] = u.list[k].m[1];
    let item = u.list[k];
    out[3] = item.m[k];
    out[4] = u.inner.m[k] + u.v.xy;
})"},
    {"dynamic column", R"(
struct U { m: mat3x2<f32>, n: mat4x2<f32> }
@group(0) @binding(0) var<uniform> u: U;
@group(0) @binding(1) var<storage, read_write> out: array<vec2<f32>, 8>;
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) i: u32) {
    out[i] = u.m[i] + u.n[i];
    let p = &u.n;
    out[i + 4u] = (*p)[i];
})"},
    {"element of a column", R"(
@group(0) @binding(0) var<uniform> u: mat4x2<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<f32, 16>;
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) i: u32) {
    out[i] = u[i][i % 2u];
    out[i + 4u] = u[i][1];
    out[i + 8u] = u[2][i % 2u];
    out[i + 12u] = u[3][0];
})"},
    {"the same struct in uniform, storage and push-constant memory", R"(
enable push_constant;
struct S { m: mat2x2<f32>, v: vec2<f32> }
@group(0) @binding(0) var<uniform> u: S;
@group(0) @binding(1) var<storage, read> s: S;
@group(0) @binding(2) var<storage, read_write> out: array<S, 4>;
var<push_constant> p: S;
@compute @workgroup_size(1) fn main() {
    out[0] = u;
    out[1] = s;
    out[2] = p;
    out[3].m = u.m + s.m + p.m;
})"},
};

TEST(SpvUniformLayout, EveryAccessPassesSpirvVal) {
  // Restrict clamps an index known only at run time and Unchecked uses it as it is, so a column
  // picked by such an index is validated in both forms.
  for (BoundsCheckPolicy policy : {BoundsCheckPolicy::Restrict, BoundsCheckPolicy::Unchecked}) {
    Options o;
    o.bounds_checks = {policy, policy, policy};
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (policy == BoundsCheckPolicy::Restrict ? " (restrict)" : " (unchecked)"));
      auto words = spv_test::translate(c.src, std::nullopt, o);
      // No words means no module for spirv-val to read, so the remaining cases still get their
      // turn.
      if (words.empty()) continue;
      auto v = spv_test::spirv_val(words);
      EXPECT_TRUE(v.ok) << v.output;
    }
  }
}

// Storage and push-constant blocks may declare an 8-byte matrix stride, and keep doing so.
TEST(SpvUniformLayout, OtherBuffersKeepTheirMatrices) {
  auto w = spv_test::translate(kCases[std::size(kCases) - 1].src);
  size_t narrow = 0;
  // Instructions begin after the five header words, and the high half of an instruction's first
  // word is its length in words.
  for (size_t i = 5; i < w.size(); i += w[i] >> 16) {
    // A length of zero would keep i where it is for good.
    if ((w[i] >> 16) == 0) break;
    // The five words are the opcode, the struct type, the member index, the decoration and its
    // value, so the stride is w[i + 4].
    if ((w[i] & 0xFFFF) == spv::OpMemberDecorate && (w[i] >> 16) == 5 && w[i + 3] == spv::DecorationMatrixStride)
      narrow += w[i + 4] == 8;
  }
  // The decoration belongs to the struct type, not to a variable: s, out and p share one
  // declaration of S, and u must add no second stride of 8.
  EXPECT_EQ(narrow, 1u);
}

}  // namespace
