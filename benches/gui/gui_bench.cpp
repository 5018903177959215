// One frame of a tool-panel-sized GUI: 300 widgets of the wrapper's kinds built, and the frame's
// output produced (the copy the renderer uploads).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "gui/context.hpp"
#include "gui/ui.hpp"

namespace {

// Builds a large settings panel frame after frame and times it, then times creating GUI contexts.
// draw_panel issues the same widgets on every call and binds them to a PanelState that outlives
// the frames, as an immediate-mode GUI needs. BM_ToolPanelFrame runs it between begin_frame and
// end_frame, and reports the widget and vertex counts of the last frame. The two context
// benchmarks differ only in whether another context is alive during the loop.
struct PanelState {
  // Each array is exactly as long as the loop in draw_panel that indexes it, so a count must be
  // changed in both places.
  double sliders[60] = {};
  float floats[30] = {};
  std::int32_t ints[20] = {};
  double drags[20] = {};
  std::uint64_t counts[10] = {};
  bool checks[40] = {};
  // Bound to both the combo's four entries and the list of ten further down, so a choice in one
  // shows in the other.
  int choice = 0;
  int radio = 0;
};

// 10 tab buttons and the window's widgets: over 300 in all (the count is reported).
int draw_panel(gui::Ui& ui, PanelState& s, bool playing, float window_height) {
  // Counted by hand beside the calls, so a new widget needs its own increment. Tooltips, combo
  // entries and the labels inside collapsing sections are left out. With all the layout callbacks
  // run the sum is 335: 10 tabs, 2 for the heading and separator, 120 for the slider rows, and 203
  // for the rest.
  int widgets = 0;
  ui.top_panel("tab_bar", [&](gui::Ui& ui) {
    ui.horizontal([&](gui::Ui& ui) {
      gui::ButtonStyle style;
      style.min_size = {80, 30};
      for (const char* tab : {"Master", "Astronaut", "Black Hole", "Tunnel", "Starfield", "Nova", "Bloom", "Lighting",
                              "Animation", "Flash"}) {
        (void)ui.button(tab, style);
        ui.add_space(5);
        ++widgets;
      }
    });
  });
  gui::WindowOptions options;
  options.id = "tab_window";
  options.has_default_pos = true;
  options.default_pos = {10, 60};
  options.default_size = {600, window_height};
  ui.window("🔆 Configuración de Iluminación", options, [&](gui::Ui& ui) {
    ui.heading("Preview de Bloom");
    ui.separator();
    widgets += 2;
    // Both callers pass false for playing, so the widgets are measured in their enabled state.
    ui.disabled(playing, [&](gui::Ui& ui) {
      // The id is a letter for the kind plus the index, s0 here and f0 in the next loop, so ids do
      // not collide between loops.
      for (int i = 0; i < 60; ++i) {
        ui.horizontal([&](gui::Ui& ui) {
          ui.label("💡 Brillo:");
          gui::SliderOptions o;
          o.step = 0.01;
          o.suffix = "°";
          (void)ui.slider("s" + std::to_string(i), s.sliders[i], 0.0, 10.0, o);
        });
        widgets += 2;
      }
      for (int i = 0; i < 30; ++i) {
        (void)ui.slider("f" + std::to_string(i), s.floats[i], -180.0f, 180.0f);
        ++widgets;
      }
      for (int i = 0; i < 20; ++i) {
        (void)ui.slider_int<std::int32_t>("i" + std::to_string(i), s.ints[i], 1, 32768);
        ++widgets;
      }
      for (int i = 0; i < 20; ++i) {
        gui::DragOptions o;
        o.speed = 0.1;
        o.min = 0.0;
        (void)ui.drag("d" + std::to_string(i), s.drags[i], o);
        ++widgets;
      }
      for (int i = 0; i < 10; ++i) {
        (void)ui.drag_u64("u" + std::to_string(i), s.counts[i], 10, 10, 5000);
        ++widgets;
      }
      // The index after ## keeps the 40 otherwise equal labels distinct.
      for (int i = 0; i < 40; ++i) {
        (void)ui.checkbox("Usar este Snapshot##" + std::to_string(i), s.checks[i]);
        ui.tooltip("Guardar");
        ++widgets;
      }
      for (int i = 0; i < 10; ++i) {
        (void)ui.radio_value(s.radio, i, "Forward##" + std::to_string(i));
        ++widgets;
      }
      ui.combo("Animation:", "anim", "Select...", 160, [&](gui::Ui& ui) {
        for (int i = 0; i < 4; ++i) (void)ui.selectable_value(s.choice, i, "entry");
      });
      ++widgets;
      ui.scroll_area("snapshots", 150, [&](gui::Ui& ui) {
        for (int i = 0; i < 20; ++i) {
          ui.collapsing("📸 Snapshot", "snap" + std::to_string(i), [&](gui::Ui& ui) { ui.label("x"); });
          ++widgets;
        }
      });
      for (int i = 0; i < 10; ++i) {
        (void)ui.selectable_value(s.choice, i, "copiado.ogg##" + std::to_string(i));
        ++widgets;
      }
      for (int i = 0; i < 20; ++i) {
        ui.weak("(interpolated)");
        ui.colored(gui::Color32::rgb(255, 143, 0), "⚪ Inactivo");
        widgets += 2;
      }
      ui.progress_bar(0.4f, "4.0 / 10.0 s");
      ++widgets;
      gui::Painter p = ui.painter(60);
      for (int i = 0; i < 8; ++i) {
        // Blocks are 50 wide and start every 60, leaving gaps of 10. The eighth covers 420 to 470
        // from the left edge, inside the 600-wide window. The whole strip counts as one widget.
        float x = p.rect().min.x + 60.0f * static_cast<float>(i);
        p.rect_filled({{x, p.rect().min.y}, {x + 50, p.rect().max.y}}, 3, gui::Color32::rgb(70, 130, 180));
        p.rect_stroke({{x, p.rect().min.y}, {x + 50, p.rect().max.y}}, 3, {1, gui::Color32::rgb(255, 255, 255)});
        p.line({x, p.rect().min.y}, {x, p.rect().max.y}, {1, gui::Color32::rgb(255, 0, 0)});
        p.text({x + 2, p.rect().min.y + 2}, "0.0s", gui::Color32::rgb(220, 220, 220));
      }
      widgets += 1;
    });
  });
  // Premultiplied channels may not exceed alpha. All four at 40 mean white at 40/255, about 16%
  // opacity, over the whole display.
  ui.fill_screen("flash", gui::Color32::premultiplied(40, 40, 40, 40));
  return widgets;
}

// Arg 0: a 1280 x 800 display where the window scrolls (most rows clipped, as on screen);
// arg 1: a display tall enough that every widget is drawn.
void BM_ToolPanelFrame(benchmark::State& state) {
  auto context = gui::Context::create({}).expect("context");
  bool all_visible = state.range(0) == 1;
  float height = all_visible ? 9000.0f : 800.0f;
  // The window starts at y = 60, so it ends at 760 of 800 or 8,960 of 9,000, within the display in
  // both cases.
  float window_height = all_visible ? 8900.0f : 700.0f;
  context.set_display_size(1280, height);
  // Kept outside the loop because the widgets are given references to its fields.
  PanelState panel;
  // Warm up: first frames create the windows' state.
  for (int i = 0; i < 3; ++i) {
    context.begin_frame(1.0 / 60);
    draw_panel(context.ui(), panel, false, window_height);
    (void)context.end_frame();
  }
  int widgets = 0;
  std::size_t vertices = 0;
  for (auto _ : state) {
    // A fixed step of 1/60 rather than measured time, so the GUI's clock advances equally however
    // fast the loop runs.
    context.begin_frame(1.0 / 60);
    widgets = draw_panel(context.ui(), panel, false, window_height);
    const gui::FrameOutput& out = context.end_frame();
    // Overwritten in each iteration, so the counter describes the last frame and is not a sum.
    vertices = out.vertices.size();
    benchmark::DoNotOptimize(out.vertices.data());
  }
  state.counters["widgets"] = widgets;
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_ToolPanelFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Making a window's context: fonts found, emoji rasterised, the atlas packed.
void BM_ContextCreate(benchmark::State& state) {
  // The context is destroyed at the end of its iteration, so teardown is timed as well, and this
  // loop leaves no context alive when the next is made.
  for (auto _ : state) {
    auto context = gui::Context::create({}).expect("context");
    benchmark::DoNotOptimize(context.font_atlas().rgba.data());
  }
}
BENCHMARK(BM_ContextCreate)->Unit(benchmark::kMillisecond);

// Another window's context while one with the same fonts lives: the atlas is shared.
void BM_ContextCreateSharingFonts(benchmark::State& state) {
  // Must stay alive through the whole loop, although nothing reads it. Without it this would
  // measure the same as BM_ContextCreate.
  auto first = gui::Context::create({}).expect("context");
  for (auto _ : state) {
    auto context = gui::Context::create({}).expect("context");
    benchmark::DoNotOptimize(context.font_atlas().rgba.data());
  }
}
BENCHMARK(BM_ContextCreateSharingFonts)->Unit(benchmark::kMillisecond);

}  // namespace
