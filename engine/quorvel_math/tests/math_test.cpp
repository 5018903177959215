#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "quorvel_math/quorvel_math.hpp"
#include "quorvel_math/type_paths.hpp"

using namespace quorvel_math;

namespace {

constexpr float kSqrtHalf = 0.70710677f;

bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

::testing::AssertionResult BitEqual(const Vec3A& a, const Vec3A& b) {
  if (same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}

::testing::AssertionResult BitEqual(const Affine3A& a, const Affine3A& b) {
  for (auto [u, v] : {std::pair{a.matrix3.x_axis, b.matrix3.x_axis}, std::pair{a.matrix3.y_axis, b.matrix3.y_axis},
                      std::pair{a.matrix3.z_axis, b.matrix3.z_axis}, std::pair{a.translation, b.translation}}) {
    if (auto r = BitEqual(u, v); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

void expect_near(const Vec3& a, const Vec3& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

void expect_near(const Vec4& a, const Vec4& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
  EXPECT_NEAR(a.w, b.w, eps);
}

// Same rotation: q and -q.
void expect_same_rotation(const Quat& a, const Quat& b, float eps = 1e-5f) {
  const Quat c = a.dot(b) < 0 ? -b : b;
  expect_near(a.to_vec4(), c.to_vec4(), eps);
}

void expect_identity(const Mat4& m, float eps = 1e-5f) {
  expect_near(m.x_axis, Vec4::X, eps);
  expect_near(m.y_axis, Vec4::Y, eps);
  expect_near(m.z_axis, Vec4::Z, eps);
  expect_near(m.w_axis, Vec4::W, eps);
}

// A small deterministic generator of floats in [-4, 4).
struct Lcg {
  uint32_t state = 12345;
  float next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 8.0f - 4.0f;
  }
  Vec3 vec3() { return {next(), next(), next()}; }
  Quat quat() { return Quat{next(), next(), next(), next()}.normalize(); }
};

}  // namespace

TEST(Layout, AlignedTypesAreFourLanes) {
  static_assert(alignof(Vec3A) == 16 && sizeof(Vec3A) == 16);
  static_assert(alignof(Vec4) == 16 && alignof(Quat) == 16);
  static_assert(sizeof(Mat3A) == 48 && sizeof(Affine3A) == 64 && alignof(Affine3A) == 16);
  static_assert(sizeof(Vec3) == 12 && sizeof(Mat3) == 36 && sizeof(Mat4) == 64);
  // Equality of the aligned vector ignores the padding lane.
  Vec3A a{1, 2, 3};
  Vec3A b = Vec3A(Vec3{1, 2, 3});
  EXPECT_EQ(a, b);
}

// The local affine of a transform: scale, then rotate, then translate.
TEST(AffineFromTransform, Examples) {
  EXPECT_TRUE(
      BitEqual(Affine3A::from_scale_rotation_translation(Vec3::ONE, Quat::IDENTITY, Vec3::ZERO), Affine3A::IDENTITY));

  const Affine3A scaled = Affine3A::from_scale_rotation_translation(Vec3::splat(2), Quat::IDENTITY, {1, 2, 3});
  EXPECT_EQ(scaled.matrix3.x_axis, Vec3A(2, 0, 0));
  EXPECT_EQ(scaled.matrix3.y_axis, Vec3A(0, 2, 0));
  EXPECT_EQ(scaled.matrix3.z_axis, Vec3A(0, 0, 2));
  EXPECT_EQ(scaled.translation, Vec3A(1, 2, 3));

  const Affine3A quarter =
      Affine3A::from_scale_rotation_translation(Vec3::ONE, Quat{0, 0, kSqrtHalf, kSqrtHalf}, Vec3::ZERO);
  expect_near(quarter.matrix3.x_axis, Vec3::Y, 1e-6f);

  // Not normalised: a quaternion of length sqrt(2) scales and shears.
  const Affine3A unnormalised = Affine3A::from_scale_rotation_translation(Vec3::ONE, Quat{0, 0, 1, 1}, Vec3::ZERO);
  EXPECT_EQ(unnormalised.matrix3.x_axis, Vec3A(-1, 2, 0));
  EXPECT_EQ(unnormalised.matrix3.y_axis, Vec3A(-2, -1, 0));
  EXPECT_EQ(unnormalised.matrix3.z_axis, Vec3A(0, 0, 1));

  // A negative scale mirrors its column and keeps the sign.
  const Affine3A mirrored = Affine3A::from_scale_rotation_translation({1, -3, 1}, Quat::IDENTITY, Vec3::ZERO);
  EXPECT_EQ(mirrored.matrix3.y_axis, Vec3A(0, -3, 0));
  EXPECT_EQ(mirrored.matrix3.x_axis, Vec3A(1, 0, 0));
}

TEST(AffineCompose, ParentScaleAppliesToChildTranslation) {
  const Affine3A parent = Affine3A::from_scale_rotation_translation(Vec3::splat(2), Quat::IDENTITY, {10, 0, 0});
  const Affine3A child = Affine3A::from_scale_rotation_translation(Vec3::ONE, Quat::IDENTITY, {1, 0, 0});
  const Affine3A world = parent * child;
  EXPECT_EQ(world.translation, Vec3A(12, 0, 0));
  EXPECT_EQ(world.matrix3.x_axis, Vec3A(2, 0, 0));
  EXPECT_EQ(world.transform_point3({0, 1, 0}), (Vec3{12, 2, 0}));
}

// The conversion and the product, written out scalar by scalar in the documented order,
// must match the library bit for bit on arbitrary inputs.
TEST(AffineCompose, BitIdenticalToWrittenOrder) {
  auto local = [](Vec3 s, Quat q, Vec3 t) {
    const float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
    const float xx = q.x * x2, xy = q.x * y2, xz = q.x * z2;
    const float yy = q.y * y2, yz = q.y * z2, zz = q.z * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    Affine3A a;
    a.matrix3.x_axis = {(1 - (yy + zz)) * s.x, (xy + wz) * s.x, (xz - wy) * s.x};
    a.matrix3.y_axis = {(xy - wz) * s.y, (1 - (xx + zz)) * s.y, (yz + wx) * s.y};
    a.matrix3.z_axis = {(xz + wy) * s.z, (yz - wx) * s.z, (1 - (xx + yy)) * s.z};
    a.translation = Vec3A(t);
    return a;
  };
  auto apply = [](const Affine3A& p, const Vec3A& l) {
    const Vec3A &a = p.matrix3.x_axis, &b = p.matrix3.y_axis, &c = p.matrix3.z_axis;
    return Vec3A{(a.x * l.x + b.x * l.y) + c.x * l.z, (a.y * l.x + b.y * l.y) + c.y * l.z,
                 (a.z * l.x + b.z * l.y) + c.z * l.z};
  };
  Lcg rng;
  for (int i = 0; i < 200; ++i) {
    const Vec3 ps = rng.vec3(), pt = rng.vec3(), cs = rng.vec3(), ct = rng.vec3();
    // Unnormalised quaternions on purpose: the arithmetic must not depend on unit length.
    const Quat pq{rng.next(), rng.next(), rng.next(), rng.next()};
    const Quat cq{rng.next(), rng.next(), rng.next(), rng.next()};
    const Affine3A parent = Affine3A::from_scale_rotation_translation(ps, pq, pt);
    const Affine3A child = Affine3A::from_scale_rotation_translation(cs, cq, ct);
    ASSERT_TRUE(BitEqual(parent, local(ps, pq, pt)));
    Affine3A expected;
    expected.matrix3.x_axis = apply(parent, child.matrix3.x_axis);
    expected.matrix3.y_axis = apply(parent, child.matrix3.y_axis);
    expected.matrix3.z_axis = apply(parent, child.matrix3.z_axis);
    const Vec3A moved = apply(parent, child.translation);
    expected.translation = {parent.translation.x + moved.x, parent.translation.y + moved.y,
                            parent.translation.z + moved.z};
    ASSERT_TRUE(BitEqual(parent * child, expected)) << "case " << i;
    // The 4x4 form holds the same columns.
    const Mat4 m = Mat4::from_scale_rotation_translation(ps, pq, pt);
    ASSERT_TRUE(BitEqual(Affine3A::from_mat4(m), parent));
  }
}

TEST(AffineInverse, RoundTripAndSingular) {
  Lcg rng;
  for (int i = 0; i < 50; ++i) {
    const Affine3A a = Affine3A::from_scale_rotation_translation(
        Vec3{1.5f, 0.5f, 2.0f} + Vec3::splat(static_cast<float>(i % 3)), rng.quat(), rng.vec3());
    const Vec3 p = rng.vec3();
    expect_near(a.inverse().transform_point3(a.transform_point3(p)), p, 1e-4f);
  }
  const Affine3A singular = Affine3A::from_scale_rotation_translation({0, 1, 1}, Quat::IDENTITY, {1, 2, 3});
  EXPECT_FALSE(singular.inverse().is_finite());
}

TEST(AffineDecompose, ScaleSignMovesToX) {
  struct Case {
    Vec3 scale;
    Vec3 expected_scale;
  };
  const std::vector<Case> cases = {
      {{2, 3, 4}, {2, 3, 4}},
      {{-2, 3, 4}, {-2, 3, 4}},
      // One negative axis anywhere decomposes as a negative x scale.
      {{2, -3, 4}, {-2, 3, 4}},
      {{-2, -3, 4}, {2, 3, 4}},
  };
  const Quat q = Quat::from_euler(EulerRot::XYZ, 0.3f, -0.7f, 1.1f);
  for (const Case& c : cases) {
    const Affine3A a = Affine3A::from_scale_rotation_translation(c.scale, q, {5, 6, 7});
    const auto [scale, rotation, translation] = a.to_scale_rotation_translation();
    expect_near(scale, c.expected_scale, 1e-5f);
    EXPECT_EQ(translation, (Vec3{5, 6, 7}));
    const Affine3A rebuilt = Affine3A::from_scale_rotation_translation(scale, rotation, translation);
    expect_near(rebuilt.matrix3.x_axis, a.matrix3.x_axis, 1e-5f);
    expect_near(rebuilt.matrix3.y_axis, a.matrix3.y_axis, 1e-5f);
    expect_near(rebuilt.matrix3.z_axis, a.matrix3.z_axis, 1e-5f);
    // Through the 4x4 form too.
    const auto m = a.to_mat4().to_scale_rotation_translation();
    expect_near(m.scale, c.expected_scale, 1e-5f);
    expect_same_rotation(m.rotation, rotation);
  }
}

TEST(QuatRotation, RotatesVectors) {
  expect_near(Quat{0, 0, kSqrtHalf, kSqrtHalf} * Vec3::X, Vec3::Y, 1e-6f);
  // A quarter turn about x takes +Z to -Y.
  expect_near(Quat{kSqrtHalf, 0, 0, kSqrtHalf} * Vec3::Z, Vec3::NEG_Y, 1e-6f);
  // Agrees with the rotation matrix for unit quaternions.
  Lcg rng;
  for (int i = 0; i < 50; ++i) {
    const Quat q = rng.quat();
    const Vec3 v = rng.vec3();
    expect_near(q * v, Mat3::from_quat(q) * v, 1e-5f);
  }
  // Not unit length: the light-direction form (2(xz + wy), 2(yz - wx), w^2 - x^2 - y^2 + z^2).
  const Quat big{0.5f, -1.0f, 2.0f, 1.5f};
  expect_near(big * Vec3::Z, {2 * (0.5f * 2 + 1.5f * -1), 2 * (-1 * 2 - 1.5f * 0.5f), 2.25f - 0.25f - 1 + 4}, 1e-5f);
  // Hamilton product: the right factor acts first.
  const Quat rx = Quat::from_rotation_x(0.5f), ry = Quat::from_rotation_y(-1.2f);
  expect_near((rx * ry) * Vec3{1, 2, 3}, rx * (ry * Vec3{1, 2, 3}), 1e-5f);
  expect_same_rotation(rx * rx.inverse(), Quat::IDENTITY);
}

TEST(QuatEuler, XyzIsProductOfAxisRotations) {
  const float deg = 0.017453292f;
  struct Case {
    float a, b, c;
  };
  const std::vector<Case> cases = {
      {0, 0, 0}, {90 * deg, 0, 0}, {10 * deg, 20 * deg, 30 * deg}, {-45 * deg, 135 * deg, 5 * deg}};
  for (const Case& c : cases) {
    const Quat q = Quat::from_euler(EulerRot::XYZ, c.a, c.b, c.c);
    const Quat product = (Quat::from_rotation_x(c.a) * Quat::from_rotation_y(c.b)) * Quat::from_rotation_z(c.c);
    EXPECT_EQ(q, product);
    // Other orders compose the axes in the named order.
    const Quat zyx = Quat::from_euler(EulerRot::ZYX, c.a, c.b, c.c);
    expect_same_rotation(zyx, (Quat::from_rotation_z(c.a) * Quat::from_rotation_y(c.b)) * Quat::from_rotation_x(c.c));
  }
}

TEST(QuatEuler, ToEulerRoundTripAndGimbalLock) {
  struct Case {
    Vec3 angles;
  };
  const std::vector<Case> cases = {{{0.1f, 0.2f, 0.3f}}, {{-1.0f, 0.5f, 2.5f}}, {{3.0f, -1.2f, -3.0f}}};
  for (const Case& c : cases) {
    const Quat q = Quat::from_euler(EulerRot::XYZ, c.angles.x, c.angles.y, c.angles.z);
    expect_near(q.to_euler_xyz(), c.angles, 1e-5f);
  }
  // y at a quarter turn: x takes the whole remaining rotation and z reads 0.
  const Quat locked = Quat::from_euler(EulerRot::XYZ, 0.4f, std::numbers::pi_v<float> / 2, 0.0f);
  const Vec3 e = locked.to_euler_xyz();
  EXPECT_EQ(e.z, 0.0f);
  EXPECT_NEAR(e.y, std::numbers::pi_v<float> / 2, 1e-3f);
  expect_same_rotation(Quat::from_euler(EulerRot::XYZ, e.x, e.y, e.z), locked, 1e-3f);
}

TEST(QuatFromMatrix, EveryBranchRoundTrips) {
  // Each quaternion has a different largest component, so each takes another branch.
  const std::vector<Quat> cases = {Quat{0.9f, 0.1f, -0.3f, 0.2f}.normalize(),
                                   Quat{0.1f, -0.9f, 0.3f, 0.2f}.normalize(),
                                   Quat{0.2f, 0.1f, 0.9f, -0.3f}.normalize(),
                                   Quat{0.1f, 0.2f, -0.3f, 0.9f}.normalize(),
                                   Quat::IDENTITY,
                                   Quat{0, 1, 0, 0},
                                   Quat{0, 0, 1, 0},
                                   Quat{1, 0, 0, 0}};
  for (const Quat& q : cases) {
    expect_same_rotation(Quat::from_mat3(Mat3::from_quat(q)), q);
    expect_same_rotation(Quat::from_mat3a(Mat3A::from_quat(q)), q);
  }
}

TEST(QuatInterpolation, SlerpAndLerp) {
  const Quat quarter = Quat::from_rotation_y(std::numbers::pi_v<float> / 2);
  expect_same_rotation(Quat::IDENTITY.slerp(quarter, 0.0f), Quat::IDENTITY);
  expect_same_rotation(Quat::IDENTITY.slerp(quarter, 1.0f), quarter);
  expect_same_rotation(Quat::IDENTITY.slerp(quarter, 0.5f), Quat::from_rotation_y(std::numbers::pi_v<float> / 4),
                       1e-6f);
  // The shorter arc: -quarter is the same rotation, so the midpoint is the same.
  expect_same_rotation(Quat::IDENTITY.slerp(-quarter, 0.5f), Quat::from_rotation_y(std::numbers::pi_v<float> / 4),
                       1e-6f);
  // q and -q: the rotation itself at every s (the near-parallel branch).
  const Quat q = Quat::from_euler(EulerRot::XYZ, 0.2f, 0.4f, 0.6f);
  for (float s : {0.0f, 0.3f, 1.0f}) expect_same_rotation(q.slerp(-q, s), q, 1e-6f);
  // Linear interpolation is normalised.
  EXPECT_NEAR(Quat::IDENTITY.lerp(quarter, 0.5f).length(), 1.0f, 1e-6f);
  expect_same_rotation(Quat::IDENTITY.lerp(quarter, 0.5f), Quat::from_rotation_y(std::numbers::pi_v<float> / 4), 1e-6f);
}

TEST(QuatFromRotationArc, Cases) {
  // Opposite vectors: a half turn about the orthonormal vector of `from` (+Y for +Z).
  const Quat flip = Quat::from_rotation_arc(Vec3::Z, Vec3::NEG_Z);
  EXPECT_EQ(flip, (Quat{0, 1, 0, -4.371139e-8f}));
  EXPECT_EQ(Quat::from_rotation_arc(Vec3::X, Vec3::X), Quat::IDENTITY);
  expect_near(Quat::from_rotation_arc(Vec3::X, Vec3::Y) * Vec3::X, Vec3::Y, 1e-6f);
  const Vec3 to = Vec3{1, 2, -3}.normalize();
  expect_near(Quat::from_rotation_arc(Vec3::Z, to) * Vec3::Z, to, 1e-6f);
}

TEST(QuatLookingTo, Cases) {
  expect_same_rotation(Quat::looking_to(Vec3::NEG_Z, Vec3::Y), Quat::IDENTITY, 1e-6f);
  // A zero direction looks along -Z, a zero up takes +Y.
  expect_same_rotation(Quat::looking_to(Vec3::ZERO, Vec3::Y), Quat::IDENTITY, 1e-6f);
  expect_same_rotation(Quat::looking_to(Vec3::NEG_Z, Vec3::ZERO), Quat::IDENTITY, 1e-6f);
  struct Case {
    Vec3 direction, up;
  };
  const std::vector<Case> cases = {{Vec3::X, Vec3::Y},
                                   {{1, -2, 0.5f}, Vec3::Y},
                                   {{0, 0, 3}, {0.2f, 1, 0}},
                                   // Up parallel to the direction: still a valid rotation.
                                   {Vec3::Y, Vec3::Y},
                                   {Vec3::NEG_Y, Vec3::Y}};
  for (const Case& c : cases) {
    const Quat q = Quat::looking_to(c.direction, c.up);
    EXPECT_NEAR(q.length(), 1.0f, 1e-6f);
    expect_near(q * Vec3::NEG_Z, c.direction.normalize(), 1e-6f);
    // Local +Y stays in the plane of the direction and up, on up's side.
    const Vec3 local_up = q * Vec3::Y;
    EXPECT_NEAR(local_up.dot(c.direction.normalize()), 0.0f, 1e-6f);
    if (c.up.cross(c.direction).length() > 1e-3f) {
      EXPECT_NEAR(local_up.dot(c.direction.cross(c.up)), 0.0f, 1e-5f);
      EXPECT_GT(local_up.dot(c.up), 0.0f);
    }
  }
}

TEST(Vec3Ops, NormalizeFallbacksAndOrthonormal) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (Vec3 bad : {Vec3::ZERO, Vec3{inf, 0, 0}, Vec3{nan, 1, 0}, Vec3{1e-30f, 0, 0}}) {
    EXPECT_EQ(bad.normalize_or(Vec3::NEG_Z), Vec3::NEG_Z);
    EXPECT_FALSE(bad.try_normalize().has_value());
  }
  EXPECT_EQ(Vec3(3, 0, 4).normalize_or(Vec3::Y), Vec3(0.6f, 0, 0.8f));
  EXPECT_EQ(Vec3::X.cross(Vec3::Y), Vec3::Z);
  for (Vec3 n : {Vec3::Z, Vec3::NEG_Z, Vec3{0, 0, -0.0f}, Vec3{1, 2, 3}.normalize(), Vec3{-1, 0.5f, -0.2f}.normalize(),
                 Vec3::X}) {
    const Vec3 o = n.any_orthonormal_vector();
    EXPECT_NEAR(o.dot(n), 0.0f, 1e-6f);
    EXPECT_NEAR(o.length(), 1.0f, 1e-6f);
  }
  // NaN-ignoring min and max.
  EXPECT_EQ(Vec3(nan, 1, 5).min(Vec3(2, nan, 3)), Vec3(2, 1, 3));
  // Saturating conversion to integers.
  EXPECT_EQ(Vec2(-3.5f, nan).as_uvec2(), UVec2(0, 0));
  EXPECT_EQ(Vec2(1e20f, -2.7f).as_ivec2(), IVec2(2147483647, -2));
}

TEST(Mat3Ops, InverseAndDeterminant) {
  const Mat3 m = Mat3::from_quat(Quat::from_euler(EulerRot::XYZ, 0.3f, 0.2f, 0.1f)) * Mat3::from_diagonal({2, 3, 4});
  EXPECT_NEAR(m.determinant(), 24.0f, 1e-4f);
  const Mat3 p = m * m.inverse();
  expect_near(p.x_axis, Vec3::X);
  expect_near(p.y_axis, Vec3::Y);
  expect_near(p.z_axis, Vec3::Z);
  EXPECT_FALSE(Mat3::from_diagonal({1, 0, 1}).inverse().x_axis.is_finite());
  const Mat2 r = Mat2::from_angle(std::numbers::pi_v<float> / 2);
  expect_near((r * Vec2::X).extend(0), Vec3::Y, 1e-6f);
  const Mat2 ri = r * r.inverse();
  expect_near(ri.x_axis.extend(0), Vec3::X, 1e-6f);
}

TEST(Mat4Ops, GeneralInverse) {
  // Not normalised: the exact inverse of the matrix, not its transpose.
  const Mat4 m = Mat4::from_quat(Quat{0, 2, 0, 0});
  EXPECT_EQ(m, Mat4::from_cols({-7, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -7, 0}, {0, 0, 0, 1}));
  const Mat4 inv = m.inverse();
  expect_near(inv.x_axis, {-1.0f / 7, 0, 0, 0}, 1e-7f);
  expect_near(inv.y_axis, Vec4::Y, 0);
  expect_near(inv.z_axis, {0, 0, -1.0f / 7, 0}, 1e-7f);
  EXPECT_FLOAT_EQ(m.determinant(), 49.0f);
  // Identity inverts to itself exactly; a projective matrix round-trips.
  EXPECT_EQ(Mat4::IDENTITY.inverse(), Mat4::IDENTITY);
  const Mat4 general = Mat4::from_cols({2, 1, 0, 0.5f}, {0, 3, 1, 0}, {1, 0, 4, 0.25f}, {5, -6, 7, 1});
  expect_identity(general * general.inverse(), 1e-5f);
  expect_identity(general.inverse() * general, 1e-5f);
  const Mat4 persp = Mat4::perspective_infinite_reverse_rh(1.0f, 1.5f, 0.1f);
  expect_identity(persp * persp.inverse(), 1e-5f);
  // Singular: no check, the entries are not finite.
  EXPECT_FALSE(Mat4::from_scale({1, 0, 1}).inverse().is_finite());
}

TEST(Mat4Ops, Projections) {
  const float fov = std::numbers::pi_v<float> / 2;
  const Mat4 p = Mat4::perspective_infinite_reverse_rh(fov, 2.0f, 0.1f);
  const float f = 1.0f / std::tan(fov * 0.5f);
  EXPECT_EQ(p, Mat4::from_cols({f / 2.0f, 0, 0, 0}, {0, f, 0, 0}, {0, 0, 0, -1}, {0, 0, 0.1f, 0}));
  // Reversed depth: the near plane lands on 1.
  EXPECT_FLOAT_EQ(p.project_point3({0, 0, -0.1f}).z, 1.0f);
  EXPECT_FLOAT_EQ(p.project_point3({0, 0, -10.0f}).z, 0.01f);

  const Mat4 o = Mat4::orthographic_rh(-2, 2, -1, 1, 0.5f, 100.0f);
  EXPECT_FLOAT_EQ(o.project_point3({0, 0, -0.5f}).z, 1.0f);
  EXPECT_NEAR(o.project_point3({0, 0, -100.0f}).z, 0.0f, 1e-6f);
  expect_near(o.project_point3({2, 1, -3}), {1, 1, o.project_point3({2, 1, -3}).z});
  // Point transforms agree with the affine form.
  const Affine3A a = Affine3A::from_scale_rotation_translation({1, 2, 3}, Quat::from_rotation_z(0.7f), {4, 5, 6});
  EXPECT_EQ(a.to_mat4().transform_point3({1, -1, 2}), a.transform_point3({1, -1, 2}));
  EXPECT_EQ(a.to_mat4().transform_vector3({1, -1, 2}), a.transform_vector3({1, -1, 2}));
}

TEST(TypePaths, DeclaredForTheMathTypes) {
  EXPECT_EQ(quorvel_utils::type_path<Vec3>(), "quorvel_math::Vec3");
  EXPECT_EQ(quorvel_utils::type_path<std::optional<Quat>>(), "core::option::Option<quorvel_math::Quat>");
  EXPECT_EQ(quorvel_utils::short_type_path<Affine3A>(), "Affine3A");
}
