// A clear-and-present frame at 1280x720 through the whole view and surface path: window
// extraction, the surface, frame acquisition, output attachments, view targets and uniforms,
// a graph node that clears the view's output, submission and presentation. Compare with the
// GPU layer's own loop (gpu_bench --benchmark_filter=ClearAndPresent) run beside it.
#include <benchmark/benchmark.h>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/window.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_time/channel.hpp"
#include "quorvel_time/time.hpp"

// Xlib after the GPU headers: its macros (None, Always, ...) must not reach them.
#include <X11/Xlib.h>

namespace bench {

using namespace quorvel_render;
using quorvel_ecs::World;

// Builds an app around a bare X window and times one app.update() per iteration. The window entity
// lives in the main world, while the camera is spawned directly into the render sub-app's world
// and points at that entity. The clearing node sits in the top-level render graph and finds its
// targets by query; BenchGraph is just the graph label the camera carries. Setup order matters:
// task pools, X window, plugins, finish and cleanup, entities, then warm-up frames.
struct ClearViews final : render_graph::RenderLabelBase<ClearViews> {};
struct BenchGraph final : render_graph::RenderSubGraphBase<BenchGraph> {};

class ClearViewsNode final : public render_graph::RenderGraphNodeBase<ClearViewsNode> {
 public:
  render_graph::NodeResult run(render_graph::RenderGraphContext&, renderer::RenderContext& ctx,
                               const World& world) override {
    auto& w = const_cast<World&>(world);
    auto state = quorvel_ecs::system::query::make_query_state<const view::ViewTarget&>(w);
    for (const view::ViewTarget& target : quorvel_ecs::system::query::query_view<const view::ViewTarget&>(state, w)) {
      // The counter's low bit drives red, so successive passes clear to red 0, 1, 0, 1. It
      // advances per pass, not per frame; the two agree here because the benchmark has a single
      // view.
      gpu::RenderPassDescriptor desc{
          "clear", {target.output_color_attachment(view::view_target::LinearRgba{float(frame_++ & 1), 0.2f, 0.4f, 1})}};
      auto pass = ctx.begin_tracked_render_pass(desc);
      // No draws are recorded: the pass exists for its attachment's clear colour alone.
      pass.end();
    }
    return {};
  }

 private:
  mutable std::uint32_t frame_ = 0;
};

// Empties the channel at the start of each update and discards the values, so instants do not pile
// up from frame to frame. The loop ends on the first receive that is not ok, whatever the reason.
void drain_render_instants(quorvel_ecs::Res<quorvel_time::TimeReceiver> receiver) {
  while (receiver->try_recv().is_ok()) {
  }
}

renderer::RendererResources renderer_without_validation() {
  auto instance = gpu::Instance::create({}).unwrap();
  auto adapter = instance.request_adapter({}).unwrap();
  gpu::DeviceDescriptor dd;
  dd.label = "view bench";
  auto [device, queue] = adapter.request_device(dd).unwrap();
  // Adapter and instance travel with the device, so the plugin that receives this still has them
  // once these locals are gone.
  return {renderer::RenderDevice(device), renderer::RenderQueue(queue), {adapter.get_info()}, {adapter}, {instance}};
}

}  // namespace bench

QUORVEL_TYPE(bench::ClearViews);
QUORVEL_TYPE(bench::BenchGraph);
QUORVEL_TYPE(bench::ClearViewsNode);
QUORVEL_SYSTEM(bench::drain_render_instants);

namespace {

using namespace quorvel_render;
using quorvel_ecs::World;

void BM_ViewPathClearAndPresent1280x720(benchmark::State& state) {
  // Google Benchmark may call this function several times while it settles the iteration count;
  // the static keeps one connection for all of them, and a failed open also stays failed.
  static Display* display = XOpenDisplay(nullptr);
  if (!display) {
    state.SkipWithError("no X display");
    return;
  }
  using namespace quorvel_tasks::usages;
  (void)ComputeTaskPool::get_or_init([] { return quorvel_tasks::task_pool::TaskPoolBuilder{}.build(); });
  (void)AsyncComputeTaskPool::get_or_init([] { return quorvel_tasks::task_pool::TaskPoolBuilder{}.build(); });
  int screen = DefaultScreen(display);
  ::Window xw = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 1280, 720, 0, 0, 0);
  XMapWindow(display, xw);
  // Xlib buffers requests. The sync sends them and waits for the server, so the window exists
  // before a surface is made from it.
  XSync(display, False);
  {
    // The app lives in this inner block so that it is destroyed before XDestroyWindow runs: a
    // surface must not outlive its window.
    quorvel_app::App app;
    app.add_plugins(quorvel_asset::AssetPlugin{});
    quorvel_render::RenderPlugin plugin;
    plugin.renderer_source = quorvel_render::RendererSource::provided(bench::renderer_without_validation());
    app.add_plugins(std::move(plugin));
    app.add_plugins(quorvel_core::FrameCountPlugin{});
    app.init_resource<quorvel_time::Time<>>();
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&bench::drain_render_instants>());
    World& rw = app.require_sub_app(quorvel_render::RenderApp{}).world();
    rw.resource<render_graph::RenderGraph>().add_node(bench::ClearViews{}, bench::ClearViewsNode{});
    while (app.plugins_state() == quorvel_app::PluginsState::Adding) tick_main_thread_task_executors();
    // Reached only once no plugin reports Adding; the loop above keeps the main-thread executors
    // running meanwhile.
    app.finish();
    app.cleanup();

    quorvel_window::window::Window window;
    // The size must agree with the X window above and with the camera's target size and viewport
    // below.
    window.resolution.set_physical_size(1280, 720);
    // With vertical sync the loop would time the monitor: at 60 Hz no frame could average under
    // about 16.7 ms.
    window.present_mode = quorvel_window::window::PresentMode::AutoNoVsync;
    // The shared int does not own the X window, whose lifetime is managed by hand in this
    // function.
    quorvel_window::raw_handle::RawHandleWrapper handle{std::make_shared<int>(0),
                                                        quorvel_window::raw_handle::XlibWindowHandle{xw, 0},
                                                        quorvel_window::raw_handle::XlibDisplayHandle{display, screen}};
    auto e = app.world().spawn(std::tuple{window, handle, quorvel_window::window::PrimaryWindow{}}).id();
    camera::ExtractedCamera extracted_camera{.target = camera::NormalizedRenderTarget::window(e),
                                             .viewport = std::nullopt,
                                             .physical_viewport_size = std::nullopt,
                                             .physical_target_size = quorvel_math::UVec2{1280, 720},
                                             .render_graph = bench::BenchGraph{}.intern(),
                                             .order = 0,
                                             .output_mode = {},
                                             .msaa_writeback = true,
                                             .clear_color = camera::clear_color::ClearColorConfig::none(),
                                             .target_sort_index = 0,
                                             .exposure = camera::camera::DEFAULT_LINEAR_EXPOSURE,
                                             .hdr = false};
    view::ExtractedView extracted;
    extracted.viewport = {0, 0, 1280, 720};
    rw.spawn(std::tuple{extracted_camera, extracted, camera::CameraMainTextureUsages{}, view::Msaa::Off});
    // Untimed frames, so that first-use setup costs stay out of the measured loop.
    for (int warm = 0; warm < 5; ++warm) app.update();
    for (auto _ : state) app.update();
    // Waits for submitted GPU work before the app is torn down, outside the timed loop.
    rw.resource<renderer::RenderDevice>().gpu().poll_wait();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  }
  XDestroyWindow(display, xw);
  XSync(display, False);
}
BENCHMARK(BM_ViewPathClearAndPresent1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
