#pragma once
// A headless app with the render plugin on a shared lavapipe device and the 3D plugin; every
// validation message or uncaptured GPU error fails the running test.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_core_pipeline/core_3d/plugin.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_time/channel.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_window/event.hpp"

namespace core3d_test {

struct GpuContext {
  quorvel_render::renderer::RendererResources resources;
  std::mutex mutex;
  std::vector<std::string> messages;
};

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
    dd.label = "core 3d tests";
    dd.required_features = adapter.features();
    dd.required_limits = adapter.limits();
    auto [device, queue] = adapter.request_device(dd).unwrap();
    device.on_uncaptured_error([c](const gpu::Error& e) {
      std::lock_guard lock(c->mutex);
      c->messages.push_back("uncaptured GPU error: " + e.message);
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
  auto pool = [](std::size_t threads) {
    TaskPoolBuilder b;
    b.num_threads = threads;
    return std::move(b).build();
  };
  (void)ComputeTaskPool::get_or_init([&] { return pool(3); });
  (void)AsyncComputeTaskPool::get_or_init([&] { return pool(1); });
  (void)IoTaskPool::get_or_init([&] { return pool(2); });
}

inline quorvel_render::RenderPlugin provided_render_plugin() {
  quorvel_render::RenderPlugin plugin;
  plugin.renderer_source = quorvel_render::RendererSource::provided(gpu_context().resources);
  return plugin;
}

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

// Assets, window events (so the camera systems come), the render plugin and, unless asked
// not to, the 3D plugin.
inline void add_core_3d(quorvel_app::App& app, bool with_3d = true) {
  init_pools();
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_event<quorvel_window::event::WindowResized>();
  app.add_event<quorvel_window::event::WindowCreated>();
  app.add_event<quorvel_window::event::WindowScaleFactorChanged>();
  app.add_plugins(provided_render_plugin());
  app.add_plugins(quorvel_core::FrameCountPlugin{});
  app.init_resource<quorvel_time::Time<>>();
  app.add_systems(quorvel_app::main_schedule::First{}, quorvel_ecs::system::make_system<&drain_render_instants>());
  if (with_3d) app.add_plugins(quorvel_core_pipeline::core_3d::Core3dPlugin{});
}

// Copies a texture's first layer to the CPU; 4 bytes per texel, rows top to bottom.
inline std::vector<std::uint8_t> read_texture(const gpu::Texture& texture, std::uint32_t w, std::uint32_t h) {
  const gpu::Device& d = gpu_context().resources.device.gpu();
  const std::uint32_t row = (w * 4 + 255) / 256 * 256;
  gpu::Buffer out =
      d.create_buffer({"readback", row * h, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
  auto enc = d.create_command_encoder("readback");
  enc.copy_texture_to_buffer({texture, 0, {0, 0, 0}}, {out, {0, row, h}}, {w, h, 1});
  gpu_context().resources.queue.gpu().submit(enc.finish());
  std::promise<std::optional<std::string>> done;
  auto mapped = done.get_future();
  out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { done.set_value(err); });
  d.poll_wait();
  EXPECT_EQ(mapped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(mapped.get(), std::nullopt);
  auto range = out.get_mapped_range();
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w * 4; ++x) pixels.push_back(std::uint8_t(range[y * row + x]));
  out.unmap();
  return pixels;
}

class Core3dAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_pools();
    std::lock_guard lock(gpu_context().mutex);
    gpu_context().messages.clear();
  }
  void TearDown() override {
    gpu_context().resources.device.gpu().poll_wait();
    std::lock_guard lock(gpu_context().mutex);
    for (auto& m : gpu_context().messages) ADD_FAILURE() << m;
    gpu_context().messages.clear();
  }
};

}  // namespace core3d_test

QUORVEL_SYSTEM(core3d_test::drain_render_instants);
