#include "pack.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using lut_gen::float_to_half;
using lut_gen::half_to_float;

TEST(LutPack, HalfRoundsToNearestEven) {
  struct Case {
    float value;
    std::uint16_t half;
  };
  const Case cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {0.1f, 0x2E66},
      {65504.0f, 0x7BFF},
      {65520.0f, 0x7C00},                          // halfway above the largest half: infinity
      {1.0f + std::ldexp(1.0f, -11), 0x3C00},      // tie, to even
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},  // tie, to even (up)
      {std::ldexp(1.0f, -14), 0x0400},             // smallest normal
      {std::ldexp(1.0f, -24), 0x0001},             // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},             // tie, to even (zero)
      {std::ldexp(3.0f, -25), 0x0002},             // tie, to even (up)
      {std::ldexp(1023.5f, -24), 0x0400},          // rounds out of the subnormals
      {INFINITY, 0x7C00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(float_to_half(c.value), c.half);
  }
  EXPECT_EQ(float_to_half(std::nanf("")) & 0x7C00, 0x7C00);
  EXPECT_NE(float_to_half(std::nanf("")) & 0x3FF, 0);
}

TEST(LutPack, EveryHalfSurvivesTheRoundTrip) {
  for (std::uint32_t h = 0; h < 0x10000; ++h) {
    const auto half = static_cast<std::uint16_t>(h);
    if ((half & 0x7C00) == 0x7C00 && (half & 0x3FF) != 0) continue;  // NaN payloads
    ASSERT_EQ(float_to_half(half_to_float(half)), half) << h;
  }
}

TEST(LutPack, Rgb9e5) {
  struct Case {
    std::array<double, 3> in;
    std::array<double, 3> out;
  };
  const double max = std::ldexp(511.0 / 512.0, 16);
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{1, 1, 1}, {1, 1, 1}},
      {{1, 0.5, 0.25}, {1, 0.5, 0.25}},
      {{-1, 2, 0}, {0, 2, 0}},                    // negative clamps to 0
      {{1e9, 0, 0}, {max, 0, 0}},                 // beyond the largest value clamps to it
      {{0.9999, 0, 0}, {1, 0, 0}},                // the mantissa rounds up into the next exponent
      {{1, std::ldexp(1.0, -10), 0}, {1, 0, 0}},  // too small beside the shared exponent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(lut_gen::unpack_rgb9e5(lut_gen::pack_rgb9e5(c.in)), c.out);
  }
  EXPECT_EQ(lut_gen::pack_rgb9e5({1, 0, 0}), (16u << 27) | 256u);
  // Within half a step of the shared scale everywhere.
  for (double r = 0.001; r < 1000; r *= 1.37) {
    const std::array<double, 3> in = {r, r * 0.31, r * 0.07};
    const auto out = lut_gen::unpack_rgb9e5(lut_gen::pack_rgb9e5(in));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], in[i], r / 256) << r;
  }
}

}  // namespace
