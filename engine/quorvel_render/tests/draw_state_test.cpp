// The tracked draw state: which setter calls reach the GPU pass, and the camera viewport as
// the GPU sees it.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "quorvel_render/render_phase/draw_state.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_utils/testing.hpp"
#include "render_app_util.hpp"

namespace draw_state_test_local {
namespace {

namespace rr = quorvel_render::render_resource;
using quorvel_render::render_phase::DrawState;

// One setter call and whether it must reach the GPU.
struct Step {
  // Selects the setter, and with it which of the fields below are read. The others stay at zero or
  // empty.
  enum class Op { Pipeline, BindGroup, Vertex, Index } op;
  std::uint32_t id;  // pipeline, bind group or buffer id
  // The bind group index or the vertex buffer slot. Pipelines and index buffers have a single
  // place and ignore it.
  std::size_t slot;
  // Dynamic offsets of a bind group. They take part in the comparison, so the same group with
  // other offsets is a new binding.
  std::vector<std::uint32_t> offsets;
  std::uint64_t offset;
  // Read for vertex buffers only. The index buffer check compares the buffer, the offset and the
  // format.
  std::optional<std::uint64_t> size;
  gpu::IndexFormat format;
  bool forwarded;
};

// Applies a step as the tracked pass does; returns whether it was forwarded.
bool apply(DrawState& s, const Step& step) {
  // Each branch asks first and records second. Recording before asking would make every call look
  // already set, and nothing would be forwarded.
  switch (step.op) {
    case Step::Op::Pipeline:
      if (s.is_pipeline_set({step.id})) return false;
      s.set_pipeline({step.id});
      return true;
    case Step::Op::BindGroup:
      if (s.is_bind_group_set(step.slot, {step.id}, step.offsets)) return false;
      s.set_bind_group(step.slot, {step.id}, step.offsets);
      return true;
    case Step::Op::Vertex:
      if (s.is_vertex_buffer_set(step.slot, {step.id}, step.offset, step.size)) return false;
      s.set_vertex_buffer(step.slot, {step.id}, step.offset, step.size);
      return true;
    case Step::Op::Index:
      if (s.is_index_buffer_set({step.id}, step.offset, step.format)) return false;
      s.set_index_buffer({step.id}, step.offset, step.format);
      return true;
  }
  // No enumerator gets here, as each case returns. It gives the function a value on every path.
  return false;
}

TEST(DrawState, SkipsOnlyWhatIsAlreadyInEffect) {
  using gpu::IndexFormat;
  using Op = Step::Op;
  // Passed as the last argument of the builders below, so that a step expected to be dropped reads
  // as such in the table.
  constexpr bool skip = false;
  auto P = [](std::uint32_t id, bool fwd = true) { return Step{Op::Pipeline, id, 0, {}, 0, {}, {}, fwd}; };
  auto G = [](std::uint32_t id, std::size_t index, std::vector<std::uint32_t> offsets, bool fwd = true) {
    return Step{Op::BindGroup, id, index, std::move(offsets), 0, {}, {}, fwd};
  };
  auto V = [](std::uint32_t id, std::size_t slot, std::uint64_t offset, std::optional<std::uint64_t> size,
              bool fwd = true) { return Step{Op::Vertex, id, slot, {}, offset, size, {}, fwd}; };
  auto I = [](std::uint32_t id, std::uint64_t offset, IndexFormat format, bool fwd = true) {
    return Step{Op::Index, id, 0, {}, offset, {}, format, fwd};
  };
  const auto u16 = IndexFormat::Uint16, u32 = IndexFormat::Uint32;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The state remembers only the latest value of each place. In "pipelines A B A" the third call
  // is forwarded because 2 has replaced 1. In the vertex buffer case, binding slot 1 leaves slot 0
  // alone, so the final step is skipped.
  const std::vector<Case> cases = {
      {"same pipeline twice", {P(1), P(1, skip)}},
      {"pipelines A B A", {P(1), P(2), P(1)}},
      {"bind group offsets",
       {G(7, 0, {0}), G(7, 0, {0}, skip), G(7, 0, {256}), G(7, 0, {256, 0}), G(7, 0, {256, 0}, skip)}},
      {"same bind group at two indices", {G(7, 0, {}), G(7, 1, {}), G(7, 0, {}, skip), G(8, 0, {})}},
      {"vertex buffer offset and size",
       {V(3, 0, 0, {}), V(3, 0, 0, {}, skip), V(3, 0, 16, {}), V(3, 0, 16, 32), V(3, 1, 16, 32),
        V(3, 0, 16, 32, skip)}},
      {"index buffer format and offset", {I(4, 0, u16), I(4, 0, u16, skip), I(4, 0, u32), I(4, 8, u32), I(5, 8, u32)}},
      {"kinds do not share ids", {P(9), G(9, 0, {}), V(9, 0, 0, {}), I(9, 0, u16)}},
  };
  for (const Case& c : cases) {
    // Room for 4 bind groups and 2 vertex buffers. Each case starts from a fresh state, since a
    // leftover binding would turn an expected forward into a skip.
    DrawState s(4, 2);
    // Nothing is stored until the first setter runs, and the check after the steps expects the
    // opposite.
    EXPECT_FALSE(s.stores_state()) << c.name;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // Steps build on each other, so the order within a case matters, and the step index in the
      // message shows where the sequence went wrong.
      EXPECT_EQ(apply(s, c.steps[i]), c.steps[i].forwarded) << c.name << ", step " << i;
    }
    EXPECT_TRUE(s.stores_state()) << c.name;
  }
}

TEST(DrawState, SlotsBeyondTheLimitsEndTheProgram) {
  // Turns panics into exceptions for this scope, so that the test can observe them without ending
  // the process.
  quorvel_utils::ScopedPanicThrows throws;
  DrawState s(4, 2);
  // Index 4 is the first one past a limit of 4. Asking about it just answers "not set", which
  // sends the caller on to the setter, and it is the setter that panics.
  EXPECT_FALSE(s.is_bind_group_set(4, {1}, {}));
  EXPECT_THROW(s.set_bind_group(4, {1}, {}), quorvel_utils::PanicError);
  EXPECT_FALSE(s.is_vertex_buffer_set(2, {1}, 0, {}));
  EXPECT_THROW(s.set_vertex_buffer(2, {1}, 0, {}), quorvel_utils::PanicError);
}

// One triangle with corners (-1, -1), (3, -1) and (-1, 3) covers the whole clip square, so the red
// area equals the viewport and shows exactly where it was placed.
const char* kFill = R"(
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var xs = array<f32, 3>(-1.0, 3.0, -1.0);
    var ys = array<f32, 3>(-1.0, -1.0, 3.0);
    return vec4<f32>(xs[i], ys[i], 0.0, 1.0);
}
@fragment
fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0, 0.0, 0.0, 1.0); }
)";

class TrackedPass : public ::testing::Test {
 protected:
  // Any message collected in the shared GPU context fails the test, even when its own checks
  // passed. The list is emptied afterwards so that the next test isn't blamed for it.
  void TearDown() override {
    auto& c = render_test::gpu_context();
    // The message list is shared state, so it is read and cleared under the context's mutex.
    std::lock_guard lock(c.mutex);
    for (const auto& m : c.messages) ADD_FAILURE() << m;
    c.messages.clear();
  }
};

TEST_F(TrackedPass, ForwardsChangesAndSetsTheCameraViewportEveryTime) {
  render_test::init_pools();
  const auto& device = render_test::gpu_context().resources.device;
  const auto& queue = render_test::gpu_context().resources.queue;
  rr::pipeline_cache::PipelineCache cache(device, true);
  auto id = rr::shader::internal_shader_id(0xd5a7e001);
  cache.set_shader(id, rr::shader::Shader::from_wgsl(rr::shader::ShaderText::from_static(kFill), "fill.wgsl"));
  rr::pipeline::RenderPipelineDescriptor d;
  d.vertex = {rr::pipeline::ShaderHandle::weak(id), {}, "vs", {}};
  d.fragment = rr::pipeline::FragmentState{
      rr::pipeline::ShaderHandle::weak(id), {}, "fs", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
  // The same descriptor is queued twice to get two pipelines that draw alike but count as
  // different state.
  auto a = cache.queue_render_pipeline(d);
  auto b = cache.queue_render_pipeline(d);
  // Queued pipelines are looked up only after this call, and the two checks below guard the
  // dereferences inside the pass.
  cache.process_queue();
  ASSERT_NE(cache.get_render_pipeline(a), nullptr);
  ASSERT_NE(cache.get_render_pipeline(b), nullptr);

  constexpr std::uint32_t kW = 8, kH = 8;
  auto target = device.create_texture({"target",
                                       {kW, kH, 1},
                                       1,
                                       1,
                                       gpu::TextureDimension::D2,
                                       gpu::TextureFormat::Rgba8Unorm,
                                       gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC,
                                       {}});
  auto index = device.create_buffer({"i", 64, gpu::BufferUsages::INDEX, false});
  // A row of 8 texels takes 32 bytes but is stored with a 256-byte stride, so 8 rows need 2048
  // bytes.
  gpu::Buffer out = device.gpu().create_buffer(
      {"readback", 256 * kH, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
  quorvel_render::renderer::RenderContext ctx(device, {}, std::nullopt);
  auto view = target.create_view();
  {
    // The block ends the pass and drops it before the context's encoder is used again for the
    // copy.
    auto pass = ctx.begin_tracked_render_pass({"p", {gpu::RenderPassColorAttachment{view.gpu()}}});
    pass.set_render_pipeline(*cache.get_render_pipeline(a));
    pass.set_render_pipeline(*cache.get_render_pipeline(a));
    pass.set_render_pipeline(*cache.get_render_pipeline(b));
    pass.set_render_pipeline(*cache.get_render_pipeline(a));
    // Four calls, of which the repeated first pipeline is dropped: a, b, a.
    EXPECT_EQ(pass.forwarded_state_changes(), 3u);
    pass.set_index_buffer({&index, 0, std::nullopt}, 0, gpu::IndexFormat::Uint16);
    pass.set_index_buffer({&index, 0, std::nullopt}, 0, gpu::IndexFormat::Uint16);
    pass.set_index_buffer({&index, 0, std::nullopt}, 0, gpu::IndexFormat::Uint32);
    // Three more calls add two: the second Uint16 binding is dropped, while the change to Uint32
    // goes through with the same buffer and offset.
    EXPECT_EQ(pass.forwarded_state_changes(), 5u);
    quorvel_render::camera::Viewport vp{{2, 4}, {4, 2}, {0.0f, 1.0f}};
    // A 1 by 1 viewport comes first and must be replaced by the next call. If the second one were
    // dropped, at most the top left texel would be red.
    pass.set_camera_viewport({{0, 0}, {1, 1}, {0.0f, 1.0f}});
    pass.set_camera_viewport(vp);
    pass.draw(3);
    pass.end();
  }
  // Recorded after the pass in the same encoder, so the copy sees the finished drawing.
  ctx.command_encoder().copy_texture_to_buffer({target.gpu(), 0, {0, 0, 0}}, {out, {0, 256, kH}}, {kW, kH, 1});
  auto finished = std::move(ctx).finish();
  queue.submit(finished.command_buffers);
  std::promise<std::optional<std::string>> done;
  auto fut = done.get_future();
  // The callback refers to the promise on this stack, and the poll below lets it run before the
  // test goes on.
  out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { done.set_value(err); });
  device.gpu().poll_wait();
  // A bounded wait turns a callback that never comes into a failure instead of a hang.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto range = out.get_mapped_range();
  std::string drawn;
  for (std::uint32_t y = 0; y < kH; ++y) {
    // Reads the red byte of each texel. Texel (2, 4), the first one inside the viewport, is at 4 *
    // 256 + 2 * 4 = 1032.
    for (std::uint32_t x = 0; x < kW; ++x) drawn += std::uint8_t(range[y * 256 + x * 4]) == 255 ? '#' : '.';
    drawn += '\n';
  }
  // The mapped range is not usable after this, so the picture was turned into text first.
  out.unmap();
  // Position {2, 4} and size {4, 2} cover columns 2 to 5 of rows 4 and 5, counted from the top.
  EXPECT_EQ(drawn,
            "........\n"
            "........\n"
            "........\n"
            "........\n"
            "..####..\n"
            "..####..\n"
            "........\n"
            "........\n");
}

}  // namespace
}  // namespace draw_state_test_local
