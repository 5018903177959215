// WGSL translated by the SPIR-V writer runs on the GPU layer (lavapipe): compute results,
// a table of expressions against their expected values, and a rendered triangle pair.
#include <cmath>

#include "gpu/tests/gpu_test_util.hpp"
#include "shader/eval.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

using namespace gpu;
using gpu_test::hex;
using gpu_test::rgba;

namespace {

// Shared ground for the device tests below. A test parses WGSL, wraps the resulting module for the
// device, lets pipeline creation translate the chosen entry point, then checks buffers or pixels
// read back from the GPU. Tests that need one input and one output buffer go through `run`; those
// with textures, uniforms or render passes build their own bindings but still use `module`.
class SpvGpuTest : public gpu_test::GpuTest {
 protected:
  // gtest calls this before each test, so the translator is installed again every time. The base
  // SetUp goes first, and the installation has to precede any pipeline creation, because the
  // modules built here carry parsed IR and not finished SPIR-V.
  void SetUp() override {
    GpuTest::SetUp();
    shader_gpu::install_ir_translator();
  }

  // Parses `src` and hands the IR, with the writer options, to the device. A parse error is
  // recorded as a non-fatal failure and an empty module comes back, so the caller carries on and
  // its own checks run on that empty module.
  ShaderModule module(const std::string& src, shader::back::spv::Options o = {}) {
    auto m = shader::wgsl::parse(src);
    if (!m.is_ok()) {
      ADD_FAILURE() << m.error().message;
      return {};
    }
    // The parsed module is moved out of the result, so `m` must not be used after this call. The
    // options travel with the module and apply to whatever entry point is later translated from
    // it.
    return shader_gpu::create_shader_module(device, "wgsl", std::move(m.value()), std::move(o));
  }

  // Runs `main` with the input at binding 0 (read-only storage) and a zeroed output of
  // `out_words` at binding 1; returns the output.
  std::vector<uint32_t> run(const std::string& src, const std::vector<uint32_t>& input, size_t out_words,
                            uint32_t workgroups = 1, shader::back::spv::Options o = {},
                            IrTranslationOptions constants = {}) {
    // The last argument is the read-only flag. It has to agree with the shader text: binding 0 is
    // declared `read` and binding 1 `read_write`, so a source passed to `run` must keep that
    // pairing for the variables it uses.
    auto bgl = device.create_bind_group_layout({"io",
                                                {BindGroupLayoutEntry::storage(0, ShaderStages::COMPUTE, true),
                                                 BindGroupLayoutEntry::storage(1, ShaderStages::COMPUTE, false)}});
    // The scope is opened before the call below, whose arguments also create the module and the
    // pipeline layout. Validation errors from any of those steps therefore end up in the same
    // `pop_error_scope` result.
    device.push_error_scope(ErrorFilter::Validation);
    auto pipe = device.create_compute_pipeline(
        {"wgsl", device.create_pipeline_layout({"io", {bgl}}), {module(src, o), "main", constants}});
    auto err = device.pop_error_scope();
    if (err) {
      // The failure is non-fatal because a function that returns a value cannot use ASSERT. The
      // empty vector is the signal to the caller, which is why tests check `got.size()` before
      // they index into it.
      ADD_FAILURE() << err->message;
      return {};
    }
    // A storage binding cannot be empty, so a test without input gets a single zero word.
    // `AtomicsFromManyInvocations` relies on this: it passes `{}` and its shader never reads the
    // buffer.
    auto in = buffer_of(input.empty() ? std::vector<uint32_t>{0} : input, BufferUsages::STORAGE, "in");
    std::vector<uint32_t> zeros(out_words, 0);
    // WebGPU lets a MAP_READ buffer be combined with COPY_DST and nothing else, so the shader
    // cannot write straight into a mappable buffer. The result goes to `out` and is copied to
    // `read` afterwards. The zero fill also matters, as some tests accumulate onto it with
    // atomics.
    auto out = buffer_of(zeros, BufferUsages::STORAGE | BufferUsages::COPY_SRC, "out");
    auto read = device.create_buffer(
        {.label = "read", .size = out_words * 4, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    auto group = device.create_bind_group({"io", bgl, {{0, BufferBinding{in}}, {1, BufferBinding{out}}}});
    auto enc = device.create_command_encoder();
    {
      auto pass = enc.begin_compute_pass();
      pass.set_pipeline(pipe);
      pass.set_bind_group(0, group);
      pass.dispatch_workgroups(workgroups);
      // The pass must be ended before the encoder records anything else; the copy below would be
      // invalid while the pass is still open.
      pass.end();
    }
    enc.copy_buffer_to_buffer(out, 0, read, 0, out_words * 4);
    // The copy is recorded after the dispatch in the same command buffer, so it sees the finished
    // shader writes. Reading back comes after the submit, since until then no work has been queued
    // for the GPU.
    queue.submit(enc.finish());
    return read_as<uint32_t>(read);
  }
};

// Reinterprets a float as its 32-bit pattern, for example 0.5f becomes 0x3F000000. Going through
// memcpy avoids the undefined behaviour of reading a float through an integer pointer.
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
// Inverse of `bits`, used to turn output words written with `bitcast<u32>` back into floats
// without changing a bit.
float as_float(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

TEST_F(SpvGpuTest, ArithmeticAndControlFlow) {
  // Collatz steps with loop, break, continue, if/else and switch.
  auto got = run(R"(
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
fn steps(start: u32) -> u32 {
    var n = start;
    var count = 0u;
    loop {
        if (n <= 1u) { break; }
        count += 1u;
        if (n % 2u == 0u) { n = n / 2u; continue; }
        n = 3u * n + 1u;
    }
    return count;
}
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let i = id.x;
    var extra = 0u;
    switch (i % 4u) {
        case 0u: { extra = 100u; }
        case 1u, 2u: { extra = 200u; }
        default: { extra = 300u; }
    }
    for (var k = 0u; k < i % 5u; k++) { extra += k; }
    out[i] = steps(input[i]) + extra * 1000u;
})",
                 [] {
                   std::vector<uint32_t> v(128);
                   // Inputs run from 1 to 128, one per invocation of two workgroups of 64. Every
                   // value is at least 1, the point where the Collatz loop stops.
                   for (uint32_t i = 0; i < 128; ++i) v[i] = i + 1;
                   return v;
                 }(),
                 128, 2);
  // A failed `run` returns an empty vector, so this must be fatal: the loop below indexes all 128
  // elements.
  ASSERT_EQ(got.size(), 128u);
  // Recomputes each slot on the CPU. For i = 6 the input is 7, which takes 16 steps; 6 % 4 = 2
  // selects 200 and 6 % 5 = 1 adds only k = 0, giving 200016. Step counts here peak at 118 (for
  // 97), so they stay below the factor 1000 and do not mix with `extra`.
  for (uint32_t i = 0; i < 128; ++i) {
    uint32_t n = i + 1, c = 0;
    while (n > 1) n = n % 2 ? 3 * n + 1 : n / 2, ++c;
    // Mirrors the shader's switch: remainder 0 gives 100, remainder 3 falls to the default with
    // 300, and 1 and 2 share one case with 200.
    uint32_t extra = i % 4 == 0 ? 100 : i % 4 == 3 ? 300 : 200;
    for (uint32_t k = 0; k < i % 5; ++k) extra += k;
    EXPECT_EQ(got[i], c + extra * 1000) << i;
  }
}

TEST_F(SpvGpuTest, LocalsDeclaredInLoopsStartAfreshEachIteration) {
  // Each declaration inside a loop (body, nested loop, continuing) resets its variable;
  // carrying values over would make later slots sums of earlier ones.
  auto got = run(R"(
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main() {
    for (var i = 0u; i < 4u; i++) {
        var s = 0u;
        var z: u32;
        s += i;
        z += 1u;
        var inner = 0u;
        for (var j = 0u; j < 2u; j++) { var t = 10u; t += j; inner += t; }
        out[i] = s * 1000u + z * 100u + inner;
    }
    var k = 0u;
    loop {
        if k >= 3u { break; }
        continuing {
            var c: u32;
            c += input[0];
            out[4u + k] = c;
            k += 1u;
        }
    }
})",
                 {7}, 7);
  // In iteration i, `s` is i, the uninitialised `z` starts at zero and becomes 1, and `inner` is
  // 10 + 11 = 21, so slot i holds i * 1000 + 121. The last three slots each hold input[0] = 7; a
  // `c` that survived its iteration would give 7, 14, 21.
  const std::vector<uint32_t> want = {121, 1121, 2121, 3121, 7, 7, 7};
  EXPECT_EQ(got, want);
}

// Four workgroups of 64 give 256 invocations with i from 0 to 255, all updating the same six
// words. Each result is independent of execution order, so the expectations are exact although the
// interleaving is not fixed.
TEST_F(SpvGpuTest, AtomicsFromManyInvocations) {
  auto got = run(R"(
struct Counters { sum: atomic<u32>, max: atomic<u32>, min: atomic<i32>, bits: atomic<u32>, cas: atomic<u32>, sub: atomic<i32> }
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(0) @binding(1) var<storage, read_write> c: Counters;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let i = id.x;
    atomicAdd(&c.sum, i);
    atomicMax(&c.max, i * 3u);
    atomicMin(&c.min, 10 - i32(i));
    atomicOr(&c.bits, 1u << (i % 32u));
    atomicSub(&c.sub, 2);
    loop {
        let old = atomicLoad(&c.cas);
        let r = atomicCompareExchangeWeak(&c.cas, old, old + 1u);
        if (r.exchanged) { break; }
    }
})",
                 {}, 6, 4);
  // The words follow the member order of `Counters`: sum, max, min, bits, cas, sub. All start from
  // the zero-filled output buffer, which is part of the expected values, for instance as the
  // starting point of the minimum.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], 255u * 256u / 2u);
  EXPECT_EQ(got[1], 255u * 3u);
  EXPECT_EQ(int32_t(got[2]), 10 - 255);
  // Shifting by i % 32 touches every bit position, since i covers 0 to 255; each bit is set by
  // eight invocations.
  EXPECT_EQ(got[3], 0xFFFFFFFFu);
  // A weak compare-exchange may fail even without a competing write, so each invocation retries
  // until one exchange succeeds. One success per invocation makes exactly 256; a lost update would
  // leave less.
  EXPECT_EQ(got[4], 256u);
  // 256 invocations subtract 2 each. The words come back unsigned, hence the cast before comparing
  // with a negative number.
  EXPECT_EQ(int32_t(got[5]), -512);
}

// Sums 64 inputs per workgroup by halving: with stride 32 the lower half adds the upper half, then
// 16, and so on down to 1, leaving the total in `partial[0]`. The barrier after each round is
// needed because the next round reads sums written by other invocations.
TEST_F(SpvGpuTest, WorkgroupReductionWithBarriersAndZeroedMemory) {
  const char* src = R"(
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
var<workgroup> partial: array<u32, 64>;
var<workgroup> untouched: array<u32, 64>;
@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) wg: vec3<u32>) {
    partial[li] = input[wg.x * 64u + li];
    workgroupBarrier();
    for (var stride = 32u; stride > 0u; stride >>= 1u) {
        if (li < stride) { partial[li] += partial[li + stride]; }
        workgroupBarrier();
    }
    if (li == 0u) { out[wg.x] = partial[0]; }
    out[4u + wg.x * 64u + li] = untouched[li];
})";
  std::vector<uint32_t> input(256);
  for (uint32_t i = 0; i < 256; ++i) input[i] = i * i;
  // The output holds four sums first and then 256 words copied from `untouched`, an array that the
  // shader reads but never writes, so those words show the initial contents of workgroup memory.
  auto got = run(src, input, 4 + 256, 4);
  ASSERT_EQ(got.size(), 260u);
  for (uint32_t g = 0; g < 4; ++g) {
    uint32_t want = 0;
    // Squares make the four totals differ, so a sum stored for the wrong workgroup is noticed.
    // Workgroup 0 must give 85344, the sum of the squares from 0 to 63.
    for (uint32_t i = 0; i < 64; ++i) want += input[g * 64 + i];
    EXPECT_EQ(got[g], want) << g;
  }
  // ASSERT stops at the first non-zero word, which avoids up to 256 messages for a single cause.
  for (uint32_t i = 4; i < 260; ++i) ASSERT_EQ(got[i], 0u) << i;
}

// The normalised pack built-ins round halves up, as WGSL's floor(0.5 + scale * clamp(e)) does:
// on inputs whose scaled value is a half, or next to one, the GPU gives the fold's bytes.
TEST_F(SpvGpuTest, NormalisedPacksRoundAsTheFoldOnTies) {
  // Hand-picked inputs: the range ends, both zeros, values outside the range that must be clamped,
  // and exact halves. The first element has to stay -0.5, as the last check of this test reads the
  // byte it produces.
  std::vector<float> values = {-0.5f, 0.5f, -1.0f, 1.0f, 0.0f, -0.0f, 1.5f, -2.0f, 0.25f, -0.25f};
  for (double scale : {127.0, 255.0, 32767.0, 65535.0}) {
    // Every tie is tried for the 8-bit scales. The 16-bit scales are sampled in steps of 257,
    // which gives 255 ties for 32767 and 510 for 65535 and keeps the buffer small.
    const int step = scale > 255 ? 257 : 1;
    // Starting at -scale also feeds negative values to the unsigned packs, where they must clamp
    // to 0. With k + 0.5 the scaled value lies halfway between two integers, up to the rounding of
    // the float.
    for (int k = -int(scale); k < int(scale); k += step) {
      const float tie = float((k + 0.5) / scale);
      values.push_back(tie);
      // The quotient seldom fits a float exactly, so `tie` may sit slightly to one side of the
      // true half. Its direct neighbours above and below are added so that both sides of the
      // rounding step are covered.
      values.push_back(std::nextafter(tie, 2.0f));
      values.push_back(std::nextafter(tie, -2.0f));
    }
  }
  while (values.size() % 4) values.push_back(0.5f);
  std::vector<uint32_t> input;
  for (float v : values) input.push_back(bits(v));
  // The inputs above come to 4597 floats, padded to 4600, so n is 1150. The dispatch rounds up to
  // 18 workgroups, which is 1152 invocations, and the shader's `arrayLength` test makes the two
  // extra ones return before writing.
  const uint32_t n = uint32_t(values.size() / 4);
  auto got = run(R"(
@group(0) @binding(0) var<storage, read> input: array<vec4<f32>>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let i = id.x;
    if (i >= arrayLength(&input)) { return; }
    let v = input[i];
    out[6u * i] = pack4x8snorm(v);
    out[6u * i + 1u] = pack4x8unorm(v);
    out[6u * i + 2u] = pack2x16snorm(v.xy);
    out[6u * i + 3u] = pack2x16snorm(v.zw);
    out[6u * i + 4u] = pack2x16unorm(v.xy);
    out[6u * i + 5u] = pack2x16unorm(v.zw);
})",
                 input, 6 * n, (n + 63) / 64);
  ASSERT_EQ(got.size(), 6u * n);
  using M = shader::ir::MathFunction;
  using shader::ir::Literal;
  // Computes the reference value with the shader library's own evaluator, so the test compares two
  // implementations of the same built-in. The packed result is the unsigned value of the first
  // literal returned.
  auto fold = [](M f, std::vector<float> e) {
    std::vector<Literal> args;
    for (float x : e) args.push_back(Literal::from_f32(x));
    return uint32_t(shader::eval::math_packing(f, {args}).value()[0].u);
  };
  // Counts every mismatch but prints just the first 20. The increment sits after the comparison in
  // the `&&`, so equal values leave it alone.
  size_t differ = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const float* v = &values[4 * i];
    // The six entries follow the order of the shader's writes to `out[6u * i + k]`; the 2x16
    // built-ins take two slots each, one for xy and one for zw. A change to either order must be
    // made in both.
    const uint32_t want[6] = {fold(M::Pack4x8snorm, {v[0], v[1], v[2], v[3]}),
                              fold(M::Pack4x8unorm, {v[0], v[1], v[2], v[3]}),
                              fold(M::Pack2x16snorm, {v[0], v[1]}),
                              fold(M::Pack2x16snorm, {v[2], v[3]}),
                              fold(M::Pack2x16unorm, {v[0], v[1]}),
                              fold(M::Pack2x16unorm, {v[2], v[3]})};
    for (uint32_t k = 0; k < 6; ++k)
      if (got[6 * i + k] != want[k] && ++differ <= 20)
        ADD_FAILURE() << "built-in " << k << " of (" << v[0] << ", " << v[1] << ", " << v[2] << ", " << v[3]
                      << "): GPU " << hex(got[6 * i + k]) << ", folded " << hex(want[k]);
  }
  // Reports the total, including any mismatches beyond those printed.
  EXPECT_EQ(differ, 0u);
  // WGSL's own example: -0.5 * 127 = -63.5 rounds up to -63.
  EXPECT_EQ(got[0] & 0xFF, 0xC1u);
}

// Workgroup memory reads zero after the zeroing barrier, in every workgroup, though the one
// before may have left every element set: arrays not a multiple of the workgroup size, shorter
// than it, nested, in structs and sized by an override.
TEST_F(SpvGpuTest, ZeroedWorkgroupArraysReadZeroInEveryWorkgroup) {
  const char* src = R"(
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<atomic<u32>>;
struct S { a: u32, b: array<vec2<u32>, 37>, c: array<array<u32, 5>, 13>, d: vec3<u32> }
override n: u32 = 100u;
var<workgroup> big: array<u32, 1000>;
var<workgroup> few: array<u32, 10>;
var<workgroup> s: S;
var<workgroup> sized: array<u32, n>;
var<workgroup> lone: u32;
@compute @workgroup_size(8, 8)
fn main(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) wg: vec3<u32>) {
    // Read with another invocation's share than the zeroing's, then leave all of it set.
    let me = (li + 1u) % 64u;
    var seen = 0u;
    for (var i = me; i < 1000u; i += 64u) { seen += u32(big[i] != 0u); big[i] = 0xFFFFFFFFu; }
    if (me < 10u) { seen += u32(few[me] != 0u); few[me] = 1u; }
    for (var i = me; i < 37u; i += 64u) { seen += u32(any(s.b[i] != vec2(0u))); s.b[i] = vec2(7u); }
    for (var i = me; i < 65u; i += 64u) { seen += u32(s.c[i / 5u][i % 5u] != 0u); s.c[i / 5u][i % 5u] = 9u; }
    for (var i = me; i < n; i += 64u) { seen += u32(sized[i] != 0u); sized[i] = 3u; }
    if (me == 0u) {
        seen += u32(lone != 0u) + u32(s.a != 0u) + u32(any(s.d != vec3(0u)));
        lone = 5u; s.a = 5u; s.d = vec3(5u);
    }
    atomicAdd(&out[wg.x], seen);
    atomicAdd(&out[64u], u32(input[0] == 0u));
})";
  // The array `sized` gets its length from the override, so it has 777 elements here in place of
  // the default 100. As 777 = 12 * 64 + 9, it does not divide evenly among the 64 invocations.
  IrTranslationOptions constants;
  constants.constants = {{"n", 777}};
  // Workgroup g adds the number of non-zero elements it found to slot g, so 64 workgroups need 64
  // slots, and slot 64 counts invocations. Each invocation looks at the elements of its
  // neighbour's index, then dirties them for whichever workgroup uses the memory next.
  auto got = run(src, {0}, 65, 64, {}, constants);
  ASSERT_EQ(got.size(), 65u);
  for (uint32_t g = 0; g < 64; ++g) EXPECT_EQ(got[g], 0u) << "workgroup " << g;
  // The slots checked above would also be zero if the shader had not run at all. This count rules
  // that out: input[0] is 0, so each of the 64 * 64 = 4096 invocations adds one.
  EXPECT_EQ(got[64], 64u * 64u);  // every invocation ran
}

TEST_F(SpvGpuTest, RestrictPolicyKeepsIndicesInsideTheirArrays) {
  // The unused group-3 buffer is not part of the entry point, so the one-group layout fits.
  const char* src = R"(
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@group(3) @binding(0) var<storage, read_write> unused: array<u32>;
fn never_called() { unused[0] = 1u; }
@compute @workgroup_size(1)
fn main() {
    let far = input[0];
    var local = array<u32, 3>(7u, 8u, 9u);
    let v = vec3<u32>(4u, 5u, 6u);
    out[0] = input[far];
    out[1] = local[far];
    out[2] = v[far];
    out[far] = 42u;
})";
  // The index comes from the buffer as `far` = 100, so it is not known at translation time and the
  // clamp has to happen in the shader. Input and output both have four words, which makes index 3
  // the last one for each.
  auto got = run(src, {100, 11, 12, 13}, 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], 13u);  // the last element of the runtime-sized input
  EXPECT_EQ(got[1], 9u);
  EXPECT_EQ(got[2], 6u);
  EXPECT_EQ(got[3], 42u);  // the write lands on the last element
}

TEST_F(SpvGpuTest, OverridesTakeTheirInitialisersOrGivenValues) {
  const char* src = R"(
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
override factor: u32 = 3u;
@id(5) override offset: u32 = 1u;
@compute @workgroup_size(1)
fn main() { out[0] = input[0] * factor + offset; })";
  // With the initialisers the result is 10 * 3 + 1 = 31.
  EXPECT_EQ(run(src, {10}, 1), (std::vector<uint32_t>{31}));
  shader::back::spv::Options o;
  // An override with an `@id` is addressed by that number written as text, so "5" means `offset`,
  // while `factor` goes by name. The result becomes 10 * 5 + 2 = 52.
  o.override_values = {{"factor", 5}, {"5", 2}};
  EXPECT_EQ(run(src, {10}, 1, 1, o), (std::vector<uint32_t>{52}));
  // A pipeline's constants win over the module's own values.
  EXPECT_EQ(run(src, {10}, 1, 1, o, {{{"factor", 7}}}), (std::vector<uint32_t>{72}));
}

// One row of the expression table. The expression is pasted into the shader as text, so it may use
// the names the generated `main` declares, and `type` decides both how the result is stored and
// how it is compared.
struct ExprCase {
  const char* type;  // "f32", "u32" or "i32"
  const char* expr;
  // A double holds every 32-bit integer exactly, so one field serves all three types, including
  // 4294967295 and -2147483648.
  double want;
  // Rows that leave this out require an exact float result. The functions with a limited accuracy,
  // such as `sin` or `asin`, state how far off they may be.
  double tolerance = 0;  // absolute, floats only
};

// Inputs: a = 0.5, b = 2.0, c = -1.25, d = 2.5, u = 240u, e = 0x01020304u, i = -7, j = 2.
const ExprCase kExprs[] = {
    {"f32", "a + b * c - d / b", 0.5 + 2.0 * -1.25 - 2.5 / 2.0},
    {"f32", "c % a", -0.25},
    {"f32", "d % -b", 0.5},
    {"f32", "sin(a)", std::sin(0.5), 1e-5},
    {"f32", "cos(a)", std::cos(0.5), 1e-5},
    {"f32", "tan(a)", std::tan(0.5), 1e-5},
    {"f32", "asin(a)", std::asin(0.5), 5e-4},
    {"f32", "acos(a)", std::acos(0.5), 5e-4},
    {"f32", "atan(a)", std::atan(0.5), 1e-5},
    {"f32", "atan2(a, c)", std::atan2(0.5, -1.25), 1e-5},
    {"f32", "sinh(a)", std::sinh(0.5), 1e-5},
    {"f32", "cosh(a)", std::cosh(0.5), 1e-5},
    {"f32", "tanh(a)", std::tanh(0.5), 1e-5},
    {"f32", "asinh(a)", std::asinh(0.5), 1e-5},
    {"f32", "acosh(b)", std::acosh(2.0), 1e-5},
    {"f32", "atanh(a)", std::atanh(0.5), 1e-5},
    {"f32", "exp(a)", std::exp(0.5), 1e-5},
    {"f32", "exp2(d)", std::exp2(2.5), 1e-5},
    {"f32", "log(d)", std::log(2.5), 1e-5},
    {"f32", "log2(d)", std::log2(2.5), 1e-5},
    {"f32", "pow(b, d)", std::pow(2.0, 2.5), 1e-4},
    {"f32", "sqrt(d)", std::sqrt(2.5), 1e-6},
    {"f32", "inverseSqrt(d)", 1 / std::sqrt(2.5), 1e-6},
    {"f32", "abs(c)", 1.25},
    {"f32", "floor(c)", -2},
    {"f32", "ceil(c)", -1},
    {"f32", "round(d)", 2},
    {"f32", "round(d + 1.0)", 4},
    {"f32", "round(c)", -1},
    {"f32", "fract(c)", 0.75},
    {"f32", "trunc(c)", -1},
    {"f32", "sign(c)", -1},
    {"f32", "min(a, c)", -1.25},
    {"f32", "max(a, c)", 0.5},
    {"f32", "clamp(d, c, b)", 2},
    {"f32", "saturate(d)", 1},
    {"f32", "mix(a, b, 0.25)", 0.875, 1e-6},
    {"f32", "step(a, b)", 1},
    {"f32", "step(b, a)", 0},
    {"f32", "smoothstep(0.0, 1.0, a)", 0.5, 1e-6},
    {"f32", "fma(a, b, c)", -0.25, 1e-6},
    {"f32", "length(vec2<f32>(b * 1.5, b * 2.0))", 5, 1e-5},
    {"f32", "distance(vec2<f32>(a, a), vec2<f32>(a + 3.0, a + 4.0))", 5, 1e-5},
    {"f32", "dot(vec3<f32>(a, b, c), vec3<f32>(1.0, 2.0, 3.0))", 0.5 + 4.0 - 3.75, 1e-6},
    {"f32", "cross(vec3<f32>(a, 0.0, 0.0), vec3<f32>(0.0, b, 0.0)).z", 1.0, 1e-6},
    {"f32", "normalize(vec2<f32>(b * 1.5, b * 2.0)).x", 0.6, 1e-6},
    {"f32", "reflect(vec2<f32>(a, c), vec2<f32>(0.0, 1.0)).y", 1.25, 1e-6},
    {"f32", "faceForward(vec2<f32>(a, 0.0), vec2<f32>(b, 0.0), vec2<f32>(1.0, 0.0)).x", -0.5, 1e-6},
    {"f32", "degrees(a)", 0.5 * 180 / M_PI, 1e-4},
    {"f32", "radians(b)", 2 * M_PI / 180, 1e-6},
    {"f32", "ldexp(a, 3)", 4},
    {"f32", "modf(c).fract", -0.25},
    {"f32", "modf(c).whole", -1},
    {"f32", "frexp(d).fract", 0.625},
    {"f32", "f32(frexp(d).exp)", 2},
    {"f32", "determinant(mat2x2<f32>(a, b, c, d))", 0.5 * 2.5 - (-1.25 * 2.0), 1e-6},
    {"f32", "transpose(mat2x2<f32>(a, b, c, d))[0].y", -1.25},
    {"f32", "(mat2x2<f32>(a, b, c, d) * vec2<f32>(1.0, 2.0)).y", 2.0 + 5.0},
    {"f32", "(vec2<f32>(1.0, 2.0) * mat2x2<f32>(a, b, c, d)).y", -1.25 + 5.0},
    {"f32", "(mat2x2<f32>(a, b, c, d) * mat2x2<f32>(1.0, 0.0, 0.0, 2.0))[1].x", -2.5},
    {"f32", "(mat2x2<f32>(a, b, c, d) + mat2x2<f32>(a, b, c, d))[1].y", 5},
    {"f32", "(mat2x2<f32>(a, b, c, d) * -1.0)[0].x", -0.5},
    {"f32", "f32(i)", -7},
    {"f32", "f32(u)", 240},
    {"f32", "f32(a < b)", 1},
    {"f32", "quantizeToF16(a * 0.2)", 0.0999755859375, 1e-9},
    {"f32", "unpack2x16float(0x3c00u + (u - u)).x", 1},
    {"f32", "unpack4x8unorm(e).w", 1.0 / 255.0, 1e-6},
    {"f32", "unpack4x8snorm(e).x", 4.0 / 127.0, 1e-6},
    {"f32", "unpack2x16unorm(e).y", 0x0102 / 65535.0, 1e-6},
    {"f32", "bitcast<f32>(bitcast<u32>(c))", -1.25},
    {"f32", "select(a, b, c < 0.0)", 2},
    {"f32", "vec4<f32>(a, b, c, d)[j]", -1.25},
    {"f32", "array<f32, 4>(a, b, c, d)[j + 1]", 2.5},
    {"u32", "countOneBits(u)", 4},
    {"u32", "countLeadingZeros(u)", 24},
    {"u32", "countTrailingZeros(u)", 4},
    {"u32", "countTrailingZeros(u - u)", 32},
    {"u32", "countLeadingZeros(u - u)", 32},
    {"u32", "firstLeadingBit(u)", 7},
    {"u32", "firstTrailingBit(u)", 4},
    {"u32", "firstTrailingBit(u - u)", 4294967295.0},
    {"u32", "reverseBits(u)", 0x0F000000},
    {"u32", "extractBits(u, 4u, 4u)", 0xF},
    {"u32", "extractBits(u, 30u, u - 230u)", 0},
    {"u32", "insertBits(u, 5u, 8u, 4u)", 0x5F0},
    {"u32", "u / (u - u)", 240},
    {"u32", "u % (u - u)", 0},
    {"u32", "u / 7u + u % 7u", 34 + 2},
    {"u32", "u << (u - 207u)", 480},
    {"u32", "u >> 4u", 15},
    {"u32", "(u & 0x30u) | (u ^ 0xFFu)", 0x30 | 0x0F},
    {"u32", "~u", 0xFFFFFF0F},
    {"u32", "dot(vec2<u32>(u, 3u), vec2<u32>(1u, 2u))", 246},
    {"u32", "min(u, 7u) + max(u, 7u) + clamp(u, 1u, 9u)", 7 + 240 + 9},
    {"u32", "pack4x8unorm(vec4<f32>(a, 1.0, 0.0, b))", 0xFF00FF80},
    {"u32", "pack4x8snorm(vec4<f32>(a, -1.0, 0.0, c))", 0x81008140},
    {"u32", "pack2x16float(vec2<f32>(a, b))", 0x40003800},
    {"u32", "pack2x16unorm(vec2<f32>(a * 0.0, b))", 0xFFFF0000},
    {"u32", "pack4xU8(vec4<u32>(1u, 2u, 3u, u))", 0xF0030201},
    {"u32", "pack4xU8Clamp(vec4<u32>(u, 300u, 1u, 0u))", 0x0001FFF0},
    {"u32", "pack4xI8(vec4<i32>(i, -1, 0, 1))", 0x0100FFF9},
    {"u32", "pack4xI8Clamp(vec4<i32>(i * 100, 200, 0, 1))", 0x01007F80},
    {"u32", "unpack4xU8(e).z", 2},
    {"u32", "dot4U8Packed(e, 0x01010101u)", 10},
    {"u32", "u32(c)", 0},
    {"u32", "u32(b * 3e9)", 4294967040.0},
    {"u32", "u32(d)", 2},
    {"u32", "u32(any(vec2<bool>(a > b, c < a)))", 1},
    {"u32", "u32(all(vec2<bool>(a > b, c < a)))", 0},
    {"u32", "bitcast<u32>(i)", 4294967289.0},
    {"u32", "arrayLength(&input)", 8},
    {"i32", "i / (j - 2)", -7},
    {"i32", "i % (j - 2)", 0},
    {"i32", "i / j", -3},
    {"i32", "i % j", -1},
    {"i32", "(i - i - 2147483647 - 1) / (j - 3)", -2147483648.0},
    {"i32", "(i - i - 2147483647 - 1) % (j - 3)", 0},
    {"i32", "abs(i) + sign(i)", 6},
    {"i32", "i >> 1u", -4},
    {"i32", "i << 1u", -14},
    {"i32", "-i", 7},
    {"i32", "firstLeadingBit(i)", 2},
    {"i32", "countLeadingZeros(i)", 0},
    {"i32", "extractBits(i, 0u, 4u)", -7},
    {"i32", "insertBits(i, j, 0u, 4u)", -14},
    {"i32", "i32(-d)", -2},
    {"i32", "i32(b * 3e9)", 2147483520},
    {"i32", "i32(-b * 3e9)", -2147483648.0},
    {"i32", "clamp(i, -3, 3) + min(i, j) + max(i, j)", -3 - 7 + 2},
    {"i32", "select(i, j, a < b)", 2},
    {"i32", "i32(u)", 240},
    {"i32", "i32(true)", 1},
    {"i32", "dot(vec2<i32>(i, j), vec2<i32>(2, 3))", -14 + 6},
    {"i32", "unpack4xI8(0xFF80017Fu + u - u).y", 1},
    {"i32", "unpack4xI8(0xFF80017Fu + u - u).z", -128},
    {"i32", "dot4I8Packed(0xFFFFFFFFu + u - u, 0x01020304u)", -10},
};

// Builds one shader with an assignment per table row and runs it once. The operands are read from
// a storage buffer, so expressions such as `u / (u - u)` reach the GPU as run-time operations and
// are not rejected or folded as constants.
TEST_F(SpvGpuTest, ExpressionTableMatchesExpectedValues) {
  std::string src = R"(
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main() {
    let a = bitcast<f32>(input[0]);
    let b = bitcast<f32>(input[1]);
    let c = bitcast<f32>(input[2]);
    let d = bitcast<f32>(input[3]);
    let u = input[4];
    let e = input[5];
    let i = bitcast<i32>(input[6]);
    let j = bitcast<i32>(input[7]);
)";
  size_t n = std::size(kExprs);
  // Output slot k belongs to row k. The first row becomes `out[0] = bitcast<u32>(a + b * c - d /
  // b);`, and u32 rows need just parentheses. All rows share one entry point, so a single row that
  // does not parse or validate fails the whole table.
  for (size_t k = 0; k < n; ++k) {
    std::string t = kExprs[k].type;
    std::string e = kExprs[k].expr;
    std::string v = t == "u32" ? "(" + e + ")" : "bitcast<u32>(" + e + ")";
    src += "    out[" + std::to_string(k) + "] = " + v + ";\n";
  }
  src += "}\n";
  // The order must match the `let` lines of the shader: a, b, c, d, u, e, i, j. Signed and float
  // values are passed as bit patterns; -7 travels as 0xFFFFFFF9. Adding a word would also change
  // the expected `arrayLength(&input)` of 8.
  std::vector<uint32_t> input = {bits(0.5f), bits(2.0f), bits(-1.25f), bits(2.5f), 240, 0x01020304, uint32_t(-7), 2};
  auto got = run(src, input, n);
  ASSERT_EQ(got.size(), n);
  for (size_t k = 0; k < n; ++k) {
    const ExprCase& c = kExprs[k];
    std::string t = c.type;
    if (t == "f32") {
      // EXPECT_NEAR with a tolerance of 0 accepts equality alone, and a NaN fails for any
      // tolerance.
      EXPECT_NEAR(as_float(got[k]), c.want, c.tolerance) << c.expr;
    } else if (t == "u32") {
      // The unsigned rows include edge cases with defined results: `u / (u - u)` gives the
      // dividend 240, and `u32(b * 3e9)`, which is 6e9 before conversion, saturates to 4294967040,
      // the largest f32 below 2^32.
      EXPECT_EQ(got[k], uint32_t(int64_t(c.want))) << c.expr << " = " << hex(got[k]);
    } else {
      // Signed rows check truncation towards zero, so -7 / 2 is -3 with remainder -1, while `i >>
      // 1u` is an arithmetic shift and gives -4. Dividing the smallest i32 by -1 must return the
      // smallest i32.
      EXPECT_EQ(int32_t(got[k]), int32_t(int64_t(c.want))) << c.expr;
    }
  }
}

TEST_F(SpvGpuTest, VertexAndFragmentPairRendersTheExpectedPixels) {
  // A full-screen triangle from vertex indices; the fragment colour depends on the pixel
  // position, a flat integer and a uniform.
  const char* src = R"(
struct Tint { color: vec4<f32>, split: f32 }
@group(0) @binding(0) var<uniform> tint: Tint;
struct VsOut {
    @builtin(position) pos: vec4<f32>,
    @location(0) @interpolate(flat) side: u32,
    @location(1) uv: vec2<f32>,
}
@vertex
fn vs(@builtin(vertex_index) vi: u32) -> VsOut {
    var p = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
    var out: VsOut;
    out.pos = vec4<f32>(p[vi], 0.0, 1.0);
    out.side = 1u;
    out.uv = p[vi] * 0.5 + 0.5;
    return out;
}
@fragment
fn fs(in: VsOut) -> @location(0) vec4<f32> {
    if (in.pos.x < tint.split) {
        return tint.color;
    }
    if (in.pos.y < 4.0) {
        return vec4<f32>(0.0, f32(in.side), 0.0, 1.0);
    }
    return vec4<f32>(0.0, 0.0, in.uv.x, 1.0);
}
)";
  // Both stages live in one module and are picked by entry point name, so the same handle serves
  // the vertex and the fragment state below.
  auto sm = module(src);
  auto bgl = device.create_bind_group_layout({"tint", {BindGroupLayoutEntry::uniform(0, ShaderStages::FRAGMENT)}});
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({"tint", {bgl}});
  d.vertex.module = sm;
  d.vertex.entry_point = "vs";
  // The colour target keeps its default state, whose format has to match the Rgba8Unorm texture
  // that the pass renders to.
  d.fragment = FragmentState{sm, "fs", {ColorTargetState{}}};
  device.push_error_scope(ErrorFilter::Validation);
  auto pipe = device.create_render_pipeline(d);
  auto err = device.pop_error_scope();
  // gtest evaluates the streamed text just when the assertion fails, so `err->message` is read in
  // the case where an error exists.
  ASSERT_FALSE(err) << err->message;
  // `color` takes the first 16 bytes and `split` = 4 follows at offset 16. The struct is aligned
  // to 16 and so occupies 32 bytes, which is why three floats of padding are needed to fill the
  // binding.
  std::vector<float> tint = {1, 0, 0, 1, 4, 0, 0, 0};
  auto ub = buffer_of(tint, BufferUsages::UNIFORM, "tint");
  auto group = device.create_bind_group({"tint", bgl, {{0, BufferBinding{ub}}}});
  auto t = device.create_texture(gpu_test::tex2d("target", 8, 8, TextureFormat::Rgba8Unorm,
                                                 TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC));
  auto enc = device.create_command_encoder();
  {
    RenderPassColorAttachment a;
    a.view = t.create_view();
    auto pass = enc.begin_render_pass({.color_attachments = {a}});
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, group);
    // Three vertices without a vertex buffer: the shader builds them from the vertex index. The
    // corners at 3.0 lie outside clip space, so one triangle covers the full target.
    pass.draw(3);
    pass.end();
  }
  queue.submit(enc.finish());
  auto px = read_texture(t);
  // One word per pixel in row order, so pixel (x, y) is at y * 8 + x.
  ASSERT_EQ(px.size(), 64u);
  EXPECT_EQ(px[0], rgba(255, 0, 0, 255)) << hex(px[0]);
  // Fragment positions are pixel centres. Column 3 has x = 3.5, just below the split at 4, so it
  // is still the uniform's red, even in the bottom row.
  EXPECT_EQ(px[7 * 8 + 3], rgba(255, 0, 0, 255));
  // Pixel (6, 1) is right of the split with y = 1.5 below 4, so it takes the branch whose green is
  // the flat integer `side`; a wrong value there would change the colour.
  EXPECT_EQ(px[1 * 8 + 6], rgba(0, 255, 0, 255)) << hex(px[1 * 8 + 6]);
  // Bottom right: uv.x = 6.5 / 8 (clip y up, so the bottom rows have the larger y in pixels).
  EXPECT_TRUE(gpu_test::near(px[6 * 8 + 6], rgba(0, 0, uint32_t(std::lround(6.5 / 8 * 255)), 255)))
      << hex(px[6 * 8 + 6]);
}

TEST_F(SpvGpuTest, TextureLoadsSamplesQueriesAndStores) {
  const char* src = R"(
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var samp: sampler;
@group(0) @binding(2) var st: texture_storage_2d<r32uint, write>;
@group(0) @binding(3) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4, 4)
fn main(@builtin(local_invocation_id) id: vec3<u32>) {
    textureStore(st, vec2<i32>(id.xy), vec4<u32>(id.x * 10u + id.y, 0u, 0u, 1u));
    if (id.x + id.y != 0u) { return; }
    let far = i32(id.x) + 9;
    out[0] = pack4x8unorm(textureLoad(t, vec2<i32>(1, 2), 0));
    out[1] = pack4x8unorm(textureSampleLevel(t, samp, vec2<f32>(0.375, 0.625), 0.0));
    out[2] = pack4x8unorm(textureLoad(t, vec2<i32>(far, far), 0));
    out[3] = textureDimensions(t).x * 100u + textureDimensions(t, 1u).y * 10u + textureNumLevels(t);
    out[4] = pack4x8unorm(textureGather(0, t, samp, vec2<f32>(0.5, 0.5)));
    out[5] = pack4x8unorm(textureLoad(t, vec2<i32>(0, 0), far));
})";
  // The last argument asks for two mip levels: 4x4 and 2x2. The shader's level count, level-1 size
  // and out-of-range level load all depend on it.
  auto tex = device.create_texture(gpu_test::tex2d("t", 4, 4, TextureFormat::Rgba8Unorm,
                                                   TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST, 2));
  std::vector<uint32_t> texels(16), small(4);
  // Red encodes the column and green the row, so a wrong texel is recognisable from its colour:
  // texel (1, 2) is (16, 32, 7, 255).
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) texels[y * 4 + x] = rgba(x * 16, y * 16, 7, 255);
  // The second level uses reds from 200 up, which do not occur in the first level, so a load from
  // the wrong level cannot pass.
  for (uint32_t i = 0; i < 4; ++i) small[i] = rgba(200 + i, 0, 0, 255);
  // The middle argument gives the data layout: offset 0, 16 bytes per row (4 texels of 4 bytes)
  // and 4 rows. The 2x2 level below needs 8 bytes per row for the same reason.
  queue.write_texture({tex, 0}, std::as_bytes(std::span(texels)), {0, 16, 4}, {4, 4, 1});
  queue.write_texture({tex, 1}, std::as_bytes(std::span(small)), {0, 8, 2}, {2, 2, 1});
  auto st = device.create_texture(
      gpu_test::tex2d("st", 4, 4, TextureFormat::R32Uint, TextureUsages::STORAGE_BINDING | TextureUsages::COPY_SRC));
  // The shader fills six of the eight words. One invocation writes them, the one with id (0, 0),
  // after all 16 have done their texture store.
  std::vector<uint32_t> zeros(8, 0);
  auto out = buffer_of(zeros, BufferUsages::STORAGE | BufferUsages::COPY_SRC, "out");
  auto read =
      device.create_buffer({.label = "read", .size = 32, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  auto bgl = device.create_bind_group_layout(
      {"tex",
       {BindGroupLayoutEntry::texture_entry(0, ShaderStages::COMPUTE, TextureSampleType::Float),
        BindGroupLayoutEntry::sampler_entry(1, ShaderStages::COMPUTE, SamplerBindingType::Filtering),
        BindGroupLayoutEntry::storage_texture_entry(2, ShaderStages::COMPUTE, StorageTextureAccess::WriteOnly,
                                                    TextureFormat::R32Uint),
        BindGroupLayoutEntry::storage(3, ShaderStages::COMPUTE, false)}});
  device.push_error_scope(ErrorFilter::Validation);
  auto pipe =
      device.create_compute_pipeline({"tex", device.create_pipeline_layout({"tex", {bgl}}), {module(src), "main"}});
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;
  auto group = device.create_bind_group(
      {"tex",
       bgl,
       {{0, tex.create_view()}, {1, device.create_sampler()}, {2, st.create_view()}, {3, BufferBinding{out}}}});
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, group);
    pass.dispatch_workgroups(1);
    pass.end();
  }
  enc.copy_buffer_to_buffer(out, 0, read, 0, 32);
  queue.submit(enc.finish());
  auto got = read_as<uint32_t>(read);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0], texels[2 * 4 + 1]) << hex(got[0]);
  // The coordinates (0.375, 0.625) times 4 give (1.5, 2.5), the exact centre of texel (1, 2).
  // Sampling there returns that texel whether or not the sampler filters, so it must equal the
  // plain load.
  EXPECT_EQ(got[1], texels[2 * 4 + 1]) << hex(got[1]);
  // The shader asks for (9, 9), which lies outside the 4x4 level, and must get texel (3, 3).
  EXPECT_EQ(got[2], texels[3 * 4 + 3]) << hex(got[2]);  // clamped into the texture
  // Width 4 of level 0, height 2 of level 1 and the level count 2 are packed as decimal digits,
  // giving 422.
  EXPECT_EQ(got[3], 4u * 100 + 2 * 10 + 2);
  // Gather of red around the centre: texels (1,2), (2,2), (2,1), (1,1) in gather order.
  EXPECT_EQ(got[4], rgba(16, 32, 32, 16)) << hex(got[4]);
  EXPECT_EQ(got[5], small[0]) << hex(got[5]);  // the level clamped to the last mip
  auto stored = read_texture(st);
  ASSERT_EQ(stored.size(), 16u);
  // Every invocation of the 4x4 workgroup stores x * 10 + y at its own position, so swapped
  // coordinates would show up off the diagonal: texel (1, 2) holds 12, and (2, 1) holds 21.
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(stored[y * 4 + x], x * 10 + y) << x << "," << y;
}

TEST_F(SpvGpuTest, DepthTexturesWithComparisonAndPlainSamplers) {
  const char* src = R"(
@group(0) @binding(0) var depth: texture_depth_2d;
@group(0) @binding(1) var plain: sampler;
@group(0) @binding(2) var cmp: sampler_comparison;
@group(0) @binding(3) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1)
fn main() {
    let uv = vec2<f32>(0.5, 0.5);
    out[0] = textureSampleCompareLevel(depth, cmp, uv, 0.5);
    out[1] = textureSampleCompareLevel(depth, cmp, uv, 0.125);
    out[2] = textureSampleLevel(depth, plain, uv, 0);
    out[3] = textureLoad(depth, vec2<i32>(1, 1), 0);
    out[4] = textureGatherCompare(depth, cmp, uv, 0.125, vec2<i32>(1, 0)).x;
    out[5] = textureGather(depth, plain, uv).w;
})";
  auto tex = device.create_texture(gpu_test::tex2d("depth", 4, 4, TextureFormat::Depth32Float,
                                                   TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT));
  {
    auto enc = device.create_command_encoder();
    // WebGPU does not allow copies into the depth of a Depth32Float texture, so it is filled by a
    // render pass without draws. The clear alone sets each texel to 0.25, and it is submitted
    // before the compute work that samples it.
    RenderPassDepthStencilAttachment d;
    d.view = tex.create_view();
    d.depth_load = LoadOp::Clear;
    d.depth_clear_value = 0.25f;
    auto pass = enc.begin_render_pass({.depth_stencil_attachment = d});
    pass.end();
    queue.submit(enc.finish());
  }
  // Starting from -1 keeps unwritten slots apart from real results: 0, 0.25 and 1 are all expected
  // values, so a zero fill could hide a missing write to slot 0.
  std::vector<float> zeros(8, -1.0f);
  auto out = buffer_of(zeros, BufferUsages::STORAGE | BufferUsages::COPY_SRC, "out");
  auto read =
      device.create_buffer({.label = "read", .size = 32, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  auto bgl = device.create_bind_group_layout(
      {"depth",
       {BindGroupLayoutEntry::texture_entry(0, ShaderStages::COMPUTE, TextureSampleType::Depth),
        BindGroupLayoutEntry::sampler_entry(1, ShaderStages::COMPUTE, SamplerBindingType::NonFiltering),
        BindGroupLayoutEntry::sampler_entry(2, ShaderStages::COMPUTE, SamplerBindingType::Comparison),
        BindGroupLayoutEntry::storage(3, ShaderStages::COMPUTE, false)}});
  device.push_error_scope(ErrorFilter::Validation);
  auto pipe =
      device.create_compute_pipeline({"depth", device.create_pipeline_layout({"depth", {bgl}}), {module(src), "main"}});
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;
  SamplerDescriptor cd;
  // The comparison is reference Less than texel. With 0.25 in every texel, a reference of 0.5
  // fails and gives 0, while 0.125 passes and gives 1. The same sampler serves the gather with
  // comparison.
  cd.compare = CompareFunction::Less;
  auto group = device.create_bind_group({"depth",
                                         bgl,
                                         {{0, tex.create_view()},
                                          {1, device.create_sampler()},
                                          {2, device.create_sampler(cd)},
                                          {3, BufferBinding{out}}}});
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, group);
    pass.dispatch_workgroups(1);
    pass.end();
  }
  enc.copy_buffer_to_buffer(out, 0, read, 0, 32);
  queue.submit(enc.finish());
  auto got = read_as<float>(read);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0], 0.0f);  // 0.5 < 0.25 fails
  EXPECT_EQ(got[1], 1.0f);
  EXPECT_EQ(got[2], 0.25f);
  EXPECT_EQ(got[3], 0.25f);
  EXPECT_EQ(got[4], 1.0f);
  EXPECT_EQ(got[5], 0.25f);
}

TEST_F(SpvGpuTest, FragmentSamplingWithImplicitLevelsAndFragDepth) {
  // A 2x2 texture stretched over the target with a nearest sampler: each quadrant shows one
  // texel. The fragment replaces its depth (0.1 from the vertex) with 0.25, which a depth
  // buffer cleared to 0.2 rejects.
  const char* src = R"(
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
struct VsOut { @builtin(position) pos: vec4<f32>, @location(0) uv: vec2<f32> }
@vertex
fn vs(@builtin(vertex_index) vi: u32) -> VsOut {
    var p = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
    var out: VsOut;
    out.pos = vec4<f32>(p[vi], 0.1, 1.0);
    out.uv = vec2<f32>(p[vi].x * 0.5 + 0.5, 0.5 - p[vi].y * 0.5);
    return out;
}
struct FsOut { @location(0) color: vec4<f32>, @builtin(frag_depth) depth: f32 }
@fragment
fn fs(in: VsOut) -> FsOut {
    var out: FsOut;
    out.color = textureSample(t, s, in.uv);
    out.depth = 0.25;
    return out;
}
)";
  auto tex = device.create_texture(
      gpu_test::tex2d("t", 2, 2, TextureFormat::Rgba8Unorm, TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST));
  // Four distinct colours in row order: red and green on top, blue and white below. The vertex
  // shader flips y when it computes `uv`, so the first row appears at the top of the target.
  std::vector<uint32_t> texels = {rgba(255, 0, 0, 255), rgba(0, 255, 0, 255), rgba(0, 0, 255, 255),
                                  rgba(255, 255, 255, 255)};
  queue.write_texture({tex, 0}, std::as_bytes(std::span(texels)), {0, 8, 2}, {2, 2, 1});
  auto sm = module(src);
  auto bgl = device.create_bind_group_layout(
      {"tex",
       {BindGroupLayoutEntry::texture_entry(0, ShaderStages::FRAGMENT, TextureSampleType::Float),
        BindGroupLayoutEntry::sampler_entry(1, ShaderStages::FRAGMENT, SamplerBindingType::Filtering)}});
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({"tex", {bgl}});
  d.vertex.module = sm;
  d.vertex.entry_point = "vs";
  d.fragment = FragmentState{sm, "fs", {ColorTargetState{}}};
  // A pipeline with depth state needs a pass with a depth attachment of a matching format, so each
  // draw below brings its own Depth32Float texture.
  DepthStencilState ds;
  ds.depth_write_enabled = true;
  ds.depth_compare = CompareFunction::Less;
  d.depth_stencil = ds;
  device.push_error_scope(ErrorFilter::Validation);
  auto pipe = device.create_render_pipeline(d);
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;
  auto group = device.create_bind_group({"tex", bgl, {{0, tex.create_view()}, {1, device.create_sampler()}}});
  // Each call renders into new colour and depth textures, so the two draws share the pipeline and
  // bindings but no pixels. The clear depth is the one thing that differs between them.
  auto draw = [&](float clear_depth) {
    auto target = device.create_texture(gpu_test::tex2d("target", 8, 8, TextureFormat::Rgba8Unorm,
                                                        TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC));
    auto depth = device.create_texture(
        gpu_test::tex2d("depth", 8, 8, TextureFormat::Depth32Float, TextureUsages::RENDER_ATTACHMENT));
    auto enc = device.create_command_encoder();
    {
      RenderPassColorAttachment a;
      a.view = target.create_view();
      // Black does not occur among the four texels, so a pixel that shows it was not written by
      // the fragment shader.
      a.clear_value = {0, 0, 0, 1};
      RenderPassDepthStencilAttachment z;
      z.view = depth.create_view();
      z.depth_load = LoadOp::Clear;
      z.depth_clear_value = clear_depth;
      auto pass = enc.begin_render_pass({.color_attachments = {a}, .depth_stencil_attachment = z});
      pass.set_pipeline(pipe);
      pass.set_bind_group(0, group);
      pass.draw(3);
      pass.end();
    }
    queue.submit(enc.finish());
    return read_texture(target);
  };
  auto px = draw(1.0f);
  ASSERT_EQ(px.size(), 64u);
  // Pixel (1, 1) has uv 1.5 / 8 = 0.1875, which falls in the first half of the 2x2 texture on both
  // axes, so texel 0. Column or row 6 gives 0.8125 and picks the second half.
  EXPECT_EQ(px[1 * 8 + 1], texels[0]) << hex(px[1 * 8 + 1]);
  EXPECT_EQ(px[1 * 8 + 6], texels[1]) << hex(px[1 * 8 + 6]);
  EXPECT_EQ(px[6 * 8 + 1], texels[2]) << hex(px[6 * 8 + 1]);
  EXPECT_EQ(px[6 * 8 + 6], texels[3]) << hex(px[6 * 8 + 6]);
  // The value 0.2 lies between the two candidate depths. The triangle's own 0.1 would pass the
  // Less test and draw, whereas the shader's 0.25 fails it, so a black pixel proves that the
  // written depth was used.
  auto rejected = draw(0.2f);
  ASSERT_EQ(rejected.size(), 64u);
  EXPECT_EQ(rejected[3 * 8 + 3], rgba(0, 0, 0, 255)) << hex(rejected[3 * 8 + 3]);
}

TEST_F(SpvGpuTest, TwoRowMatricesInUniformBuffersReadWgslOffsets) {
  // Every float of each matrix, reached by whole loads of the struct, matrix and array, by
  // constant and dynamic columns and by components; a wrong stride or a shifted member
  // reads another word of the buffer.
  const char* src = R"(
struct Inner { pad: f32, m: mat2x2<f32> }
struct U {
    a: mat2x2<f32>,
    b: mat3x2<f32>,
    s: f32,
    c: array<mat2x2<f32>, 2>,
    inner: Inner,
}
@group(0) @binding(0) var<uniform> u: U;
@group(0) @binding(1) var<uniform> bare: mat2x2<f32>;
@group(0) @binding(2) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1)
fn main() {
    var n = 0u;
    let all = u;
    for (var i = 0u; i < 2u; i++) { out[n] = all.a[i].x; out[n + 1u] = all.a[i].y; n += 2u; }
    for (var i = 0u; i < 3u; i++) { for (var j = 0u; j < 2u; j++) { out[n] = u.b[i][j]; n += 1u; } }
    let b = u.b;
    out[n] = b[0].x; out[n + 1u] = b[0].y; out[n + 2u] = b[1].x;
    out[n + 3u] = b[1].y; out[n + 4u] = b[2].x; out[n + 5u] = b[2].y;
    n += 6u;
    out[n] = u.s;
    n += 1u;
    for (var k = 0u; k < 2u; k++) {
        for (var i = 0u; i < 2u; i++) { let col = u.c[k][i]; out[n] = col.x; out[n + 1u] = col.y; n += 2u; }
    }
    let c = u.c;
    for (var k = 0u; k < 2u; k++) {
        out[n] = c[k][0].x; out[n + 1u] = c[k][0].y; out[n + 2u] = c[k][1].x; out[n + 3u] = c[k][1].y;
        n += 4u;
    }
    out[n] = u.inner.m[0].x; out[n + 1u] = u.inner.m[0].y; out[n + 2u] = u.inner.m[1][0]; out[n + 3u] = u.inner.m[1][1];
    n += 4u;
    let inner = u.inner;
    out[n] = inner.pad; out[n + 1u] = inner.m[0].x; out[n + 2u] = inner.m[0].y;
    out[n + 3u] = inner.m[1].x; out[n + 4u] = inner.m[1].y;
    n += 5u;
    let m = bare;
    out[n] = m[0].x; out[n + 1u] = m[0].y; out[n + 2u] = m[1].x; out[n + 3u] = m[1].y;
    n += 4u;
    for (var i = 0u; i < 2u; i++) { out[n] = bare[i].x; out[n + 1u] = bare[1u - i][i]; n += 2u; }
    out[n] = f32(n);
}
)";
  // WGSL offsets: a 0, b 16 (columns 8 bytes apart), s 40, c 48 (stride 16), inner 80 with
  // its matrix at 88. Word w of the struct buffer holds w + 0.5, of the bare one 100 + w.
  auto word = [](uint32_t offset, uint32_t col, uint32_t row) { return (offset + 8 * col + 4 * row) / 4; };
  // The expected values are pushed in exactly the order in which the shader advances `n`; an
  // access added to the shader needs its counterpart at the same place here.
  std::vector<float> want;
  // Adds the two rows of each column in turn. For `matrix(16, 3)` the last element is word (16 +
  // 16 + 4) / 4 = 9, so 9.5. With std140's 16-byte columns, the second column of `a` would begin
  // at word 4 and not at word 2.
  auto matrix = [&](uint32_t offset, uint32_t cols) {
    for (uint32_t i = 0; i < cols; ++i)
      for (uint32_t j = 0; j < 2; ++j) want.push_back(float(word(offset, i, j)) + 0.5f);
  };
  matrix(0, 2);
  matrix(16, 3);
  matrix(16, 3);
  // `s` sits at byte 40, which is word 10 and so holds 10.5.
  want.push_back(10.5f);
  matrix(48, 2);
  matrix(64, 2);
  matrix(48, 2);
  matrix(64, 2);
  matrix(88, 2);
  want.push_back(20.5f);
  matrix(88, 2);
  // The first four values are the whole load of `bare`. The others come from mixed access in two
  // rounds: `bare[0].x` and `bare[1][0]` give 100 and 102, then `bare[1].x` and `bare[0][1]` give
  // 102 and 101.
  for (float f : {100.0f, 101.0f, 102.0f, 103.0f, 100.0f, 102.0f, 102.0f, 101.0f}) want.push_back(f);
  // The shader ends by storing its own counter. The size is taken before the push, so both sides
  // must have counted the same 50 values for this to match.
  want.push_back(float(want.size()));

  // The last matrix ends at byte 88 + 16 = 104, so 28 words, or 112 bytes, cover the struct.
  // Values ending in .5 belong to the struct buffer and whole numbers from 100 to the bare one,
  // which shows at once if the bindings are mixed up.
  std::vector<float> ubuf(28), bbuf(4);
  for (uint32_t w = 0; w < ubuf.size(); ++w) ubuf[w] = float(w) + 0.5f;
  for (uint32_t w = 0; w < bbuf.size(); ++w) bbuf[w] = 100.0f + float(w);
  auto bgl = device.create_bind_group_layout({"mats",
                                              {BindGroupLayoutEntry::uniform(0, ShaderStages::COMPUTE),
                                               BindGroupLayoutEntry::uniform(1, ShaderStages::COMPUTE),
                                               BindGroupLayoutEntry::storage(2, ShaderStages::COMPUTE, false)}});
  device.push_error_scope(ErrorFilter::Validation);
  auto pipe =
      device.create_compute_pipeline({"mats", device.create_pipeline_layout({"mats", {bgl}}), {module(src), "main"}});
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;
  auto ub = buffer_of(ubuf, BufferUsages::UNIFORM, "u");
  auto bb = buffer_of(bbuf, BufferUsages::UNIFORM, "bare");
  // The 64 slots leave room beyond the 51 values written, so the size check below asks for at
  // least as many as expected, not for equality.
  std::vector<float> zeros(64, 0.0f);
  auto out = buffer_of(zeros, BufferUsages::STORAGE | BufferUsages::COPY_SRC, "out");
  auto read = device.create_buffer(
      {.label = "read", .size = zeros.size() * 4, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  auto group = device.create_bind_group(
      {"mats", bgl, {{0, BufferBinding{ub}}, {1, BufferBinding{bb}}, {2, BufferBinding{out}}}});
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, group);
    pass.dispatch_workgroups(1);
    pass.end();
  }
  enc.copy_buffer_to_buffer(out, 0, read, 0, zeros.size() * 4);
  queue.submit(enc.finish());
  auto got = read_as<float>(read);
  ASSERT_GE(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "output " << i;
}

TEST_F(SpvGpuTest, TranslationErrorsBecomePipelineErrors) {
  auto bgl = device.create_bind_group_layout({"io", {}});
  device.push_error_scope(ErrorFilter::Validation);
  // The module is well formed and has a `main`; what is missing is the entry point the pipeline
  // names. The name is looked up when the pipeline is created, and the failure arrives through the
  // error scope together with an invalid pipeline handle.
  auto pipe = device.create_compute_pipeline({"missing",
                                              device.create_pipeline_layout({"io", {bgl}}),
                                              {module("@compute @workgroup_size(1) fn main() {}"), "other"}});
  auto err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("no compute entry point named 'other'"), std::string::npos) << err->message;
  EXPECT_FALSE(pipe.valid());
}

TEST_F(SpvGpuTest, InvalidModulesAreRefusedWhenCreated) {
  shader::back::spv::Options no_push_constants;
  // With no capabilities set, the use of push constants must be refused. The source still has to
  // parse, as `module` would otherwise record a failure of its own and create nothing.
  no_push_constants.capabilities = 0;
  device.push_error_scope(ErrorFilter::Validation);
  auto m = module("enable push_constant;\nvar<push_constant> k: u32;\n@compute @workgroup_size(1) fn main() { _ = k; }", no_push_constants);
  auto err = device.pop_error_scope();
  ASSERT_TRUE(err) << "the module's error belongs to the scope open when it was created";
  EXPECT_EQ(err->type, ErrorFilter::Validation);
  // No pipeline is involved here: the refusal comes at module creation and leaves an invalid
  // handle.
  EXPECT_FALSE(m.valid());
}

// The translation itself, without a device: SPIR-V for an entry point that exists, the
// writer's or validator's words as a validation error otherwise.
TEST(ShaderGpuTranslate, GivesSpirvOrAValidationError) {
  auto parsed = shader::wgsl::parse("@compute @workgroup_size(1) fn main() {}");
  ASSERT_TRUE(parsed.is_ok()) << parsed.error().message;
  // The parsed module is moved in beside default writer options. The same object is then
  // translated several times, so `translate` must leave it usable.
  shader_gpu::IrModule m{std::move(parsed.value()), {}};
  auto ok = shader_gpu::translate(m, ShaderStage::Compute, "main");
  ASSERT_TRUE(ok.is_ok()) << ok.error().message;
  ASSERT_FALSE(ok.value().empty());
  // Word 0 of a SPIR-V module is its magic number, so this tells a real module from arbitrary
  // output. The check for an empty result has to come first.
  EXPECT_EQ(ok.value()[0], 0x07230203u);
  // Covers the two ways to miss an entry point: a name that does not exist, and an existing name
  // asked for in the wrong stage. `main` is a compute entry point, so looking it up as a vertex
  // one must fail too.
  for (auto [stage, entry] : {std::pair{ShaderStage::Compute, "other"}, std::pair{ShaderStage::Vertex, "main"}}) {
    auto err = shader_gpu::translate(m, stage, entry);
    ASSERT_TRUE(err.is_err()) << entry;
    EXPECT_EQ(err.error().type, ErrorFilter::Validation);
    EXPECT_NE(err.error().message.find("entry point named '" + std::string(entry) + "'"), std::string::npos)
        << err.error().message;
  }
}

// Opcodes of a SPIR-V module, in order.
std::vector<uint32_t> opcodes(const std::vector<uint32_t>& words) {
  std::vector<uint32_t> out;
  // A SPIR-V header is five words long. After it, each instruction's first word holds its length
  // in words in the upper half and the opcode in the lower half; 0x000400E0 is opcode 224 with
  // length 4, so the next instruction starts four words on.
  for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
    out.push_back(words[i] & 0xFFFF);
    // A length of zero would leave `i` where it is and loop for ever, so the scan stops there.
    if ((words[i] >> 16) == 0) break;
  }
  return out;
}

TEST(ShaderGpuTranslate, ZeroedWorkgroupMemoryFollowsTheStageOption) {
  auto parsed = shader::wgsl::parse(R"(
var<workgroup> shared_value: u32;
@group(0) @binding(0) var<storage, read_write> out: u32;
@compute @workgroup_size(1) fn main() { out = shared_value; })");
  ASSERT_TRUE(parsed.is_ok()) << parsed.error().message;
  shader_gpu::IrModule m{std::move(parsed.value()), {}};
  constexpr uint32_t kOpControlBarrier = 224;
  // The same module is translated with both settings. The option belongs to the translate call and
  // not to the module, so the barrier count must follow each call and not the first one.
  for (bool zero : {true, false}) {
    IrTranslationOptions options;
    options.zero_initialize_workgroup_memory = zero;
    auto words = shader_gpu::translate(m, ShaderStage::Compute, "main", options);
    ASSERT_TRUE(words.is_ok()) << words.error().message;
    auto ops = opcodes(words.value());
    // Clearing ends with a barrier so no invocation reads before the stores; the shader has none of its own.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), kOpControlBarrier), zero ? 1 : 0) << "zeroed: " << zero;
  }
}

TEST(ShaderGpuTranslate, SubgroupStagesFollowTheCapabilities) {
  namespace v = shader::valid;
  const std::string compute = R"(enable subgroups;
@group(0) @binding(0) var<storage, read_write> out: u32;
@compute @workgroup_size(1) fn main() { out = subgroupAdd(1u); })";
  const std::string vertex = R"(enable subgroups;
@vertex fn main() -> @builtin(position) vec4<f32> { return vec4<f32>(f32(subgroupAdd(1u))); })";
  // `source` is a reference, so the two strings above must outlive the table. The capabilities
  // become writer options, which makes each row a module of its own.
  struct Case {
    const char* name;
    const std::string& source;
    ShaderStage stage;
    uint32_t capabilities;
    const char* error;  // empty: translates
  };
  // The rows add one permission at a time. Compute needs the subgroup capability alone, whereas
  // the vertex stage is still refused with it and needs its own bit as well.
  const Case cases[] = {
      {"compute without subgroups", compute, ShaderStage::Compute, 0, "Capability SUBGROUP is required"},
      {"compute with subgroups", compute, ShaderStage::Compute, v::Subgroup, ""},
      {"vertex with subgroups only", vertex, ShaderStage::Vertex, v::Subgroup,
       "Subgroup operations are not supported in the Vertex stage"},
      {"vertex with the vertex stage", vertex, ShaderStage::Vertex, v::Subgroup | v::SubgroupVertexStage, ""},
  };
  for (const Case& c : cases) {
    auto parsed = shader::wgsl::parse(c.source);
    ASSERT_TRUE(parsed.is_ok()) << c.name << ": " << parsed.error().message;
    shader::back::spv::Options o;
    o.capabilities = c.capabilities;
    shader_gpu::IrModule m{std::move(parsed.value()), o};
    auto words = shader_gpu::translate(m, c.stage, "main");
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(words.is_ok()) << c.name << ": " << words.error().message;
    } else {
      // This must be fatal, as the next statement reads the error, which exists just for a failed
      // translation.
      ASSERT_TRUE(words.is_err()) << c.name;
      EXPECT_NE(words.error().message.find(c.error), std::string::npos) << c.name << ": " << words.error().message;
    }
  }
}

TEST_F(SpvGpuTest, PipelinesWithoutALayoutDeriveItFromTheStaticallyUsedResources) {
  const char* src = R"(
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(0) @binding(5) var<uniform> unused: vec4<u32>;
@group(2) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4)
fn main(@builtin(local_invocation_index) i: u32) { out[i] = input[i] * 10u; })";
  device.push_error_scope(ErrorFilter::Validation);
  // The empty second field leaves out the pipeline layout, which asks the device to derive one
  // from what the entry point uses.
  auto pipe = device.create_compute_pipeline({"derived", {}, {module(src), "main"}});
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;
  // The shader uses groups 0 and 2. Group indices have no gaps in a pipeline layout, so group 1
  // must exist as well, and since 2 is the highest group in use, asking for group 3 gives an
  // invalid layout.
  ASSERT_TRUE(pipe.get_bind_group_layout(0).valid());
  ASSERT_TRUE(pipe.get_bind_group_layout(1).valid()) << "an unused group below a used one is empty";
  ASSERT_TRUE(pipe.get_bind_group_layout(2).valid());
  EXPECT_FALSE(pipe.get_bind_group_layout(3).valid());

  auto in = buffer_of(std::vector<uint32_t>{1, 2, 3, 4}, BufferUsages::STORAGE, "in");
  auto out = buffer_of(std::vector<uint32_t>(4, 0), BufferUsages::STORAGE | BufferUsages::COPY_SRC, "out");
  auto read =
      device.create_buffer({.label = "read", .size = 16, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  // A second scope covers bind group creation, encoding and submission. The group for layout 0
  // supplies binding 0 alone, which would be an error if the unused uniform at binding 5 had been
  // included.
  device.push_error_scope(ErrorFilter::Validation);
  // Only the used bindings are in the derived layouts: binding 5 is not.
  auto g0 = device.create_bind_group({"g0", pipe.get_bind_group_layout(0), {{0, BufferBinding{in}}}});
  // The empty derived layout gets an empty bind group, and it is set on the pass like the other
  // two.
  auto g1 = device.create_bind_group({"g1", pipe.get_bind_group_layout(1), {}});
  auto g2 = device.create_bind_group({"g2", pipe.get_bind_group_layout(2), {{1, BufferBinding{out}}}});
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, g0);
    pass.set_bind_group(1, g1);
    pass.set_bind_group(2, g2);
    pass.dispatch_workgroups(1);
    pass.end();
  }
  enc.copy_buffer_to_buffer(out, 0, read, 0, 16);
  queue.submit(enc.finish());
  err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;
  EXPECT_EQ(read_as<uint32_t>(read), (std::vector<uint32_t>{10, 20, 30, 40}));
}

TEST_F(SpvGpuTest, LayoutsThatCannotBeDerivedAreValidationErrors) {
  // This text uses `k` without declaring it. Each row below puts its own declaration in front, so
  // one vertex shader serves as the uniform case and the push constant case.
  const char* vs = "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(f32(k.x)); }\n";
  struct Case {
    const char* name;
    std::string vertex;
    std::string fragment;
    const char* error;
  };
  // In the first row each stage is valid by itself; the conflict is that one slot is a uniform
  // buffer for the vertex stage and a storage buffer for the fragment stage, so no single layout
  // entry fits both. The second row has no fragment stage.
  const Case cases[] = {
      {"stages disagree on a binding", std::string("@group(0) @binding(0) var<uniform> k: vec4<u32>;\n") + vs,
       "@group(0) @binding(0) var<storage, read> k: vec4<u32>;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(f32(k.y)); }",
       "binding 0 of group 0 is declared differently by the pipeline's stages"},
      {"push constants", std::string("enable push_constant;\nvar<push_constant> k: vec4<u32>;\n") + vs, "", "push constants need a layout"},
  };
  for (const Case& c : cases) {
    // `d.layout` is left unset on purpose of the test case: that is what makes pipeline creation
    // try to derive the layout.
    RenderPipelineDescriptor d;
    d.label = c.name;
    d.vertex = {module(c.vertex), "vs"};
    if (!c.fragment.empty())
      d.fragment = FragmentState{module(c.fragment), "fs", {ColorTargetState{TextureFormat::Rgba8Unorm}}};
    // The modules were created above, before the scope opened, so the error caught here comes from
    // creating the pipeline.
    device.push_error_scope(ErrorFilter::Validation);
    auto pipe = device.create_render_pipeline(d);
    auto err = device.pop_error_scope();
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err->message.find(c.error), std::string::npos) << c.name << ": " << err->message;
    EXPECT_FALSE(pipe.valid()) << c.name;
  }
}

TEST_F(SpvGpuTest, AnExplicitLayoutMustHoldWhatTheShaderUses) {
  const char* src = R"(
@group(0) @binding(0) var<storage, read_write> out: u32;
@compute @workgroup_size(1) fn main() { out = 1u; })";
  struct Case {
    const char* name;
    std::vector<BindGroupLayoutEntry> entries;
    const char* error;
  };
  // The shader needs a writable storage buffer at binding 0, visible to compute. Each row breaks
  // one condition: the entry is absent, it is a uniform buffer, or it has the right kind but is
  // visible to the fragment stage alone.
  const Case cases[] = {
      {"missing", {}, "binding 0 of group 0 used by the compute stage is missing from the pipeline layout"},
      {"another kind", {BindGroupLayoutEntry::uniform(0, ShaderStages::COMPUTE)}, "has another kind"},
      {"not visible",
       {BindGroupLayoutEntry::storage(0, ShaderStages::FRAGMENT, false)},
       "is not visible to that stage"},
  };
  for (const Case& c : cases) {
    // The bind group layout is valid in itself and is created outside the scope. The mismatch
    // appears when the pipeline brings it together with the shader, inside the scope opened next.
    auto bgl = device.create_bind_group_layout({"l", c.entries});
    device.push_error_scope(ErrorFilter::Validation);
    auto pipe =
        device.create_compute_pipeline({c.name, device.create_pipeline_layout({"l", {bgl}}), {module(src), "main"}});
    auto err = device.pop_error_scope();
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err->message.find(c.error), std::string::npos) << c.name << ": " << err->message;
    EXPECT_FALSE(pipe.valid()) << c.name;
  }
}

}  // namespace
