// Shape and joint resolutions at the edges of u32, on one item among good ones, drawn by a 2D
// camera into a 64 x 32 texture on lavapipe: the frames end, the other lines keep their texels,
// and one warning names the setting. World (x, y) is texel (x + 32, 16 - y).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "gizmo_draw_app.hpp"
#include "quorvel_utils/testing.hpp"

namespace resolution_limits_test {

using quorvel_math::Vec3;

enum class ShapeKind { None, Sphere, Arc, Cone };
// The bad item: a shape of radius 4 round (0, 10), drawn by its own system every frame.
struct Shape {
  ShapeKind kind = ShapeKind::None;
  std::uint32_t resolution = 16;
};
inline void draw_shape(quorvel_ecs::Res<Shape> s, quorvel_gizmos::Gizmos<> gizmos) {
  const quorvel_color::Color green{quorvel_color::color::LinearRgba{0, 1, 0, 1}};
  const Vec3 centre{0, 10, 0};
  switch (s->kind) {
    case ShapeKind::None: break;
    case ShapeKind::Sphere: gizmos.sphere(quorvel_math::Quat::IDENTITY, centre, 4, green, s->resolution); break;
    case ShapeKind::Arc:
      gizmos.arc_3d(6.0f, 4, quorvel_math::Quat::from_rotation_x(1.5707964f), centre, green, s->resolution);
      break;
    case ShapeKind::Cone:
      gizmos.cone(quorvel_math::Quat::IDENTITY, centre, 4, 6, green, s->resolution);
      break;
  }
}

}  // namespace resolution_limits_test
QUORVEL_TYPE(resolution_limits_test::Shape);
QUORVEL_SYSTEM(resolution_limits_test::draw_shape);

namespace resolution_limits_test {
namespace {

using gizmo_draw_test::GizmoDrawApp;
using quorvel_gizmos::GizmoLineJoint;

class ResolutionLimits : public render_test::RenderAppTest {};

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

struct ShapeApp : GizmoDrawApp {
  ShapeApp() : GizmoDrawApp(64, 32) {
    app.init_resource<Shape>();
    app.add_systems(quorvel_app::main_schedule::Update{}, quorvel_ecs::system::make_system<&draw_shape>());
    // The good items: a red segment along y = -6 and a bent red strip below it.
    auto& lines = main().resource<gizmo_draw_test::Lines>();
    lines.segments = {{Vec3{-20, -6, 0}, Vec3{20, -6, 0}}};
    lines.strips = {{Vec3{-20, -14, 0}, Vec3{0, -9, 0}, Vec3{20, -14, 0}}};
    gizmo_draw_test::default_config(*this).line_width = 3;
  }
};

std::size_t warnings_naming(const quorvel_utils::testing::CapturingSink& sink, const std::string& setting) {
  std::size_t n = 0;
  for (const auto& r : sink.records())
    if (r.level == quorvel_utils::log::Level::Warn && r.message.find(setting) != std::string::npos) ++n;
  return n;
}

// Texels of rows 14 and below (world y <= 2), where only the good lines are, equal those of
// `reference`; some of them are lit.
void expect_good_rows_unchanged(const GizmoDrawApp& a, const std::vector<std::uint8_t>& p,
                                const std::vector<std::uint8_t>& reference) {
  ASSERT_EQ(p.size(), reference.size());
  std::size_t differing = 0, lit = 0;
  for (std::uint32_t y = 14; y < 32; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      differing += a.at(p, x, y) != a.at(reference, x, y);
      lit += a.at(p, x, y)[0] > 128;
    }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(lit, 0u);
}

TEST_F(ResolutionLimits, ShapeResolutionsAreDrawnClampedWithOneWarning) {
  std::vector<std::uint8_t> reference;
  {
    ShapeApp a;
    a.main().resource<Shape>() = {ShapeKind::Sphere, 16};
    reference = a.frame();
  }
  struct Field {
    const char* name;
    ShapeKind kind;
  };
  const std::uint32_t max_drawn = quorvel_gizmos::gizmos::shapes::MAX_RESOLUTION;
  for (const Field field : {Field{"sphere", ShapeKind::Sphere}, Field{"arc_3d", ShapeKind::Arc},
                            Field{"cone", ShapeKind::Cone}}) {
    for (const std::uint32_t resolution : {max_drawn + 1, kMax - 1, kMax}) {
      SCOPED_TRACE(std::string(field.name) + " resolution " + std::to_string(resolution));
      quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
      ShapeApp a;
      a.main().resource<Shape>() = {field.kind, resolution};
      const auto p = a.frame(4);
      expect_good_rows_unchanged(a, p, reference);
      std::size_t shape_lit = 0;
      for (std::uint32_t y = 0; y < 12; ++y)
        for (std::uint32_t x = 24; x < 40; ++x) shape_lit += a.at(p, x, y)[1] > 128;
      EXPECT_GT(shape_lit, 0u) << "the shape is drawn with the most segments drawn";
      EXPECT_EQ(warnings_naming(logs.sink(), std::string(field.name) + " resolution"), 1u);
    }
  }
}

TEST_F(ResolutionLimits, RoundJointResolutionsAreDrawnClampedWithOneWarning) {
  std::vector<std::uint8_t> reference;
  {
    ShapeApp a;
    gizmo_draw_test::default_config(a).line_joints = GizmoLineJoint::round(GizmoLineJoint::MAX_ROUND_RESOLUTION);
    reference = a.frame(4);
  }
  // 3 x 1431655766 wraps to 2 vertices.
  for (const std::uint32_t resolution : {GizmoLineJoint::MAX_ROUND_RESOLUTION + 1, 1431655766u, kMax - 1, kMax}) {
    SCOPED_TRACE("line_joints Round " + std::to_string(resolution));
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    ShapeApp a;
    gizmo_draw_test::default_config(a).line_joints = GizmoLineJoint::round(resolution);
    const auto p = a.frame(4);
    EXPECT_EQ(p, reference) << "drawn as the most triangles a joint is drawn with";
    EXPECT_EQ(warnings_naming(logs.sink(), "line_joints"), 1u);
    // Good again, then bad again: warned of anew.
    gizmo_draw_test::default_config(a).line_joints = GizmoLineJoint::round(8);
    a.frame(1);
    gizmo_draw_test::default_config(a).line_joints = GizmoLineJoint::round(resolution);
    a.frame(1);
    EXPECT_EQ(warnings_naming(logs.sink(), "line_joints"), 2u);
  }
}

}  // namespace
}  // namespace resolution_limits_test
