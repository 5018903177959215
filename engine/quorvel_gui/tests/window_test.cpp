// The GUI over a camera's frame in an X window under Xvfb: a 3D camera clears to red, then the
// GUI pass (after the camera driver) fills the window with a half-transparent premultiplied
// blue, and the window's screenshot holds the blend of the two.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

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

// The window's recorded size runs ahead of its surface while the OS resizes it: each frame
// here asks for one seeded size while the X window holds another, so the GUI's screen-wide
// scissor follows the window's size and the surface texture the X window's. No frame may
// leave its attachments (the whole command buffer would be dropped), and once both agree
// again the GUI still covers the frame.
TEST_F(GuiWindowAlone, TwoHundredResizesWhoseSurfaceLagsTheWindowDropNoFrame) {
  Display* display = shared_display();
  if (!display) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  // With a camera the GUI draws into the cameras' output, without one onto the surface.
  for (bool camera : {true, false}) {
    SCOPED_TRACE(camera ? "over a camera" : "alone on the surface");
    frame_app::FrameApp frame(render_test::provided_render_plugin(), display);
    frame.app->add_plugins(quorvel_gui::GuiPlugin{});
    frame.app->add_systems(quorvel_app::main_schedule::Update{},
                           quorvel_ecs::system::make_system<&gui_window_test::flash>());
    render_test::start(*frame.app);
    const auto scene =
        frame.spawn(64, 48, quorvel_color::color::LinearRgba{1, 0, 0, 1}, true, quorvel_render::view::Msaa::Off, false);
    if (!camera) frame.main().despawn(scene.camera_3d);
    frame.app->update();
    std::mt19937 rng(20250);
    std::uniform_int_distribution<std::uint32_t> side(16, 96);
    auto set_window = [&](std::uint32_t w, std::uint32_t h) {
      frame.main().get_mut<quorvel_window::window::Window>(scene.window)->resolution.set_physical_size(w, h);
    };
    for (int i = 0; i < 200; ++i) {
      set_window(side(rng), side(rng));
      XResizeWindow(display, frame.x_window, side(rng), side(rng));
      XSync(display, False);
      frame.app->update();
    }
    XResizeWindow(display, frame.x_window, 40, 30);
    XSync(display, False);
    set_window(40, 30);
    for (int i = 0; i < 3; ++i) frame.app->update();
    const auto& captured = frame.capture_primary_window();
    ASSERT_TRUE(captured) << "no screenshot arrived";
    const auto& image = *captured;
    ASSERT_EQ(image.width(), 40u);
    ASSERT_EQ(image.height(), 30u);
    // Blue from the GUI at every corner.
    const bool bgra = image.texture_descriptor.format == gpu::TextureFormat::Bgra8UnormSrgb ||
                      image.texture_descriptor.format == gpu::TextureFormat::Bgra8Unorm;
    for (auto [x, y] : {std::pair{0u, 0u}, {39u, 0u}, {0u, 29u}, {39u, 29u}}) {
      const std::size_t at = (std::size_t(y) * image.width() + x) * 4;
      const int blue = image.data[at + (bgra ? 0 : 2)];
      EXPECT_GT(blue, 100) << "no GUI at " << x << ", " << y;
    }
  }
}

}  // namespace
