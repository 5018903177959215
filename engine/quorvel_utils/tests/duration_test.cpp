/*
 * Pins down Duration and Instant by exact values: rounding from float seconds, carries between
 * seconds and nanoseconds, arithmetic at the ends of the range, and debug text. Panicking calls
 * are compared by their full message through EXPECT_PANIC, while checked, saturating and try forms
 * must meet the same limits through what they return. Only the end of the last test reads the real
 * clock, and it asks no more than that time does not run backwards.
 */
#include "quorvel_utils/duration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "quorvel_utils/testing.hpp"

namespace qu = quorvel_utils;
using qu::Duration;
using qu::Instant;

namespace {
constexpr const char* kNegative = "cannot convert float seconds to Duration: value is negative";
constexpr const char* kTooBig = "cannot convert float seconds to Duration: value is either too big or NaN";
}  // namespace

TEST(Duration, FromFloatSecondsRoundsTheExactValueHalfToEven) {
  struct Case {
    double secs;
    // Selects the f32 or f64 entry point. Keeping the input as a double loses nothing, since a
    // double holds every float exactly and the cast back restores it.
    bool is_f32;
    std::uint64_t want_secs;
    std::uint32_t want_nanos;
  };
  // The two rows for 0.1 differ because the nearest float lies about 1.49 ns above a tenth of a
  // second, while the nearest double is far closer. Negative zero must give zero, not the panic
  // for negative values.
  const Case cases[] = {
      {0.25, true, 0, 250'000'000},
      {static_cast<double>(0.1f), true, 0, 100'000'001},  // 0.100000001490116...
      {0.1, false, 0, 100'000'000},                       // 0.1000000000000000055...
      {1e-10, true, 0, 0},
      {-0.0, true, 0, 0},
      {0.0, false, 0, 0},
      {0.5e-9, false, 0, 1},  // 5.0000000000000003e-10: just above half a ns
      {1.5, false, 1, 500'000'000},
      {2.5e-9, false, 0, 3},        // 2.5000000000000001e-9: above the tie
      {0.0000000015, false, 0, 1},  // 1.4999999999999999e-9: below the tie
      {4294967296.0, true, 4294967296, 0},
      {1.0 - 0x1p-53, false, 1, 0},  // rounds up to a whole second and carries
      {16777217.0, false, 16777217, 0},
      {18446744073709549568.0, false, 18446744073709549568u, 0},  // largest double below 2^64
      {std::numeric_limits<double>::denorm_min(), false, 0, 0},
  };
  for (const Case& c : cases) {
    Duration d = c.is_f32 ? Duration::from_secs_f32(static_cast<float>(c.secs)) : Duration::from_secs_f64(c.secs);
    EXPECT_EQ(d.as_secs(), c.want_secs) << c.secs;
    EXPECT_EQ(d.subsec_nanos(), c.want_nanos) << c.secs;
  }
}

// Ties must go both ways: 976562.5 falls to 976562 and 2929687.5 rises to 2929688, so neither
// half-up rounding nor truncation passes.
TEST(Duration, ExactTiesGoToTheEvenNanosecond) {
  // j / 1024 s with j odd is exactly k + 0.5 ns (1e9 = 2^9 * 5^9), a true tie.
  EXPECT_EQ(Duration::from_secs_f64(1.0 / 1024).subsec_nanos(), 976'562u);
  EXPECT_EQ(Duration::from_secs_f64(3.0 / 1024).subsec_nanos(), 2'929'688u);   // 2929687.5
  EXPECT_EQ(Duration::from_secs_f32(5.0f / 1024).subsec_nanos(), 4'882'812u);  // 4882812.5
}

TEST(Duration, FromFloatSecondsFailures) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_PANIC(Duration::from_secs_f32(-1.0f), kNegative);
  // This would round to zero nanoseconds, yet a value below zero is refused before rounding can
  // hide it.
  EXPECT_PANIC(Duration::from_secs_f64(-1e-300), kNegative);
  // The sign decides before the size does, so negative infinity reports as negative and not as too
  // big.
  EXPECT_PANIC(Duration::from_secs_f32(-inf), kNegative);
  EXPECT_PANIC(Duration::from_secs_f32(std::nanf("")), kTooBig);
  EXPECT_PANIC(Duration::from_secs_f32(inf), kTooBig);
  EXPECT_PANIC(Duration::from_secs_f64(18446744073709551616.0), kTooBig);
  // Floats just below 2^64 are 2^40 apart, far more than this literal's distance from 2^64.
  EXPECT_PANIC(Duration::from_secs_f32(1.8446744e19f), kTooBig);  // rounds to 2^64 as f32
  // The try form hands back the same failure as an error value, with a kind to test instead of a
  // message.
  auto r = Duration::try_from_secs_f64(-2.0);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind, qu::FromFloatSecsError::Kind::Negative);
  EXPECT_EQ(r.error().debug_format(), "FromFloatSecsError { kind: Negative }");
  EXPECT_TRUE(Duration::try_from_secs_f32(0.5f).is_ok());
}

TEST(Duration, ToFloatSecondsFollowsTheSplitRule) {
  Duration d = Duration::from_nanos(16'666'667);
  EXPECT_EQ(d.as_secs_f32(), 0.016666668f);
  EXPECT_EQ(d.as_secs_f64(), 0.016666667);
  Duration big(3600, 1);
  // Neighbouring floats near 3600 are about 0.00024 s apart, so one nanosecond cannot show.
  EXPECT_EQ(big.as_secs_f32(), 3600.0f);  // the nanosecond is lost in f32
  EXPECT_EQ(big.as_secs_f64(), 3600.000000001);
  // A round trip: 0.1f is stored as 100,000,001 ns, and that still converts back to the same
  // float.
  EXPECT_EQ(Duration::from_secs_f32(0.1f).as_secs_f32(), 0.1f);
}

TEST(Duration, IntegerConstructorsAndAccessors) {
  EXPECT_EQ(Duration::from_millis(1500), Duration(1, 500'000'000));
  EXPECT_EQ(Duration::from_micros(2'000'003), Duration(2, 3000));
  EXPECT_EQ(Duration::from_nanos(5'000'000'007), Duration(5, 7));
  // Nanoseconds beyond a full second carry: 2,500,000,000 is 2 s and 500,000,000 ns, which makes 3
  // s with the 1 given.
  EXPECT_EQ(Duration(1, 2'500'000'000u), Duration(3, 500'000'000));
  // The carry of one second has no room on top of the largest second count.
  EXPECT_PANIC(Duration(UINT64_MAX, 1'000'000'000u), "overflow in Duration::new");
  Duration m = Duration::MAX;
  // The total is about 1.8e28 ns, too large for 64 bits, so the cast must come before the
  // multiplication.
  EXPECT_EQ(m.as_nanos(), static_cast<qu::u128>(UINT64_MAX) * 1'000'000'000u + 999'999'999u);
  EXPECT_EQ(Duration::from_millis(1234).as_millis(), 1234u);
  // The subsecond accessors leave out the 7 whole seconds and truncate: 123,456,789 ns is 123 ms
  // or 123,456 us.
  EXPECT_EQ(Duration(7, 123'456'789).subsec_millis(), 123u);
  EXPECT_EQ(Duration(7, 123'456'789).subsec_micros(), 123'456u);
  EXPECT_TRUE(Duration::ZERO.is_zero());
  EXPECT_LT(Duration(1, 999'999'999), Duration(2, 0));
  EXPECT_GT(Duration(2, 1), Duration(2, 0));
}

TEST(Duration, Arithmetic) {
  EXPECT_EQ(Duration(1, 600'000'000) + Duration(0, 500'000'000), Duration(2, 100'000'000));
  // Borrows a second: 100,000,000 - 500,000,000 is negative, so 1 s turns into nanoseconds first.
  EXPECT_EQ(Duration(2, 100'000'000) - Duration(0, 500'000'000), Duration(1, 600'000'000));
  EXPECT_EQ(Duration(1, 500'000'000) * 3u, Duration(4, 500'000'000));
  EXPECT_EQ(Duration(1, 0) / 3u, Duration(0, 333'333'333));
  // The second left over from 7 / 2 must be divided as nanoseconds, not dropped.
  EXPECT_EQ(Duration(7, 0) / 2u, Duration(3, 500'000'000));
  EXPECT_PANIC(Duration::MAX + Duration(0, 1), "overflow when adding durations");
  EXPECT_PANIC(Duration(0, 1) - Duration(0, 2), "overflow when subtracting durations");
  EXPECT_PANIC(Duration::MAX * 2u, "overflow when multiplying duration by scalar");
  EXPECT_PANIC(Duration(1, 0) / 0u, "divide by zero error when dividing duration by scalar");
  // On the overflows that make the operators panic, the saturating forms stop at MAX or ZERO and
  // the checked forms return an empty optional.
  EXPECT_EQ(Duration::MAX.saturating_add(Duration(1, 0)), Duration::MAX);
  EXPECT_EQ(Duration(0, 1).saturating_sub(Duration(1, 0)), Duration::ZERO);
  EXPECT_EQ(Duration::MAX.saturating_mul(2), Duration::MAX);
  EXPECT_FALSE(Duration(0, 1).checked_sub(Duration(0, 2)));
  EXPECT_FALSE(Duration(1, 0).checked_div(0));
  EXPECT_EQ(Duration(1, 0).abs_diff(Duration(3, 0)), Duration(2, 0));
  // 16,666,667 ns scaled: 0.5 rounds down (the f64 product is just below the half),
  // 1.5 rounds up.
  Duration frame = Duration::from_nanos(16'666'667);
  EXPECT_EQ(frame.mul_f64(0.5), Duration::from_nanos(8'333'333));
  // An exact tie at 25,000,000.5 would go to the even 25,000,000, so this result depends on the
  // product being just above the half.
  EXPECT_EQ(frame.mul_f64(1.5), Duration::from_nanos(25'000'001));
  EXPECT_PANIC((void)frame.mul_f64(-1.0), kNegative);
  // Dividing by zero gives infinity, which then fails as a float that is too big; the integer
  // division above has its own message.
  EXPECT_PANIC((void)frame.div_f64(0.0), kTooBig);
}

TEST(Duration, DebugForm) {
  struct Case {
    Duration d;
    const char* want;
  };
  // The unit is the largest one with a non-zero whole part, up to seconds, and trailing zeros are
  // dropped: 999 ns stays in ns, while 1,500 ns becomes 1.5 of the next unit. MAX must keep all
  // its digits, more than a double can hold.
  const Case cases[] = {
      {Duration::from_millis(250), "250ms"},
      {Duration(1, 500'000'000), "1.5s"},
      {Duration::from_nanos(1), "1ns"},
      {Duration::ZERO, "0ns"},
      {Duration::from_micros(1), "1\xC2\xB5s"},
      {Duration::from_nanos(1'500), "1.5\xC2\xB5s"},
      {Duration::from_nanos(999), "999ns"},
      {Duration::from_nanos(50'000'000), "50ms"},
      {Duration::from_nanos(16'666'667), "16.666667ms"},
      {Duration(1, 1), "1.000000001s"},
      {Duration(3600, 0), "3600s"},
      {Duration::from_nanos(1'000'001), "1.000001ms"},
      {Duration::MAX, "18446744073709551615.999999999s"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.d.debug_format(), c.want);
  EXPECT_EQ(qu::concat("clamping delta to ", Duration::from_millis(250).debug_format()), "clamping delta to 250ms");
  EXPECT_EQ(qu::debug_text(std::optional<Duration>(Duration::from_secs(2))), "Some(2s)");
  EXPECT_EQ(qu::type_path<Duration>(), "quorvel_utils::Duration");
  EXPECT_EQ(qu::type_path<std::optional<Instant>>(), "core::option::Option<quorvel_utils::Instant>");
}

TEST(Instant, DifferencesSaturateAndAdditionsCheck) {
  Instant a = Instant::from_raw(100, 900'000'000);
  Instant b = a + Duration::from_nanos(16'666'667);
  EXPECT_EQ(b, Instant::from_raw(100, 916'666'667));
  EXPECT_EQ(b - a, Duration::from_nanos(16'666'667));
  // An earlier instant minus a later one gives zero instead of panicking; checked_duration_since
  // tells that case apart by returning nothing.
  EXPECT_EQ(a - b, Duration::ZERO);
  EXPECT_FALSE(a.checked_duration_since(b));
  // 100 - 200 ns borrows a second: 2 s less 100 ns is 1 s and 999,999,900 ns.
  EXPECT_EQ(Instant::from_raw(5, 100) - Instant::from_raw(3, 200), Duration(1, 999'999'900));
  EXPECT_EQ(b - Duration::from_nanos(16'666'667), a);
  EXPECT_PANIC(Instant::from_raw(INT64_MAX, 0) + Duration::from_secs(1), "overflow when adding duration to instant");
  // An instant counts seconds in a signed 64-bit number, so the unsigned maximum of a Duration
  // does not fit even when added to zero.
  EXPECT_PANIC(Instant::from_raw(0, 0) + Duration::MAX, "overflow when adding duration to instant");
  // A single nanosecond needs a borrow here, and there is no second below INT64_MIN to take it
  // from.
  EXPECT_PANIC(Instant::from_raw(INT64_MIN, 0) - Duration::from_nanos(1),
               "overflow when subtracting duration from instant");
  EXPECT_EQ(a.debug_format(), "Instant { tv_sec: 100, tv_nsec: 900000000 }");
  Instant n1 = Instant::now();
  Instant n2 = Instant::now();
  // Not strictly less: two reads in a row may return the same time.
  EXPECT_LE(n1, n2);
}
