// Interface text in the frame: 1,000 nodes of which 200 are text leaves (a short sentence each,
// built-in font), measured, laid out and turned into glyphs on one camera; from scratch (no text
// shaped before, glyph atlases empty) and again after one leaf's text changes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <tuple>

#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_text/quorvel_text.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
#include "text/default_font.hpp"

namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::system::FunctionSystem;
using quorvel_ui::Node;
using quorvel_ui::Val;
namespace ui_node = quorvel_ui::ui_node;

const char* const kWords[] = {"score", "level", "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog"};

struct TextScene {
  World world;
  FunctionSystem<&quorvel_text::text::detect_text_needs_rerender<quorvel_ui::Text>> changes;
  FunctionSystem<&quorvel_ui::widget::text::measure_text_system> measure;
  FunctionSystem<&quorvel_ui::layout::ui_layout_system> layout;
  FunctionSystem<&quorvel_ui::widget::text::text_system> glyphs;
  Entity changed;

  TextScene() {
    world.insert_resource(quorvel_ui::UiSurface{});
    world.insert_resource(quorvel_ui::UiScale{});
    world.init_resource<quorvel_ecs::event::Events<quorvel_window::event::WindowResized>>();
    world.init_resource<quorvel_ecs::event::Events<quorvel_window::event::WindowScaleFactorChanged>>();
    world.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
    world.init_resource<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>>();
    quorvel_asset::Assets<quorvel_text::Font> fonts;
    auto bytes = ::text::default_font();
    fonts.insert(quorvel_asset::AssetId<quorvel_text::Font>::invalid(),
                 quorvel_text::Font::from_bytes({bytes.begin(), bytes.end()}).value());
    world.insert_resource(std::move(fonts));
    world.insert_resource(quorvel_text::TextPipeline{});
    world.insert_resource(
        quorvel_text::pipeline::ShapingFontSystem{::text::FontSystem("en-US", ::text::FontDatabase{})});
    world.insert_resource(quorvel_text::FontAtlasSets{});
    world.insert_resource(quorvel_text::pipeline::GlyphRasterCache{});
    world.spawn(std::tuple{quorvel_window::window::Window{}, quorvel_window::window::PrimaryWindow{}});
    quorvel_render::camera::camera::Camera c;
    c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{1920, 1080}, 1.0f};
    world.spawn(std::tuple{std::move(c)});
    // Root, 10 column panels, each with 9 rows of 10 nodes: 2 of every 10 row members text.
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
      Entity pe = quorvel_hierarchy::child_builder::spawn_child(world, r, panel);
      for (int row = 0; row < 9; ++row) {
        Node line;
        line.flex_wrap = ui_node::FlexWrap::Wrap;
        Entity le = quorvel_hierarchy::child_builder::spawn_child(world, pe, line);
        for (int k = 0; k < 10; ++k, ++n) {
          if (k < 2) {
            std::string s = std::string(kWords[n % 10]) + " " + kWords[(n / 10) % 10] + " " + std::to_string(n);
            Entity t = quorvel_hierarchy::child_builder::spawn_child(world, le, quorvel_ui::Text{std::move(s)});
            world.get_mut<quorvel_text::TextFont>(t)->font_size = 14.0f;
            if (p == 5 && row == 4 && k == 0) changed = t;
          } else {
            Node leaf;
            leaf.width = Val::px(float(8 + n % 5));
            leaf.height = Val::px(10);
            quorvel_hierarchy::child_builder::spawn_child(world, le, leaf);
          }
        }
      }
    }
    changes.initialize(world);
    measure.initialize(world);
    layout.initialize(world);
    glyphs.initialize(world);
  }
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
    longer = !longer;
    scene.world.get_mut<quorvel_ui::Text>(scene.changed)->text = longer ? "score over the lazy dog" : "score 10";
    scene.frame();
  }
}
BENCHMARK(BM_UiTextAfterOneTextChange)->Unit(benchmark::kMillisecond);

}  // namespace
