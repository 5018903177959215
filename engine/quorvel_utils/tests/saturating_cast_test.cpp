/*
 * Pins the edge cases of casting a float or double to an integer: NaN gives 0, values out of range
 * stop at the nearest limit, and the others lose their fraction towards zero.
 */
#include "quorvel_utils/saturating_cast.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using quorvel_utils::saturating_cast;

TEST(SaturatingCast, FloatToIntegerSaturates) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(saturating_cast<int32_t>(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(saturating_cast<int32_t>(inf), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(saturating_cast<int32_t>(-inf), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(saturating_cast<uint32_t>(-1.5f), 0u);
  // 4294967296.0 is 2^32, one more than the largest uint32_t.
  EXPECT_EQ(saturating_cast<uint32_t>(4294967296.0), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(saturating_cast<uint64_t>(1e30), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(saturating_cast<int64_t>(-2.9), -2);
  EXPECT_EQ(saturating_cast<uint8_t>(255.9f), 255);
  EXPECT_EQ(saturating_cast<uint8_t>(254.9f), 254);
}
