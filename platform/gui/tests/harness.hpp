#pragma once
// Drives a context frame by frame with scripted pointer and key input, headless.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "gui/context.hpp"
#include "gui/ui.hpp"

namespace gui_test {

inline gui::Vec2 centre(const gui::Rect& r) { return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2}; }

class Harness {
 public:
  explicit Harness(const gui::ContextOptions& options = {})
      : context_(gui::Context::create(options).expect("context")) {
    context_.set_display_size(800, 600);
  }

  gui::Context& context() { return context_; }

  // One frame with `body` drawn inside a window at the top-left corner.
  template <class F>
  const gui::FrameOutput& frame(F&& body) {
    context_.begin_frame(1.0 / 60);
    gui::WindowOptions options;
    options.id = "harness";
    options.has_default_pos = true;
    options.default_size = {600, 500};
    context_.ui().window("Test", options, [&](gui::Ui& ui) { body(ui); });
    return context_.end_frame();
  }
  // A frame without the harness window.
  template <class F>
  const gui::FrameOutput& bare_frame(F&& body) {
    context_.begin_frame(1.0 / 60);
    body(context_.ui());
    return context_.end_frame();
  }

  void move(gui::Vec2 p) { context_.feed(gui::PointerMoved{p.x, p.y}); }
  void press() { context_.feed(gui::ButtonPressed{gui::PointerButton::Left}); }
  void release() { context_.feed(gui::ButtonReleased{gui::PointerButton::Left}); }
  void key(gui::Key k, gui::Modifiers m = {}) {
    context_.feed(gui::KeyPressed{k, m});
    context_.feed(gui::KeyReleased{k, m});
  }
  void type(std::u32string_view text) {
    for (char32_t c : text) context_.feed(gui::TextInput{c});
  }

  // Moves to `p`, presses and releases, drawing `body` each frame until the input is used up;
  // returns how many frames reported a click through `clicked`.
  template <class F>
  void click(gui::Vec2 p, F&& body) {
    move(p);
    press();
    release();
    for (int i = 0; i < 4; ++i) frame(body);
  }

 private:
  gui::Context context_;
};

}  // namespace gui_test
