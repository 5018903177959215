#include <deque>
#include <thread>

#include "gpu/stats.hpp"
#include "gpu_test_util.hpp"

#include "double_comp.h"

#include "red_frag.h"
#include "triangle_vert.h"

using namespace gpu;
using gpu_test::GpuTest;

TEST_F(GpuTest, ObjectsKeepTheirDeviceAlive) {
  // A device of its own, whose handles are all dropped while work and a mapping are pending.
  auto r = adapter.request_device({.label = "short-lived"});
  ASSERT_TRUE(r.is_ok());
  std::promise<bool> mapped;
  auto fut = mapped.get_future();
  {
    auto [dev, q] = std::move(r).value();
    auto buf = dev.create_buffer({.label = "b", .size = 64, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    std::vector<uint32_t> data(16, 42);
    auto src = dev.create_buffer_init("src", std::as_bytes(std::span(data)), BufferUsages::COPY_SRC);
    auto enc = dev.create_command_encoder();
    enc.copy_buffer_to_buffer(src, 0, buf, 0, 64);
    q.submit(enc.finish());
    // The callback owns the last handle of the buffer, and through it the device.
    buf.map_async(MapModes::READ, 0, std::nullopt, [buf, &mapped](std::optional<std::string> err) {
      uint32_t first = 0;
      if (!err) std::memcpy(&first, buf.get_mapped_range().data(), 4);
      mapped.set_value(!err && first == 42);
    });
  }
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(fut.get());
}

TEST_F(GpuTest, IrModulesGoThroughTheInstalledTranslator) {
  struct FakeIr {
    int which;
  };
  std::vector<std::string> calls;
  set_ir_translator([&](const void* m, ShaderStage stage, std::string_view entry) -> Result<std::vector<uint32_t>> {
    calls.push_back(std::to_string(static_cast<const FakeIr*>(m)->which) + ":" + std::to_string(int(stage)) + ":" +
                    std::string(entry));
    if (stage == ShaderStage::Vertex) return std::vector<uint32_t>(std::begin(triangle_vert), std::end(triangle_vert));
    if (static_cast<const FakeIr*>(m)->which == 2)
      return quorvel_utils::Err(Error{ErrorFilter::Validation, "unknown identifier `colour`"});
    return std::vector<uint32_t>(std::begin(red_frag), std::end(red_frag));
  });
  auto vs = device.create_shader_module_ir("vs", std::make_shared<FakeIr>(FakeIr{0}));
  auto good = device.create_shader_module_ir("fs", std::make_shared<FakeIr>(FakeIr{1}));
  auto bad = device.create_shader_module_ir("bad", std::make_shared<FakeIr>(FakeIr{2}));
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({});
  d.vertex.module = vs;
  d.fragment = FragmentState{good, "main", {ColorTargetState{}}};
  EXPECT_TRUE(device.create_render_pipeline(d).valid());
  EXPECT_EQ(calls, (std::vector<std::string>{"0:0:main", "1:1:main"}));
  // A second pipeline reuses the translations.
  EXPECT_TRUE(device.create_render_pipeline(d).valid());
  EXPECT_EQ(calls.size(), 2u);
  d.fragment->module = bad;
  device.push_error_scope(ErrorFilter::Validation);
  EXPECT_FALSE(device.create_render_pipeline(d).valid());
  auto err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("fragment stage: shader translation failed: unknown identifier `colour`"),
            std::string::npos)
      << err->message;
  set_ir_translator(nullptr);
  device.push_error_scope(ErrorFilter::Validation);
  d.fragment->module = good;
  EXPECT_FALSE(device.create_render_pipeline(d).valid());
  err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("no shader translator"), std::string::npos) << err->message;
}

TEST_F(GpuTest, DroppedBindGroupsReturnTheirSetsForLaterFrames) {
  // Frames of fresh bind groups with a few frames in flight: the sets of retired frames are
  // reused, so the pools stay few while thousands of groups come and go.
  auto r = adapter.request_device({.label = "frames"});
  ASSERT_TRUE(r.is_ok());
  auto [dev, q] = std::move(r).value();
  auto bgl = dev.create_bind_group_layout({"io",
                                           {BindGroupLayoutEntry::storage(0, ShaderStages::COMPUTE, true),
                                            BindGroupLayoutEntry::storage(1, ShaderStages::COMPUTE, false)}});
  auto pipe = dev.create_compute_pipeline(
      {"double",
       dev.create_pipeline_layout({"io", {bgl}}),
       {dev.create_shader_module({.label = "double", .spirv = {std::begin(double_comp), std::end(double_comp)}})}});
  ASSERT_TRUE(pipe.valid());
  constexpr int FRAMES = 40, GROUPS_PER_FRAME = 50, IN_FLIGHT = 2;
  // Meanwhile another thread makes groups it never submits.
  std::atomic<bool> stop{false};
  auto scratch = dev.create_buffer({.label = "scratch", .size = 16, .usage = BufferUsages::STORAGE});
  std::thread other([&] {
    while (!stop) dev.create_bind_group({"unused", bgl, {{0, BufferBinding{scratch}}, {1, BufferBinding{scratch}}}});
  });
  std::deque<SubmissionIndex> frames;
  size_t peak = 0;
  Buffer out;
  for (uint32_t f = 0; f < FRAMES; ++f) {
    const std::vector<uint32_t> values(64, f);
    auto in = dev.create_buffer_init("in", std::as_bytes(std::span(values)), BufferUsages::STORAGE);
    out = dev.create_buffer({.label = "out", .size = 256, .usage = BufferUsages::STORAGE | BufferUsages::COPY_SRC});
    auto enc = dev.create_command_encoder("frame");
    {
      auto pass = enc.begin_compute_pass();
      pass.set_pipeline(pipe);
      for (int i = 0; i < GROUPS_PER_FRAME; ++i) {
        pass.set_bind_group(0,
                            dev.create_bind_group({"frame", bgl, {{0, BufferBinding{in}}, {1, BufferBinding{out}}}}));
        pass.dispatch_workgroups(1);
      }
      pass.end();
    }
    frames.push_back(q.submit(enc.finish()));
    if (frames.size() > IN_FLIGHT) {
      dev.poll_wait(frames.front());
      frames.pop_front();
    }
    peak = std::max(peak, stats::descriptor_pool_count(dev));
  }
  stop = true;
  other.join();
  auto read =
      dev.create_buffer({.label = "read", .size = 256, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  auto enc = dev.create_command_encoder("read");
  enc.copy_buffer_to_buffer(out, 0, read, 0, 256);
  q.submit(enc.finish());
  // The last frame's groups, written into reused sets, bound the last frame's buffers.
  EXPECT_EQ(read_as<uint32_t>(read), std::vector<uint32_t>(64, (FRAMES - 1) * 2 + 1));
  // One group per pool would hold well over a hundred pools at the peak.
  EXPECT_LE(peak, 3u);
}

TEST_F(GpuTest, RecordingOnSeveralThreads) {
  // Encoders record in parallel; one submission keeps their order.
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({});
  d.vertex.module = shader(triangle_vert);
  d.fragment = FragmentState{shader(red_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  std::vector<CommandBuffer> cbs(8);
  std::vector<Texture> targets;
  for (int i = 0; i < 8; ++i)
    targets.push_back(device.create_texture(gpu_test::tex2d(
        "t", 8, 8, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC)));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      auto enc = device.create_command_encoder("thread");
      RenderPassColorAttachment a;
      a.view = targets[i].create_view();
      auto pass = enc.begin_render_pass({.color_attachments = {a}});
      pass.set_pipeline(pipe);
      for (int k = 0; k < 100; ++k) pass.draw(3);
      pass.end();
      cbs[i] = enc.finish();
    });
  for (auto& t : threads) t.join();
  queue.submit(cbs);
  for (auto& t : targets) EXPECT_EQ(read_texture(t)[4 * 8 + 4], gpu_test::rgba(255, 0, 0, 255));
}

TEST_F(GpuTest, PassesOutliveTheirEncoderHandleAndUnendedPasses) {
  auto t =
      device.create_texture(gpu_test::tex2d("t", 4, 4, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT));
  RenderPassColorAttachment a;
  a.view = t.create_view();
  {
    // The encoder handle is a temporary; the pass keeps the encoder alive.
    auto pass = device.create_command_encoder("temporary").begin_render_pass({.color_attachments = {a}});
    pass.set_viewport(0, 0, 4, 4, 0, 1);
  }
  // Finishing with a pass still open is an error, not a broken command buffer.
  auto enc = device.create_command_encoder("open pass");
  auto pass = enc.begin_render_pass({.color_attachments = {a}});
  device.push_error_scope(ErrorFilter::Validation);
  auto cb = enc.finish();
  auto err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("a pass is still open"), std::string::npos) << err->message;
  pass.end();
  // Waiting from inside a completion callback returns instead of hanging.
  std::promise<void> done;
  queue.on_submitted_work_done([&] {
    device.poll_wait();
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}
