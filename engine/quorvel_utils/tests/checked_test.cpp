/*
 * Tests overflow-checked integer arithmetic on both sides of its limits. Single sums and products
 * must give the exact result while it fits and nullopt once it does not, a range check must
 * survive offsets whose plain sum wraps, and CheckedU64 must carry a lost value through a whole
 * formula.
 */
#include "quorvel_utils/checked.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using quorvel_utils::checked_add;
using quorvel_utils::checked_mul;
using quorvel_utils::CheckedU64;
using quorvel_utils::range_within;

namespace {
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
}

TEST(Checked, AddAndMultiplyAtTheLimits) {
  EXPECT_EQ(checked_add<uint64_t>(kMax - 4, 4), kMax);
  EXPECT_EQ(checked_add<uint64_t>(kMax - 3, 4), std::nullopt);
  EXPECT_EQ(checked_add<uint32_t>(0x80000000u, 0x7fffffffu), 0xffffffffu);
  EXPECT_EQ(checked_add<uint32_t>(0x80000000u, 0x80000000u), std::nullopt);
  // The product is 2^64 - 2^32, written from kMax down because 2^64 itself has no u64 form.
  EXPECT_EQ(checked_mul<uint64_t>(1ull << 32, (1ull << 32) - 1), kMax - ((1ull << 32) - 1));
  EXPECT_EQ(checked_mul<uint64_t>(1ull << 32, 1ull << 32), std::nullopt);
  EXPECT_EQ(checked_mul<uint64_t>(0, kMax), 0u);
}

TEST(Checked, RangeWithinNeverWraps) {
  // In {kMax - 3, 4, 64} the sum wraps to 0, which a plain offset + size <= total would accept.
  struct Case {
    uint64_t offset, size, total;
    bool within;
  } cases[] = {
      {0, 64, 64, true},       {64, 0, 64, true},         {60, 4, 64, true},     {61, 4, 64, false},
      {65, 0, 64, false},      {kMax - 3, 4, 64, false},  {4, kMax - 3, 64, false},
      {kMax, 0, kMax, true},   {kMax, 1, kMax, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(range_within(c.offset, c.size, c.total), c.within) << c.offset << " + " << c.size << " in " << c.total;
}

TEST(Checked, AFormulaThatWrapsHasNoValue) {
  // 2^31 * 2^31 * 4 is 2^64: it wraps to 0 in plain u64 arithmetic.
  CheckedU64 wrapped = CheckedU64(1ull << 31) * (1ull << 31) * 4 + 4;
  EXPECT_FALSE(wrapped.fits());
  EXPECT_FALSE(wrapped.at_most(kMax));
  EXPECT_FALSE((wrapped - 4).fits());  // once lost, stays lost
  CheckedU64 fits = CheckedU64(1ull << 31) * (1ull << 31) * 3 + 4;
  EXPECT_EQ(fits.get(), (3ull << 62) + 4);
  EXPECT_TRUE(fits.at_most(kMax));
  // Going below zero loses the value just as overflow does.
  EXPECT_FALSE((CheckedU64(3) - 4).fits());
  EXPECT_EQ((CheckedU64(4) - 4).get(), 0u);
}
