#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gui/context.hpp"
#include "gui/ui.hpp"

namespace {

TEST(Context, FrameProducesOutputWithFontTexture) {
  auto context = gui::Context::create({}).expect("context");
  context.set_display_size(400, 300);
  context.begin_frame(1.0 / 60);
  context.ui().label("Hola");
  const gui::FrameOutput& out = context.end_frame();
  EXPECT_EQ(out.display_width, 400);
  EXPECT_EQ(out.display_height, 300);
  ASSERT_FALSE(out.commands.empty());
  for (const auto& cmd : out.commands) {
    EXPECT_EQ(cmd.texture, gui::kFontTexture);
    EXPECT_LE(cmd.first_index + cmd.index_count, out.indices.size());
  }
  const gui::FontAtlas& atlas = context.font_atlas();
  EXPECT_EQ(atlas.rgba.size(), std::size_t{atlas.width} * atlas.height * 4);
  EXPECT_NE(atlas.version, 0u);
}

}  // namespace

#include "harness.hpp"

namespace {

using gui_test::centre;
using gui_test::Harness;

TEST(Context, ContextsKeepTheirOwnState) {
  Harness a;
  Harness b;
  bool in_a = false;
  bool in_b = false;
  gui::Rect box;
  auto body_a = [&](gui::Ui& ui) { box = ui.checkbox("Loop Animation", in_a).rect; };
  auto body_b = [&](gui::Ui& ui) { (void)ui.checkbox("Loop Animation", in_b); };
  a.frame(body_a);
  b.frame(body_b);
  a.move(centre(box));
  a.press();
  a.release();
  for (int i = 0; i < 3; ++i) {
    a.frame(body_a);
    b.frame(body_b);
  }
  EXPECT_TRUE(in_a);
  EXPECT_FALSE(in_b);
}

TEST(Context, LosingFocusMidPressIsNoClick) {
  Harness h;
  int clicks = 0;
  gui::Rect button;
  auto body = [&](gui::Ui& ui) {
    auto r = ui.button("Delete");
    button = r.rect;
    clicks += r.clicked;
  };
  h.frame(body);
  h.move(centre(button));
  h.press();
  h.frame(body);
  h.frame(body);
  h.context().feed(gui::FocusLost{});
  h.frame(body);
  h.context().feed(gui::FocusGained{});
  h.release();
  h.frame(body);
  h.frame(body);
  EXPECT_EQ(clicks, 0);
}

TEST(Context, WheelScrollsTheAreaUnderThePointer) {
  Harness h;
  gui::Rect first;
  gui::Rect area;
  auto body = [&](gui::Ui& ui) {
    ui.scroll_area("list", 150, [&](gui::Ui& ui) {
      for (int i = 0; i < 50; ++i) {
        ui.label("snapshot " + std::to_string(i));
        if (i == 0) first = ui.last_rect();
      }
    });
    area = ui.last_rect();
  };
  h.frame(body);
  h.frame(body);
  float top = first.min.y;
  h.move(centre(area));
  h.context().feed(gui::Wheel{0, -3});
  h.frame(body);
  h.frame(body);
  EXPECT_LT(first.min.y, top - 10);
}

TEST(Context, PointerLeavingEndsHover) {
  Harness h;
  gui::Painter p;
  auto body = [&](gui::Ui& ui) { p = ui.painter(40); };
  h.frame(body);
  h.move(centre(p.rect()));
  h.frame(body);
  EXPECT_TRUE(p.hovered());
  h.context().feed(gui::PointerLeft{});
  h.frame(body);
  EXPECT_FALSE(p.hovered());
  EXPECT_FALSE(p.has_hover_pos());
}

TEST(Context, TopPanelSpansTheDisplay) {
  Harness h;
  gui::Rect row;
  for (int i = 0; i < 2; ++i) {
    h.bare_frame([&](gui::Ui& ui) {
      ui.top_panel("tab_bar", [&](gui::Ui& ui) {
        ui.horizontal([&](gui::Ui& ui) {
          ui.add_space(20);
          gui::ButtonStyle style;
          style.min_size = {80, 30};
          for (const char* tab : {"Master", "Astronaut", "Black Hole"}) {
            (void)ui.button(tab, style);
            ui.add_space(5);
          }
        });
        row = ui.last_rect();
      });
    });
  }
  const gui::FrameOutput& out = h.context().last_output();
  float max_x = 0;
  for (const gui::Vertex& v : out.vertices) max_x = std::max(max_x, v.x);
  EXPECT_GE(max_x, 799.0f);
  EXPECT_GE(row.height(), 30);
  EXPECT_NEAR(row.width(), 20 + 3 * 80 + 3 * 5, 1.0);
}

// Where a window asked to be and how large, and where it is drawn: inside the display below the
// top panel, at the asked place where that fits, and at least as wide as what it draws.
TEST(Context, WindowsOpenInsideTheDisplayBelowTheTopPanelAndAsWideAsTheirContent) {
  struct Case {
    const char* name;
    gui::Vec2 display;
    gui::Vec2 pos, size;
    gui::Vec2 want_pos;  // negative: not checked on that axis
    std::function<void(gui::Ui&)> body;
  };
  auto label = [](gui::Ui& ui) { ui.label("a line"); };
  // A label, a slider and a button side by side: wider than the window asked for.
  auto row = [](gui::Ui& ui) {
    ui.horizontal([&](gui::Ui& ui) {
      static double v = 0;
      ui.label("Position X:");
      (void)ui.slider("x", v, -1000, 1000);
      (void)ui.button("Delete");
    });
  };
  const Case cases[] = {
      {"fits where it asked", {1280, 720}, {10, 100}, {340, 420}, {10, 100}, label},
      {"asked below the bottom", {1280, 720}, {700, 700}, {300, 200}, {700, 720 - 200}, label},
      {"taller than the display below the panel", {1280, 720}, {350, 300}, {600, 700}, {350, -1}, label},
      {"over the top panel", {1280, 720}, {20, 20}, {340, 420}, {20, -1}, label},
      {"past the right edge", {800, 500}, {700, 100}, {340, 420}, {800 - 340, -1}, label},
      {"content wider than asked", {1280, 720}, {10, 100}, {200, 300}, {10, 100}, row},
  };
  for (const Case& c : cases) {
    auto ctx = gui::Context::create({}).expect("context");
    ctx.set_display_size(c.display.x, c.display.y);
    gui::Rect panel;
    for (int i = 0; i < 4; ++i) {
      ctx.begin_frame(1.0 / 60);
      ctx.ui().top_panel("tabs", [&](gui::Ui& ui) {
        gui::ButtonStyle style;
        style.min_size = {80, 30};
        (void)ui.button("Tab", style);
        panel = ui.last_rect();
      });
      gui::WindowOptions o;
      o.default_pos = c.pos;
      o.has_default_pos = true;
      o.default_size = c.size;
      ctx.ui().window("Page", o, c.body);
      (void)ctx.end_frame();
    }
    const gui::WindowInfo* page = nullptr;
    const gui::WindowInfo* top = nullptr;
    const std::vector<gui::WindowInfo> windows = ctx.windows();
    for (const gui::WindowInfo& w : windows) {
      if (w.name == "Page") page = &w;
      if (w.name == "###tabs") top = &w;
    }
    ASSERT_TRUE(page && top) << c.name;
    const gui::Rect r = page->rect;
    EXPECT_GE(r.min.x, 0) << c.name;
    EXPECT_GE(r.min.y, top->rect.max.y) << c.name << ": below the top panel";
    EXPECT_LE(r.max.x, c.display.x) << c.name;
    EXPECT_LE(r.max.y, c.display.y) << c.name;
    if (c.want_pos.x >= 0) {
      EXPECT_FLOAT_EQ(r.min.x, c.want_pos.x) << c.name;
    }
    if (c.want_pos.y >= 0) {
      EXPECT_FLOAT_EQ(r.min.y, c.want_pos.y) << c.name;
    }
    EXPECT_GE(r.width(), std::min(c.size.x, c.display.x)) << c.name;
    EXPECT_LE(page->content_size.x, page->region.width() + 0.5f) << c.name << ": content cut off";
    EXPECT_GT(page->content_size.x, 0) << c.name;
  }
}

TEST(Context, AWindowMovesInWhenTheDisplayShrinks) {
  auto ctx = gui::Context::create({}).expect("context");
  ctx.set_display_size(1280, 720);
  auto frame = [&] {
    ctx.begin_frame(1.0 / 60);
    gui::WindowOptions o;
    o.default_pos = {900, 400};
    o.has_default_pos = true;
    o.default_size = {300, 300};
    ctx.ui().window("Page", o, [](gui::Ui& ui) { ui.label("a line"); });
    (void)ctx.end_frame();
  };
  frame();
  frame();
  ctx.set_display_size(800, 500);
  frame();
  const std::vector<gui::WindowInfo> windows = ctx.windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].rect, (gui::Rect{{500, 200}, {800, 500}}));
}

// A number field opened for typing (double-click), with a checkbox below it.
struct TypingFixture {
  Harness h;
  double value = 0;
  bool checked = false;
  gui::Rect field;
  gui::Rect box;
  void frame() {
    h.frame([&](gui::Ui& ui) {
      (void)ui.drag("x", value);
      field = ui.last_rect();
      box = ui.checkbox("Full Audio", checked).rect;
    });
  }
  void open() {
    frame();
    h.move(centre(field));
    for (int i = 0; i < 2; ++i) {
      h.press();
      h.release();
    }
    for (int i = 0; i < 5; ++i) frame();
    ASSERT_TRUE(h.context().wants_text_input());
  }
};

// A thousand characters of a held key (the desktop's repeats) or of quick taps (with Shift, as
// digits are typed on a French layout), fed before one frame, all reach that frame; Enter
// pressed and released behind them still commits the field there, and a click behind that
// lands next.
TEST(Context, AKeyBurstReachesItsFrameAndInputBehindItFollows) {
  enum class Burst { Held, Taps, ShiftedTaps };
  for (Burst burst : {Burst::Held, Burst::Taps, Burst::ShiftedTaps}) {
    const auto name = static_cast<int>(burst);
    TypingFixture t;
    t.open();
    gui::Context& ctx = t.h.context();
    gui::Modifiers shift;
    shift.shift = true;
    const gui::Modifiers held = burst == Burst::ShiftedTaps ? shift : gui::Modifiers{};
    for (int i = 0; i < 1000; ++i) {
      if (burst == Burst::ShiftedTaps) ctx.feed(gui::KeyPressed{gui::Key::Shift, shift});
      ctx.feed(gui::KeyPressed{gui::Key::Digit5, held});
      ctx.feed(gui::TextInput{U'5'});
      if (burst != Burst::Held) ctx.feed(gui::KeyReleased{gui::Key::Digit5, held});
      if (burst == Burst::ShiftedTaps) ctx.feed(gui::KeyReleased{gui::Key::Shift, {}});
    }
    if (burst == Burst::Held) ctx.feed(gui::KeyReleased{gui::Key::Digit5, {}});
    t.h.key(gui::Key::Enter);
    t.h.move(centre(t.box));
    t.h.press();
    t.h.release();
    t.frame();
    // The field's 32-byte buffer keeps the first 31 characters.
    EXPECT_EQ(t.value, std::stod(std::string(31, '5'))) << name;
    t.frame();  // the click's press
    t.frame();  // its release
    // Seen as a press, Enter closed the field in the first frame (the flag lags two frames).
    EXPECT_FALSE(ctx.wants_text_input()) << name;
    EXPECT_TRUE(t.checked) << name;
  }
}

// A modifier tapped in the same batch as a click: the click sees it held exactly when it was
// held around the click.
TEST(Context, AModifierInTheBatchOfAClickIsSeenAsItWasHeld) {
  gui::Modifiers ctrl;
  ctrl.ctrl = true;
  for (bool around : {true, false}) {
    Harness h;
    int clicks = 0;
    bool with_ctrl = false;
    gui::Rect button;
    auto body = [&](gui::Ui& ui) {
      auto r = ui.button("Select");
      button = r.rect;
      if (r.clicked) {
        ++clicks;
        with_ctrl = ui.modifiers().ctrl;
      }
    };
    h.frame(body);
    h.context().feed(gui::KeyPressed{gui::Key::Ctrl, ctrl});
    if (!around) h.context().feed(gui::KeyReleased{gui::Key::Ctrl, {}});
    h.move(centre(button));
    h.press();
    h.release();
    if (around) h.context().feed(gui::KeyReleased{gui::Key::Ctrl, {}});
    for (int i = 0; i < 4; ++i) h.frame(body);
    EXPECT_EQ(clicks, 1) << around;
    EXPECT_EQ(with_ctrl, around) << around;
  }
}

// Keys a field acts on keep their place among the characters typed around them, fed at once;
// a held one's repeats hold nothing up.
TEST(Context, EditingKeysKeepTheirPlaceAmongTheCharacters) {
  struct Step {
    std::u32string text;
    gui::Key key = gui::Key::Count;  // Count: none
    int repeats = 0;                 // the desktop's repeats while the key is held
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    double expected;
  };
  const std::vector<Case> cases = {
      {"backspace", {{U"12", gui::Key::Backspace}, {U"3"}}, 13},
      {"left", {{U"12", gui::Key::Left}, {U"3"}}, 132},
      {"home and end", {{U"12", gui::Key::Home}, {U"4", gui::Key::End}, {U"6"}}, 4126},
      {"two backspaces", {{U"123", gui::Key::Backspace}, {U"", gui::Key::Backspace}, {U"4"}}, 14},
      {"held backspace", {{U"123", gui::Key::Backspace, 999}, {U"4"}}, 124},
      // Escape takes back what was typed: seen only if its press and release fall apart.
      {"escape", {{U"12", gui::Key::Escape}}, 0},
  };
  for (const Case& c : cases) {
    TypingFixture t;
    t.open();
    for (const Step& s : c.steps) {
      t.h.type(s.text);
      if (s.key == gui::Key::Count) continue;
      for (int i = 0; i < s.repeats; ++i) t.h.context().feed(gui::KeyPressed{s.key, {}});
      t.h.key(s.key);
    }
    t.h.key(gui::Key::Enter);
    for (int i = 0; i < 8; ++i) t.frame();
    EXPECT_EQ(t.value, c.expected) << c.name;
  }
}

}  // namespace

#include "quorvel_utils/panic.hpp"

namespace {

// Integrations begin every window's frame before the game's systems run: widgets of one
// context drawn while another is mid-frame still land in their own.
TEST(Context, InterleavedFramesKeepWidgetsApart) {
  Harness a;
  Harness b;
  auto has_fill = [](const gui::FrameOutput& out) {
    for (const auto& v : out.vertices) {
      if (v.rgba[0] == 1 && v.rgba[1] == 2 && v.rgba[2] == 3) return true;
    }
    return false;
  };
  gui::WindowOptions options;
  options.id = "w";
  options.default_size = {300, 200};
  // The second frame: a window is hidden in its first while it is measured.
  for (int frame = 0; frame < 2; ++frame) {
    a.context().begin_frame(1.0 / 60);
    b.context().begin_frame(1.0 / 60);
    a.context().ui().window("A", options, [&](gui::Ui& ui) {
      ui.label("only in a");
      gui::Painter p = ui.painter(20);
      (void)b.context().ui().button("only in b");
      p.rect_filled(p.rect(), 0, gui::Color32::rgb(1, 2, 3));
    });
    const gui::FrameOutput& out_b = b.context().end_frame();
    EXPECT_FALSE(has_fill(out_b));
    EXPECT_GT(out_b.vertices.size(), 0u);
    const gui::FrameOutput& out_a = a.context().end_frame();
    if (frame == 1) {
      EXPECT_TRUE(has_fill(out_a));
    }
  }
}

TEST(Context, WidgetOutsideAFrameIsAPanicNotAnAssertion) {
  Harness h;
  auto before = quorvel_utils::set_panic_hook([](const std::string& m) { throw quorvel_utils::PanicError(m); });
  EXPECT_THROW(h.context().ui().label("late"), quorvel_utils::PanicError);
  quorvel_utils::set_panic_hook(std::move(before));
}

}  // namespace

namespace {

TEST(Context, DroppedMidFrameOrMovedStaysSound) {
  {
    auto context = gui::Context::create({}).expect("context");
    context.begin_frame(1.0 / 60);
    context.ui().label("unfinished");
  }
  auto first = gui::Context::create({}).expect("context");
  gui::Context moved = std::move(first);
  moved.begin_frame(1.0 / 60);
  moved.ui().label("after a move");
  EXPECT_FALSE(moved.end_frame().vertices.empty());
}

}  // namespace

namespace {

TEST(Context, ScopesLeftOpenByAnExceptionAreClosed) {
  Harness h;
  try {
    h.frame([](gui::Ui& ui) {
      ui.collapsing("x", "x", [](gui::Ui&) {});
      ui.scroll_area("area", 100, [](gui::Ui&) { throw std::runtime_error("out of the body"); });
    });
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(h.context().in_frame());
  const gui::FrameOutput& out = h.frame([](gui::Ui& ui) { ui.label("next frame"); });
  EXPECT_FALSE(out.vertices.empty());
}

}  // namespace

namespace {

// Input and sizes no window should send are dropped or tamed, never passed to Dear ImGui's
// assertions, and do not hold up the input behind them.
TEST(Context, HostileInputIsDroppedAndLaterInputStillArrives) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Harness h;
  bool value = false;
  gui::Rect box;
  auto body = [&](gui::Ui& ui) { box = ui.checkbox("Full Audio", value).rect; };
  h.frame(body);
  h.context().feed(gui::PointerMoved{nan, 10});
  h.context().feed(gui::Wheel{inf, nan});
  h.context().feed(gui::ButtonPressed{static_cast<gui::PointerButton>(7)});
  h.context().feed(gui::KeyPressed{static_cast<gui::Key>(250), {}});
  h.context().feed(gui::KeyReleased{gui::Key::Count, {}});
  h.context().feed(gui::TextInput{0x110000});
  h.context().feed(gui::TextInput{0xD800});
  h.click(centre(box), body);
  EXPECT_TRUE(value);
  for (auto [w, ht] : {std::pair{nan, 100.0f}, std::pair{-5.0f, -5.0f}, std::pair{0.0f, 0.0f}, std::pair{inf, 1e9f}}) {
    h.context().set_display_size(w, ht);
    h.context().begin_frame(std::numeric_limits<double>::quiet_NaN());
    h.context().ui().label("x");
    (void)h.context().end_frame();
  }
  h.context().set_scale(nan);
  h.context().set_scale(-1);
  h.context().set_scale(1e9f);
  EXPECT_LE(h.context().scale(), 64);
  // Glyphs stop growing at 4; the frame still reports the framebuffer's scale.
  EXPECT_LE(h.context().font_atlas().width, 2048u);
  h.context().set_display_size(800, 600);
  EXPECT_EQ(h.frame([](gui::Ui& ui) { ui.label("big"); }).framebuffer_scale, 64);
}

}  // namespace
