// Gizmo lines drawn by a 3D camera into a 64 x 32 texture on lavapipe and read back. The camera
// sits at the origin looking down -z; under its orthographic projection one world unit is one
// texel, world (x, y) being texel (x + 32, 16 - y) at any depth.
#include "gizmo_draw_app.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace gizmo_draw_test {
namespace {

using quorvel_gizmos::DefaultGizmoConfigGroup;
using quorvel_gizmos::GizmoConfig;
using quorvel_math::Vec3;

constexpr Rgba8 kBlue{0, 0, 255, 255};

class GizmoDraw3d : public render_test::RenderAppTest {
 protected:
  void SetUp() override {
    RenderAppTest::SetUp();
    shader_gpu::install_ir_translator();
  }
};

struct App3d : GizmoDrawApp {
  App3d() : GizmoDrawApp(64, 32, {0, 0, 0, 1}, true, View::ThreeD) {}
  explicit App3d(quorvel_gizmos::render::LineGizmoDrawForm form)
      : GizmoDrawApp(128, 64, {0, 0, 0, 1}, true, View::ThreeD, form) {}
  GizmoConfig& config() { return default_config(*this); }
  // An unlit opaque blue square of side 16 facing the camera, centred on the view axis.
  void occluder(float z) {
    using quorvel_mesh::mesh::Mesh;
    using quorvel_mesh::vertex::VertexAttributeValues;
    Mesh mesh(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
    mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION,
                          VertexAttributeValues::Float32x3({{-8, -8, 0}, {8, -8, 0}, {8, 8, 0}, {-8, 8, 0}}));
    mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL,
                          VertexAttributeValues::Float32x3({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
    mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
    mesh.insert_indices(quorvel_mesh::index::Indices::U32({0, 1, 2, 0, 2, 3}));
    using quorvel_pbr::pbr_material::StandardMaterial;
    StandardMaterial material;
    material.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0, 0, 1, 1});
    material.unlit = true;
    main().spawn(std::tuple{
        quorvel_render::mesh::Mesh3d{main().resource<quorvel_asset::Assets<Mesh>>().add(std::move(mesh))},
        quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{
            main().resource<quorvel_asset::Assets<StandardMaterial>>().add(material)},
        quorvel_transform::components::transform::Transform::from_translation({0, 0, z})});
  }
};

TEST_F(GizmoDraw3d, SegmentWidthCoversItsPixels) { check_segment_widths(GizmoDrawApp::View::ThreeD, -5); }
TEST_F(GizmoDraw3d, DottedLinesAlternateDashesAndGaps) { check_dotted_segments(GizmoDrawApp::View::ThreeD, -5); }

// Under a perspective camera a perspective line is `line_width` texels wide at distance 1 and
// narrows with distance; any other line keeps its width.
TEST_F(GizmoDraw3d, PerspectiveLinesNarrowWithDistance) {
  struct Case {
    bool perspective;
    float distance;
    int first_row, last_row;
  };
  const Case cases[] = {
      {true, 1, 12, 19}, {true, 2, 14, 17}, {true, 4, 15, 16}, {false, 4, 12, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "perspective " << c.perspective << " at " << c.distance);
    App3d a;
    a.main().entity_mut(a.camera).insert(
        quorvel_render::camera::Projection::perspective(quorvel_render::camera::PerspectiveProjection{}));
    a.config().line_width = 8;
    a.config().line_perspective = c.perspective;
    a.main().resource<Lines>().segments = {{Vec3{-20, 0, -c.distance}, Vec3{20, 0, -c.distance}}};
    auto p = a.frame();
    expect_red_rows(a, p, c.first_row, c.last_row);
  }
}

TEST_F(GizmoDraw3d, JointsFillTheOuterSideOfTheBend) { check_bend_joints(GizmoDrawApp::View::ThreeD, -5); }

// A line across a square at z = -5: texel (32, 16) has both, texel (16, 16) the line alone. A
// negative bias draws the line over what is in front of it, a positive one pushes it back.
TEST_F(GizmoDraw3d, DepthTestAndBias) {
  struct Case {
    const char* name;
    float line_z, bias;
    bool over_square;
  };
  const Case cases[] = {
      {"behind, no bias", -10, 0, false},
      {"behind, bias -1", -10, -1, true},
      {"in front, no bias", -3, 0, true},
      {"in front, bias 0.5", -3, 0.5f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App3d a;
    a.occluder(-5);
    a.config().line_width = 4;
    a.config().depth_bias = c.bias;
    a.main().resource<Lines>().segments = {{Vec3{-20, 0, c.line_z}, Vec3{20, 0, c.line_z}}};
    auto p = a.frame(4);
    EXPECT_TRUE(near(a.at(p, 32, 16), c.over_square ? kRed : kBlue));
    EXPECT_TRUE(near(a.at(p, 16, 16), kRed)) << "beside the square the line always shows";
    EXPECT_TRUE(near(a.at(p, 32, 10), kBlue)) << "the square";
  }
}

// The instanced form and the pulled form of a CPU adapter draw the same texels, with the depth
// test and bias, perspective lines and lines that cross the near plane.
TEST_F(GizmoDraw3d, DrawFormsAgreeByteForByte) {
  using quorvel_gizmos::GizmoLineJoint;
  using quorvel_gizmos::GizmoLineStyle;
  struct Case {
    const char* name;
    bool perspective_camera, perspective_lines;
    float z, bias;
    bool occluded;
    GizmoLineStyle style;
    GizmoLineJoint joints;
  };
  const Case cases[] = {
      {"orthographic, miter", false, false, -5, 0, false, GizmoLineStyle::Solid, GizmoLineJoint::miter()},
      {"behind the square, bias -1", false, false, -10, -1, true, GizmoLineStyle::Solid, GizmoLineJoint::bevel()},
      {"in front of it, bias 0.5", false, false, -3, 0.5f, true, GizmoLineStyle::Solid, GizmoLineJoint::round(6)},
      {"dotted, orthographic", false, false, -5, 0, false, GizmoLineStyle::Dotted, GizmoLineJoint::none()},
      {"perspective lines, round 8", true, true, -80, 0, false, GizmoLineStyle::Solid, GizmoLineJoint::round(8)},
      {"perspective dotted", true, true, -80, 0, false, GizmoLineStyle::Dotted, GizmoLineJoint::miter()},
      {"flat lines, perspective camera, dotted", true, false, -80, 0, false, GizmoLineStyle::Dotted,
       GizmoLineJoint::bevel()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_forms_agree<App3d>([&](GizmoDrawApp& app) {
      auto& a = static_cast<App3d&>(app);
      if (c.perspective_camera) {
        a.main().entity_mut(a.camera).insert(
            quorvel_render::camera::Projection::perspective(quorvel_render::camera::PerspectiveProjection{}));
      }
      if (c.occluded) a.occluder(-5);
      a.config().line_width = 3;
      a.config().line_perspective = c.perspective_lines;
      a.config().depth_bias = c.bias;
      a.config().line_style = c.style;
      a.config().line_joints = c.joints;
      Lines& lines = a.main().resource<Lines>();
      fill_crowded_lines(lines, c.z);
      // From behind the camera into the view: clipped at the near plane.
      lines.segments.push_back({Vec3{-10, -4, 2}, Vec3{12, 6, c.z}});
      lines.strips.push_back({Vec3{8, 10, 1}, Vec3{-6, 3, c.z / 2}, Vec3{-20, 12, c.z}});
    });
  }
}

}  // namespace
}  // namespace gizmo_draw_test
