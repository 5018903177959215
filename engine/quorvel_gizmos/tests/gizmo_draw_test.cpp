// Gizmo lines drawn by a 2D camera into a 64 x 32 texture on lavapipe and read back. One world
// unit is one pixel: world (x, y) is texel (x + 32, 16 - y).
#include "gizmo_draw_app.hpp"

namespace gizmo_draw_test {
namespace {

using quorvel_gizmos::DefaultGizmoConfigGroup;
using quorvel_math::Vec3;

// The base fixture's setup is enough here; the 3D tests also install a shader translator in
// `SetUp`.
class GizmoDraw2d : public render_test::RenderAppTest {};

// `expect_forms_agree` builds its app from a draw form alone, so this type fixes the other
// arguments. The 128 x 64 target is the size `fill_crowded_lines` spreads its lines over.
struct Crowded2d : GizmoDrawApp {
  explicit Crowded2d(quorvel_gizmos::render::LineGizmoDrawForm form)
      : GizmoDrawApp(128, 64, {0, 0, 0, 1}, true, View::TwoD, form) {}
};


TEST_F(GizmoDraw2d, SegmentWidthCoversItsPixels) { check_segment_widths(GizmoDrawApp::View::TwoD, 0); }
TEST_F(GizmoDraw2d, DottedLinesAlternateDashesAndGaps) { check_dotted_segments(GizmoDrawApp::View::TwoD, 0); }

// y = 0.5 is the centre of texel row 15, since 16 - 0.5 = 15.5; at y = 0 the line would straddle
// rows 15 and 16. A width under one pixel is drawn a full pixel wide with its alpha scaled
// instead, so red at 0.5 over black gives linear 0.5, which is read back sRGB encoded.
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
    // A new app for each case keeps the settings and lines of one case out of the next.
    GizmoDrawApp a(64, 32);
    default_config(a).line_width = 4;
    default_config(a).enabled = c.enabled;
    default_config(a).render_layers = c.layers;
    a.main().resource<Lines>().segments = {{Vec3{-20, 0, 0}, Vec3{20, 0, 0}}};
    auto p = a.frame();
    EXPECT_TRUE(near(a.at(p, 32, 16), c.drawn ? kRed : kBlack));
  }
}

// The instanced form and the pulled form of a CPU adapter draw the same texels.
TEST_F(GizmoDraw2d, DrawFormsAgreeByteForByte) {
  using quorvel_gizmos::GizmoLineJoint;
  using quorvel_gizmos::GizmoLineStyle;
  struct Case {
    const char* name;
    float width;
    GizmoLineStyle style;
    GizmoLineJoint joints;
    // These match the defaults of `fill_crowded_lines`, so a case names counts only when it needs
    // a larger load.
    int segments = 141, strips = 1;
  };
  const Case cases[] = {
      {"width 3, miter", 3, GizmoLineStyle::Solid, GizmoLineJoint::miter()},
      {"width 6, round 8", 6, GizmoLineStyle::Solid, GizmoLineJoint::round(8)},
      {"width 2, bevel", 2, GizmoLineStyle::Solid, GizmoLineJoint::bevel()},
      {"width 4, no joints", 4, GizmoLineStyle::Solid, GizmoLineJoint::none()},
      {"dotted, width 2", 2, GizmoLineStyle::Dotted, GizmoLineJoint::bevel()},
      {"half a texel wide", 0.5f, GizmoLineStyle::Solid, GizmoLineJoint::miter()},
      // Past two windows of the pulled form's buffers.
      {"4173 segments, 29 strips, round 4", 2, GizmoLineStyle::Solid, GizmoLineJoint::round(4), 4173, 29},
  };
  {
    // No form is forced on this app, so the resource holds the form picked for the adapter. The
    // cases below force both forms and could not show which one is the default.
    GizmoDrawApp plain(8, 8);
    EXPECT_EQ(plain.rw().resource<quorvel_gizmos::render::LineGizmoDrawForm>().kind,
              quorvel_gizmos::render::LineGizmoDrawForm::Kind::Pulled)
        << "lavapipe is a CPU adapter";
    EXPECT_TRUE(plain.rw().contains_resource<quorvel_gizmos::render::PulledLineGizmoResources>());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This runs once per form on separate apps, so it must give both the same input.
    // `fill_crowded_lines` computes positions and colours from indices alone, and its overlapping
    // half-transparent lines make a change of drawing order show up in the bytes.
    expect_forms_agree<Crowded2d>([&](GizmoDrawApp& a) {
      default_config(a).line_width = c.width;
      default_config(a).line_style = c.style;
      default_config(a).line_joints = c.joints;
      fill_crowded_lines(a.main().resource<Lines>(), 0, c.segments, c.strips);
    });
  }
}

}  // namespace
}  // namespace gizmo_draw_test
