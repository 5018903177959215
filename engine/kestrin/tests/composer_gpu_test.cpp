// A composed shader passes spirv-val and computes on lavapipe what its modules say.
#include <gtest/gtest.h>

#include "composer_support.hpp"
#include "gpu/tests/gpu_test_util.hpp"
#include "kestrin/compose/decoration.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/tests/spv_support.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace composer_gpu_test_local {
namespace {

using namespace gpu;
using namespace composer_test;

// Composes the shared top-level shader under the given defs. A failure is recorded with
// ADD_FAILURE and an empty module returned, because the fatal ASSERT macros work only in functions
// returning void.
shader::ir::Module compose_top(const kestrin::ShaderDefs& defs = {}) {
  kestrin::Composer c;
  add_graph(c);
  auto r = c.make_final_module({kTop, "top.wgsl", defs, {}});
  if (r.is_err()) {
    ADD_FAILURE() << describe(r.error(), c);
    return {};
  }
  return std::move(r.value());
}

TEST(ComposedSpirv, PassesSpirvVal) {
  // Checked with and without BRIGHT, since a def can change the code that is composed.
  for (const kestrin::ShaderDefs& defs : {kestrin::ShaderDefs{}, {{"BRIGHT", kestrin::ShaderDefValue::Bool(true)}}}) {
    const shader::ir::Module m = compose_top(defs);
    auto info = shader::valid::validate(m);
    ASSERT_TRUE(info.is_ok()) << info.error().message;
    // The writer takes the validation result, so validate comes first; the words it produces then
    // go to spirv-val.
    auto words = shader::back::spv::write(m, info.value(), {}, std::nullopt);
    ASSERT_TRUE(words.is_ok()) << words.error().message;
    auto val = spv_test::spirv_val(words.value());
    EXPECT_TRUE(val.ok) << val.output;
  }
}

class ComposedGpu : public gpu_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    shader_gpu::install_ir_translator();
  }

  // One workgroup of `pipe` writing four floats into binding 1, read back.
  std::vector<float> run_once(const ComputePipeline& pipe, const BindGroupLayout& bgl) {
    // Starts as zeros, so a slot the shader leaves alone reads back as 0.
    const std::vector<float> zeros(4, 0.0f);
    auto out = buffer_of(zeros, BufferUsages::STORAGE | BufferUsages::COPY_SRC, "out");
    // WebGPU lets MAP_READ be combined with COPY_DST alone, so the storage buffer cannot be mapped
    // itself and its 16 bytes, four floats, are copied here.
    auto read =
        device.create_buffer({.label = "read", .size = 16, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    auto group = device.create_bind_group({"out", bgl, {{1, BufferBinding{out}}}});
    auto enc = device.create_command_encoder();
    {
      auto pass = enc.begin_compute_pass();
      pass.set_pipeline(pipe);
      pass.set_bind_group(0, group);
      pass.dispatch_workgroups(1);
      // The pass has to end before the encoder can record the copy.
      pass.end();
    }
    enc.copy_buffer_to_buffer(out, 0, read, 0, 16);
    queue.submit(enc.finish());
    return read_as<float>(read);
  }
};

TEST_F(ComposedGpu, RunsWithTheOverrideApplied) {
  auto bgl = device.create_bind_group_layout({"out", {BindGroupLayoutEntry::storage(1, ShaderStages::COMPUTE, false)}});
  // Collects validation errors from creating the layout, shader module and pipeline; it is popped
  // before the pipeline is used, so that a bad one fails with its message.
  device.push_error_scope(ErrorFilter::Validation);
  auto pipe = device.create_compute_pipeline(
      {"composed",
       device.create_pipeline_layout({"out", {bgl}}),
       {shader_gpu::create_shader_module(device, "composed", compose_top(), {}), "main"}});
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;
  // shade(3) = light(3) * 2 + PI with light(3) = half(3); both(2.5).b = fract(2.5); split(7.25).a = 0.25.
  EXPECT_EQ(run_once(pipe, bgl), (std::vector<float>{6.0f, 0.5f, 0.25f, 0.0f}));
}

// Pipeline constants reach the overrides that an imported module declares, by id or by
// decorated name.
TEST_F(ComposedGpu, PipelineConstantsSetTheOverridesOfImportedModules) {
  kestrin::Composer c;
  add_tuning(c);
  auto composed = c.make_final_module({kTunedTop, "top.wgsl", {}, {}});
  ASSERT_TRUE(composed.is_ok()) << describe(composed.error(), c);
  auto module = shader_gpu::create_shader_module(device, "tuned", std::move(composed.value()), {});
  auto bgl = device.create_bind_group_layout({"out", {BindGroupLayoutEntry::storage(1, ShaderStages::COMPUTE, false)}});
  // Each row pairs constants with the four floats expected. The results fit first = third + bias:
  // 2.0 + 0.5 by default, 6.0 + 0.5 with id 7 at 3.0, and 6.0 + 1.0 once bias is set too.
  const std::vector<std::pair<std::vector<std::pair<std::string, double>>, std::vector<float>>> cases = {
      {{}, {2.5f, 1.0f, 2.0f, 0.0f}},
      {{{"7", 3.0}}, {6.5f, 3.0f, 6.0f, 0.0f}},
      {{{"7", 3.0}, {"bias" + kestrin::compose::decoration::module_decoration("tuning"), 1.0}},
       {7.0f, 3.0f, 6.0f, 0.0f}},
  };
  for (const auto& [constants, expected] : cases) {
    // A scope per row ties an error to the constants that caused it.
    device.push_error_scope(ErrorFilter::Validation);
    ProgrammableStage stage{module, "main"};
    stage.options.constants = constants;
    // Constants are fixed at pipeline creation, so each row builds its own pipeline from the one
    // shared shader module.
    auto pipe = device.create_compute_pipeline({"tuned", device.create_pipeline_layout({"out", {bgl}}), stage});
    auto err = device.pop_error_scope();
    ASSERT_FALSE(err) << err->message;
    EXPECT_EQ(run_once(pipe, bgl), expected);
  }
}

}  // namespace
}  // namespace composer_gpu_test_local
