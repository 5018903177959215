// The lit scene in an X window under Xvfb, through PbrPlugin, the core 3D graph, tonemapping
// and the window surface, checked in a screenshot of the window: the sphere, the cube and the
// plane show their own colours lit, the sky behind them the camera's clear colour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quorvel_core_pipeline/tests/frame_app.hpp"
#include "lit_scene.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/tests/render_app_util.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace lit_window_test {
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

constexpr std::uint32_t kWidth = 160, kHeight = 90;

// The pixel of the world point `p` in a picture taken by the lit scene's camera.
Rgb pixel_at(const quorvel_image::image::Image& image, quorvel_math::Vec3 p) {
  quorvel_render::camera::projection::PerspectiveProjection projection;
  projection.aspect_ratio = float(kWidth) / float(kHeight);
  const quorvel_math::Mat4 clip_from_world =
      projection.clip_from_view() * lit_scene::kCamera.compute_matrix().inverse();
  const quorvel_math::Vec3 ndc = clip_from_world.project_point3(p);
  return pixel(image, std::uint32_t((ndc.x + 1) * 0.5f * kWidth), std::uint32_t((1 - ndc.y) * 0.5f * kHeight));
}
bool lit_red(Rgb c) { return c.r > 60 && c.r > 2 * c.g && c.r > 2 * c.b; }

Display* lit_window_display() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

class LitWindowAlone : public render_test::RenderAppTest {};

TEST_F(LitWindowAlone, ASphereAndACubeOnAPlaneShowLitInTheWindow) {
  Display* display = lit_window_display();
  if (!display) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  FrameApp frame(render_test::provided_render_plugin(), display);
  frame.app->add_plugins(quorvel_transform::plugins::TransformPlugin{});
  frame.app->add_plugins(quorvel_pbr::PbrPlugin{});
  render_test::start(*frame.app);
  // Dark blue sky, tonemapped by Reinhard like everything else.
  const Scene window = frame.spawn(kWidth, kHeight, quorvel_color::color::LinearRgba{0.0f, 0.0f, 0.05f, 1}, true,
                                   view::Msaa::Sample4, /*with_2d=*/false);
  frame.main().entity_mut(window.camera_3d).insert(std::tuple{lit_scene::kCamera});
  const lit_scene::Scene scene = lit_scene::spawn(frame.main(), 1, true);
  for (int i = 0; i < 5; ++i) frame.app->update();
  const auto& captured = frame.capture_primary_window();
  ASSERT_TRUE(captured) << "no screenshot arrived";
  ASSERT_EQ(captured->width(), kWidth);
  ASSERT_EQ(captured->height(), kHeight);

  auto at = [&](quorvel_math::Vec3 p) { return pixel_at(*captured, p); };
  struct Region {
    const char* name;
    Rgb got;
    bool (*holds)(Rgb);
  };
  const Region regions[] = {
      {"the red sphere", at(scene.sphere), lit_red},
      {"the blue cube", at(scene.cube), [](Rgb c) { return c.b > 60 && c.b > 2 * c.r && c.b > c.g; }},
      {"the grey plane", at(scene.plane_point),
       [](Rgb c) { return c.r > 40 && std::abs(c.r - c.g) < 8 && std::abs(c.r - c.b) < 8; }},
      {"the sky", pixel(*captured, kWidth / 2, 1), [](Rgb c) { return c.r < 8 && c.g < 8 && c.b > 20 && c.b < 90; }},
  };
  for (const Region& r : regions) {
    EXPECT_TRUE(r.holds(r.got)) << r.name << ": (" << r.got.r << ", " << r.got.g << ", " << r.got.b << ")";
  }
}

// A count the adapter lacks (lavapipe offers 1 and 4 samples) is lowered once for the whole
// view: the main, depth and prepass textures, the mesh and 2D pipelines and the write-back of
// the 2D camera drawing over the 3D one all use the same count, which the validation layer checks.
TEST_F(LitWindowAlone, EightSamplesOnBothCamerasGiveOneCountToEveryPassOfEach) {
  Display* display = lit_window_display();
  if (!display) QUORVEL_SKIP_MISSING() << "no X display (start Xvfb and set DISPLAY)";
  quorvel_utils::testing::lock_display_for_process();
  FrameApp frame(render_test::provided_render_plugin(), display);
  frame.app->add_plugins(quorvel_transform::plugins::TransformPlugin{});
  frame.app->add_plugins(quorvel_pbr::PbrPlugin{});
  render_test::start(*frame.app);
  const Scene window = frame.spawn(kWidth, kHeight, quorvel_color::color::LinearRgba{0.0f, 0.0f, 0.05f, 1}, true,
                                   view::Msaa::Sample8, /*with_2d=*/true);
  frame.main().entity_mut(window.camera_3d).insert(std::tuple{lit_scene::kCamera, quorvel_core_pipeline::prepass::DepthPrepass{}});
  const lit_scene::Scene scene = lit_scene::spawn(frame.main(), 1, false);
  for (int i = 0; i < 5; ++i) frame.app->update();
  const auto& captured = frame.capture_primary_window();
  ASSERT_TRUE(captured) << "no screenshot arrived";
  const Rgb sphere = pixel_at(*captured, scene.sphere);
  EXPECT_TRUE(lit_red(sphere)) << "the sphere, written back under the 2D camera: (" << sphere.r << ", " << sphere.g
                               << ", " << sphere.b << ")";
  // The 2D camera's square covers x 80..119, y 22..66.
  const Rgb square = pixel(*captured, 100, 45);
  EXPECT_TRUE(square.g > 200 && square.r < 8 && square.b < 8)
      << "the square: (" << square.r << ", " << square.g << ", " << square.b << ")";
}

}  // namespace
}  // namespace lit_window_test
