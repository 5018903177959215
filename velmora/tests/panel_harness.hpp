#pragma once
// Drives the tool panel frame by frame, headless: scripted pointer and key input, the panel's
// widgets found by their text (sliders and drags by their id) where the last frame drew them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "gui/context.hpp"
#include "gui/ui.hpp"
#include "velmora/src/gui_state.hpp"
#include "velmora/src/nova.hpp"
#include "velmora/src/overlay/resources.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/ui.hpp"
#include "velmora/src/ui/root.hpp"
#include "velmora/src/ui/widgets.hpp"
#include "velmora/src/warp_stars.hpp"

namespace velmora_test {

// The resources the panel edits, with the show's initial values.
struct ShowState {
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

  velmora::ui::PanelResources refs() {
    return {configs, pixelate, tool, stars, bloom, overlay, lighting, tab, reset, flash};
  }
};

inline gui::Vec2 centre(const gui::Rect& r) { return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2}; }

class PanelHarness {
 public:
  static constexpr float kWidth = 1400, kHeight = 1600;

  explicit PanelHarness(const gui::ContextOptions& options = {})
      : context_(gui::Context::create(options).expect("context")) {
    context_.set_display_size(kWidth, kHeight);
    velmora::ui::widgets::set_widget_log(&next_);
  }
  ~PanelHarness() { velmora::ui::widgets::set_widget_log(nullptr); }

  gui::Context& context() { return context_; }

  template <class F>
  const gui::FrameOutput& bare_frame(F&& body) {
    next_.clear();
    context_.begin_frame(1.0 / 60);
    body(context_.ui());
    const gui::FrameOutput& out = context_.end_frame();
    drawn_ = next_;
    return out;
  }
  // `body` inside one tall window at the top-left corner, so whole pages fit without scrolling.
  template <class F>
  const gui::FrameOutput& frame(F&& body) {
    return bare_frame([&](gui::Ui& ui) {
      gui::WindowOptions o;
      o.id = "harness";
      o.has_default_pos = true;
      o.default_size = {kWidth - 20, kHeight - 20};
      ui.window("Harness", o, body);
    });
  }

  // Where the last frame drew the `nth` widget with this key; fails the test when it was not drawn.
  gui::Rect rect(std::string_view key, int nth = 0) const {
    for (const auto& w : drawn_) {
      if (w.key == key && nth-- == 0) return w.rect;
    }
    ADD_FAILURE() << "no widget \"" << key << "\" in the last frame";
    return {};
  }
  bool drawn(std::string_view key) const {
    for (const auto& w : drawn_) {
      if (w.key == key) return true;
    }
    return false;
  }

  void move(gui::Vec2 p) { context_.feed(gui::PointerMoved{p.x, p.y}); }
  void press() { context_.feed(gui::ButtonPressed{gui::PointerButton::Left}); }
  void release() { context_.feed(gui::ButtonReleased{gui::PointerButton::Left}); }
  void key(gui::Key k, gui::Modifiers m) { context_.feed(gui::KeyPressed{k, m}); }

  // Clicks the widget where a settled frame draws it (remembered heights and fitted windows
  // move things on a first frame), drawing `body` until the input is used up.
  template <class F>
  void click(std::string_view key, F&& body, int nth = 0, bool windowed = true) {
    windowed ? frame(body) : bare_frame(body);
    const gui::Vec2 at = centre(rect(key, nth));
    move(at);
    press();
    release();
    for (int i = 0; i < 4; ++i) windowed ? frame(body) : bare_frame(body);
    move({kWidth - 2, kHeight - 2});
    windowed ? frame(body) : bare_frame(body);
  }
  // Presses at `from` (a fraction of the `nth` widget's width) and drags to `to`.
  template <class F>
  void drag(std::string_view key, float from, float to, F&& body, int nth = 0) {
    frame(body);
    const gui::Rect r = rect(key, nth);
    const float y = (r.min.y + r.max.y) / 2;
    auto at = [&](float f) { return gui::Vec2{r.min.x + (r.max.x - r.min.x) * f, y}; };
    move(at(from));
    frame(body);
    press();
    frame(body);
    for (int i = 1; i <= 4; ++i) {
      move(at(from + (to - from) * static_cast<float>(i) / 4));
      frame(body);
    }
    release();
    frame(body);
    frame(body);
  }

 private:
  gui::Context context_;
  std::vector<velmora::ui::widgets::DrawnWidget> next_;
  std::vector<velmora::ui::widgets::DrawnWidget> drawn_;
};

}  // namespace velmora_test
