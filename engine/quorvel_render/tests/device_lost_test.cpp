// A render app whose GPU device is lost, as the driver reports it or through destroy(), ends with
// one message naming the loss instead of drawing on. The app runs in a child process of its own
// (as a program does, with pipelined rendering and the default panic hook), whose standard error
// is what a user sees.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <unistd.h>

#include "gpu/stats.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_render/gpu_readback.hpp"
#include "quorvel_render/pipelined_rendering.hpp"
#include "quorvel_render/storage.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"
#include "render_app_util.hpp"

namespace render_device_lost_test {
namespace {

constexpr const char* kChildVariable = "QUORVEL_RENDER_DEVICE_LOST_CHILD";

// The child: a few frames on a device of its own, reading a buffer back each frame (whose maps the
// loss fails), then the loss, then frames until the app ends.
TEST(RenderDeviceLostChild, Body) {
  const char* how = std::getenv(kChildVariable);
  if (!how) QUORVEL_SKIP_NOT_APPLICABLE() << "runs only as the child of RenderDeviceLost.TheAppEndsNamingTheLoss";
  render_test::init_pools();
  // The validation layer's messages and uncaptured errors go to standard error, as every other one.
  auto instance = gpu::Instance::create({.flags = gpu::InstanceFlags::VALIDATION}).unwrap();
  auto adapter = instance.request_adapter({}).unwrap();
  auto [device, queue] = adapter.request_device({.label = "to lose"}).unwrap();
  quorvel_render::RenderPlugin plugin;
  plugin.renderer_source = quorvel_render::RendererSource::provided({quorvel_render::renderer::RenderDevice(device),
                                                                     quorvel_render::renderer::RenderQueue(queue),
                                                                     {adapter.get_info()},
                                                                     {adapter},
                                                                     {instance}});
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_plugins(std::move(plugin));
  app.add_plugins(quorvel_render::pipelined_rendering::PipelinedRenderingPlugin{});
  app.init_resource<quorvel_time::Time<>>();
  app.init_resource<quorvel_core::FrameCount>();
  app.add_systems(quorvel_app::main_schedule::First{},
                  quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
  render_test::start(app);
  quorvel_render::ShaderStorageBuffer data;
  data.data = {1, 2, 3, 4};
  data.buffer_description.usage = gpu::BufferUsages::STORAGE | gpu::BufferUsages::COPY_SRC;
  auto handle = app.world().resource<quorvel_asset::Assets<quorvel_render::ShaderStorageBuffer>>().add(std::move(data));
  app.world().spawn(std::tuple{quorvel_render::Readback::buffer(handle)});
  for (int i = 0; i < 3; ++i) app.update();
  if (std::string(how) == "driver")
    gpu::stats::inject_device_lost(device);
  else
    device.destroy();
  for (int i = 0; i < 100 && !app.should_exit(); ++i) app.update();
  std::fprintf(stderr, "the app went on after the loss\n");
  std::fflush(stderr);
  std::_Exit(3);
}

TEST(RenderDeviceLost, TheAppEndsNamingTheLoss) {
  struct Case {
    const char* how;
    const char* message;  // a regular expression
  };
  const Case cases[] = {
      {"driver", "The GPU device was lost: vk[A-Za-z0-9]+ returned VK_ERROR_DEVICE_LOST"},
      {"destroy", "The GPU device was lost: the device was destroyed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const quorvel_utils::testing::ChildRun run = quorvel_utils::testing::run_in_child([&] {
      setenv(kChildVariable, c.how, 1);
      execl("/proc/self/exe", "quorvel_render_tests", "--gtest_filter=RenderDeviceLostChild.Body",
            static_cast<char*>(nullptr));
      return 98;
    });
    // The render thread's panic report, and nothing else: the panic's place, then the loss.
    EXPECT_EQ(run.signal, SIGABRT) << run.err;
    const std::regex report("thread 'render' panicked at [^\n]*render_system\\.cpp:[0-9:]+\n" + std::string(c.message) +
                            "\n");
    EXPECT_TRUE(std::regex_match(run.err, report)) << run.err;
  }
}

}  // namespace
}  // namespace render_device_lost_test
