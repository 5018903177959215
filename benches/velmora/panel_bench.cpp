// One frame of the show's tool panel, built and its output produced (CPU only): open on its
// largest page, the Animation Tool window with ten snapshots, one of them with every section
// open; open on the longest tab page (Starfield); and closed (the frame with nothing drawn).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gui/context.hpp"
#include "gui/ui.hpp"
#include "velmora/src/gui_state.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/ui/root.hpp"
#include "velmora/src/ui/widgets.hpp"

namespace {

using velmora::ui::GuiTab;

// Owns one instance of each piece of state the panel is drawn from, so every Panel starts from
// defaults and no benchmark sees what another changed.
struct Show {
  velmora::ui::UiConfigs configs;
  velmora::scene3d::resources::PixelateSettings pixelate;
  velmora::scene3d::resources::AnimationTool tool;
  velmora::warp_stars::WarpStarsConfig stars;
  velmora::scene3d::resources::GlobalBloomSettings bloom;
  velmora::overlay::resources::GlobalOverlayToggle overlay;
  velmora::scene3d::resources::LightingSettings lighting;
  velmora::GuiTabState tab;
  velmora::nova::NovaResetRequest reset;
  velmora::flash::FlashConfig flash;
  velmora::GlobalGuiToggle toggle{true};
  // The list fills PanelResources by position, so its order has to follow that struct's members.
  // The toggle is not among them: Panel::frame reads it itself.
  velmora::ui::PanelResources refs() {
    return {configs, pixelate, tool, stars, bloom, overlay, lighting, tab, reset, flash};
  }
};

class Panel {
 public:
  explicit Panel(GuiTab tab) : ctx_(gui::Context::create().expect("context")) {
    ctx_.set_display_size(1600, 1200);
    ctx_.set_visuals(ctx_.theme(), velmora::ui::show_visuals());
    show_.tab.tab = static_cast<std::uint8_t>(tab);
    show_.bloom.preview = show_.lighting.enabled = true;
    show_.stars.independent_timeline = show_.stars.timeline_running = true;
    for (int i = 0; i < 10; ++i) velmora::scene3d::animation_tool::capture_snapshot(show_.tool, {});
    // These frames run with the panel visible and before any timed loop, so the first frames' work
    // stays out of the measurements.
    for (int i = 0; i < 3; ++i) frame();
  }
  // Clicks every closed section header of the panel, frame after frame, until none is left.
  void open_sections(const std::vector<std::string>& headers) {
    std::vector<velmora::ui::widgets::DrawnWidget> log;
    for (const std::string& h : headers) {
      // The log is attached for this one frame only. It points at a local vector, so it must be
      // detached before the function returns, or later frames would write through a dangling
      // pointer.
      velmora::ui::widgets::set_widget_log(&log);
      // Rectangles from the previous header's pass would be out of date once a section has opened
      // and moved what lies below it.
      log.clear();
      frame();
      velmora::ui::widgets::set_widget_log(nullptr);
      for (const auto& w : log) {
        // A header that was not drawn matches nothing and is passed over without an error. One
        // that appears only inside another section must therefore come after that section in the
        // list.
        if (w.key != h) continue;
        // The click goes to the middle of the header: a rectangle from x 100 to 300 is hit at 200.
        ctx_.feed(gui::PointerMoved{(w.rect.min.x + w.rect.max.x) / 2, (w.rect.min.y + w.rect.max.y) / 2});
        ctx_.feed(gui::ButtonPressed{});
        ctx_.feed(gui::ButtonReleased{});
        break;
      }
      for (int i = 0; i < 3; ++i) frame();
    }
    // Parks the pointer 10 units inside the far corner of the 1600 by 1200 display, away from the
    // last header clicked; the frame after it takes the move in before timing starts.
    ctx_.feed(gui::PointerMoved{1590, 1190});
    frame();
  }
  // Returns the frame's vertex count. With the toggle off the context still begins and ends a
  // frame, which is the cost BM_PanelClosed measures.
  std::size_t frame() {
    ctx_.begin_frame(1.0 / 60);
    if (show_.toggle.visible) velmora::ui::draw_tool_panel(ctx_.ui(), show_.refs());
    return ctx_.end_frame().vertices.size();
  }
  Show& show() { return show_; }

 private:
  gui::Context ctx_;
  Show show_;
};

void BM_PanelOpenAnimationTool(benchmark::State& state) {
  Panel p(GuiTab::Animation);
  // The texts must equal the logged widget keys exactly; a mismatch leaves that section closed and
  // shows only as a lower vertices counter.
  p.open_sections({"📸 Snapshot 1 - 0.00s", "Starfield Configuration", "✨ Bloom Configuration",
                   "Overlay Configuration", "👨🚀 Astronaut Configuration", "👨🚀 Astronaut Transform",
                   "BlackHole Configuration", "🕳️ BlackHole Transform", "📷 Camera Configuration"});
  std::size_t vertices = 0;
  for (auto _ : state) vertices = p.frame();
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_PanelOpenAnimationTool)->Unit(benchmark::kMicrosecond);

void BM_PanelOpenStarfield(benchmark::State& state) {
  Panel p(GuiTab::Starfield);
  std::size_t vertices = 0;
  for (auto _ : state) vertices = p.frame();
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_PanelOpenStarfield)->Unit(benchmark::kMicrosecond);

void BM_PanelClosed(benchmark::State& state) {
  Panel p(GuiTab::Animation);
  p.show().toggle.visible = false;
  // The constructor drew the panel open, so one untimed frame absorbs the change to closed.
  p.frame();
  for (auto _ : state) benchmark::DoNotOptimize(p.frame());
}
BENCHMARK(BM_PanelClosed)->Unit(benchmark::kMicrosecond);

}  // namespace
