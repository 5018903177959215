/*
 * Tests the stacks that merge weighted samples as a graph is evaluated. Values are pushed with a
 * weight and a node; each blend or add call moves the top entry into the accumulator if its node
 * matches. push_accumulator then puts the merged value back on the stack under another node, and
 * pop_result or write_into takes the final one.
 */
#include "quorvel_animation/evaluators.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace evaluators_test_local {
namespace {

using namespace quorvel_animation::evaluators;
using quorvel_math::Quat;
using quorvel_math::Vec3;

constexpr float kPi = std::numbers::pi_v<float>;

TEST(EvaluatorsTest, VectorBlendIsTheWeightedMeanAndAddTheWeightedSum) {
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    VectorStack blend, add;
    for (VectorStack* s : {&blend, &add}) {
      if (reversed) {
        s->push({4, 0, 0}, 3.0f, 7);
        s->push({0, 0, 0}, 1.0f, 7);
      } else {
        s->push({0, 0, 0}, 1.0f, 7);
        s->push({4, 0, 0}, 3.0f, 7);
      }
    }
    // One call is needed for each entry: the first fills the accumulator and the second merges, (0
    // * 1 + 4 * 3) / 4 = 3. Neither result may depend on the push order.
    blend.blend(7);
    blend.blend(7);
    add.add(7);
    add.add(7);
    EXPECT_EQ(blend.accumulator()->first, (Vec3{3, 0, 0}));
    EXPECT_EQ(blend.accumulator()->second, 4.0f);
    EXPECT_EQ(add.accumulator()->first, (Vec3{12, 0, 0}));
    EXPECT_EQ(add.accumulator()->second, 4.0f);
  }
}

TEST(EvaluatorsTest, AddScalesOneEntryByItsWeight) {
  RotationStack r;
  r.push(Quat::from_rotation_x(kPi / 2), 0.5f, 0);
  r.add(0);
  const Quat got = r.accumulator()->first, want = Quat::from_rotation_x(kPi / 4);
  EXPECT_NEAR(got.x, want.x, 1e-6f);
  EXPECT_NEAR(got.w, want.w, 1e-6f);
  VectorStack v;
  v.push({2, 0, 0}, 0.5f, 0);
  // Add scales even a lone entry, 2 * 0.5 = 1, whereas a blend of one entry leaves its value as it
  // is.
  v.add(0);
  EXPECT_EQ(v.accumulator()->first, (Vec3{1, 0, 0}));
}

TEST(EvaluatorsTest, OtherNodesAndEmptyAccumulatorsChangeNothing) {
  VectorStack v;
  v.push({1, 2, 3}, 1.0f, 4);
  v.blend(5);
  v.add(5);
  EXPECT_EQ(v.stack().size(), 1u);
  EXPECT_FALSE(v.accumulator());
  v.push_accumulator(2.0f, 9);
  EXPECT_EQ(v.stack().size(), 1u);

  v.push({1, 0, 0}, 4.0f, 4);
  // A single call takes the newest entry and leaves {1, 2, 3} below it. push_accumulator then
  // stores the value under the weight it is given, 0.25, not the 4 it was gathered with, and
  // empties the accumulator.
  v.blend(4);
  v.push_accumulator(0.25f, 1);
  ASSERT_EQ(v.stack().size(), 2u);
  EXPECT_EQ(v.stack().back().weight, 0.25f);
  EXPECT_EQ(v.stack().back().node, 1u);
  EXPECT_FALSE(v.accumulator());
  EXPECT_EQ(v.pop_result(), (Vec3{1, 0, 0}));
  EXPECT_EQ(v.pop_result(), (Vec3{1, 2, 3}));
  EXPECT_FALSE(v.pop_result());
}

TEST(EvaluatorsTest, ChildrenOfZeroWeightGiveAnUnblendedValueNotNaN) {
  VectorStack v;
  RotationStack r;
  MorphWeightsStack m;
  for (int i = 0; i < 3; ++i) {
    v.push({float(i + 1), 0, 0}, 0.0f, 2);
    r.push(Quat::from_rotation_y(float(i)), 0.0f, 2);
    const float w[2] = {float(i + 1), 1.0f};
    m.push(w, 0.0f, 2);
  }
  for (int i = 0; i < 3; ++i) {
    v.blend(2);
    r.blend(2);
    m.blend(2);
  }
  // Entries come off newest first, so 3 is the first value taken, and it stays because a total
  // weight of zero gives no ratio to move by.
  EXPECT_EQ(v.accumulator()->first, (Vec3{3, 0, 0}));
  EXPECT_TRUE(r.accumulator()->first.is_finite());
  EXPECT_EQ(m.accumulated_values(), (std::vector<float>{3.0f, 1.0f}));
  v.push_accumulator(1.0f, 0);
  EXPECT_TRUE(v.pop_result()->is_finite());
}

TEST(EvaluatorsTest, ResetDropsLeftoversButNotLaterPushes) {
  VectorStack v;
  v.push({9, 9, 9}, 1.0f, 0);
  v.push({8, 8, 8}, 1.0f, 1);
  // Moves one of the two entries into the accumulator, so that both places hold something when
  // reset is called.
  v.blend(1);
  v.reset();
  EXPECT_TRUE(v.stack().empty());
  EXPECT_FALSE(v.accumulator());
  v.push({1, 0, 0}, 1.0f, 0);
  EXPECT_EQ(v.pop_result(), (Vec3{1, 0, 0}));
}

TEST(EvaluatorsTest, MorphWeightsBlendAddAndWriteTheShorterLength) {
  MorphWeightsStack m;
  const float a[2] = {0, 4}, b[2] = {4, 0};
  m.push(a, 1.0f, 3);
  m.push(b, 3.0f, 3);
  m.blend(3);
  m.blend(3);
  EXPECT_EQ(m.accumulated_values(), (std::vector<float>{3.0f, 1.0f}));
  EXPECT_EQ(m.accumulated_weight(), 4.0f);
  m.push_accumulator(1.0f, 0);
  EXPECT_EQ(m.count(), 2u);
  // This entry lies above the merged one of node 0, which add leaves alone: the result is {0 * 2,
  // 4 * 2}.
  m.push(a, 2.0f, 5);
  m.add(5);
  EXPECT_EQ(m.accumulated_values(), (std::vector<float>{0.0f, 8.0f}));
  m.reset();

  // After reset the stack accepts entries of another width, four values instead of two. write_into
  // copies the first three and uses the entry up, so a second call finds nothing and returns
  // false.
  const float four[4] = {1, 2, 3, 4};
  m.push(four, 1.0f, 0);
  std::vector<float> three(3, 0.0f);
  EXPECT_TRUE(m.write_into(three));
  EXPECT_EQ(three, (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(m.values().empty());
  EXPECT_FALSE(m.write_into(three));
}

}  // namespace
}  // namespace evaluators_test_local
