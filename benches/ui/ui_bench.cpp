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

namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ui::Node;
using quorvel_ui::Val;
namespace ui_node = quorvel_ui::ui_node;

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
    world.insert_resource(quorvel_ui::UiSurface{});
    world.insert_resource(quorvel_ui::UiScale{});
    world.init_resource<quorvel_ecs::event::Events<quorvel_window::event::WindowResized>>();
    world.init_resource<quorvel_ecs::event::Events<quorvel_window::event::WindowScaleFactorChanged>>();
    world.spawn(std::tuple{quorvel_window::window::Window{}, quorvel_window::window::PrimaryWindow{}});
    quorvel_render::camera::camera::Camera c;
    c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{1920, 1080}, 1.0f};
    world.spawn(std::tuple{std::move(c)});
    // Root, 10 column panels, each with 9 rows of 10 nodes: 1 + 10 + 90 + 900 nodes, 2 of
    // every 10 row members a measured leaf.
    Node root;
    root.width = Val::percent(100);
    root.height = Val::percent(100);
    root.flex_wrap = ui_node::FlexWrap::Wrap;
    Entity r = world.spawn(std::tuple{root}).id();
    int n = 0;
    for (int p = 0; p < 10; ++p) {
      Node panel;
      panel.flex_direction = ui_node::FlexDirection::Column;
      panel.width = Val::percent(10);
      panel.padding = quorvel_ui::UiRect::all(Val::px(4));
      Entity pe = quorvel_hierarchy::child_builder::spawn_child(world, r, panel);
      for (int row = 0; row < 9; ++row) {
        Node line;
        line.flex_wrap = ui_node::FlexWrap::Wrap;
        line.column_gap = Val::px(2);
        line.margin.bottom = Val::px(3);
        Entity le = quorvel_hierarchy::child_builder::spawn_child(world, pe, line);
        for (int k = 0; k < 10; ++k, ++n) {
          Node leaf;
          if (k < 2) {
            leaf.flex_grow = 1;
            Entity t = quorvel_hierarchy::child_builder::spawn_child(world, le, leaf);
            world.entity_mut(t).insert(quorvel_ui::ContentSize{quorvel_ui::ContentMeasure{
                quorvel_ui::measurement::CustomMeasurer{std::make_unique<WrappingText>(float(6 + n % 17))}}});
          } else {
            leaf.width = Val::px(float(8 + n % 5));
            leaf.height = Val::px(10);
            Entity b = quorvel_hierarchy::child_builder::spawn_child(world, le, leaf);
            if (p == 5 && row == 4 && k == 5) changed = b;
          }
        }
      }
    }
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
