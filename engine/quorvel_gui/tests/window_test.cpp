// The GUI over a camera's frame in an X window under Xvfb: a 3D camera clears to red, then the
// GUI pass (after the camera driver) fills the window with a half-transparent premultiplied
// blue, and the window's screenshot holds the blend of the two.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "gui/ui.hpp"
#include "quorvel_gui/quorvel_gui.hpp"
#include "quorvel_render/tests/render_app_util.hpp"
#include "quorvel_core_pipeline/tests/frame_app.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace gui_window_test {

inline constexpr gui::Color32 kFlash = gui::Color32::unmultiplied(0, 0, 255, 128);
inline void flash(quorvel_gui::GuiContexts contexts) { contexts.ctx_mut().ui().fill_screen("flash", kFlash); }

}  // namespace gui_window_test

QUORVEL_SYSTEM(gui_window_test::flash);

namespace {

using gui_window_test::kFlash;

Display* shared_display() {
  static Display* d = XOpenDisplay(nullptr);
  return d;
}

double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

class GuiWindowAlone : public render_test::RenderAppTest {};

TEST_F(GuiWindowAlone, TheGuiDrawsOverTheCamerasFrame) {
  Display* display = shared_display();
  if (!display) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  for (bool with_gui : {false, true}) {
    frame_app::FrameApp frame(render_test::provided_render_plugin(), display);
    if (with_gui) {
      frame.app->add_plugins(quorvel_gui::GuiPlugin{});
      frame.app->add_systems(quorvel_app::main_schedule::Update{},
                             quorvel_ecs::system::make_system<&gui_window_test::flash>());
    }
    render_test::start(*frame.app);
    (void)frame.spawn(64, 48, quorvel_color::color::LinearRgba{1, 0, 0, 1}, true, quorvel_render::view::Msaa::Off,
                      false);
    for (int i = 0; i < 3; ++i) frame.app->update();
    const auto& captured = frame.capture_primary_window();
    ASSERT_TRUE(captured) << "no screenshot arrived";
    const auto& image = *captured;
    ASSERT_EQ(image.width(), 64u);
    ASSERT_EQ(image.height(), 48u);
    const bool bgra = image.texture_descriptor.format == gpu::TextureFormat::Bgra8UnormSrgb ||
                      image.texture_descriptor.format == gpu::TextureFormat::Bgra8Unorm;
    const bool srgb = image.texture_descriptor.format == gpu::TextureFormat::Bgra8UnormSrgb ||
                      image.texture_descriptor.format == gpu::TextureFormat::Rgba8UnormSrgb;
    // Linear red through Reinhard is 0.5, which an sRGB surface stores as 188.
    const double red = srgb ? 188 / 255.0 : 0.5;
    int want[3] = {int(std::lround(red * 255)), 0, 0};
    if (with_gui) {
      const double a = kFlash.a / 255.0, blue = kFlash.b / 255.0;
      if (srgb) {
        want[0] = int(std::lround(linear_to_srgb(srgb_to_linear(red) * (1 - a)) * 255));
        want[2] = int(std::lround(linear_to_srgb(srgb_to_linear(blue / a) * a) * 255));
      } else {
        want[0] = int(std::lround(red * (1 - a) * 255));
        want[2] = kFlash.b;
      }
    }
    for (auto [x, y] : {std::pair{0u, 0u}, {32u, 24u}, {63u, 47u}, {5u, 40u}}) {
      const std::size_t at = (std::size_t(y) * image.width() + x) * 4;
      int got[3] = {image.data[at], image.data[at + 1], image.data[at + 2]};
      if (bgra) std::swap(got[0], got[2]);
      for (int c = 0; c < 3; ++c) {
        EXPECT_LE(std::abs(got[c] - want[c]), 2) << (with_gui ? "with" : "without") << " the GUI at " << x << ", " << y
                                                 << " channel " << c << ": " << got[c] << " want " << want[c];
      }
    }
  }
}

}  // namespace
