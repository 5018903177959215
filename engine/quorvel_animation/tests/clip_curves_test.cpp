/*
 * Samples glTF keyframe curves through the type-erased ClipCurve wrapper and checks the result.
 * One test takes transform curves through an evaluator, a throwaway world and a write-back, then
 * compares the Transform that comes out; the other stops at the evaluator and reads the morph
 * weights on its stack. Expected values are worked out for a sample halfway between two keys, so
 * key times and sample time must change together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "support.hpp"

namespace clip_curves_test_local {
namespace {

using namespace anim_test;
using namespace quorvel_animation::gltf_curves;
using animation_curves::AnimationEntityMut;
using animation_curves::ClipCurve;
using animation_curves::EvaluatorKey;
using quorvel_math::Vec4;
using quorvel_math::curve::ConstantCurve;

// Samples the wrapped curve at `t` into a fresh evaluator and writes it into `out`.
void write_sample(const ClipCurve& curve, float t, Transform& out) {
  // The curve makes its own evaluator, so the type fits what sample_into expects. The sample is
  // alone on the stack with weight 1, so write_back has one plain value to store.
  auto evaluator = curve.new_evaluator();
  ASSERT_TRUE(curve.sample_into(*evaluator, t, 1.0f, 0).is_ok());
  World world;
  // The entity starts from the caller's transform, so fields the curve does not drive come back
  // unchanged and can be compared too.
  const quorvel_ecs::Entity e = world.spawn(std::tuple{out}).id();
  with_access(world, e, [&](AnimationEntityMut& access) { ASSERT_TRUE(evaluator->write_back(access).is_ok()); });
  out = *world.get<Transform>(e);
}

// Every wrapper combination the glTF import builds for the transform, sampled mid-span.
TEST(ClipCurves, TransformWrappersFeedTheirProperty) {
  // sqrt(0.5) is both the sine and the cosine of 45 degrees, so {0, 0, q, q} is a quarter turn
  // about z, and halfway to it is an eighth turn.
  const float q = std::sqrt(0.5f);
  const Quat quarter{0, 0, q, q};
  const Vec3 a{0, 0, 0}, b{2, 4, 6}, z{0, 0, 0};
  const auto v3_linear = UnevenSampleAutoCurve<Vec3>{UnevenCore<Vec3>::create({{0.0f, a}, {1.0f, b}}).unwrap()};
  const auto v3_step = SteppedKeyframeCurve<Vec3>{UnevenCore<Vec3>::create({{0.0f, a}, {1.0f, b}}).unwrap()};
  // Each key has an in-tangent, a value and an out-tangent. With zero tangents the curve has gone
  // 3t^2 - 2t^3 of the way, which at t = 0.5 is 0.75 - 0.25 = 0.5, so the cubic cases expect {1,
  // 2, 3} like the linear ones.
  const auto v3_cubic =
      CubicKeyframeCurve{ChunkedUnevenCore<Vec3>::create_width3({0.0f, 1.0f}, {z, a, z, z, b, z}).unwrap()};
  const auto q_linear =
      UnevenSampleAutoCurve<Quat>{UnevenCore<Quat>::create({{0.0f, Quat::IDENTITY}, {1.0f, quarter}}).unwrap()};
  const auto q_step =
      SteppedKeyframeCurve<Quat>{UnevenCore<Quat>::create({{0.0f, Quat::IDENTITY}, {1.0f, quarter}}).unwrap()};
  const Vec4 z4{0, 0, 0, 0};
  // The key values have length 2. Halfway they give {0, 0, q, 1 + q}, about 1.85 long, which is an
  // eighth turn once normalised; without that step the dot product below would miss 1.
  const auto q_cubic = CubicRotationCurve{
      ChunkedUnevenCore<Vec4>::create_width3({0.0f, 1.0f}, {z4, {0, 0, 0, 2}, z4, z4, {0, 0, 2 * q, 2 * q}, z4})
          .unwrap()};
  struct Case {
    const char* name;
    std::unique_ptr<ClipCurve> curve;
    Transform expected;
  };
  const Transform base;
  auto with_t = [&](Vec3 v) { return Transform{v, base.rotation, base.scale}; };
  auto with_s = [&](Vec3 v) { return Transform{base.translation, base.rotation, v}; };
  auto with_r = [&](Quat r) { return Transform{base.translation, r, base.scale}; };
  const Quat eighth = Quat::from_rotation_z(std::numbers::pi_v<float> / 4);
  std::vector<Case> cases;
  cases.push_back({"constant translation",
                   animatable_curve(animation_curves::translation_field(), ConstantCurve<Vec3>{{0, 1}, b}), with_t(b)});
  cases.push_back(
      {"linear translation", animatable_curve(animation_curves::translation_field(), v3_linear), with_t({1, 2, 3})});
  cases.push_back({"stepped translation", animatable_curve(animation_curves::translation_field(), v3_step), with_t(a)});
  cases.push_back(
      {"cubic translation", animatable_curve(animation_curves::translation_field(), v3_cubic), with_t({1, 2, 3})});
  cases.push_back({"linear scale", animatable_curve(animation_curves::scale_field(), v3_linear), with_s({1, 2, 3})});
  cases.push_back({"cubic scale", animatable_curve(animation_curves::scale_field(), v3_cubic), with_s({1, 2, 3})});
  cases.push_back({"constant rotation",
                   animatable_curve(animation_curves::rotation_field(), ConstantCurve<Quat>{{0, 1}, quarter}),
                   with_r(quarter)});
  cases.push_back({"linear rotation", animatable_curve(animation_curves::rotation_field(), q_linear), with_r(eighth)});
  cases.push_back(
      {"stepped rotation", animatable_curve(animation_curves::rotation_field(), q_step), with_r(Quat::IDENTITY)});
  cases.push_back({"cubic rotation", animatable_curve(animation_curves::rotation_field(), q_cubic), with_r(eighth)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transform out;
    write_sample(*c.curve, 0.5f, out);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(out.translation[i], c.expected.translation[i], 1e-5f);
      EXPECT_NEAR(out.scale[i], c.expected.scale[i], 1e-5f);
    }
    // q and -q are the same rotation, hence the absolute value. A result that is not of unit
    // length fails here as well.
    EXPECT_NEAR(std::abs(out.rotation.dot(c.expected.rotation)), 1.0f, 1e-5f);
    // The clone is a separate curve giving the same sample.
    Transform again;
    write_sample(*c.curve->clone_curve(), 0.5f, again);
    EXPECT_EQ(again, out);
  }
  // The indices rest on the order of the pushes above: 1 is the linear translation and 0 the
  // constant one.
  EXPECT_EQ(cases[1].curve->domain(), (Interval{0.0f, 1.0f}));
  EXPECT_EQ(cases[0].curve->debug_format(),
            "AnimatableCurve { curve: ConstantCurve { domain: Interval { start: 0.0, end: 1.0 }, value: " +
                quorvel_utils::debug_text(b) + " } }");
}

TEST(ClipCurves, WeightsCurvesAppendOneValuePerMorphTarget) {
  struct Case {
    const char* name;
    std::unique_ptr<ClipCurve> curve;
    std::vector<float> expected;
  };
  std::vector<Case> cases;
  cases.push_back({"constant",
                   animation_curves::weights_curve(ConstantCurve<std::vector<float>>{{0, 1}, {0.5f, 0.25f}}),
                   {0.5f, 0.25f}});
  // Keys at 0 and 2 hold {0, 1} and {4, 3}, so the sample at 1 gives {2, 2}. The stepped case has
  // the same data and still holds {0, 1} there.
  cases.push_back({"linear",
                   animation_curves::weights_curve(
                       WideLinearKeyframeCurve{ChunkedUnevenCore<float>::create({0.0f, 2.0f}, {0, 1, 4, 3}).unwrap()}),
                   {2, 2}});
  cases.push_back({"stepped",
                   animation_curves::weights_curve(
                       WideSteppedKeyframeCurve{ChunkedUnevenCore<float>::create({0.0f, 2.0f}, {0, 1, 4, 3}).unwrap()}),
                   {0, 1}});
  // Chunks of 6: in-tangents, values, out-tangents of 2 targets; zero tangents ease in and out.
  cases.push_back({"cubic",
                   animation_curves::weights_curve(WideCubicKeyframeCurve{
                       ChunkedUnevenCore<float>::create({0.0f, 2.0f}, {0, 0, 0, 2, 0, 0, 0, 0, 4, 6, 0, 0}).unwrap()}),
                   {2, 4}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto evaluator = c.curve->new_evaluator();
    ASSERT_TRUE(c.curve->sample_into(*evaluator, 1.0f, 1.0f, 0).is_ok());
    // The cast is unchecked and relies on weights_curve creating a MorphWeightsEvaluator. count is
    // the number of morph targets in an entry, not the number of entries.
    const auto& morph = static_cast<animation_curves::MorphWeightsEvaluator&>(*evaluator);
    EXPECT_EQ(morph.stack().values(), c.expected);
    EXPECT_EQ(morph.stack().count(), std::optional<std::uint32_t>(2));
    EXPECT_EQ(c.curve->evaluator_key(), EvaluatorKey::of_type(morph.type_id()));
  }
}

}  // namespace
}  // namespace clip_curves_test_local
