// One frame of the picking plugins with the interface back end, in which every pointer moves, at
// 1,000 to 128,000 pointers over 64 nodes in an 8 by 8 grid: each pointer moves one column on,
// leaving its node for the next (an Out, an Over and a Move each). The cost per pointer should
// not grow with the count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_input/touch.hpp"
#include "quorvel_picking/quorvel_picking.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
#include "quorvel_window/event.hpp"

namespace {

using quorvel_ecs::Entity;
using quorvel_picking::pointer::PointerId;

constexpr int kGrid = 8;
constexpr float kCellWidth = 50.0f, kCellHeight = 40.0f;

struct Scene {
  quorvel_app::App app;
  Entity window;
  std::uint64_t pointers;
  std::uint64_t frame = 0;

  explicit Scene(std::uint64_t n) : pointers(n) {
    app.add_event<quorvel_window::event::WindowEvent>();
    app.add_event<quorvel_input::touch::TouchInput>();
    app.add_plugins(quorvel_picking::DefaultPickingPlugins{});
    app.add_plugins(quorvel_ui::picking_backend::UiPickingPlugin{});
    quorvel_ecs::World& world = app.world();
    window = world.spawn(std::tuple{quorvel_window::window::PrimaryWindow{}}).id();
    quorvel_render::camera::camera::Camera camera;
    camera.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{400, 320}, 1.0f};
    world.spawn(std::tuple{std::move(camera)});
    quorvel_ui::UiStack stack;
    for (int row = 0; row < kGrid; ++row) {
      for (int column = 0; column < kGrid; ++column) {
        quorvel_ui::ComputedNode computed;
        computed.size = {kCellWidth, kCellHeight};
        const quorvel_math::Vec3 centre{(float(column) + 0.5f) * kCellWidth, (float(row) + 0.5f) * kCellHeight, 0};
        stack.nodes.push_back(
            world
                .spawn(std::tuple{
                    computed,
                    quorvel_transform::components::global_transform::GlobalTransform::from_translation(centre),
                    quorvel_render::view::visibility::ViewVisibility{true}})
                .id());
      }
    }
    world.insert_resource(std::move(stack));
    for (std::uint64_t i = 0; i < n; ++i) world.spawn(std::tuple{PointerId::touch(i)});
    // Every node has been hovered once and bears its interaction state.
    for (int i = 0; i < 3; ++i) step();
  }

  // Every pointer moves one column on, in its own row.
  void step() {
    auto& inputs = app.world().resource<quorvel_ecs::event::Events<quorvel_picking::pointer::PointerInput>>();
    const auto target = quorvel_render::camera::NormalizedRenderTarget::window(window);
    for (std::uint64_t i = 0; i < pointers; ++i) {
      const float x = (float((i + frame) % kGrid) + 0.5f) * kCellWidth;
      const float y = (float(i / kGrid % kGrid) + 0.5f) * kCellHeight;
      inputs.send(quorvel_picking::pointer::PointerInput::move(PointerId::touch(i), {target, {x, y}}, {kCellWidth, 0}));
    }
    ++frame;
    app.update();
  }
};

void BM_UiPickingFrameEveryPointerMoves(benchmark::State& state) {
  Scene scene(std::uint64_t(state.range(0)));
  for (auto _ : state) scene.step();
  const auto& over =
      scene.app.world()
          .resource<quorvel_ecs::event::Events<quorvel_picking::events::Pointer<quorvel_picking::events::Over>>>();
  if (over.newer_events.events.size() != std::size_t(state.range(0))) {
    state.SkipWithError("not every pointer moved onto a new node");
  }
  state.counters["ns_per_pointer"] = benchmark::Counter(
      double(state.range(0)) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_UiPickingFrameEveryPointerMoves)
    ->Arg(1'000)
    ->Arg(2'000)
    ->Arg(4'000)
    ->Arg(8'000)
    ->Arg(16'000)
    ->Arg(32'000)
    ->Arg(64'000)
    ->Arg(128'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
