#pragma once
// A lavapipe device shared by the tests, handed to the render plugin as a provided renderer;
// every validation message or uncaptured GPU error fails the running test.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <utility>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_time/channel.hpp"
#include "quorvel_utils/testing.hpp"

namespace render_test {

struct GpuContext {
  quorvel_render::renderer::RendererResources resources;
  std::mutex mutex;
  std::vector<std::string> messages;
};

// The shared device outlives the tests: work still running on it when the process exits would
// meet the driver's statics torn down, so the end of the test run waits for it.
class DrainGpuAtEnd : public ::testing::Environment {
 public:
  explicit DrainGpuAtEnd(gpu::Device device) : device_(std::move(device)) {}
  void TearDown() override { device_.poll_wait(); }

 private:
  gpu::Device device_;
};

// Lowers the shared device's limits below the adapter's. A test sets it before anything makes
// the device; each test runs in a process of its own, so no other test meets them.
inline std::function<void(gpu::Limits&)>& device_limits_override() {
  static std::function<void(gpu::Limits&)> lower;
  return lower;
}

inline GpuContext& gpu_context() {
  static GpuContext* c = [] {
    auto* c = new GpuContext;
    gpu::InstanceDescriptor desc;
    desc.flags = gpu::InstanceFlags::VALIDATION | gpu::InstanceFlags::DEBUG;
    desc.debug_handler = [c](int severity, std::string_view message) {
      if (severity < 2) return;
      std::lock_guard lock(c->mutex);
      c->messages.emplace_back(message);
    };
    auto instance = gpu::Instance::create(desc).unwrap();
    auto adapter = instance.request_adapter({}).unwrap();
    gpu::DeviceDescriptor dd;
    dd.label = "render tests";
    dd.required_features = adapter.features();
    dd.required_limits = adapter.limits();
    if (const auto& lower = device_limits_override()) lower(dd.required_limits);
    auto [device, queue] = adapter.request_device(dd).unwrap();
    ::testing::AddGlobalTestEnvironment(new DrainGpuAtEnd(device));
    device.on_uncaptured_error([c](const gpu::Error& e) {
      std::lock_guard lock(c->mutex);
      c->messages.push_back("uncaptured GPU error: " + e.message);
    });
    // The test main reads them after every test, plain TEST()s on this device included.
    quorvel_utils::testing::add_message_source([c] {
      c->resources.device.gpu().poll_wait();
      std::lock_guard lock(c->mutex);
      return std::exchange(c->messages, {});
    });
    c->resources = {quorvel_render::renderer::RenderDevice(device),
                    quorvel_render::renderer::RenderQueue(queue),
                    {adapter.get_info()},
                    {adapter},
                    {instance}};
    return c;
  }();
  return *c;
}

inline void init_pools() {
  using namespace quorvel_tasks::usages;
  using quorvel_tasks::task_pool::TaskPoolBuilder;
  (void)ComputeTaskPool::get_or_init([] {
    return [] {
      TaskPoolBuilder b;
      b.num_threads = 3;
      return std::move(b).build();
    }();
  });
  (void)AsyncComputeTaskPool::get_or_init([] {
    return [] {
      TaskPoolBuilder b;
      b.num_threads = 1;
      return std::move(b).build();
    }();
  });
}

// Asset loads run on the IO pool; the first caller in a process sets it up.
inline void init_io_pool() {
  (void)quorvel_tasks::usages::IoTaskPool::get_or_init([] {
    quorvel_tasks::task_pool::TaskPoolBuilder b;
    b.num_threads = 2;
    return std::move(b).build();
  });
}

inline quorvel_render::RenderPlugin provided_render_plugin() {
  quorvel_render::RenderPlugin plugin;
  plugin.renderer_source = quorvel_render::RendererSource::provided(gpu_context().resources);
  // Tests count frames: a pipeline is ready after the pass that first sees it.
  plugin.compile_pipelines_synchronously = true;
  return plugin;
}

// What the render plugin gives a render sub-application made on its own for the shader
// extraction its creation adds: the shader assets and the pipeline cache they go to.
inline void add_shader_extraction(quorvel_app::App& app) {
  quorvel_asset::init_asset<quorvel_render::render_resource::shader::Shader>(app);
  app.require_sub_app(quorvel_render::RenderApp{})
      .world()
      .insert_resource(quorvel_render::render_resource::pipeline_cache::PipelineCache(gpu_context().resources.device));
}

// The plugin steps the runners take before the first update.
inline void start(quorvel_app::App& app) {
  while (app.plugins_state() == quorvel_app::PluginsState::Adding) {
    quorvel_tasks::usages::tick_main_thread_task_executors();
  }
  app.finish();
  app.cleanup();
}

// Stands in for the time system: takes the render instants so the channel never fills.
inline void drain_render_instants(quorvel_ecs::Res<quorvel_time::TimeReceiver> receiver) {
  while (receiver->try_recv().is_ok()) {
  }
}

// The texels of a 4-byte-per-texel texture (with COPY_SRC), rows top first, once the GPU has
// finished everything before; empty when the read fails.
inline std::vector<std::uint8_t> read_texture_rgba8(const gpu::Texture& texture, std::uint32_t width,
                                                    std::uint32_t height) {
  const gpu::Device& d = gpu_context().resources.device.gpu();
  d.poll_wait();
  const std::uint32_t row = (width * 4 + 255) / 256 * 256;
  gpu::Buffer out =
      d.create_buffer({"readback", row * height, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
  auto enc = d.create_command_encoder("readback");
  enc.copy_texture_to_buffer({texture, 0, {0, 0, 0}}, {out, {0, row, height}}, {width, height, 1});
  gpu_context().resources.queue.gpu().submit(enc.finish());
  bool mapped = false;
  out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { mapped = !err; });
  d.poll_wait();
  std::vector<std::uint8_t> pixels;
  if (!mapped) return pixels;
  auto range = out.get_mapped_range();
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width * 4; ++x) pixels.push_back(std::uint8_t(range[y * row + x]));
  out.unmap();
  return pixels;
}

// Fails the test on validation messages or uncaptured errors seen during it.
class RenderAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_pools();
  }
  void TearDown() override {
    gpu_context().resources.device.gpu().poll_wait();
    std::lock_guard lock(gpu_context().mutex);
    for (auto& m : gpu_context().messages) ADD_FAILURE() << m;
    gpu_context().messages.clear();
  }
};

}  // namespace render_test

QUORVEL_SYSTEM(render_test::drain_render_instants);
