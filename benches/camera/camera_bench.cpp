// Camera extraction: 64 active cameras copied into the render world in one extract run,
// with and without applying the queued commands.
#include <benchmark/benchmark.h>

#include <memory>

#include "quorvel_ecs/system/system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_render/camera/extract.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/label.hpp"

namespace camera_bench {
// An empty label that gives the spawned cameras a `CameraRenderGraph` value. No graph is run under
// it here.
struct BenchGraph final : quorvel_render::render_graph::RenderSubGraphBase<BenchGraph> {};
}  // namespace camera_bench
QUORVEL_TYPE(camera_bench::BenchGraph);

namespace {

using namespace quorvel_render::camera;
using quorvel_ecs::Entity;
using quorvel_ecs::World;

// `MainWorld` holds the address of `main`, so a `Worlds` must stay where it was built: copied or
// moved, its render world would still point at the old main world.
struct Worlds {
  World main;
  World render;
  std::unique_ptr<quorvel_ecs::system::System> system = quorvel_ecs::system::make_system<&extract::extract_cameras>();

  Worlds(int cameras, int visible_per_camera) {
    render.insert_resource(quorvel_render::MainWorld{&main});
    auto kind = quorvel_render::view::visibility::VisibleEntities::kind_of<int>();
    for (int i = 0; i < cameras; ++i) {
      Camera c;
      c.order = i;
      // Filled in by hand, as no other system runs here to compute the target's size and scale
      // factor.
      c.computed.target_info = RenderTargetInfo{{1280, 720}, 1.0f};
      // The render-world twin is spawned first because the main-world entity stores its id in
      // `RenderEntity`.
      Entity r = render.spawn(std::tuple{}).id();
      Entity e = main.spawn(std::tuple{std::move(c), CameraRenderGraph(camera_bench::BenchGraph{}),
                                       quorvel_render::sync_world::RenderEntity{r}, Exposure{}})
                     .id();
      auto& visible = main.get_mut<quorvel_render::view::visibility::VisibleEntities>(e)->entities[kind];
      for (int v = 0; v < visible_per_camera; ++v) {
        // Each visible entity also gets a twin of its own. With arguments 64 and 16 that makes 64
        // * 16 = 1,024 pairs besides the cameras' 64.
        Entity vr = render.spawn(std::tuple{}).id();
        visible.push_back(main.spawn(std::tuple{quorvel_render::sync_world::RenderEntity{vr}}).id());
      }
    }
    system->initialize(render);
  }
};

void BM_ExtractCameras(benchmark::State& state) {
  Worlds w(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    w.system->run(w.render);
    state.PauseTiming();
    // Applied with the clock stopped, so that the commands of one run don't pile up into the next
    // and only the extraction itself is measured.
    w.system->apply_deferred_work(w.render);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ExtractCameras)->Args({64, 0})->Args({64, 16})->Unit(benchmark::kMicrosecond);

void BM_ExtractCamerasAndApply(benchmark::State& state) {
  Worlds w(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    w.system->run(w.render);
    // Applied inside the timing here, so the difference from `BM_ExtractCameras` is roughly the
    // cost of the commands.
    w.system->apply_deferred_work(w.render);
  }
}
BENCHMARK(BM_ExtractCamerasAndApply)->Args({64, 0})->Args({64, 16})->Unit(benchmark::kMicrosecond);

}  // namespace
