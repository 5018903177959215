// What depends on a pipeline's constants and on the device's limits is checked when the
// pipeline is made or used, as WebGPU checks it: a module with overrides that its defaults make
// invalid (or that have no default) is made without an error, and each pipeline of it gets its
// own validation error naming the rule, or runs; workgroups past the device's limits are refused
// before the driver compiles them; a buffer bound smaller than its type in the shader is refused
// at the dispatch or draw. The validation layer stays silent throughout (the fixture's check).
#include <gmock/gmock.h>

#include "gpu/tests/gpu_test_util.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

using namespace gpu;

namespace pipeline_checks {

// Where a case's one error comes, if any.
enum class Refused { No, AtPipeline, AtDispatch };

// The cases fill this struct by position, so the field order is part of the table: a field put in
// the middle would shift the values of the rows that give the later ones. Rows leave out trailing
// fields to take the defaults, and a row refused at the pipeline stops after `rule`, because no
// buffer is made for it.
struct Case {
  const char* name;
  std::string wgsl;  // `main` writes binding 0 of group 0
  // Each key is the override's name, or its number written in decimal when it has an `@id`, as
  // "1300" is for `gain`. Values are doubles whatever the override's type, so 7 feeds a `u32` and
  // 5 an `f32`.
  std::vector<std::pair<std::string, double>> constants = {};
  Refused refused = Refused::No;
  std::string rule = {};    // a part of the error's message
  // This is also the size of the readback buffer and the length of the copy, so it has to stay a
  // multiple of 4.
  uint64_t bound = 64;      // bytes of the buffer bound at binding 0
  // Compared only when `refused` is `No`; a refused case returns before anything is read back.
  uint32_t first_word = 0;  // what a pipeline that runs writes first
  // Goes into the translation options next to the constants. The one row that turns it off writes
  // `w[3]` before reading it, so its result doesn't depend on the starting contents of workgroup
  // memory.
  bool zero_init = true;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// A runtime-sized array of `u32` needs only one element, 4 bytes, so the default 64-byte buffer
// meets its minimum. The rows that test bound sizes declare their own binding 0 instead of using
// this line.
const char* kOut = "@group(0) @binding(0) var<storage, read_write> out: array<u32>;\n";

// Takes the limits from the device under test, so the rows on either side of a storage or size
// limit follow what that device reports rather than fixed numbers.
std::vector<Case> cases(const Limits& limits) {
  // The limit is in bytes and the arrays hold 4-byte `u32`s. With a limit of 16384, `at_storage`
  // is 4096 elements, exactly 16384 bytes, and `over_storage` is 4097 elements, 16388 bytes.
  const std::string over_storage = std::to_string(limits.max_compute_workgroup_storage_size / 4 + 1);
  const std::string at_storage = std::to_string(limits.max_compute_workgroup_storage_size / 4);
  // One more than the limit on a single axis, with the other axes at 1, so the expected message is
  // the one that names that axis.
  const std::string past_x = std::to_string(limits.max_compute_workgroup_size_x + 1);
  const std::string past_z = std::to_string(limits.max_compute_workgroup_size_z + 1);
  // Many rows come in pairs that differ in one input, so a pass can't come from refusing or
  // accepting everything. `12u / d` is refused with the default 0 and gives 3 with d = 4; `w[5]`
  // is refused with n = 4 and allowed with n = 8. The two-variable row puts one `u32` beside an
  // array that already fills the limit, so the sum has to be checked, not each variable alone. The
  // struct rows need 4 + 4 = 8 bytes with a runtime array and 4 + 4 * 4 = 20 with a fixed one.
  return {
      // An override the pipeline must give.
      {"OverrideWithoutDefaultGiven",
       std::string(kOut) + "override k: u32;\n"
                           "@compute @workgroup_size(1) fn main() { out[0] = k; }",
       {{"k", 7}},
       Refused::No,
       "",
       64,
       7},
      {"OverrideWithoutDefaultMissing",
       std::string(kOut) + "override k: u32;\n"
                           "@compute @workgroup_size(1) fn main() { out[0] = k; }",
       {},
       Refused::AtPipeline,
       "'k' has no value and no initialiser"},
      {"OverrideWithIdGiven",
       std::string(kOut) + "@id(1300) override gain: f32;\n"
                           "@compute @workgroup_size(1) fn main() { out[0] = u32(gain); }",
       {{"1300", 5}},
       Refused::No,
       "",
       64,
       5},
      // Defaults that make an expression invalid, and values that make it valid.
      {"DivisorValidByThePipeline",
       std::string(kOut) + "override d: u32 = 0u;\n"
                           "@compute @workgroup_size(1) fn main() { out[0] = 12u / d; }",
       {{"d", 4}},
       Refused::No,
       "",
       64,
       3},
      {"DivisorInvalidByDefault",
       std::string(kOut) + "override d: u32 = 0u;\n"
                           "@compute @workgroup_size(1) fn main() { out[0] = 12u / d; }",
       {},
       Refused::AtPipeline,
       "integer division by zero"},
      {"IndexValidByThePipeline",
       std::string(kOut) + "override n: u32 = 4u;\n"
                           "var<workgroup> w: array<u32, n>;\n"
                           "@compute @workgroup_size(1) fn main() {\n"
                           "  w[5] = 9u;\n  workgroupBarrier();\n  out[0] = w[5];\n}",
       {{"n", 8}},
       Refused::No,
       "",
       64,
       9},
      {"IndexInvalidByDefault",
       std::string(kOut) + "override n: u32 = 4u;\n"
                           "var<workgroup> w: array<u32, n>;\n"
                           "@compute @workgroup_size(1) fn main() { w[5] = 9u; out[0] = w[5]; }",
       {},
       Refused::AtPipeline,
       "'n'"},
      // Workgroup storage against maxComputeWorkgroupStorageSize.
      {"WorkgroupStorageAtTheLimit",
       std::string(kOut) + "var<workgroup> w: array<u32, " + at_storage + ">;\n" +
           "@compute @workgroup_size(1) fn main() { w[3] = 4u; out[0] = w[3]; }",
       {},
       Refused::No,
       "",
       64,
       4,
       false},
      {"WorkgroupStoragePastTheLimit",
       std::string(kOut) + "var<workgroup> w: array<u32, " + over_storage + ">;\n" +
           "@compute @workgroup_size(1) fn main() { w[3] = 4u; out[0] = w[3]; }",
       {},
       Refused::AtPipeline,
       "maxComputeWorkgroupStorageSize"},
      {"WorkgroupStoragePastTheLimitZeroed",
       std::string(kOut) + "var<workgroup> w: array<u32, " + over_storage + ">;\n" +
           "@compute @workgroup_size(1) fn main() { out[0] = w[3]; }",
       {},
       Refused::AtPipeline,
       "maxComputeWorkgroupStorageSize"},
      {"WorkgroupStorageOfTwoVariables",
       std::string(kOut) + "var<workgroup> a: array<u32, " + at_storage + ">;\n" + "var<workgroup> b: u32;\n" +
           "@compute @workgroup_size(1) fn main() { b = 1u; a[0] = b; out[0] = a[0]; }",
       {},
       Refused::AtPipeline,
       "maxComputeWorkgroupStorageSize"},
      {"WorkgroupStorageSizedByAnOverride",
       std::string(kOut) + "override n: u32 = 16u;\n"
                           "var<workgroup> w: array<u32, n>;\n"
                           "@compute @workgroup_size(1) fn main() { w[0] = 1u; out[0] = w[0]; }",
       {{"n", double(limits.max_compute_workgroup_storage_size / 4 + 1)}},
       Refused::AtPipeline,
       "maxComputeWorkgroupStorageSize"},
      {"WorkgroupStorageSizedByAnOverrideFits",
       std::string(kOut) + "override n: u32 = 16u;\n"
                           "var<workgroup> w: array<u32, n>;\n"
                           "@compute @workgroup_size(1) fn main() { w[0] = 1u; out[0] = w[0]; }",
       {{"n", 64}},
       Refused::No,
       "",
       64,
       1},
      // Workgroup sizes against maxComputeWorkgroupSize* and maxComputeInvocationsPerWorkgroup.
      {"WorkgroupSizePastX",
       std::string(kOut) + "@compute @workgroup_size(" + past_x + ") fn main() { out[0] = 1u; }",
       {},
       Refused::AtPipeline,
       "maxComputeWorkgroupSizeX"},
      {"WorkgroupSizePastZ",
       std::string(kOut) + "@compute @workgroup_size(1, 1, " + past_z + ") fn main() { out[0] = 1u; }",
       {},
       Refused::AtPipeline,
       "maxComputeWorkgroupSizeZ"},
      {"WorkgroupInvocationsPastTheLimit",
       std::string(kOut) + "@compute @workgroup_size(32, 64) fn main() { out[0] = 1u; }",
       {},
       Refused::AtPipeline,
       "maxComputeInvocationsPerWorkgroup"},
      {"WorkgroupSizeOfAnOverride",
       std::string(kOut) + "override n: u32 = 64u;\n"
                           "@compute @workgroup_size(n) fn main() { out[0] = 1u; }",
       {{"n", 5000}},
       Refused::AtPipeline,
       "maxComputeWorkgroupSizeX"},
      {"WorkgroupSizeOfAnOverrideFits",
       std::string(kOut) + "override n: u32 = 5000u;\n"
                           "@compute @workgroup_size(n) fn main(\n"
                           "    @builtin(local_invocation_index) i: u32) {\n"
                           "  if (i == 0u) { out[0] = n; }\n}",
       {{"n", 64}},
       Refused::No,
       "",
       64,
       64},
      // Bound sizes against the shader's types, where the layout gives no minimum.
      {"FixedArrayBoundShort",
       "@group(0) @binding(0) var<storage, read_write> out: array<u32, 16>;\n"
       "@compute @workgroup_size(1) fn main() { out[0] = 2u; }",
       {},
       Refused::AtDispatch,
       "minimum binding size of its type in the shader (64 bytes)",
       16},
      {"FixedArrayBoundWhole",
       "@group(0) @binding(0) var<storage, read_write> out: array<u32, 16>;\n"
       "@compute @workgroup_size(1) fn main() { out[0] = 2u; }",
       {},
       Refused::No,
       "",
       64,
       2},
      {"RuntimeArrayStructBoundShort",
       "struct S { n: u32, m: array<u32> }\n"
       "@group(0) @binding(0) var<storage, read_write> out: S;\n"
       "@compute @workgroup_size(1) fn main() { out.n = arrayLength(&out.m); }",
       {},
       Refused::AtDispatch,
       "(8 bytes)",
       4},
      {"RuntimeArrayStructBoundWithOneElement",
       "struct S { n: u32, m: array<u32> }\n"
       "@group(0) @binding(0) var<storage, read_write> out: S;\n"
       "@compute @workgroup_size(1) fn main() { out.n = arrayLength(&out.m); }",
       {},
       Refused::No,
       "",
       8,
       1},
      {"SizedStructBoundShort",
       "struct S { n: u32, m: array<u32, 4> }\n"
       "@group(0) @binding(0) var<storage, read_write> out: S;\n"
       "@compute @workgroup_size(1) fn main() { out.n = 3u; }",
       {},
       Refused::AtDispatch,
       "(20 bytes)",
       8},
      {"SizedStructBoundWhole",
       "struct S { n: u32, m: array<u32, 4> }\n"
       "@group(0) @binding(0) var<storage, read_write> out: S;\n"
       "@compute @workgroup_size(1) fn main() { out.n = 3u; }",
       {},
       Refused::No,
       "",
       20,
       3},
  };
}

class PipelineChecks : public gpu_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // Done after the base set-up and before a test makes its first module, as modules here are
    // created from parsed shader IR that has to be translated for the pipelines.
    shader_gpu::install_ir_translator();
  }
};

// Each case goes through parse, module, pipeline, and dispatch with readback, and stops at the
// step where its error is due. The steps have separate error scopes, so an error that comes too
// early or too late fails the case instead of being taken for the expected one.
TEST_F(PipelineChecks, EachCaseIsAModuleAndRunsOrIsRefusedWhereWebGpuRefusesIt) {
  // A failed assertion ends its case only.
  auto check = [&](const Case& c) {
    // Parsing has to succeed for the invalid rows too: `12u / d` with a default of 0 is still a
    // well-formed module, and the value of `d` is settled only by a pipeline.
    auto parsed = shader::wgsl::parse(c.wgsl);
    ASSERT_TRUE(parsed.is_ok()) << parsed.error().message;
    device.push_error_scope(ErrorFilter::Validation);
    // The parsed module is moved from here, so `parsed` must not be read again after this line.
    ShaderModule module = shader_gpu::create_shader_module(device, c.name, std::move(parsed.value()));
    auto module_error = device.pop_error_scope();
    // The message is streamed only if the check fails, that is, only when there is an error to
    // dereference. The checks below that stream an error's message rely on the same thing.
    EXPECT_FALSE(module_error) << "the module was refused: " << module_error->message;

    // Constants travel with the pipeline's stage, not with the module, which is why the module
    // above was made without them.
    IrTranslationOptions options{c.constants, c.zero_init};
    device.push_error_scope(ErrorFilter::Validation);
    // The empty second member leaves the layout to be derived from the shader. The bind group
    // further down therefore has to take its layout from the pipeline.
    ComputePipeline pipeline = device.create_compute_pipeline({c.name, {}, {module, "main", options}});
    // Popped before the branch on the expected outcome, so the early return leaves no scope open
    // for the next case on the same device.
    auto pipeline_error = device.pop_error_scope();
    if (c.refused == Refused::AtPipeline) {
      // An assertion rather than an expectation, because the next line reads the message and needs
      // an error to be there.
      ASSERT_TRUE(pipeline_error) << "the pipeline was made";
      EXPECT_THAT(pipeline_error->message, ::testing::HasSubstr(c.rule));
      return;
    }
    // Cases refused at the dispatch pass through here as well: their pipeline must be accepted,
    // since the size of the buffer isn't known until one is bound.
    ASSERT_FALSE(pipeline_error) << pipeline_error->message;

    // The whole buffer is bound, so its size is the size that gets checked. In the one-element
    // struct row, 8 bytes leave (8 - 4) / 4 = 1 element after `n`, and that is the length the
    // shader writes.
    Buffer out = device.create_buffer(
        {.label = "out", .size = c.bound, .usage = BufferUsages::STORAGE | BufferUsages::COPY_SRC});
    // A mappable buffer can't be a storage buffer as well, so the result is copied from `out` into
    // this one to be read.
    Buffer read = device.create_buffer(
        {.label = "read", .size = c.bound, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    BindGroup group = device.create_bind_group({"out", pipeline.get_bind_group_layout(0), {{0, BufferBinding{out}}}});
    // Opened after the bind group is made and kept open until the submit, so the error counts
    // wherever it surfaces in recording, finishing or submitting, while one from making the group
    // isn't taken for it.
    device.push_error_scope(ErrorFilter::Validation);
    CommandEncoder encoder = device.create_command_encoder(c.name);
    {
      ComputePass pass = encoder.begin_compute_pass();
      pass.set_pipeline(pipeline);
      pass.set_bind_group(0, group);
      pass.dispatch_workgroups(1);
      // The pass has to end before the copy below, which is recorded on the encoder itself.
      pass.end();
    }
    encoder.copy_buffer_to_buffer(out, 0, read, 0, c.bound);
    queue.submit(encoder.finish());
    auto dispatch_error = device.pop_error_scope();
    if (c.refused == Refused::AtDispatch) {
      ASSERT_TRUE(dispatch_error) << "the dispatch was taken";
      EXPECT_THAT(dispatch_error->message, ::testing::HasSubstr(c.rule));
      return;
    }
    ASSERT_FALSE(dispatch_error) << dispatch_error->message;
    auto words = read_as<uint32_t>(read);
    // Guards `words[0]` in case the readback returns nothing.
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], c.first_word);
  };
  for (const Case& c : cases(device.limits())) {
    // The cases share the assertions in `check`, so a failure's line number doesn't say which row
    // it came from; the trace adds the name.
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// One module, several pipelines: each gets the module's translation with its own constants,
// and the one whose constants break a rule is the only one refused.
TEST_F(PipelineChecks, PipelinesOfOneModuleAreCheckedWithTheirOwnConstants) {
  // `d` has no default, so the division can't be judged for the module alone; each pipeline below
  // supplies its own divisor.
  auto parsed = shader::wgsl::parse(std::string(kOut) +
                                    "override d: u32;\n"
                                    "@compute @workgroup_size(1) fn main() { out[0] = 60u / d; }");
  ASSERT_TRUE(parsed.is_ok()) << parsed.error().message;
  device.push_error_scope(ErrorFilter::Validation);
  ShaderModule module = shader_gpu::create_shader_module(device, "shared", std::move(parsed.value()));
  EXPECT_FALSE(device.pop_error_scope());
  // The invalid 0 sits between two valid values, so the last round also shows that a refused
  // pipeline leaves the shared module usable.
  for (double d : {5.0, 0.0, 6.0}) {
    device.push_error_scope(ErrorFilter::Validation);
    // From the outside in, the braces around `d` are the translation options, their list of
    // constants, and one name and value pair.
    ComputePipeline pipeline = device.create_compute_pipeline({"shared", {}, {module, "main", {{{"d", d}}}}});
    auto error = device.pop_error_scope();
    if (d == 0.0) {
      ASSERT_TRUE(error);
      EXPECT_THAT(error->message, ::testing::HasSubstr("integer division by zero"));
      continue;
    }
    ASSERT_FALSE(error) << error->message;
    Buffer out =
        device.create_buffer({.label = "out", .size = 4, .usage = BufferUsages::STORAGE | BufferUsages::COPY_SRC});
    Buffer read =
        device.create_buffer({.label = "read", .size = 4, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    BindGroup group = device.create_bind_group({"out", pipeline.get_bind_group_layout(0), {{0, BufferBinding{out}}}});
    CommandEncoder encoder = device.create_command_encoder("shared");
    {
      ComputePass pass = encoder.begin_compute_pass();
      pass.set_pipeline(pipeline);
      pass.set_bind_group(0, group);
      pass.dispatch_workgroups(1);
      pass.end();
    }
    encoder.copy_buffer_to_buffer(out, 0, read, 0, 4);
    queue.submit(encoder.finish());
    auto words = read_as<uint32_t>(read);
    ASSERT_EQ(words.size(), 1u);
    // The divisors are chosen to divide 60 evenly, giving 12 for 5 and 10 for 6, so the
    // floating-point division here agrees with the shader's integer one.
    EXPECT_EQ(words[0], uint32_t(60 / d));
  }
}

// A draw is held to the same rule, for a buffer the fragment stage reads, and so is a
// dispatch after a pipeline change that keeps the layout and the bind group.
TEST_F(PipelineChecks, ADrawAndAPipelineChangeCheckTheBoundSize) {
  // `Tint` takes 16 bytes for `c` and 3 * 16 for `extra`, 64 in all. The fragment stage reads
  // `extra[2]`, which lies in bytes 48 to 63.
  auto parsed = shader::wgsl::parse(R"(
struct Tint { c: vec4<f32>, extra: array<vec4<f32>, 3> }
@group(0) @binding(0) var<uniform> tint: Tint;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let p = array(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  return vec4(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return tint.c + tint.extra[2]; }
)");
  ASSERT_TRUE(parsed.is_ok()) << parsed.error().message;
  ShaderModule module = shader_gpu::create_shader_module(device, "tint", std::move(parsed.value()));
  // The entry gives no minimum size for the binding, so neither the layout nor the pipeline can
  // settle whether a buffer is large enough; that is left to the draw.
  auto layout_entry = BindGroupLayoutEntry::uniform(0, ShaderStages::FRAGMENT);
  BindGroupLayout bgl = device.create_bind_group_layout({"tint", {layout_entry}});
  PipelineLayout layout = device.create_pipeline_layout({"tint", {bgl}});
  RenderPipelineDescriptor rd;
  rd.label = "tint";
  rd.layout = layout;
  rd.vertex = {module, "vs"};
  rd.fragment = FragmentState{module, "fs", {ColorTargetState{TextureFormat::Rgba8Unorm}}};
  device.push_error_scope(ErrorFilter::Validation);
  RenderPipeline pipeline = device.create_render_pipeline(rd);
  ASSERT_FALSE(device.pop_error_scope());
  Texture target = device.create_texture(
      gpu_test::tex2d("target", 4, 4, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT));
  // 48 bytes end just before `extra[2]`, and 64 hold the whole struct. Both groups are made with
  // the same layout and used with the same pipeline, so only the size differs.
  for (uint64_t bound : {uint64_t(48), uint64_t(64)}) {
    SCOPED_TRACE(bound);
    Buffer tint = device.create_buffer({.label = "tint", .size = bound, .usage = BufferUsages::UNIFORM});
    BindGroup group = device.create_bind_group({"tint", bgl, {{0, BufferBinding{tint}}}});
    device.push_error_scope(ErrorFilter::Validation);
    CommandEncoder encoder = device.create_command_encoder("draw");
    {
      RenderPass pass =
          encoder.begin_render_pass({.color_attachments = {RenderPassColorAttachment{target.create_view()}}});
      pass.set_pipeline(pipeline);
      pass.set_bind_group(0, group);
      pass.draw(3);
      pass.end();
    }
    queue.submit(encoder.finish());
    auto error = device.pop_error_scope();
    if (bound < 64) {
      ASSERT_TRUE(error) << "a draw with 48 of the 64 bytes was taken";
      EXPECT_THAT(error->message, ::testing::HasSubstr("minimum binding size of its type in the shader (64 bytes)"));
    } else {
      EXPECT_FALSE(error) << error->message;
    }
  }

  // Two pipelines over one layout: the second needs more of the same binding.
  BindGroupLayout storage_bgl =
      device.create_bind_group_layout({"io", {BindGroupLayoutEntry::storage(0, ShaderStages::COMPUTE, false)}});
  // Both compute pipelines use this one layout, which is what keeps the bind group valid when the
  // pipeline is switched in mid-pass.
  PipelineLayout storage_layout = device.create_pipeline_layout({"io", {storage_bgl}});
  // Returns a pipeline whose binding 0 needs 4 * n bytes. A failed parse is reported with an
  // expectation, as the assertion macros can't be used in a lambda that returns a value.
  auto compute = [&](const char* n) {
    auto m = shader::wgsl::parse(std::string("@group(0) @binding(0) var<storage, read_write> out: array<u32, ") + n +
                                 ">;\n@compute @workgroup_size(1) fn main() { out[0] = 1u; }");
    EXPECT_TRUE(m.is_ok());
    return device.create_compute_pipeline(
        {"io", storage_layout, {shader_gpu::create_shader_module(device, "io", std::move(m.value())), "main"}});
  };
  ComputePipeline small = compute("4"), large = compute("8");
  // 16 bytes are exactly what `small` needs and half of the 32 that `large` needs.
  Buffer out = device.create_buffer({.label = "out", .size = 16, .usage = BufferUsages::STORAGE});
  BindGroup group = device.create_bind_group({"io", storage_bgl, {{0, BufferBinding{out}}}});
  device.push_error_scope(ErrorFilter::Validation);
  CommandEncoder encoder = device.create_command_encoder("switch");
  {
    ComputePass pass = encoder.begin_compute_pass();
    pass.set_pipeline(small);
    pass.set_bind_group(0, group);
    pass.dispatch_workgroups(1);
    // The bind group isn't set again after this, so a size check done only when a group is set
    // would miss that the new pipeline needs more.
    pass.set_pipeline(large);
    pass.dispatch_workgroups(1);
    pass.end();
  }
  queue.submit(encoder.finish());
  auto error = device.pop_error_scope();
  ASSERT_TRUE(error) << "the second pipeline's dispatch was taken";
  // The size in the message tells which dispatch was refused: 32 bytes is the need of `large`,
  // while `small` would be reported with 16.
  EXPECT_THAT(error->message, ::testing::HasSubstr("(32 bytes)"));
}

}  // namespace pipeline_checks
