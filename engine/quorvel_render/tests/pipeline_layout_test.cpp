// Pipelines queued without bind group layouts or push constants get the layout the device
// derives from their shaders.
#include <gtest/gtest.h>

#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "render_app_util.hpp"

namespace pipeline_layout_test_local {
namespace {

namespace rr = quorvel_render::render_resource;

const char* kCopy = R"(
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(1) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1) fn main() { out[0] = input[0]; }
)";

TEST(PipelineLayout, WithoutBindGroupLayoutsTheDeviceDerivesIt) {
  const auto& r = render_test::gpu_context().resources;
  rr::pipeline_cache::PipelineCache cache(r.device, r.adapter, true);
  auto id = rr::shader::internal_shader_id(0x1a70e7);
  cache.set_shader(id, rr::shader::Shader::from_wgsl(rr::shader::ShaderText::from_static(kCopy), "copy.wgsl"));
  rr::pipeline::ComputePipelineDescriptor d;
  d.shader = rr::pipeline::ShaderHandle::weak(id);
  d.entry_point = "main";
  auto derived = cache.queue_compute_pipeline(d);
  d.layout = {r.device.create_bind_group_layout(
      {"in", {gpu::BindGroupLayoutEntry::storage(0, gpu::ShaderStages::COMPUTE, true)}})};
  auto short_layout = cache.queue_compute_pipeline(d);
  r.device.gpu().push_error_scope(gpu::ErrorFilter::Validation);
  cache.process_queue();
  auto err = r.device.gpu().pop_error_scope();
  ASSERT_NE(cache.get_compute_pipeline(derived), nullptr);
  const gpu::ComputePipeline& p = cache.get_compute_pipeline(derived)->gpu();
  EXPECT_TRUE(p.valid());
  EXPECT_TRUE(p.get_bind_group_layout(1).valid());
  EXPECT_FALSE(p.get_bind_group_layout(2).valid());
  // An explicit layout is used as given: one group short of what the shader uses fails.
  ASSERT_TRUE(err);
  EXPECT_FALSE(cache.get_compute_pipeline(short_layout)->gpu().valid());
}

}  // namespace
}  // namespace pipeline_layout_test_local
