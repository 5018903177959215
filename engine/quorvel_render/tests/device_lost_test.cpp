// A render app whose GPU device is lost, as the driver reports it or through destroy(), ends with
// one message naming the loss instead of drawing on. The app runs in a child process of its own
// (as a program does, with pipelined rendering and the default panic hook), whose standard error
// is what a user sees.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <cstdlib>
#include <regex>
#include <string>
#include <unistd.h>

#include "gpu/stats.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/gpu_readback.hpp"
#include "quorvel_render/pipelined_rendering.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/storage.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_window/raw_handle.hpp"
#include "quorvel_window/window.hpp"
#include "render_app_util.hpp"

// Xlib after the GPU headers: its macros (None, Always, ...) must not reach them.
#include <X11/Xlib.h>

namespace render_device_lost_test {
namespace {

constexpr const char* kChildVariable = "QUORVEL_RENDER_DEVICE_LOST_CHILD";
constexpr int kLossFrame = 4;

// The render world's plan: at frame kLossFrame the waiter thread is held in a callback from before
// the frame's submission to its end, so the frame's readback map is still pending when the frame
// loses the device.
struct Loss {
  bool destroy = false;
  int frame = 0;
  std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
};

void hold_waiter(quorvel_ecs::ResMut<Loss> loss, quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue) {
  if (++loss->frame != kLossFrame) return;
  queue->gpu().on_submitted_work_done([open = loss->open] { open.wait_for(std::chrono::seconds(10)); });
}

void lose_device(quorvel_ecs::ResMut<Loss> loss, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device) {
  if (loss->frame != kLossFrame) return;
  if (loss->destroy)
    device->gpu().destroy();
  else
    gpu::stats::inject_device_lost(device->gpu());
  loss->gate->set_value();
}

// What a program's log shows of the child: its warnings and errors, on standard error.
class StderrSink final : public quorvel_utils::log::Sink {
 public:
  bool enabled(const quorvel_utils::log::Metadata& metadata) const override {
    return quorvel_utils::log::passes(metadata.level, quorvel_utils::log::LevelFilter::Warn);
  }
  void log(const quorvel_utils::log::Record& record) override {
    const std::string line = std::string(quorvel_utils::log::level_name(record.level())) + " " +
                             std::string(record.target()) + ": " + std::string(record.message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  quorvel_utils::log::LevelFilter max_level_hint() const override { return quorvel_utils::log::LevelFilter::Warn; }
};

}  // namespace
}  // namespace render_device_lost_test

QUORVEL_TYPE(render_device_lost_test::Loss);
QUORVEL_SYSTEM(render_device_lost_test::hold_waiter);
QUORVEL_SYSTEM(render_device_lost_test::lose_device);

namespace render_device_lost_test {
namespace {

// The child: frames on a device of its own that present to a window, read a buffer back and record
// diagnostics, one of which loses the device, then frames until the app ends.
TEST(RenderDeviceLostChild, Body) {
  const char* how = std::getenv(kChildVariable);
  if (!how) QUORVEL_SKIP_NOT_APPLICABLE() << "runs only as the child of RenderDeviceLost.TheAppEndsNamingTheLoss";
  render_test::init_pools();
  quorvel_utils::log::set_sink(std::make_shared<StderrSink>());
  // The validation layer's messages and uncaptured errors go to standard error, as every other one.
  auto instance = gpu::Instance::create({.flags = gpu::InstanceFlags::VALIDATION}).unwrap();
  auto adapter = instance.request_adapter({}).unwrap();
  // With timestamp queries, if the adapter has them, so that diagnostics read their values back.
  auto [device, queue] = adapter.request_device({.label = "to lose", .required_features = adapter.features()}).unwrap();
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
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using Set = quorvel_render::RenderSystemSet;
  quorvel_app::SubApp& render = app.require_sub_app(quorvel_render::RenderApp{});
  render.insert_resource(Loss{.destroy = std::string(how) == "destroy"});
  render.insert_resource(quorvel_render::diagnostic::DiagnosticsRecorder(quorvel_render::renderer::RenderDevice(device),
                                                                         queue.get_timestamp_period()));
  render.insert_resource(quorvel_render::diagnostic::RenderDiagnosticsMutex{});
  render.add_systems(quorvel_render::Render{},
                     SystemConfigs(make_system<&hold_waiter>()).in_set(Set(Set::Value::Prepare)));
  render.add_systems(quorvel_render::Render{},
                     SystemConfigs(make_system<&lose_device>()).in_set(Set(Set::Value::Cleanup)));
  render_test::start(app);
  quorvel_render::ShaderStorageBuffer data;
  data.data = {1, 2, 3, 4};
  data.buffer_description.usage = gpu::BufferUsages::STORAGE | gpu::BufferUsages::COPY_SRC;
  auto handle = app.world().resource<quorvel_asset::Assets<quorvel_render::ShaderStorageBuffer>>().add(std::move(data));
  app.world().spawn(std::tuple{quorvel_render::Readback::buffer(handle)});
  // A window, whose frames are acquired and presented until the loss.
  Display* display = XOpenDisplay(nullptr);
  const int screen = DefaultScreen(display);
  const ::Window x_window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 32, 32, 0, 0, 0);
  XMapWindow(display, x_window);
  XSync(display, False);
  quorvel_window::window::Window window;
  window.resolution.set_physical_size(32, 32);
  app.world().spawn(std::tuple{window, quorvel_window::window::PrimaryWindow{},
                               quorvel_window::raw_handle::RawHandleWrapper{
                                   std::make_shared<int>(), quorvel_window::raw_handle::XlibWindowHandle{x_window, 0},
                                   quorvel_window::raw_handle::XlibDisplayHandle{display, screen}}});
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
  if (!quorvel_utils::testing::x_display_answers())
    QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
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
