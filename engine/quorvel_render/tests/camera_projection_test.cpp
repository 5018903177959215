// Projection matrices and areas against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_utils/testing.hpp"

namespace camera_projection_test_local {
namespace {

using quorvel_math::Mat4;
using quorvel_math::Vec2;
using quorvel_math::Vec3;
using quorvel_math::Vec4;
using namespace quorvel_render::camera;

constexpr float kPi = 3.14159265358979323846f;

// Compares element by element with an absolute tolerance. Elements are read as (row, column),
// whereas the expected matrices are written column by column, so a failure at row 2, column 3
// refers to the third number of the fourth column.
void expect_near_mat(const Mat4& got, const Mat4& want, float tol, const std::string& what) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(got.at(r, c), want.at(r, c), tol) << what << " row " << r << " col " << c;
}

struct PerspectiveCase {
  float fov, width, height, near, far;
  float x_scale, y_scale;  // c0.x and c1.y by hand
};

// For the third case, fov is 60 degrees: 1 / tan(30 degrees) = 1.7320508 is the y scale, and
// dividing by the aspect 800 / 400 = 2 gives the x scale 0.8660254. The last case is taller than
// wide, aspect 0.5, so its x scale is the larger one.
TEST(CameraProjection, PerspectiveMatricesOverFovAspectAndNear) {
  // f = 1 / tan(fov / 2); x scale = f / aspect.
  const PerspectiveCase cases[] = {
      {kPi / 4, 1280, 720, 0.1f, 1000, 1.3579951f, 2.4142136f},
      {kPi / 2, 100, 100, 1.0f, 50, 1.0f, 1.0f},
      {kPi / 3, 800, 400, 0.5f, 10, 0.8660254f, 1.7320508f},
      {kPi / 2, 300, 600, 2.0f, 1e6f, 2.0f, 1.0f},
  };
  for (const auto& c : cases) {
    PerspectiveProjection p;
    p.fov = c.fov;
    p.near = c.near;
    p.far = c.far;
    // The aspect ratio comes from this call and enters the x scale, so it must precede
    // clip_from_view().
    p.update(c.width, c.height);
    EXPECT_FLOAT_EQ(p.aspect_ratio, c.width / c.height);
    // The third column makes w equal to -z, because the view looks along negative z, and the
    // fourth puts near into z. Depth after the divide is therefore near / distance.
    Mat4 want = Mat4::from_cols({c.x_scale, 0, 0, 0}, {0, c.y_scale, 0, 0}, {0, 0, 0, -1}, {0, 0, c.near, 0});
    expect_near_mat(p.clip_from_view(), want, 1e-6f, "fov " + std::to_string(c.fov));
    // Reversed depth: depth 1 on the near plane, halving at twice the distance.
    Vec4 on_near = p.clip_from_view() * Vec4{0, 0, -c.near, 1};
    Vec4 twice = p.clip_from_view() * Vec4{0, 0, -2 * c.near, 1};
    EXPECT_FLOAT_EQ(on_near.z / on_near.w, 1.0f);
    EXPECT_FLOAT_EQ(twice.z / twice.w, 0.5f);
    // Far takes no part in the matrix.
    PerspectiveProjection farther = p;
    farther.far = c.far * 2;
    // Exact equality holds because doubling far must leave every element untouched, not merely
    // close.
    EXPECT_EQ(farther.clip_from_view(), p.clip_from_view());
  }
}

// A bad width or height panics, and the message names a single kind even when both are bad: minus
// infinity with NaN is reported as Infinite. That row also shows that the sign of the infinity
// does not change the kind.
TEST(CameraProjection, PerspectiveUpdateRefusesZeroInfiniteAndNaN) {
  const float inf = INFINITY, nan = NAN;
  const struct {
    float w, h;
    const char* kind;
  } cases[] = {{0, 720, "Zero"}, {inf, 720, "Infinite"}, {1280, nan, "NaN"}, {-inf, nan, "Infinite"}};
  for (const auto& c : cases) {
    PerspectiveProjection p;
    EXPECT_TRUE(quorvel_utils::testing::expect_panic(
        [&] { p.update(c.w, c.h); },
        std::string("Failed to update PerspectiveProjection: width and height must be positive, non-zero values: ") +
            c.kind));
  }
}

struct OrthoCase {
  const char* name;
  ScalingMode mode;
  float w, h;
  Vec2 origin;
  float scale;
  Vec2 min, max;  // area by hand
};

// The area runs from -origin * size to (1 - origin) * size, times scale. AutoMin 800 x 600 in a
// 1280 x 720 window is wider than its minimum, so height stays 600 and width grows to 600 * 1280 /
// 720 = 1066.67. AutoMax keeps width 800 and shrinks height to 800 * 720 / 1280 = 450. With scale
// -1 and a corner origin, 0..1280 becomes -1280..0, the smaller end still stored as min.
TEST(CameraProjection, OrthographicAreaForEveryScalingMode) {
  using SM = ScalingMode;
  const OrthoCase cases[] = {
      {"window centre", {SM::WindowSize{}}, 1280, 720, {0.5f, 0.5f}, 1, {-640, -360}, {640, 360}},
      {"window corner", {SM::WindowSize{}}, 1280, 720, {0, 0}, 1, {0, 0}, {1280, 720}},
      {"window scale 2", {SM::WindowSize{}}, 1280, 720, {0.5f, 0.5f}, 2, {-1280, -720}, {1280, 720}},
      {"negative scale centre", {SM::WindowSize{}}, 1280, 720, {0.5f, 0.5f}, -2, {-1280, -720}, {1280, 720}},
      {"negative scale corner", {SM::WindowSize{}}, 1280, 720, {0, 0}, -1, {-1280, -720}, {0, 0}},
      {"fixed ignores viewport", {SM::Fixed{4, 2}}, 1280, 720, {0.5f, 0.5f}, 1, {-2, -1}, {2, 1}},
      {"auto min wide", {SM::AutoMin{800, 600}}, 1280, 720, {0, 0}, 1, {0, 0}, {3200.0f / 3.0f, 600}},
      {"auto min tie", {SM::AutoMin{800, 600}}, 800, 600, {0, 0}, 1, {0, 0}, {800, 600}},
      {"auto max wide", {SM::AutoMax{800, 600}}, 1280, 720, {0, 0}, 1, {0, 0}, {800, 450}},
      {"auto max tie", {SM::AutoMax{800, 600}}, 800, 600, {0, 0}, 1, {0, 0}, {800, 600}},
      {"auto max tall", {SM::AutoMax{800, 600}}, 300, 600, {0, 0}, 1, {0, 0}, {300, 600}},
      {"fixed vertical", {SM::FixedVertical{10}}, 1280, 720, {0, 0}, 1, {0, 0}, {160.0f / 9.0f, 10}},
      {"fixed horizontal", {SM::FixedHorizontal{20}}, 1280, 720, {0, 0}, 1, {0, 0}, {20, 11.25f}},
      {"top right origin", {SM::WindowSize{}}, 200, 100, {1, 1}, 1, {-200, -100}, {0, 0}},
  };
  for (const auto& c : cases) {
    // Starts from the 3D defaults and replaces the three fields that decide the area, so the
    // remaining defaults are shared by all cases.
    OrthographicProjection p = OrthographicProjection::for_3d();
    p.scaling_mode = c.mode;
    p.viewport_origin = c.origin;
    p.scale = c.scale;
    // The area is derived state: changes to mode, origin or scale show up in it only after this
    // call.
    p.update(c.w, c.h);
    EXPECT_FLOAT_EQ(p.area.min.x, c.min.x) << c.name;
    EXPECT_FLOAT_EQ(p.area.min.y, c.min.y) << c.name;
    EXPECT_FLOAT_EQ(p.area.max.x, c.max.x) << c.name;
    EXPECT_FLOAT_EQ(p.area.max.y, c.max.y) << c.name;
  }
}

// In the second case far - near is 2000, giving a depth scale of 1 / 2000 = 0.0005 and an offset
// of 1000 / 2000 = 0.5. Its origin is a corner, so the area is 0..1280 by 0..720 and the centre
// offsets become -1. Unlike the perspective matrix, this one depends on far.
TEST(CameraProjection, OrthographicMatricesOverAreaNearAndFar) {
  const struct {
    float w, h, near, far;
    Vec2 origin;
    Mat4 want;
  } cases[] = {
      // 2 / width, 2 / height, 1 / (far - near), far / (far - near).
      {1280,
       720,
       0,
       1000,
       {0.5f, 0.5f},
       Mat4::from_cols({0.0015625f, 0, 0, 0}, {0, 2.0f / 720, 0, 0}, {0, 0, 0.001f, 0}, {0, 0, 1, 1})},
      {1280,
       720,
       -1000,
       1000,
       {0, 0},
       Mat4::from_cols({0.0015625f, 0, 0, 0}, {0, 2.0f / 720, 0, 0}, {0, 0, 0.0005f, 0}, {-1, -1, 0.5f, 1})},
      {100,
       50,
       10,
       20,
       {0.5f, 0.5f},
       Mat4::from_cols({0.02f, 0, 0, 0}, {0, 0.04f, 0, 0}, {0, 0, 0.1f, 0}, {0, 0, 2, 1})},
  };
  for (const auto& c : cases) {
    OrthographicProjection p = OrthographicProjection::for_3d();
    p.near = c.near;
    p.far = c.far;
    p.viewport_origin = c.origin;
    p.update(c.w, c.h);
    Mat4 m = p.clip_from_view();
    expect_near_mat(m, c.want, 1e-6f, "near " + std::to_string(c.near));
    // Orthographic w stays 1, so z is already the depth. In the third case the near plane gives
    // -10 * 0.1 + 2 = 1 and the far plane -20 * 0.1 + 2 = 0, the same reversed direction as in
    // perspective.
    Vec4 at_near = m * Vec4{0, 0, -c.near, 1};
    Vec4 at_far = m * Vec4{0, 0, -c.far, 1};
    EXPECT_NEAR(at_near.z, 1.0f, 1e-6f);
    EXPECT_NEAR(at_far.z, 0.0f, 1e-6f);
  }
}

// The sub-view lists full size, offset and size. One that covers the full image takes the
// off-centre path but must land on the ordinary matrix.
TEST(CameraProjection, WholeImageSubViewMatchesTheWholeProjection) {
  SubCameraView whole{{1280, 720}, {0, 0}, {1280, 720}};
  PerspectiveProjection p;
  p.update(1280, 720);
  expect_near_mat(p.clip_from_view_for_sub_view(whole), p.clip_from_view(), 1e-5f, "perspective");
  OrthographicProjection o = OrthographicProjection::for_3d();
  o.update(1280, 720);
  expect_near_mat(o.clip_from_view_for_sub_view(whole), o.clip_from_view(), 1e-6f, "orthographic");
}

TEST(CameraProjection, SubViewsAreMeasuredFromTheTop) {
  // The upper half of a square perspective view: y spans [0, top] at the near plane.
  PerspectiveProjection p;
  // With a 90 degree field of view and near at 1, the top edge of the whole view lies at tan(45
  // degrees) * 1 = 1, which keeps the numbers below whole.
  p.fov = kPi / 2;
  p.near = 1;
  SubCameraView upper{{100, 100}, {0, 0}, {100, 50}};
  Mat4 m = p.clip_from_view_for_sub_view(upper);
  // top' = 1, bottom' = 0: y scale 2 * near / 1, centre offset (1 + 0) / 1.
  EXPECT_FLOAT_EQ(m.y_axis.y, 2.0f);
  EXPECT_FLOAT_EQ(m.z_axis.y, 1.0f);
  // The sub-view keeps the full width, so x still spans -1 to 1: the scale is 2 * 1 / 2 = 1 and
  // the centre offset is 0.
  EXPECT_FLOAT_EQ(m.x_axis.x, 1.0f);
  EXPECT_FLOAT_EQ(m.z_axis.x, 0.0f);

  // The top-left quarter of an orthographic 200 x 100 view centred on the camera.
  OrthographicProjection o = OrthographicProjection::for_3d();
  // The whole area becomes -100..100 by -50..50, from which the quarter is cut.
  o.update(200, 100);
  SubCameraView quarter{{200, 100}, {0, 0}, {100, 50}};
  Mat4 q = o.clip_from_view_for_sub_view(quarter);
  // The arguments are left, right, bottom, top, near and far. Offset (0, 0) selects y from 0 to
  // 50; if it were measured from the bottom, the range would be -50 to 0.
  Mat4 want = projection::orthographic_clip_from_view(-100, 0, 0, 50, o.near, o.far);
  expect_near_mat(q, want, 1e-6f, "ortho quarter");
}

// The order is bottom right, top right, top left, bottom left, first at the depth of the first
// argument and then again at the second. Callers that index the array depend on it.
TEST(CameraProjection, FrustumCornersInContractOrder) {
  PerspectiveProjection p;
  p.update(1280, 720);
  auto c = p.frustum_corners(-1, -10);
  // The fov is left at its default, and kPi / 8 is half of it. Half the height at a distance d is
  // d * tan(kPi / 8), about 0.414 at 1 and 4.14 at 10, and the half width is that times the aspect
  // ratio.
  float a = std::tan(kPi / 8), b = 10 * std::tan(kPi / 8), k = p.aspect_ratio;
  EXPECT_FLOAT_EQ(c[0].x, a * k);
  EXPECT_FLOAT_EQ(c[0].y, -a);
  EXPECT_FLOAT_EQ(c[0].z, -1);
  EXPECT_FLOAT_EQ(c[2].x, -(a * k));
  EXPECT_FLOAT_EQ(c[2].y, a);
  EXPECT_FLOAT_EQ(c[6].x, -(b * k));
  EXPECT_FLOAT_EQ(c[6].y, b);
  EXPECT_FLOAT_EQ(c[6].z, -10);

  OrthographicProjection o = OrthographicProjection::for_3d();
  o.update(4, 2);
  auto oc = o.frustum_corners(-1, -5);
  // A 4 x 2 area centred on the camera has half extents 2 and 1. They are the same at both depths,
  // since an orthographic view does not widen with distance.
  const Vec3 want[8] = {{2, -1, -1}, {2, 1, -1}, {-2, 1, -1}, {-2, -1, -1},
                        {2, -1, -5}, {2, 1, -5}, {-2, 1, -5}, {-2, -1, -5}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(oc[i], want[i]) << i;
}

TEST(CameraProjection, TheEnumForwardsToWhatItHolds) {
  PerspectiveProjection p;
  OrthographicProjection o = OrthographicProjection::for_2d();
  // Wrapped before any update, so each wrapper has to pass its own update() on to the projection
  // inside. Otherwise its matrix would still reflect the size from before the update.
  Projection pe = Projection::perspective(p), oe = Projection::orthographic(o);
  p.update(640, 480);
  o.update(640, 480);
  pe.update(640, 480);
  oe.update(640, 480);
  EXPECT_EQ(pe.clip_from_view(), p.clip_from_view());
  EXPECT_EQ(oe.clip_from_view(), o.clip_from_view());
  EXPECT_EQ(pe.get_far(), p.far);
  EXPECT_EQ(oe.frustum_corners(-1, -2), o.frustum_corners(-1, -2));
  // Reads the held projection directly to confirm that the update reached its area. std::get
  // throws if the wrapper holds the other kind.
  EXPECT_EQ(std::get<OrthographicProjection>(oe.value).area, o.area);
}

}  // namespace
}  // namespace camera_projection_test_local
