// The interface layout pass over 1,000 nodes (200 of them measured leaves that wrap like text:
// their height follows the width they are given), on one camera: from scratch (a world whose
// nodes were never laid out) and again after one node's style changes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
#include "ui_tree.hpp"

namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ui::Node;
using quorvel_ui::Val;

// About 8 pixels a character at 16 pixels a line, wrapped at the width offered.
struct WrappingText final : quorvel_ui::measurement::ContentMeasurer {
  float chars;
  explicit WrappingText(float c) : chars(c) {}
  quorvel_math::Vec2 measure(const quorvel_ui::measurement::MeasureInputs& in, const layout::Style&) override {
    const float full = chars * 8.0f;
    float w = full;
    if (in.known_width) {
      w = *in.known_width;
    } else if (in.available_width.kind == layout::AvailableSpace::Kind::MinContent) {
      w = 48.0f;
    } else if (in.available_width.is_definite()) {
      w = std::fmax(48.0f, std::fmin(full, in.available_width.value));
    }
    const float lines = std::ceil(full / std::fmax(w, 1.0f));
    return {std::fmin(w, full), in.known_height ? *in.known_height : lines * 16.0f};
  }
};

struct Scene {
  World world;
  quorvel_ecs::system::FunctionSystem<&quorvel_ui::layout::ui_layout_system> layout;
  Entity changed;
  Scene() {
    ui_bench_support::insert_layout_world(world);
    // 2 of every 10 row members a measured leaf.
    changed = ui_bench_support::spawn_panels(world, [&](Entity line, int n) {
      Node leaf;
      leaf.flex_grow = 1;
      Entity t = quorvel_hierarchy::child_builder::spawn_child(world, line, leaf);
      world.entity_mut(t).insert(quorvel_ui::ContentSize{quorvel_ui::ContentMeasure{
          quorvel_ui::measurement::CustomMeasurer{std::make_unique<WrappingText>(float(6 + n % 17))}}});
    });
    layout.initialize(world);
  }
};

void BM_UiLayoutFromScratch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<Scene>();
    state.ResumeTiming();
    scene->layout.run(scene->world);
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UiLayoutFromScratch)->Unit(benchmark::kMillisecond);

void BM_UiLayoutAfterOneChange(benchmark::State& state) {
  Scene scene;
  scene.layout.run(scene.world);
  if (scene.world.get<quorvel_ui::ComputedNode>(scene.changed)->size.x == 0.0f) {
    state.SkipWithError("the tree was not laid out");
    return;
  }
  float w = 8;
  for (auto _ : state) {
    w = w == 8 ? 12 : 8;
    scene.world.get_mut<Node>(scene.changed)->width = Val::px(w);
    scene.layout.run(scene.world);
  }
}
BENCHMARK(BM_UiLayoutAfterOneChange)->Unit(benchmark::kMillisecond);

}  // namespace
