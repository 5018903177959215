/*
 * Samples each kind of curve built from key times and values, and compares the results with values
 * worked out by hand. Each test builds a keyframe core, unwraps it into a curve and samples
 * inside, on and outside the keys, so that clamping to the first and last key is covered along
 * with interpolation. Cubic curves store three entries per key, in the order in-tangent, value,
 * out-tangent. The wide curves store one value per target in each key and append to a caller's
 * vector instead of returning a value.
 */
#include "quorvel_animation/gltf_curves.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace gltf_curves_test_local {
namespace {

using namespace quorvel_animation::gltf_curves;

void expect_curve_near(const Vec3& a, const Vec3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// Compares component by component, so q and -q count as different here although they describe the
// same rotation. The quaternion tests therefore also fix the sign of a sampled result.
void expect_curve_near(const Quat& a, const Quat& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
  EXPECT_NEAR(a.w, b.w, 1e-5f);
}

// The uneven key times 0, 1 and 3 show that the fraction is taken within a segment: t = 2 is
// halfway from b to c, so y goes from 2 to 4 on its way to 6. The stepped curve keeps a up to
// 0.999 and changes to b exactly at its key.
TEST(GltfCurvesTest, LinearAndSteppedVectorsAgainstHandValues) {
  const Vec3 a{0.0f, 2.0f, 4.0f}, b{4.0f, 2.0f, 0.0f}, c{4.0f, 6.0f, 0.0f};
  const UnevenSampleAutoCurve<Vec3> linear{UnevenCore<Vec3>::create({{0.0f, a}, {1.0f, b}, {3.0f, c}}).unwrap()};
  const SteppedKeyframeCurve<Vec3> stepped{UnevenCore<Vec3>::create({{0.0f, a}, {1.0f, b}}).unwrap()};
  struct Case {
    float t;
    Vec3 linear, stepped;
  };
  for (const Case& k : {Case{-1.0f, a, a}, Case{0.0f, a, a}, Case{0.25f, {1.0f, 2.0f, 3.0f}, a},
                        Case{0.5f, {2.0f, 2.0f, 2.0f}, a}, Case{0.999f, {3.996f, 2.0f, 0.004f}, a}, Case{1.0f, b, b},
                        Case{2.0f, {4.0f, 4.0f, 0.0f}, b}, Case{3.0f, c, b}, Case{9.0f, c, b}}) {
    SCOPED_TRACE(k.t);
    expect_curve_near(linear.sample(k.t), k.linear);
    expect_curve_near(stepped.sample(k.t), k.stepped);
  }
  EXPECT_EQ(linear.domain(), (Interval{0.0f, 3.0f}));
}

TEST(GltfCurvesTest, QuaternionsGoAlongTheShortArc) {
  const Quat q = Quat::from_rotation_z(0.7f);
  // Both keys are one rotation with opposite signs. Interpolating the raw components would pass
  // through zero at t = 0.5, so the second key has to be flipped towards the first, and the
  // samples must keep the sign of q.
  const UnevenSampleAutoCurve<Quat> same{UnevenCore<Quat>::create({{0.0f, q}, {1.0f, -q}}).unwrap()};
  for (float t : {0.0f, 0.3f, 0.5f, 0.9f}) expect_curve_near(same.sample(t), q);

  // From no turn to a half turn about z, given with a negative w: the short arc still runs
  // through the quarter turn, not the other way round.
  const Quat half = -Quat::from_rotation_z(std::numbers::pi_v<float> * 0.9f);
  // The angle must grow evenly with time: the end is 0.9 pi at t = 2, so t = 0.5 is a quarter of
  // the way and gives 0.225 pi. A normalised straight line between the two keys would agree only
  // at the midpoint.
  const UnevenSampleAutoCurve<Quat> turn{UnevenCore<Quat>::create({{0.0f, Quat::IDENTITY}, {2.0f, half}}).unwrap()};
  struct Case {
    float t, angle;
  };
  for (const Case& k : {Case{0.5f, 0.225f}, Case{1.0f, 0.45f}, Case{1.5f, 0.675f}}) {
    SCOPED_TRACE(k.t);
    expect_curve_near(turn.sample(k.t), Quat::from_rotation_z(std::numbers::pi_v<float> * k.angle));
  }
}

// Tangents are rates per second, so they are multiplied by the key distance before the Hermite
// weights apply. At the midpoint y is 0.5 * 4 + 0.125 * 8 = 3 for a span of 1, but 2 + 2 = 4 for a
// span of 2.
TEST(GltfCurvesTest, CubicSplineTangentsScaleWithTheSpan) {
  const Vec3 in0{1, 0, 0}, val0{2, 4, 0}, out0{0, 8, 1}, in1{-4, 0, 2}, val1{6, 0, 4}, out1{9, 9, 9};
  struct Keys {
    float span;
    bool reversed;  // keys given last first, as a sampler may hold them
  };
  for (const Keys& keys : {Keys{1.0f, false}, Keys{2.0f, false}, Keys{1.0f, true}, Keys{2.0f, true}}) {
    const float span = keys.span;
    SCOPED_TRACE(std::to_string(span) + (keys.reversed ? " reversed" : ""));
    // Reversed keys must give the same curve as ordered ones, which holds only if each group of
    // three values moves together with its time. The first in-tangent and the last out-tangent lie
    // outside the segment and appear in no expected value.
    const CubicKeyframeCurve curve{
        keys.reversed
            ? ChunkedUnevenCore<Vec3>::create_width3({span, 0.0f}, {in1, val1, out1, in0, val0, out0}).unwrap()
            : ChunkedUnevenCore<Vec3>::create_width3({0.0f, span}, {in0, val0, out0, in1, val1, out1}).unwrap()};
    const float f = 0.125f * span;
    struct Case {
      float t;
      Vec3 expected;
    };
    for (const Case& k : {Case{0.0f, val0}, Case{-5.0f, val0}, Case{9.0f, val1}, Case{span, val1},
                          Case{span * 0.5f, val0 * 0.5f + out0 * f + val1 * 0.5f - in1 * f},
                          // s = 0.25: h00 = 27/32, h10 = 9/64, h01 = 5/32, h11 = -3/64.
                          Case{span * 0.25f, val0 * (27.0f / 32.0f) + out0 * (9.0f / 64.0f * span) +
                                                 val1 * (5.0f / 32.0f) - in1 * (3.0f / 64.0f * span)}}) {
      SCOPED_TRACE(k.t);
      expect_curve_near(curve.sample(k.t), k.expected);
    }
  }
}

// The stored values have lengths 3 and the square root of 8, so each sample has to be normalised,
// including those clamped to a key. (0, 0, 0, 3) becomes the identity, and (0, 2, 0, 2) becomes
// (0, h, 0, h).
TEST(GltfCurvesTest, CubicRotationIsAlwaysUnit) {
  const Vec4 z{0, 0, 0, 0};
  const CubicRotationCurve curve{
      ChunkedUnevenCore<Vec4>::create_width3({0.0f, 1.0f}, {z, {0, 0, 0, 3}, {1, 0, 0, 0}, z, {0, 2, 0, 2}, z})
          .unwrap()};
  for (float t : {-1.0f, 0.0f, 0.2f, 0.5f, 0.8f, 1.0f, 4.0f}) {
    SCOPED_TRACE(t);
    EXPECT_NEAR(curve.sample(t).length(), 1.0f, 1e-6f);
  }
  expect_curve_near(curve.sample(0.0f), Quat::IDENTITY);
  const float h = std::sqrt(0.5f);
  expect_curve_near(curve.sample(2.0f), Quat::from_xyzw(0, h, 0, h));
}

// The number of targets follows from the sizes: four values over two keys give two for the linear
// curve, and twelve over two keys, divided by three entries, give two for the cubic one. The 9s
// and 7s are the unused outer tangents.
TEST(GltfCurvesTest, WideCurvesAppendOneValuePerTarget) {
  const WideLinearKeyframeCurve linear{ChunkedUnevenCore<float>::create({0.0f, 2.0f}, {0, 1, 4, 3}).unwrap()};
  const WideSteppedKeyframeCurve stepped{ChunkedUnevenCore<float>::create({0.0f, 2.0f}, {0, 1, 4, 3}).unwrap()};
  // Two targets: in-tangents, values, out-tangents per key.
  const WideCubicKeyframeCurve cubic{
      ChunkedUnevenCore<float>::create({0.0f, 1.0f}, {9, 9, 1, 2, 4, 0, 8, 0, 3, 4, 7, 7}).unwrap()};
  EXPECT_EQ(linear.count(), 2u);
  EXPECT_EQ(cubic.count(), 2u);
  struct Case {
    const char* name;
    float t;
    std::vector<float> expected;
  };
  const auto sample = [&](const char* name, float t) {
    std::vector<float> out = {-1.0f};  // sampling appends; what was there stays
    // The first letter of the name picks the curve. A name with another first letter would leave
    // the result empty and fail the size check below.
    if (name[0] == 'l') linear.sample_into(t, out);
    if (name[0] == 's') stepped.sample_into(t, out);
    if (name[0] == 'c') cubic.sample_into(t, out);
    out.erase(out.begin());
    return out;
  };
  const std::vector<Case> cases = {
      {"linear", -1.0f, {0, 1}},
      {"linear", 0.5f, {1, 1.5f}},
      {"linear", 2.0f, {4, 3}},
      {"linear", 7.0f, {4, 3}},
      {"stepped", 1.9f, {0, 1}},
      {"stepped", 2.0f, {4, 3}},
      {"cubic", 0.0f, {1, 2}},
      {"cubic", 1.0f, {3, 4}},
      {"cubic", -3.0f, {1, 2}},
      {"cubic", 5.0f, {3, 4}},
      // s = 0.5: 0.5 p0 + 0.125 m0 + 0.5 p1 - 0.125 m1
      {"cubic", 0.5f, {0.5f * 1 + 0.125f * 4 + 0.5f * 3 - 0.125f * 8, 0.5f * 2 + 0 + 0.5f * 4 - 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.t));
    const auto got = sample(c.name, c.t);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6f);
  }
}

}  // namespace
}  // namespace gltf_curves_test_local
