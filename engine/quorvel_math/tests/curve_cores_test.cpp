#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvel_math/curve/cores.hpp"
#include "quorvel_math/quat.hpp"

namespace {

using quorvel_math::curve::ConstantCurve;
using quorvel_math::curve::Interval;
using quorvel_math::curve::cores::ChunkedUnevenCore;
using quorvel_math::curve::cores::CurveCoreError;
using quorvel_math::curve::cores::KeyBracket;
using quorvel_math::curve::cores::UnevenCore;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(IntervalTest, CreateAcceptsOnlyStartBelowEnd) {
  struct Case {
    float start, end;
    bool ok;
  };
  for (const Case& c : {Case{1.0f, 1.0f, false}, Case{0.0f, kInf, true}, Case{kNaN, 1.0f, false},
                        Case{0.0f, kNaN, false}, Case{2.0f, 1.0f, false}, Case{-kInf, kInf, true}}) {
    EXPECT_EQ(Interval::create(c.start, c.end).is_ok(), c.ok) << c.start << " " << c.end;
  }
  EXPECT_EQ(Interval::UNBOUNDED.debug_format(), "Interval { start: -inf, end: inf }");
  EXPECT_FALSE(std::isfinite(ConstantCurve<float>{Interval::UNBOUNDED, 2.0f}.domain.end));
  EXPECT_EQ((ConstantCurve<float>{Interval::UNBOUNDED, 2.0f}.sample(-1e9f)), 2.0f);
}

TEST(CurveCoresTest, BracketLocatesTimes) {
  const auto core = UnevenCore<int>::create({{0.0f, 0}, {1.0f, 1}, {2.0f, 2}}).unwrap();
  struct Case {
    float t;
    KeyBracket expected;
  };
  for (const Case& c : {Case{1.0f, KeyBracket::at_key(1)}, Case{0.0f, KeyBracket::at_key(0)},
                        Case{2.0f, KeyBracket::at_key(2)}, Case{0.5f, KeyBracket::within(0, 0.5f)},
                        Case{1.25f, KeyBracket::within(1, 0.25f)}, Case{-3.0f, KeyBracket::before_first()},
                        Case{7.0f, KeyBracket::after_last()}, Case{kNaN, KeyBracket::before_first()}}) {
    EXPECT_EQ(core.bracket(c.t), c.expected) << c.t << " got " << core.bracket(c.t).debug_format();
  }
  EXPECT_EQ(core.domain(), (Interval{0.0f, 2.0f}));
}

TEST(CurveCoresTest, BracketOnManyKeysAgreesWithLinearScan) {
  std::vector<std::pair<float, int>> pairs;
  for (int i = 0; i < 37; ++i) pairs.emplace_back(static_cast<float>(i * i) * 0.1f, i);
  const auto core = UnevenCore<int>::create(pairs).unwrap();
  for (float t = -1.0f; t < 140.0f; t += 0.37f) {
    const KeyBracket k = core.bracket(t);
    const auto& ts = core.times();
    switch (k.kind) {
      case KeyBracket::Kind::AtKey: EXPECT_EQ(ts[k.index], t); break;
      case KeyBracket::Kind::BeforeFirst: EXPECT_LT(t, ts.front()); break;
      case KeyBracket::Kind::AfterLast: EXPECT_GT(t, ts.back()); break;
      case KeyBracket::Kind::Within:
        EXPECT_LT(ts[k.index], t);
        EXPECT_LT(t, ts[k.index + 1]);
        break;
    }
  }
}

TEST(CurveCoresTest, UnevenCoreNormalisesKeys) {
  struct Case {
    std::vector<std::pair<float, char>> pairs;
    std::vector<float> times;
    std::vector<char> samples;
  };
  const std::vector<Case> cases = {
      {{{2.0f, 'a'}, {0.0f, 'b'}, {1.0f, 'c'}}, {0.0f, 1.0f, 2.0f}, {'b', 'c', 'a'}},
      {{{0.0f, 'a'}, {0.0f, 'b'}, {1.0f, 'c'}}, {0.0f, 1.0f}, {'a', 'c'}},
      {{{0.0f, 'a'}, {kInf, 'b'}, {1.0f, 'c'}, {kNaN, 'd'}}, {0.0f, 1.0f}, {'a', 'c'}},
      // -0.0 sorts first and equals +0.0, so it is the one kept.
      {{{0.0f, 'a'}, {-0.0f, 'b'}, {1.0f, 'c'}}, {-0.0f, 1.0f}, {'b', 'c'}},
  };
  for (const Case& c : cases) {
    const auto core = UnevenCore<char>::create(c.pairs).unwrap();
    EXPECT_EQ(core.times(), c.times);
    EXPECT_EQ(core.samples(), c.samples);
  }
  for (const auto& pairs : {std::vector<std::pair<float, char>>{{0.0f, 'a'}, {kNaN, 'b'}},
                            std::vector<std::pair<float, char>>{{0.0f, 'a'}}}) {
    const auto r = UnevenCore<char>::create(pairs);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error(), (CurveCoreError{CurveCoreError::Kind::TooFewKeys, 1, 0}));
  }
}

TEST(CurveCoresTest, UnevenCoreSamplesWithInterpolation) {
  const auto core = UnevenCore<float>::create({{0.0f, 10.0f}, {2.0f, 20.0f}}).unwrap();
  const auto lerp = [](float a, float b, float s) { return a + (b - a) * s; };
  EXPECT_EQ(core.sample_with(-1.0f, lerp), 10.0f);
  EXPECT_EQ(core.sample_with(0.5f, lerp), 12.5f);
  EXPECT_EQ(core.sample_with(2.0f, lerp), 20.0f);
  EXPECT_EQ(core.sample_with(5.0f, lerp), 20.0f);
}

TEST(CurveCoresTest, ChunkedCoreChecksCounts) {
  const std::vector<float> five = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
  const std::vector<int> seven(7, 0);
  auto w3 = ChunkedUnevenCore<int>::create_width3(five, seven);
  ASSERT_TRUE(w3.is_err());
  EXPECT_EQ(w3.error(), (CurveCoreError{CurveCoreError::Kind::LengthMismatch, 15, 7}));
  auto any = ChunkedUnevenCore<int>::create(five, seven);
  ASSERT_TRUE(any.is_err());
  EXPECT_EQ(any.error().kind, CurveCoreError::Kind::IndivisibleLengths);
  EXPECT_EQ(ChunkedUnevenCore<int>::create(five, {}).error().kind, CurveCoreError::Kind::EmptyValues);
  EXPECT_EQ(ChunkedUnevenCore<int>::create({1.0f}, {1, 2}).error().kind, CurveCoreError::Kind::TooFewKeys);

  const auto core = ChunkedUnevenCore<int>::create({0.0f, 1.0f, 2.0f}, {0, 1, 2, 3, 4, 5}).unwrap();
  EXPECT_EQ(core.width(), 2u);
  EXPECT_EQ(std::vector<int>(core.chunk(1).begin(), core.chunk(1).end()), (std::vector<int>{2, 3}));
  EXPECT_EQ(core.single_chunk(core.bracket(9.0f)).front(), 4);
  EXPECT_EQ(core.single_chunk(core.bracket(-9.0f)).front(), 0);
  EXPECT_TRUE(core.single_chunk(core.bracket(0.5f)).empty());
}

// Chunks are given one per time and follow their times as UnevenCore's samples do.
TEST(CurveCoresTest, ChunkedCoreMovesChunksWithTheirTimes) {
  struct Case {
    const char* name;
    std::vector<float> times;
    std::vector<int> values;
    bool width3;
    std::vector<float> kept_times;
    std::vector<int> kept_values;
  };
  const std::vector<Case> cases = {
      {"reversed, width 3", {1.0f, 0.0f}, {10, 11, 12, 20, 21, 22}, true, {0.0f, 1.0f}, {20, 21, 22, 10, 11, 12}},
      {"shuffled, width 2", {2.0f, 0.0f, 1.0f}, {1, 2, 3, 4, 5, 6}, false, {0.0f, 1.0f, 2.0f}, {3, 4, 5, 6, 1, 2}},
      {"equal times keep the first", {0.0f, 0.0f, 1.0f}, {1, 2, 3}, false, {0.0f, 1.0f}, {1, 3}},
      {"equal times, unsorted, width 3",
       {1.0f, 0.0f, 1.0f},
       {10, 11, 12, 20, 21, 22, 30, 31, 32},
       true,
       {0.0f, 1.0f},
       {20, 21, 22, 10, 11, 12}},
      {"-0.0 sorts first and is kept", {0.0f, -0.0f, 1.0f}, {1, 2, 3}, false, {-0.0f, 1.0f}, {2, 3}},
      {"non-finite times go with their chunks",
       {0.0f, kInf, 1.0f, kNaN},
       {1, 2, 3, 4, 5, 6, 7, 8},
       false,
       {0.0f, 1.0f},
       {1, 2, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.width3 ? ChunkedUnevenCore<int>::create_width3(c.times, c.values)
                            : ChunkedUnevenCore<int>::create(c.times, c.values);
    ASSERT_TRUE(r.is_ok()) << r.error().debug_format();
    const auto& core = r.value();
    EXPECT_EQ(core.times(), c.kept_times);
    EXPECT_EQ(core.values(), c.kept_values);
    // Each chunk is the one given for its time, and sampling at that time hands it out.
    const std::size_t width = c.values.size() / c.times.size();
    ASSERT_EQ(core.width(), width);
    for (std::size_t k = 0; k < core.times().size(); ++k) {
      const auto at = core.single_chunk(core.bracket(core.times()[k]));
      EXPECT_EQ(std::vector<int>(at.begin(), at.end()),
                std::vector<int>(c.kept_values.begin() + k * width, c.kept_values.begin() + (k + 1) * width));
    }
  }
  // The counts are those of the times as given.
  EXPECT_EQ(ChunkedUnevenCore<int>::create_width3({0.0f, 0.0f, 1.0f}, std::vector<int>(6, 0)).error(),
            (CurveCoreError{CurveCoreError::Kind::LengthMismatch, 9, 6}));
  EXPECT_EQ(ChunkedUnevenCore<int>::create({0.0f, 0.0f, 1.0f}, std::vector<int>(4, 0)).error(),
            (CurveCoreError{CurveCoreError::Kind::IndivisibleLengths, 4, 3}));
  EXPECT_EQ(
      ChunkedUnevenCore<int>::create_width3({1.0f, 0.0f}, {10, 11, 12, 20, 21, 22}).unwrap().debug_format(),
      "ChunkedUnevenCore { times: [0.0, 1.0], values: [20, 21, 22, 10, 11, 12] }");
}

}  // namespace

namespace {

TEST(CurveCoresTest, DebugFormsOfMathValues) {
  const auto core =
      quorvel_math::curve::cores::UnevenCore<quorvel_math::Vec3>::create({{0.0f, {1, 2, 3}}, {1.0f, {0, 0.5f, 0}}})
          .unwrap();
  EXPECT_EQ(core.debug_format(),
            "UnevenCore { times: [0.0, 1.0], samples: [Vec3(1.0, 2.0, 3.0), Vec3(0.0, 0.5, 0.0)] }");
  EXPECT_EQ(quorvel_math::debug_format(quorvel_math::Quat::IDENTITY), "Quat(0.0, 0.0, 0.0, 1.0)");
}

}  // namespace
