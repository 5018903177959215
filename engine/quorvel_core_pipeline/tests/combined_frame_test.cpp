// One frame of a 3D camera and a 2D camera drawn over it in an X window under Xvfb, through
// views, phases, both sub-graphs, tonemapping, MSAA writeback, upscaling, the surface and
// presentation, checked in a screenshot of the window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "quorvel_render/tests/render_app_util.hpp"
#include "frame_app.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

using namespace frame_app;

struct Rgb {
  int r, g, b;
};
Rgb pixel(const quorvel_image::image::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t(y) * image.width() + x) * 4;
  const bool bgra = image.texture_descriptor.format == gpu::TextureFormat::Bgra8UnormSrgb ||
                    image.texture_descriptor.format == gpu::TextureFormat::Bgra8Unorm;
  const int c0 = image.data[at], c1 = image.data[at + 1], c2 = image.data[at + 2];
  return bgra ? Rgb{c2, c1, c0} : Rgb{c0, c1, c2};
}
bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2; }

Display* shared_display() {
  static Display* d = XOpenDisplay(nullptr);
  return d;
}

class CombinedFrame : public render_test::RenderAppTest {};

TEST_F(CombinedFrame, A2dCameraDrawsOverA3dCameraInTheWindow) {
  Display* display = shared_display();
  if (!display) GTEST_SKIP() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  // Linear red through Reinhard is 0.5, which the sRGB surface stores as 188.
  const Rgb tonemapped_red{188, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
  struct Case {
    bool writeback;
    Rgb outside;
  };
  // Without writeback the 2D camera's own clear covers what the 3D camera drew.
  for (const Case& c : {Case{true, tonemapped_red}, Case{false, blue}}) {
    FrameApp frame(render_test::provided_render_plugin(), display);
    render_test::start(*frame.app);
    const Scene scene = frame.spawn(64, 48, quorvel_color::color::LinearRgba{1, 0, 0, 1}, c.writeback);
    for (int i = 0; i < 3; ++i) frame.app->update();
    const auto& captured = frame.capture_primary_window();
    ASSERT_TRUE(captured) << "no screenshot arrived";
    const auto& image = *captured;
    ASSERT_EQ(image.width(), 64u);
    ASSERT_EQ(image.height(), 48u);
    // The square covers x 32..47, y 12..35.
    struct Probe {
      std::uint32_t x, y;
      Rgb want;
    };
    const Probe probes[] = {{2, 2, c.outside}, {20, 24, c.outside}, {60, 40, c.outside},
                            {40, 24, green},   {33, 13, green},     {46, 34, green}};
    for (const Probe& p : probes) {
      const Rgb got = pixel(image, p.x, p.y);
      EXPECT_TRUE(near(got, p.want)) << (c.writeback ? "writeback" : "no writeback") << " at " << p.x << ", " << p.y
                                     << ": (" << got.r << ", " << got.g << ", " << got.b << ")";
    }
    // Both views took their own path: the 3D one tonemapped, the 2D one wrote back.
    const Entity view_2d = frame.main().get<sync_world::RenderEntity>(scene.camera_2d)->id();
    EXPECT_EQ(frame.rw().get<quorvel_core_pipeline::msaa_writeback::MsaaWritebackBlitPipeline>(view_2d) != nullptr,
              c.writeback);
  }
}

}  // namespace
