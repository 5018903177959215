// One frame of the picking plugins in which every pointer moves, at 1,000 to 128,000 pointers:
// each pointer's move is read, a back end reports one hit under it, and it leaves the entity it
// hovered for another (an Out, an Over and a Move each). The cost per pointer should not grow
// with the count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_input/touch.hpp"
#include "quorvel_picking/quorvel_picking.hpp"
#include "quorvel_window/event.hpp"

namespace picking_bench {

using quorvel_ecs::Entity;
using quorvel_picking::pointer::PointerId;

constexpr std::uint64_t kTargets = 64;

struct Targets {
  std::vector<Entity> entities;
  Entity camera;
};

// Each located pointer hits the target its x position names.
void column_backend(
    quorvel_ecs::Query<std::tuple<const PointerId&, const quorvel_picking::pointer::PointerLocation&>> pointers,
    quorvel_ecs::Res<Targets> targets, quorvel_ecs::event::EventWriter<quorvel_picking::backend::PointerHits> out) {
  for (auto [id, location] : pointers) {
    if (!location.location) continue;
    const auto column = std::uint64_t(location.location->position.x) % kTargets;
    out.send({id,
              {{targets->entities[column],
                quorvel_picking::backend::HitData{targets->camera, 1.0f, std::nullopt, std::nullopt}}},
              0.0f});
  }
}

}  // namespace picking_bench

QUORVEL_TYPE(picking_bench::Targets);
QUORVEL_SYSTEM(picking_bench::column_backend);

namespace {

using picking_bench::PointerId;
using quorvel_ecs::Entity;

struct Scene {
  quorvel_app::App app;
  Entity window;
  std::uint64_t pointers;
  std::uint64_t frame = 0;

  explicit Scene(std::uint64_t n) : pointers(n) {
    app.add_event<quorvel_window::event::WindowEvent>();
    app.add_event<quorvel_input::touch::TouchInput>();
    app.add_plugins(quorvel_picking::DefaultPickingPlugins{});
    app.add_systems(quorvel_app::PreUpdate{}, quorvel_ecs::schedule::config::SystemConfigs(
                                                  quorvel_ecs::system::make_system<&picking_bench::column_backend>())
                                                  .in_set(quorvel_picking::PickingSet::Backend()));
    window = app.world().spawn(std::tuple{quorvel_window::window::PrimaryWindow{}}).id();
    picking_bench::Targets targets;
    targets.camera = app.world().spawn_empty().id();
    for (std::uint64_t i = 0; i < picking_bench::kTargets; ++i)
      targets.entities.push_back(app.world().spawn_empty().id());
    app.world().insert_resource(std::move(targets));
    for (std::uint64_t i = 0; i < n; ++i) app.world().spawn(std::tuple{PointerId::touch(i)});
    // Every target has been hovered once and bears its interaction state.
    for (int i = 0; i < 3; ++i) step();
  }

  // Every pointer moves one column on.
  void step() {
    auto& inputs = app.world().resource<quorvel_ecs::event::Events<quorvel_picking::pointer::PointerInput>>();
    const auto target = quorvel_render::camera::NormalizedRenderTarget::window(window);
    for (std::uint64_t i = 0; i < pointers; ++i) {
      const float x = float((i + frame) % picking_bench::kTargets) + 0.5f;
      inputs.send(quorvel_picking::pointer::PointerInput::move(PointerId::touch(i), {target, {x, 1.0f}}, {1.0f, 0.0f}));
    }
    ++frame;
    app.update();
  }
};

void BM_PickingFrameEveryPointerMoves(benchmark::State& state) {
  Scene scene(std::uint64_t(state.range(0)));
  for (auto _ : state) scene.step();
  const auto& over =
      scene.app.world()
          .resource<quorvel_ecs::event::Events<quorvel_picking::events::Pointer<quorvel_picking::events::Over>>>();
  if (over.newer_events.events.size() != std::size_t(state.range(0))) {
    state.SkipWithError("not every pointer moved onto a new entity");
  }
  state.counters["ns_per_pointer"] = benchmark::Counter(
      double(state.range(0)) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_PickingFrameEveryPointerMoves)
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
