// Gizmo lines drawn by a 2D camera into a 64 x 32 texture on lavapipe and read back. One world
// unit is one pixel: world (x, y) is texel (x + 32, 16 - y).
#include "gizmo_draw_app.hpp"

namespace gizmo_draw_test {
namespace {

using quorvel_gizmos::DefaultGizmoConfigGroup;
using quorvel_math::Vec3;

class GizmoDraw2d : public render_test::RenderAppTest {};


TEST_F(GizmoDraw2d, SegmentWidthCoversItsPixels) { check_segment_widths(GizmoDrawApp::View::TwoD, 0); }
TEST_F(GizmoDraw2d, DottedLinesAlternateDashesAndGaps) { check_dotted_segments(GizmoDrawApp::View::TwoD, 0); }

TEST_F(GizmoDraw2d, HalfPixelLineIsOnePixelAtHalfAlpha) {
  GizmoDrawApp a(64, 32);
  default_config(a).line_width = 0.5f;
  a.main().resource<Lines>().segments = {{Vec3{-20, 0.5f, 0}, Vec3{20, 0.5f, 0}}};
  auto p = a.frame();
  EXPECT_TRUE(near(a.at(p, 32, 15), {srgb(0.5f), 0, 0, 255}, 3));
  EXPECT_TRUE(near(a.at(p, 32, 14), kBlack));
  EXPECT_TRUE(near(a.at(p, 32, 16), kBlack));
}

TEST_F(GizmoDraw2d, JointsFillTheOuterSideOfTheBend) { check_bend_joints(GizmoDrawApp::View::TwoD, 0); }

TEST_F(GizmoDraw2d, DisabledGroupsAndOtherLayersDrawNothing) {
  using quorvel_render::view::visibility::render_layers::RenderLayers;
  struct Case {
    const char* name;
    bool enabled;
    RenderLayers layers;
    bool drawn;
  };
  const Case cases[] = {
      {"enabled on layer 0", true, RenderLayers{}, true},
      {"disabled", false, RenderLayers{}, false},
      {"layer 1 only, the camera sees layer 0", true, RenderLayers::layer(1), false},
      {"layers 0 and 1", true, RenderLayers::from_layers({0, 1}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GizmoDrawApp a(64, 32);
    default_config(a).line_width = 4;
    default_config(a).enabled = c.enabled;
    default_config(a).render_layers = c.layers;
    a.main().resource<Lines>().segments = {{Vec3{-20, 0, 0}, Vec3{20, 0, 0}}};
    auto p = a.frame();
    EXPECT_TRUE(near(a.at(p, 32, 16), c.drawn ? kRed : kBlack));
  }
}

}  // namespace
}  // namespace gizmo_draw_test
