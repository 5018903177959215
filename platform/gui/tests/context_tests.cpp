#include <gtest/gtest.h>

#include <limits>
#include <utility>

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
