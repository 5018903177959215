// SPIR-V writer options and the details engine shaders rely on, read back from the words.
#include <spirv/unified1/GLSL.std.450.h>
#include <spirv/unified1/spirv.hpp>

#include <bit>
#include <map>
#include <set>

#include "shader/nesting.hpp"
#include "spv_support.hpp"

namespace {

using shader::back::spv::Options;
using shader::back::spv::PipelineOptions;
using shader::ir::ShaderStage;

// Translates small WGSL sources, splits the resulting SPIR-V words into opcode and operand
// records, and asserts on which instructions, constants and decorations are there. The helpers
// work on that decoded list, so a test looks an id up by scanning for the instruction that defines
// it. Where the words alone could be plausible but invalid, spirv-val checks the module too. Tests
// that expect a refusal call the parser, the validator and the writer one by one, because they
// need to see which stage refuses and with what message.
struct Inst {
  uint32_t op;
  // The words after the first. An instruction that yields a typed value has its result type in
  // operands[0] and its result id in operands[1]; a type declaration such as OpTypeArray has its
  // own id in operands[0].
  std::vector<uint32_t> operands;
};

// Decodes from word 5, past the header. Empty input gives an empty list without a failure, so a
// test that expects an opcode to be absent needs another check that there was a module.
std::vector<Inst> instructions(const std::vector<uint32_t>& w) {
  std::vector<Inst> out;
  for (size_t i = 5; i < w.size();) {
    uint32_t n = w[i] >> 16;
    // A zero length would never advance, and a length past the end would make the copy below read
    // outside the vector. Either one fails the test, and what was decoded so far is still
    // returned.
    if (n == 0 || i + n > w.size()) {
      ADD_FAILURE() << "malformed instruction at word " << i;
      break;
    }
    // The word 0x0003003E, for example, is opcode 62 (OpStore) with a length of 3, which leaves
    // two operands.
    out.push_back({w[i] & 0xFFFF, std::vector<uint32_t>(w.begin() + long(i) + 1, w.begin() + long(i + n))});
    i += n;
  }
  return out;
}

size_t count_op(const std::vector<Inst>& is, uint32_t op) {
  return size_t(std::count_if(is.begin(), is.end(), [&](const Inst& i) { return i.op == op; }));
}

// (set, binding) pairs of the module's resources.
std::vector<std::pair<uint32_t, uint32_t>> bindings(const std::vector<Inst>& is) {
  // Set and binding arrive in separate decorations, in either order, so they are joined under the
  // id of the variable they decorate. An id with only one of them keeps 0 for the other.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> by_id;
  for (const auto& i : is) {
    // Decorations without a value, such as Block, have only two operands and are passed over
    // before operands[2] is read.
    if (i.op != spv::OpDecorate || i.operands.size() < 3) continue;
    if (i.operands[1] == spv::DecorationDescriptorSet) by_id[i.operands[0]].first = i.operands[2];
    if (i.operands[1] == spv::DecorationBinding) by_id[i.operands[0]].second = i.operands[2];
  }
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (auto& [id, b] : by_id) out.push_back(b);
  // The map is in order of ids, which depend on how the writer numbers things; sorting by set and
  // binding lets tests compare with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// The operands of OpExtInst are the result type, the result id, the instruction set and the number
// within that set. Only the number is compared.
bool has_ext_inst(const std::vector<Inst>& is, uint32_t inst) {
  for (const auto& i : is)
    if (i.op == spv::OpExtInst && i.operands.size() >= 4 && i.operands[3] == inst) return true;
  return false;
}

// The two entry points share b, while a belongs to the first alone and c to the second alone, so
// the bindings found tell which of them was written. The differing 2 and 3 of c would show a
// swapped set and binding.
const char* kResources = R"(
@group(0) @binding(0) var<storage, read> a: array<f32>;
@group(0) @binding(1) var<storage, read_write> b: array<f32>;
@group(2) @binding(3) var<uniform> c: vec4<f32>;
@compute @workgroup_size(1) fn first() { b[0] = a[0]; }
@compute @workgroup_size(1) fn second() { b[1] = c.x; }
)";

TEST(SpvWriter, HeaderAndIdBound) {
  auto w = spv_test::translate(kResources);
  ASSERT_GE(w.size(), 5u);
  EXPECT_EQ(w[0], spv::MagicNumber);
  // The version word has the major number in its third byte and the minor in its second: 1.3.
  EXPECT_EQ(w[1], 0x00010300u);
  uint32_t max_id = 0;
  // Variables and constants both have their result id in operands[1], so this samples the ids in
  // use rather than collecting every one.
  for (const auto& i : instructions(w))
    if (i.op == spv::OpVariable || i.op == spv::OpConstant) max_id = std::max(max_id, i.operands[1]);
  // The bound in the header has to be greater than every id in the module, so equality is a
  // failure too.
  EXPECT_GT(w[3], max_id);
  // The last header word is reserved and has to be zero.
  EXPECT_EQ(w[4], 0u);
}

TEST(SpvWriter, OnlyResourcesTheEntryPointUsesAreDeclared) {
  struct Case {
    // Without a value the whole module is written, with both entry points and all three resources.
    std::optional<PipelineOptions> pipeline;
    // Listed in ascending order, because bindings() returns its pairs sorted.
    std::vector<std::pair<uint32_t, uint32_t>> want;
  };
  const Case cases[] = {
      {PipelineOptions{ShaderStage::Compute, "first"}, {{0, 0}, {0, 1}}},
      {PipelineOptions{ShaderStage::Compute, "second"}, {{0, 1}, {2, 3}}},
      {std::nullopt, {{0, 0}, {0, 1}, {2, 3}}},
  };
  for (const auto& c : cases) {
    auto is = instructions(spv_test::translate(kResources, c.pipeline));
    EXPECT_EQ(bindings(is), c.want) << (c.pipeline ? c.pipeline->entry_point : "all");
    EXPECT_EQ(count_op(is, spv::OpEntryPoint), c.pipeline ? 1u : 2u);
  }
}

TEST(SpvWriter, BindingMapMovesOneResourceAndKeepsTheRest) {
  Options o;
  // The entry reads as set 2, binding 3 becoming set 5, binding 9. Pairs the map does not name
  // keep their WGSL numbers.
  o.binding_map = {{{2, 3}, 5, 9}};
  auto is = instructions(spv_test::translate(kResources, std::nullopt, o));
  EXPECT_EQ(bindings(is), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 1}, {5, 9}}));
}

TEST(SpvWriter, FloatRemainderTruncatesAndRoundIsHalfToEven) {
  auto is = instructions(spv_test::translate(R"(
@group(0) @binding(0) var<storage, read_write> b: array<f32>;
@compute @workgroup_size(1) fn main() { b[0] = b[1] % b[2] + round(b[3]); })"));
  // OpFRem takes the sign of the dividend and OpFMod that of the divisor: -5.5 % 2.0 is -1.5 with
  // the first and 0.5 with the second.
  EXPECT_EQ(count_op(is, spv::OpFRem), 1u);
  EXPECT_EQ(count_op(is, spv::OpFMod), 0u);
  // RoundEven turns 2.5 into 2.0, whereas plain Round leaves the direction of a half to the
  // implementation.
  EXPECT_TRUE(has_ext_inst(is, GLSLstd450RoundEven));
  EXPECT_FALSE(has_ext_inst(is, GLSLstd450Round));
}

// A float converts to an integer at run time as it folds: clamped first (an out-of-range
// conversion is undefined in SPIR-V) to the largest value the float type and the integer type
// share, which is then the result, with a NaN clamped too.
TEST(SpvWriter, FloatToIntegerConversionsClampToTheSharedRange) {
  struct Case {
    const char* to;
    float lo, hi;
    uint32_t op;
  };
  // The upper bounds are the last f32 values below 2^31 and 2^32. With 24 significant bits
  // neighbours there are 128 and 256 apart, giving 2147483648 - 128 and 4294967296 - 256; the
  // integer maximum itself would round up to a value out of range.
  const Case cases[] = {{"i32", -2147483648.0f, 2147483520.0f, spv::OpConvertFToS},
                        {"u32", 0.0f, 4294967040.0f, spv::OpConvertFToU}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const auto words = spv_test::translate(std::string("@group(0) @binding(0) var<storage, read_write> b: array<") + c.to +
                                           ">;\n@group(0) @binding(1) var<storage, read_write> f: f32;\n"
                                           "@compute @workgroup_size(1) fn main() { b[0] = " + c.to + "(f); }");
    const auto is = instructions(words);
    std::map<uint32_t, uint32_t> floats;  // id -> bits
    std::map<uint32_t, const Inst*> by_result;
    for (const auto& i : is) {
      // Three operands mean a type, an id and one value word. Integer constants land here as well,
      // but only the clamp's bounds are looked up.
      if (i.op == spv::OpConstant && i.operands.size() == 3) floats[i.operands[1]] = i.operands[2];
      // The pointers refer to elements of the decoded list, which therefore has to stay unchanged
      // while the map is in use.
      if (i.operands.size() >= 2) by_result[i.operands[1]] = &i;
    }
    const Inst* conv = nullptr;
    for (const auto& i : is)
      if (i.op == c.op) conv = &i;
    ASSERT_NE(conv, nullptr);
    // operands[2] is the value being converted, so this steps back to the instruction that
    // produced it.
    const Inst* clamp = by_result[conv->operands[2]];
    // NClamp gives the lower bound for a NaN, where FClamp leaves the result undefined. The
    // assertion also guards the reads of operands 5 and 6, the lower and upper bound after the
    // clamped value in 4.
    ASSERT_TRUE(clamp && clamp->op == spv::OpExtInst && clamp->operands[3] == GLSLstd450NClamp);
    // Comparing bits is stricter than comparing floats: a bound of -0.0 would not pass for 0.0.
    EXPECT_EQ(floats[clamp->operands[5]], std::bit_cast<uint32_t>(c.lo));
    EXPECT_EQ(floats[clamp->operands[6]], std::bit_cast<uint32_t>(c.hi));
    // The conversion's result is stored as it is.
    EXPECT_EQ(count_op(is, spv::OpSelect), 0u);
    EXPECT_TRUE(spv_test::spirv_val(words).ok);
  }
}

TEST(SpvWriter, PoliciesDecideTheClampsOfIndices) {
  const char* src = R"(
@group(0) @binding(0) var<storage, read_write> b: array<u32>;
@compute @workgroup_size(1) fn main() {
    var l = array<u32, 4>(1u, 2u, 3u, 4u);
    b[b[0]] = l[b[1]];
})";
  struct Case {
    shader::back::spv::BoundsCheckPolicy index, buffer;
    size_t clamps, lengths;
  };
  using P = shader::back::spv::BoundsCheckPolicy;
  // b is reached three times, as b[0], b[1] and b[b[0]], and each needs its run-time length and a
  // clamp, even with a constant index, since the buffer could be empty. The index into l adds one
  // clamp against its fixed size and no length. That makes 3 + 1 = 4 clamps, and each policy
  // removes just its own share.
  const Case cases[] = {{P::Restrict, P::Restrict, 4, 3},
                        {P::Unchecked, P::Restrict, 3, 3},
                        {P::Restrict, P::Unchecked, 1, 0},
                        {P::Unchecked, P::Unchecked, 0, 0}};
  for (const auto& c : cases) {
    Options o;
    o.bounds_checks.index = c.index;
    o.bounds_checks.buffer = c.buffer;
    auto is = instructions(spv_test::translate(src, std::nullopt, o));
    size_t clamps = 0;
    for (const auto& i : is)
      if (i.op == spv::OpExtInst && i.operands[3] == GLSLstd450UMin) ++clamps;
    EXPECT_EQ(clamps, c.clamps) << int(c.index) << int(c.buffer);
    EXPECT_EQ(count_op(is, spv::OpArrayLength), c.lengths) << int(c.index) << int(c.buffer);
  }
}

TEST(SpvWriter, WorkgroupZeroingIsOptional) {
  const char* src = R"(
var<workgroup> w: array<u32, 8>;
@group(0) @binding(0) var<storage, read_write> b: array<u32>;
@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) i: u32) { b[i] = w[i]; })";
  auto on = instructions(spv_test::translate(src));
  Options o;
  o.zero_initialize_workgroup_memory = false;
  auto off = instructions(spv_test::translate(src, std::nullopt, o));
  // The barrier makes the invocations wait for each other, so that none reads w before all of it
  // has been zeroed.
  EXPECT_EQ(count_op(on, spv::OpControlBarrier), 1u);
  EXPECT_EQ(count_op(off, spv::OpControlBarrier), 0u);
  // The zeroing reuses the entry point's own local_invocation_index input.
  size_t inputs = 0;
  // operands[2] of OpVariable is the storage class. A second variable for the same built-in would
  // raise the count to 2.
  for (const auto& i : on)
    if (i.op == spv::OpVariable && i.operands[2] == spv::StorageClassInput) ++inputs;
  EXPECT_EQ(inputs, 1u);
}

// Arrays are zeroed by loops strided by the workgroup's size, so the module does not grow with
// them: 32 KiB take the words 1 KiB do. Arrays no longer than the workgroup take one store per
// invocation, what holds no array one store by invocation 0.
TEST(SpvWriter, WorkgroupArraysAreZeroedInSharesOfTheInvocations) {
  // The lengths sit on both sides of the 64 invocations used first: 37 is below, while 5 * 13 = 65
  // and the override's 100 are above. For the 65, invocation 0 writes elements 0 and 64 and the
  // others one element each.
  auto module = [](uint32_t words, const char* size) {
    return "struct S { a: u32, b: array<vec2<u32>, 37>, c: array<array<u32, 5>, 13> }\n"
           "override n: u32 = 100u;\n"
           "var<workgroup> big: array<u32, " +
           std::to_string(words) +
           ">;\n"
           "var<workgroup> s: S;\nvar<workgroup> sized: array<u32, n>;\nvar<workgroup> lone: vec4<f32>;\n"
           "@group(0) @binding(0) var<storage, read_write> b: array<u32>;\n"
           "@compute @workgroup_size(" +
           std::string(size) +
           ") fn main(@builtin(local_invocation_index) i: u32) {\n"
           "  b[i] = big[i] + s.a + s.b[i].x + s.c[i][1] + sized[i] + u32(lone.x);\n}\n";
  };
  const auto small = spv_test::translate(module(256, "8, 8"));
  const auto large = spv_test::translate(module(8192, "8, 8"));
  ASSERT_FALSE(small.empty());
  // Only constant values differ between the two modules, and a constant takes as many words for
  // 8192 as for 256.
  EXPECT_EQ(small.size(), large.size());
  for (const auto* w : {&small, &large}) {
    const auto v = spv_test::spirv_val(*w);
    EXPECT_TRUE(v.ok) << v.output;
  }
  auto is = instructions(large);
  // big, s.c (65 elements) and sized loop; s.b (37) takes one store per invocation.
  EXPECT_EQ(count_op(is, spv::OpLoopMerge), 3u);
  EXPECT_EQ(count_op(is, spv::OpControlBarrier), 1u);
  // With 128 invocations s.c and sized are short enough for one store each too.
  EXPECT_EQ(count_op(instructions(spv_test::translate(module(256, "128"))), spv::OpLoopMerge), 1u);
  // No store of a whole array's zero value is left.
  std::set<uint32_t> array_types;
  // The array type ids are gathered in a pass of their own, so the next loop can look up the
  // result type of each null constant.
  for (const auto& i : is)
    if (i.op == spv::OpTypeArray) array_types.insert(i.operands[0]);
  for (const auto& i : is) {
    if (i.op == spv::OpConstantNull) {
      EXPECT_FALSE(array_types.count(i.operands[0])) << "a zero array";
    }
  }
}

TEST(SpvWriter, RefusalsCarryTheirReason) {
  struct Case {
    const char* src;
    std::optional<PipelineOptions> pipeline;
    // Given to the writer alone, so a module can pass validation and still be refused for a
    // capability the target lacks.
    uint32_t capabilities;
    const char* message;
  };
  // Each source is valid WGSL, so only the writer can object to it. In the overflow case
  // 2147483647 << 1 would be 4294967294, too large for i32, and it is found only once the
  // initialiser is folded with the override's value.
  const Case cases[] = {
      {"@compute @workgroup_size(1) fn main() {}", PipelineOptions{ShaderStage::Fragment, "main"},
       shader::valid::AllCapabilities, "the module has no fragment entry point named 'main'"},
      {"override k: u32;\n@group(0) @binding(0) var<storage, read_write> b: array<u32>;\n"
       "@compute @workgroup_size(1) fn main() { b[0] = k; }",
       std::nullopt, shader::valid::AllCapabilities, "the override 'k' has no value and no initialiser"},
      {"enable push_constant;\nstruct P { x: f32 }\nvar<push_constant> p: P;\n@fragment fn main() -> @location(0) vec4<f32> { return "
       "vec4<f32>(p.x); }",
       std::nullopt, shader::valid::AllCapabilities & ~shader::valid::PushConstant,
       "the module needs the capability push_constant (push constants)"},
      {"struct B { v: array<u32> }\n@group(0) @binding(0) var<storage, read_write> bs: binding_array<B, 2>;\n"
       "@compute @workgroup_size(1) fn main() { bs[1].v[0] = bs[0].v[0]; }",
       std::nullopt, shader::valid::AllCapabilities,
       "binding arrays of uniform or storage buffers are not supported by this back end"},
      {"struct U { v: vec4<f32> }\n@group(0) @binding(0) var<uniform> us: binding_array<U, 2>;\n"
       "@group(0) @binding(1) var<storage, read_write> o: vec4<f32>;\n"
       "@compute @workgroup_size(1) fn main() { o = us[1].v; }",
       PipelineOptions{ShaderStage::Compute, "main"}, shader::valid::AllCapabilities,
       "binding arrays of uniform or storage buffers are not supported by this back end"},
      {"override k: i32 = 2147483647;\nvar<private> p: i32 = k << 1u;\n"
       "@group(0) @binding(0) var<storage, read_write> b: array<i32>;\n"
       "@compute @workgroup_size(1) fn main() { b[0] = p; }",
       std::nullopt, shader::valid::AllCapabilities,
       "the initialiser of 'p' cannot be evaluated with the override 'k': constant expression overflows i32"},
      // f16 is refused wherever it reaches the writer, as its literals always were.
      {"enable f16;\n@group(0) @binding(0) var<storage, read_write> o: array<f32>;\n"
       "@compute @workgroup_size(1) fn main() { let b = o[0] > 0.0; o[1] = f32(f16(b)); }",
       std::nullopt, shader::valid::AllCapabilities, "f16 is not supported by this back end"},
      {"enable f16;\n@group(0) @binding(0) var<storage, read_write> o: array<f32>;\n"
       "@compute @workgroup_size(1) fn main() { let m = mat2x2<f16>(mat2x2(o[0], 0.0, 0.0, o[1])); o[2] = "
       "f32(m[1][1]); }",
       std::nullopt, shader::valid::AllCapabilities, "f16 is not supported by this back end"},
      {"enable f16;\n@group(0) @binding(0) var<storage, read_write> h: array<vec4<f16>, 4>;\n"
       "@group(0) @binding(1) var<storage, read_write> o: array<f32>;\n"
       "@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) i: u32) { o[i] = f32(h[i][i]); }",
       PipelineOptions{ShaderStage::Compute, "main"}, shader::valid::AllCapabilities,
       "f16 is not supported by this back end"},
      {"enable f16;\nstruct U { v: vec4<f16> }\n@group(0) @binding(0) var<uniform> u: U;\n"
       "@fragment fn main(@location(0) @interpolate(flat) i: u32) -> @location(0) vec4<f32> { return "
       "vec4(f32(u.v[i])); }",
       std::nullopt, shader::valid::AllCapabilities, "f16 is not supported by this back end"},
      {"enable f16;\noverride gain: f32 = 2.0;\nvar<private> p: f16 = f16(gain);\n"
       "@group(0) @binding(0) var<storage, read_write> o: array<f32>;\n"
       "@compute @workgroup_size(1) fn main() { o[0] = f32(p); }",
       std::nullopt, shader::valid::AllCapabilities, "f16 is not supported by this back end"},
  };
  for (const auto& c : cases) {
    auto m = shader_test::parse_ok(c.src);
    auto info = shader_test::validate_ok(m);
    // A failed parse or validation leaves nothing meaningful to write, so the test ends here
    // instead of blaming the writer.
    if (HasFailure()) return;
    Options o;
    o.capabilities = c.capabilities;
    auto r = shader::back::spv::write(m, info, o, c.pipeline);
    // Has to be an assertion that stops, since the next line reads the error, which exists only on
    // failure.
    ASSERT_FALSE(r.is_ok()) << c.src;
    EXPECT_EQ(r.error().message, c.message) << c.src;
  }
}

TEST(SpvWriter, OverrideValuesByIdOrName) {
  const char* src = R"(
@id(3) override scale: f32 = 1.5;
override on: bool = false;
@group(0) @binding(0) var<storage, read_write> b: array<f32>;
@compute @workgroup_size(1) fn main() { b[0] = select(0.0, scale, on); })";
  Options o;
  // An override with an @id is named by that number as text, one without by its own name. Values
  // are numbers whatever the type, so 1 stands for true.
  o.override_values = {{"3", 4.0}, {"on", 1}};
  auto is = instructions(spv_test::translate(src, std::nullopt, o));
  bool four = false;
  // 0x40800000 is 4.0f. With the defaults, 1.5 and false, the select would give 0.0, so finding it
  // takes both supplied values.
  for (const auto& i : is)
    if (i.op == spv::OpConstant && i.operands.size() == 3 && i.operands[2] == 0x40800000u) four = true;
  // The select of two overrides is an override-expression: folded to the value it picks.
  EXPECT_TRUE(four);
  EXPECT_EQ(count_op(is, spv::OpSelect), 0u);
  // Overrides are resolved while writing, and nothing is left for the driver to specialise.
  EXPECT_EQ(count_op(is, spv::OpSpecConstant), 0u);
}

// discard demotes the invocation to a helper (the extension's form, as the module is SPIR-V
// 1.3): what follows it, derivatives included, is still written and runs for the quad.
TEST(SpvWriter, DiscardDemotesToAHelperInvocation) {
  const char* src = R"(
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f {
    if uv.x < 0.5 { discard; }
    return textureSample(t, s, uv) * dpdx(uv.y);
})";
  auto w = spv_test::translate(src);
  auto is = instructions(w);
  EXPECT_EQ(count_op(is, spv::OpKill), 0u);
  EXPECT_EQ(count_op(is, spv::OpDemoteToHelperInvocation), 1u);
  bool cap = false, ext = false, after = false, demoted = false;
  // The early break below relies on module order: capabilities and extensions come before any
  // function, so both flags are settled by the time the demotion is met.
  for (const auto& i : is) {
    if (i.op == spv::OpCapability && i.operands[0] == spv::CapabilityDemoteToHelperInvocation) cap = true;
    if (i.op == spv::OpExtension) {
      // The name is packed four bytes to a word and ends in a zero byte, so on a little-endian
      // host the words read as a C string.
      const char* name = reinterpret_cast<const char*>(i.operands.data());
      ext = ext || std::string(name) == "SPV_EXT_demote_to_helper_invocation";
    }
    // Set before the check below, which therefore sees the demotion itself first and has to let it
    // through.
    if (i.op == spv::OpDemoteToHelperInvocation) demoted = true;
    // The branch that discards goes on to the merge block rather than ending there.
    if (demoted && !after) {
      if (i.op == spv::OpBranch) after = true;
      else if (i.op != spv::OpDemoteToHelperInvocation) break;
    }
  }
  EXPECT_TRUE(cap);
  EXPECT_TRUE(ext);
  EXPECT_TRUE(after);
  EXPECT_EQ(count_op(is, spv::OpDPdx), 1u);
  auto v = spv_test::spirv_val(w);
  EXPECT_TRUE(v.ok) << v.output;
}

// A private initialiser that is an override-expression takes the pipeline's override values.
TEST(SpvWriter, PrivateInitialisersFoldOverrideValues) {
  const char* src = R"(
override gain: f32 = 2.0;
@id(4) override n: u32 = 3u;
var<private> g: f32 = gain * 10.;
var<private> m: u32 = (n << 2u) + 1u;
var<private> pick: f32 = select(-1.0, 1.0, gain > 1.0 && n != 5u);
@group(0) @binding(0) var<storage, read_write> b: array<f32, 3>;
@compute @workgroup_size(1) fn main() { b[0] = g; b[1] = f32(m); b[2] = pick; })";
  struct Case {
    std::vector<std::pair<std::string, double>> values;
    float g;
    uint32_t m;
    float pick;
  };
  // With the defaults g is 2 * 10 = 20, m is (3 << 2) + 1 = 13 and pick is 1, as 2 > 1 and 3 != 5.
  // With 0.25 and 5 they are 2.5, (5 << 2) + 1 = 21 and -1. The key "4" is the @id of n.
  const Case cases[] = {{{}, 20.0f, 13u, 1.0f}, {{{"gain", 0.25}, {"4", 5}}, 2.5f, 21u, -1.0f}};
  for (const auto& c : cases) {
    Options o;
    o.override_values = c.values;
    auto w = spv_test::translate(src, std::nullopt, o);
    auto is = instructions(w);
    std::map<uint32_t, uint32_t> constants;  // id -> first value word
    for (const auto& i : is)
      if (i.op == spv::OpConstant && i.operands.size() == 3) constants[i.operands[1]] = i.operands[2];
    std::vector<uint32_t> inits;
    // The fourth operand of OpVariable is optional and names the initialiser. It has to be a
    // 32-bit OpConstant, as at() throws for an id that is not in the map.
    for (const auto& i : is)
      if (i.op == spv::OpVariable && i.operands.size() == 4 && i.operands[2] == spv::StorageClassPrivate)
        inits.push_back(constants.at(i.operands[3]));
    // The variables are compared in module order, so this also expects them in the order of their
    // declarations.
    EXPECT_EQ(inits, (std::vector<uint32_t>{std::bit_cast<uint32_t>(c.g), c.m, std::bit_cast<uint32_t>(c.pick)}));
    auto v = spv_test::spirv_val(w);
    EXPECT_TRUE(v.ok) << v.output;
  }
}

}  // namespace

namespace {

// An else-if chain is written flat, as long as the front end takes it; control flow nested
// past the nesting budget (only hand-made IR reaches it: WGSL text nests braces 128 deep at
// most) is refused by the validator before SPIR-V's own limit could be met.
TEST(SpvWriter, ElseIfChainsStayFlatAndDeepNestingIsRefused) {
  // The longest chain in a loop in a function: each link is a block of the budget.
  constexpr int kLinks = shader::nesting::kBraces - 3;
  struct Chain {
    int links;
    const char* tail;  // after the last link
  };
  // Three links give each kind of body once and nine mix them before a final else. The longest
  // chain is tried both without an else and with one that leaves the function.
  const Chain chains[] = {{3, ""}, {9, " else { o = -1; }"}, {kLinks, ""}, {kLinks, " else { return; }"}};
  for (const Chain& c : chains) {
    SCOPED_TRACE(std::to_string(c.links) + c.tail);
    std::string src =
        "@group(0) @binding(0) var<storage, read_write> o: i32;\n"
        "@compute @workgroup_size(1) fn main() {\n  loop {\n    let k = o * 2;\n    ";
    for (int i = 0; i < c.links; ++i) {
      if (i) src += " else ";
      // A link that breaks, one that continues, and values computed in a link's condition.
      src += "if k + " + std::to_string(i) + " == o {" + (i % 3 == 0 ? " break; }" : i % 3 == 1 ? " o = k; continue; }" : " o += 1; }");
    }
    src += std::string(c.tail) + "\n    o += 1;\n    break;\n  }\n}\n";
    const auto words = spv_test::translate(src);
    const auto v = spv_test::spirv_val(words);
    EXPECT_TRUE(!words.empty() && v.ok) << v.output.substr(0, 300);
  }
  // ifs nested n deep around one store, made in the IR.
  auto nested = [](int n) {
    auto m = shader_test::parse_ok(
        "@group(0) @binding(0) var<storage, read_write> o: i32;\n"
        "@compute @workgroup_size(1) fn main() { if o == 0 { o = 1; } }");
    shader::ir::Block& body = m.entry_points[0].function.body;
    shader::ir::Statement inner = body.body.back();
    const shader::Span span = body.spans.back();
    // The parsed source already holds one if, so n - 1 wrappers are added and n = 1 returns it
    // unchanged.
    for (int k = 1; k < n; ++k) {
      shader::ir::Statement outer;
      outer.kind = shader::ir::StmtKind::If;
      // All levels share one condition handle. Its expression is evaluated ahead of the outermost
      // if, which stays in place, so no new expressions are needed.
      outer.condition = inner.condition;
      outer.accept().push(std::move(inner), span);
      inner = std::move(outer);
    }
    body.body.back() = std::move(inner);
    return m;
  };
  // The function body is a block as well, so n ifs make n + 1 blocks: 511 reach the limit of 512
  // exactly, and 512 go one past it.
  for (int n : {shader::nesting::kBlocks - 1, shader::nesting::kBlocks}) {
    SCOPED_TRACE(n);
    const auto m = nested(n);
    // Called directly rather than through validate_ok, because for the deeper module an error is
    // the expected result.
    auto vr = shader::valid::validate(m, shader::valid::AllFlags, shader::valid::AllCapabilities);
    if (n < shader::nesting::kBlocks) {
      ASSERT_TRUE(vr.is_ok()) << shader_test::describe(vr.error());
      auto r = shader::back::spv::write(m, vr.value(), {});
      ASSERT_TRUE(r.is_ok()) << r.error().message;
      const auto v = spv_test::spirv_val(r.value());
      EXPECT_TRUE(v.ok) << v.output.substr(0, 300);
    } else {
      ASSERT_FALSE(vr.is_ok()) << "taken";
      EXPECT_EQ(shader_test::describe(vr.error()),
                "Entry point main at Compute is invalid / Blocks nest 513 deep here, more than the 512 the translator "
                "allows");
    }
  }
}

}  // namespace
