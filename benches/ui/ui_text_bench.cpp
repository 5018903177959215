// Interface text in the frame: 1,000 nodes of which 200 are text leaves (a short sentence each,
// built-in font), measured, laid out and turned into glyphs on one camera; from scratch (no text
// shaped before, glyph atlases empty) and again after one leaf's text changes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <tuple>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_text/quorvel_text.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
#include "quorvel_ui/tests/text_resources.hpp"
#include "ui_tree.hpp"

namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::system::FunctionSystem;

// The spawn callback picks two of these by the digits of the node's number, and the number itself
// is added at the end, so no two leaves start with the same string.
const char* const kWords[] = {"score", "level", "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog"};

// A world with the four text systems that a frame runs over it. The systems are initialized
// against this world, so they are run on it and on no other.
struct TextScene {
  World world;
  FunctionSystem<&quorvel_text::text::detect_text_needs_rerender<quorvel_ui::Text>> changes;
  FunctionSystem<&quorvel_ui::widget::text::measure_text_system> measure;
  FunctionSystem<&quorvel_ui::layout::ui_layout_system> layout;
  FunctionSystem<&quorvel_ui::widget::text::text_system> glyphs;
  // Set inside the spawn callback, because spawn_panels returns a fixed box and not a text leaf.
  Entity changed;

  TextScene() {
    ui_bench_support::insert_layout_world(world);
    ui_test_support::insert_text_resources(world);
    world.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
    world.init_resource<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>>();
    // 2 of every 10 row members text.
    ui_bench_support::spawn_panels(world, [&](Entity line, int n) {
      // For n = 490 this gives "score dog 490": 490 % 10 is 0 and 49 % 10 is 9.
      std::string s = std::string(kWords[n % 10]) + " " + kWords[(n / 10) % 10] + " " + std::to_string(n);
      Entity t = quorvel_hierarchy::child_builder::spawn_child(world, line, quorvel_ui::Text{std::move(s)});
      world.get_mut<quorvel_text::TextFont>(t)->font_size = 14.0f;
      if (n == 490) changed = t;  // panel 5, row 4
    });
    changes.initialize(world);
    measure.initialize(world);
    layout.initialize(world);
    glyphs.initialize(world);
  }
  // The order matters: changed text is detected first, then measured, so that layout has the new
  // content size, and glyphs are made last, from the laid-out nodes.
  void frame() {
    changes.run(world);
    measure.run(world);
    layout.run(world);
    glyphs.run(world);
  }
};

void BM_UiTextFromScratch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<TextScene>();
    state.ResumeTiming();
    scene->frame();
    state.PauseTiming();
    // Torn down while the timer is paused, so freeing the world is not counted.
    scene.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UiTextFromScratch)->Unit(benchmark::kMillisecond);

void BM_UiTextAfterOneTextChange(benchmark::State& state) {
  TextScene scene;
  scene.frame();
  if (scene.world.get<quorvel_text::TextLayoutInfo>(scene.changed)->glyphs.empty()) {
    state.SkipWithError("the text was not laid out");
    return;
  }
  bool longer = false;
  for (auto _ : state) {
    // The text alternates between two strings of different length, so every iteration brings a
    // real change and never rewrites the text already there.
    longer = !longer;
    scene.world.get_mut<quorvel_ui::Text>(scene.changed)->text = longer ? "score over the lazy dog" : "score 10";
    scene.frame();
  }
}
BENCHMARK(BM_UiTextAfterOneTextChange)->Unit(benchmark::kMillisecond);

}  // namespace
