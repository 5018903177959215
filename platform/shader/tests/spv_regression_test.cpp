// Shaders a user would write that once failed somewhere between parsing and spirv-val.
#include "spv_support.hpp"

namespace {

using spv_test::expect_valid_spirv;

// Runs shaders with awkward control flow through the whole chain from parsing to spirv-val by way
// of expect_valid_spirv. They cover continuing blocks that use, shadow or change names of the loop
// body, and built-in calls on the right of short-circuit operators. One source has to be refused,
// so that test calls the parser directly and looks at its message.
TEST(SpvRegression, ContinuingSeesTheLoopBodysDeclarations) {
  expect_valid_spirv(R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32, 8>;
@compute @workgroup_size(1) fn main() {
    var i = 0u;
    loop {
        let next = i + 1u;
        var step = 2u;
        out[i] = next * step;
        continuing {
            let next = next + 0u;
            i = next;
            step += 1u;
            break if next >= 4u || step == 0u;
        }
    }
    loop {
        if i > 6u { break; }
        let j = i;
        loop {
            continuing { break if j > 0u; }
        }
        continuing { i += 1u; }
    }
})");
}

// When c is true, the continue jumps to the continuing block before let x has run, so x > 0 would
// have no value to read. The second shader has its continue in the inner for loop, which cannot
// skip the outer let x.
TEST(SpvRegression, ContinuingCannotUseADeclarationAContinueSkips) {
  const char* src = R"(
fn f(c: bool) {
    loop {
        if c { continue; }
        let x = 1;
        continuing { break if x > 0; }
    }
})";
  auto r = shader::wgsl::parse(src);
  ASSERT_FALSE(r.is_ok());
  EXPECT_NE(r.error().message.find("declared after a continue"), std::string::npos) << r.error().message;
  // A continue of an inner loop does not count.
  expect_valid_spirv(R"(
@group(0) @binding(0) var<storage, read_write> out: array<u32, 4>;
@compute @workgroup_size(1) fn main() {
    var i = 0u;
    loop {
        for (var k = 0u; k < 2u; k++) { if k == 0u { continue; } }
        let x = i;
        continuing { i = x + 1u; break if x >= 3u; }
    }
    out[0] = i;
})");
}

}  // namespace

// Subgroup calls and a user function stand on the right of || and &&, once nested as in d. Each
// result gets its own bit of out, from 1 for a to 16 for e, so all five are used.
TEST(SpvRegression, ShortCircuitRightSideWithABuiltInCallStaysInItsBranch) {
  // The right sides run where only some invocations are: subgroup uniformity is waived.
  expect_valid_spirv(R"(
enable subgroups;
diagnostic(off, subgroup_uniformity);
@group(0) @binding(0) var<storage, read_write> out: array<u32, 64>;
fn twice(x: u32) -> u32 { return x * 2u; }
@compute @workgroup_size(64)
fn main(@builtin(subgroup_invocation_id) sid: u32, @builtin(local_invocation_index) li: u32) {
    let a = sid < 4u || subgroupAll(sid < 32u);
    let b = sid > 2u && subgroupAny(sid == 0u);
    let c = li == 0u || subgroupBroadcastFirst(sid + 1u) > 1u;
    let d = a && (b || twice(sid) + subgroupAdd(sid) > 3u);
    var e = false;
    if (sid & 1u) == 0u || subgroupAny(e) { e = true; }
    out[li] = u32(a) + u32(b) * 2u + u32(c) * 4u + u32(d) * 8u + u32(e) * 16u;
})");
}
