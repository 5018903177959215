/*
 * Runs small GPU workloads and compares the bytes read back on the CPU with values worked out by
 * hand, or checks that a bad call raises the expected validation error. The workload tests share
 * one path: create resources, bind them through a layout, record a pass, submit the finished
 * encoder, then read the result. Error tests open a validation scope before recording and pop it
 * after finish(), because errors made inside a pass surface there. Bind groups and pipelines are
 * built from the same layout object, so a change to a layout affects both sides.
 */
#include "gpu_test_util.hpp"

#include "double_comp.h"
#include "fill_image_comp.h"
#include "solid_frag.h"
#include "triangle_vert.h"

using namespace gpu;
using gpu_test::GpuTest;
using gpu_test::hex;
using gpu_test::rgba;

namespace {

class ComputeTest : public GpuTest {
 protected:
  // Binding 0 is the read-only input and binding 1 the writable output; the last argument is true
  // for read-only.
  BindGroupLayout storage_layout() {
    return device.create_bind_group_layout({"io",
                                            {BindGroupLayoutEntry::storage(0, ShaderStages::COMPUTE, true),
                                             BindGroupLayoutEntry::storage(1, ShaderStages::COMPUTE, false)}});
  }
  // The tests expect the shader to store 2 * x + 1 for each input x, so an output of 0 always
  // means that the element was not written.
  ComputePipeline doubler(const BindGroupLayout& bgl) {
    return device.create_compute_pipeline(
        {"double", device.create_pipeline_layout({"io", {bgl}}), {shader(double_comp), "main"}});
  }
};

TEST_F(ComputeTest, StorageBuffersThroughTwoDispatches) {
  std::vector<uint32_t> input(1000);
  for (uint32_t i = 0; i < input.size(); ++i) input[i] = i;
  auto a = buffer_of(input, BufferUsages::STORAGE, "a");
  auto b = device.create_buffer({.label = "b", .size = 4000, .usage = BufferUsages::STORAGE | BufferUsages::COPY_SRC});
  // 4000 bytes hold the 1000 four-byte results. c needs COPY_SRC because its contents reach the
  // CPU through a copy into the mappable buffer.
  auto c = device.create_buffer({.label = "c", .size = 4000, .usage = BufferUsages::STORAGE | BufferUsages::COPY_SRC});
  auto out =
      device.create_buffer({.label = "out", .size = 4000, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  auto bgl = storage_layout();
  auto pipe = doubler(bgl);
  ASSERT_TRUE(pipe.valid());
  auto g1 = device.create_bind_group({"a->b", bgl, {{0, BufferBinding{a}}, {1, BufferBinding{b}}}});
  auto g2 = device.create_bind_group({"b->c", bgl, {{0, BufferBinding{b}}, {1, BufferBinding{c}}}});
  auto enc = device.create_command_encoder("compute");
  {
    auto pass = enc.begin_compute_pass({.label = "double twice"});
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, g1);
    // All 1000 elements are checked below, so the 16 groups must average at least 62.5 elements
    // each.
    pass.dispatch_workgroups(16);
    // The second dispatch reads what the first wrote.
    pass.set_bind_group(0, g2);
    // The test records no barrier between the dispatches, so the library has to make the writes to
    // b visible to this one.
    pass.dispatch_workgroups(16);
    pass.end();
  }
  enc.copy_buffer_to_buffer(c, 0, out, 0, 4000);
  queue.submit(enc.finish());
  auto got = read_as<uint32_t>(out);
  ASSERT_EQ(got.size(), 1000u);
  // For i = 3 the first dispatch gives 7 and the second 15. A result of 7 would mean that c
  // received only one step.
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(got[i], (i * 2 + 1) * 2 + 1) << i;
}

TEST_F(ComputeTest, IndirectDispatchAndBindingOffsets) {
  std::vector<uint32_t> input(128, 5);
  auto a = buffer_of(input, BufferUsages::STORAGE, "a");
  // Output bound at offset 256 with a size of 64 bytes: 16 elements.
  auto b = device.create_buffer({.label = "b", .size = 512, .usage = BufferUsages::STORAGE | BufferUsages::COPY_SRC});
  auto out =
      device.create_buffer({.label = "out", .size = 512, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  // The x, y and z group counts, in the order the indirect command reads them: 12 bytes, a single
  // workgroup.
  std::vector<uint32_t> args = {1, 1, 1};
  auto ind = buffer_of(args, BufferUsages::INDIRECT);
  auto bgl = storage_layout();
  auto pipe = doubler(bgl);
  // Only the first 16 of the 128 inputs are bound. Byte 256 of b is element 64, and 256 is the
  // largest storage offset alignment Vulkan lets a device demand, so the offset fits any device.
  auto g = device.create_bind_group({"offsets", bgl, {{0, BufferBinding{a, 0, 64}}, {1, BufferBinding{b, 256, 64}}}});
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, g);
    pass.dispatch_workgroups_indirect(ind, 0);
    pass.end();
  }
  enc.copy_buffer_to_buffer(b, 0, out, 0, 512);
  queue.submit(enc.finish());
  auto got = read_as<uint32_t>(out);
  ASSERT_EQ(got.size(), 128u);
  // Nothing writes to b outside the bound range, so these zeros also rely on a new buffer reading
  // as zero. Elements 64 to 79 become 2 * 5 + 1 = 11, and the zeros from 80 on show that the
  // binding's size is respected as well as its offset.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(got[i], 0u) << i;
  for (int i = 64; i < 80; ++i) EXPECT_EQ(got[i], 11u) << i;
  for (int i = 80; i < 128; ++i) EXPECT_EQ(got[i], 0u) << i;
}

TEST_F(ComputeTest, IndirectOffsetWhoseEndPassesTwoToTheSixtyFourIsRejected) {
  // offset + 12 wraps round to 8, inside the 64-byte buffer.
  auto ind = device.create_buffer({.label = "args", .size = 64, .usage = BufferUsages::INDIRECT});
  auto in = device.create_buffer({.label = "in", .size = 256, .usage = BufferUsages::STORAGE});
  auto out = device.create_buffer({.label = "out", .size = 256, .usage = BufferUsages::STORAGE});
  auto bgl = storage_layout();
  auto pipe = doubler(bgl);
  auto g = device.create_bind_group({"io", bgl, {{0, BufferBinding{in}}, {1, BufferBinding{out}}}});
  auto enc = device.create_command_encoder("wrap");
  // The scope covers both the recording and finish(), so it catches the error whichever of them
  // reports it.
  device.push_error_scope(ErrorFilter::Validation);
  {
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, g);
    // The offset is 2^64 - 4, a multiple of 4, so misalignment cannot be the reason for the
    // refusal. Its true end, 2^64 + 8, does not fit in 64 bits, yet the message must print it
    // unwrapped.
    pass.dispatch_workgroups_indirect(ind, UINT64_MAX - 3);
    pass.end();
  }
  auto cb = enc.finish();
  auto err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(
      err->message.find("dispatch_workgroups_indirect: the indirect range "
                        "18446744073709551612..18446744073709551624 is past the end of buffer \"args\" of size 64"),
      std::string::npos)
      << err->message;
  // finish() still returned a command buffer after the error; submitting it must raise an error of
  // its own.
  device.push_error_scope(ErrorFilter::Validation);
  queue.submit(cb);
  EXPECT_TRUE(device.pop_error_scope());
  device.poll_wait();
}

// WebGPU itself forbids writable storage buffers in the vertex stage. This library allows them,
// and the test pins that difference.
TEST_F(ComputeTest, ReadWriteStorageVisibleToTheVertexStageIsAccepted) {
  device.push_error_scope(ErrorFilter::Validation);
  auto bgl = device.create_bind_group_layout(
      {"mesh view",
       {BindGroupLayoutEntry::storage(0, ShaderStages::VERTEX | ShaderStages::FRAGMENT | ShaderStages::COMPUTE,
                                      false)}});
  auto err = device.pop_error_scope();
  // The streamed message is evaluated only when the expectation fails, so an empty err is not
  // dereferenced.
  EXPECT_FALSE(err) << err->message;
  EXPECT_TRUE(bgl.valid());
}

TEST_F(ComputeTest, DynamicOffsetsSelectPerDrawUniforms) {
  // Four colours 256 bytes apart, one uniform binding with a dynamic offset.
  std::vector<float> colours(4 * 64, 0.0f);
  const float rgbs[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
  // 64 floats are 256 bytes, so colour i starts at byte i * 256; the 16 bytes copied are its four
  // channels and the rest is padding.
  for (int i = 0; i < 4; ++i) std::memcpy(&colours[i * 64], rgbs[i], 16);
  auto ub = buffer_of(colours, BufferUsages::UNIFORM, "colours");
  auto bgl =
      device.create_bind_group_layout({"dyn", {BindGroupLayoutEntry::uniform(0, ShaderStages::FRAGMENT, true, 16)}});
  // The group covers just 16 bytes at offset 0, and the dynamic offset moves that window: i = 2
  // reads bytes 512 to 527.
  auto group = device.create_bind_group({"dyn", bgl, {{0, BufferBinding{ub, 0, 16}}}});
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({"dyn", {bgl}});
  d.vertex.module = shader(triangle_vert);
  d.fragment = FragmentState{shader(solid_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  ASSERT_TRUE(pipe.valid());
  auto t = device.create_texture(gpu_test::tex2d("t", 4, 4, TextureFormat::Rgba8Unorm,
                                                 TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC));
  for (uint32_t i = 0; i < 4; ++i) {
    auto enc = device.create_command_encoder();
    {
      RenderPassColorAttachment a;
      a.view = t.create_view();
      auto pass = enc.begin_render_pass({.color_attachments = {a}});
      pass.set_bind_group(0, group, std::vector<uint32_t>{i * 256});  // before the pipeline: bound at draw time
      pass.set_pipeline(pipe);
      pass.draw(3);
      pass.end();
    }
    queue.submit(enc.finish());
    uint32_t want = rgba(uint32_t(rgbs[i][0] * 255), uint32_t(rgbs[i][1] * 255), uint32_t(rgbs[i][2] * 255), 255);
    // Index 10 is the texel at column 2, row 2 of the 4x4 target. The read happens inside the loop
    // because the next iteration renders to the same texture.
    EXPECT_EQ(read_texture(t)[2 * 4 + 2], want) << i;
  }
}

TEST_F(ComputeTest, StorageTextureWrites) {
  auto tex = device.create_texture(gpu_test::tex2d("image", 8, 8, TextureFormat::Rgba8Unorm,
                                                   TextureUsages::STORAGE_BINDING | TextureUsages::COPY_SRC));
  auto bgl = device.create_bind_group_layout(
      {"image",
       {BindGroupLayoutEntry::storage_texture_entry(0, ShaderStages::COMPUTE, StorageTextureAccess::WriteOnly,
                                                    TextureFormat::Rgba8Unorm)}});
  auto pipe = device.create_compute_pipeline(
      {"fill", device.create_pipeline_layout({"image", {bgl}}), {shader(fill_image_comp), "main"}});
  ASSERT_TRUE(pipe.valid());
  auto g = device.create_bind_group({"image", bgl, {{0, tex.create_view()}}});
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, g);
    // The 2x2 groups must fill all 64 texels, so each has to cover a 4x4 block.
    pass.dispatch_workgroups(2, 2);
    pass.end();
  }
  queue.submit(enc.finish());
  auto px = read_texture(tex);
  // Each texel holds its own coordinates in red and green, so swapped axes or a misplaced group
  // show up as a mismatch at a known position.
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) ASSERT_EQ(px[y * 8 + x], rgba(x, y, 255, 255)) << x << "," << y;
}

TEST_F(ComputeTest, AttachmentBoundForSamplingInTheSamePassIsAnError) {
  auto tex = device.create_texture(gpu_test::tex2d("both", 4, 4, TextureFormat::Rgba8Unorm,
                                                   TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING));
  auto bgl = device.create_bind_group_layout(
      {"t", {BindGroupLayoutEntry::texture_entry(0, ShaderStages::FRAGMENT, TextureSampleType::Float)}});
  auto g = device.create_bind_group({"t", bgl, {{0, tex.create_view()}}});
  auto enc = device.create_command_encoder("feedback");
  device.push_error_scope(ErrorFilter::Validation);
  {
    RenderPassColorAttachment a;
    a.view = tex.create_view();
    auto pass = enc.begin_render_pass({.color_attachments = {a}});
    // No pipeline is set and nothing is drawn: binding the group while its texture is an
    // attachment must be enough to raise the error.
    pass.set_bind_group(0, g);
    pass.end();
  }
  enc.finish();
  auto err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("texture \"both\" of bind group 0 is also an attachment of this render pass"),
            std::string::npos)
      << err->message;
}

}  // namespace
