// Gizmo lines drawn by a 2D camera into a 64 x 32 texture on lavapipe and read back. One world
// unit is one pixel: world (x, y) is texel (x + 32, 16 - y).
#include "gizmo_draw_app.hpp"

namespace gizmo_draw_test {
namespace {

using quorvel_gizmos::DefaultGizmoConfigGroup;
using quorvel_gizmos::GizmoConfig;
using quorvel_gizmos::GizmoLineJoint;
using quorvel_math::Vec3;

class GizmoDraw2d : public render_test::RenderAppTest {};

GizmoConfig& config(GizmoDrawApp& a) {
  return a.main().resource<quorvel_gizmos::GizmoConfigStore>().config_mut<DefaultGizmoConfigGroup>().first;
}

TEST_F(GizmoDraw2d, SegmentWidthCoversItsPixels) {
  struct Case {
    float width;
    int first_row, last_row;  // rows of column 32 covered by a horizontal line at y = 0
  };
  for (const Case c : {Case{4, 14, 17}, Case{2, 15, 16}, Case{8, 12, 19}}) {
    SCOPED_TRACE(c.width);
    GizmoDrawApp a(64, 32);
    config(a).line_width = c.width;
    a.main().resource<Lines>().segments = {{Vec3{-20, 0, 0}, Vec3{20, 0, 0}}};
    auto p = a.frame();
    expect_red_rows(a, p, c.first_row, c.last_row);
    EXPECT_TRUE(near(a.at(p, 13, 16), kRed)) << "the line reaches towards x = -20";
    EXPECT_TRUE(near(a.at(p, 54, 16), kBlack)) << "and stops at x = 20";
  }
}

TEST_F(GizmoDraw2d, HalfPixelLineIsOnePixelAtHalfAlpha) {
  GizmoDrawApp a(64, 32);
  config(a).line_width = 0.5f;
  a.main().resource<Lines>().segments = {{Vec3{-20, 0.5f, 0}, Vec3{20, 0.5f, 0}}};
  auto p = a.frame();
  EXPECT_TRUE(near(a.at(p, 32, 15), {srgb(0.5f), 0, 0, 255}, 3));
  EXPECT_TRUE(near(a.at(p, 32, 14), kBlack));
  EXPECT_TRUE(near(a.at(p, 32, 16), kBlack));
}

// A strip bent by 90 degrees at (0, 10), line width 6. Texel (32, 4) lies in the bevel
// triangle above the bend, texel (32, 3) in the miter tip and the round fan but not the bevel;
// neither lies in the two quads.
TEST_F(GizmoDraw2d, JointsFillTheOuterSideOfTheBend) {
  struct Case {
    const char* name;
    GizmoLineJoint joint;
    bool bevel_area, miter_tip;
  };
  const Case cases[] = {
      {"none", GizmoLineJoint::none(), false, false},
      {"bevel", GizmoLineJoint::bevel(), true, false},
      {"miter", GizmoLineJoint::miter(), true, true},
      {"round", GizmoLineJoint::round(8), true, true},  // radius 3 reaches both texels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GizmoDrawApp a(64, 32);
    config(a).line_width = 6;
    config(a).line_joints = c.joint;
    a.main().resource<Lines>().strips = {{Vec3{-20, -10, 0}, Vec3{0, 10, 0}, Vec3{20, -10, 0}}};
    auto p = a.frame();
    EXPECT_TRUE(near(a.at(p, 22, 16), kRed)) << "the first segment";
    EXPECT_TRUE(near(a.at(p, 32, 4), c.bevel_area ? kRed : kBlack));
    EXPECT_TRUE(near(a.at(p, 32, 3), c.miter_tip ? kRed : kBlack));
  }
}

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
    config(a).line_width = 4;
    config(a).enabled = c.enabled;
    config(a).render_layers = c.layers;
    a.main().resource<Lines>().segments = {{Vec3{-20, 0, 0}, Vec3{20, 0, 0}}};
    auto p = a.frame();
    EXPECT_TRUE(near(a.at(p, 32, 16), c.drawn ? kRed : kBlack));
  }
}

}  // namespace
}  // namespace gizmo_draw_test
