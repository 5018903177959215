/*
 * Checks the clocks' arithmetic, rounding and overflow behaviour with hand-picked instants and
 * durations instead of real waiting. The real clock is driven by instants or durations, the
 * virtual clock by real deltas, and the fixed clock by accumulating time and consuming steps.
 * Floats are compared exactly, so even a last-bit change in a conversion fails a test.
 */
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "durations.hpp"
#include "quorvel_time/quorvel_time.hpp"
#include "quorvel_utils/testing.hpp"

using namespace quorvel_time;
using quorvel_utils::testing::ScopedLogCapture;

using time_test::ns;
using time_test::ms;

namespace {


const Instant kStart = Instant::from_raw(1000, 0);

// Gives the startup explicitly instead of reading the monotonic clock, and leaves both update
// instants unset.
Time<real::Real> fresh_real() { return Time<real::Real>(real::Real{kStart, {}, {}}); }

// The ten times, with floats compared by their bits.
::testing::AssertionResult SameTimes(const time::Times& a, const time::Times& b) {
  // Stricter than ==: it tells 0.0 from -0.0, and it accepts two NaNs with the same bits.
  auto bits = [](auto f) {
    if constexpr (sizeof(f) == 4) {
      return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f));
    } else {
      return std::bit_cast<std::uint64_t>(f);
    }
  };
  const bool same =
      a.wrap_period() == b.wrap_period() && a.delta() == b.delta() && bits(a.delta_secs()) == bits(b.delta_secs()) &&
      bits(a.delta_secs_f64()) == bits(b.delta_secs_f64()) && a.elapsed() == b.elapsed() &&
      bits(a.elapsed_secs()) == bits(b.elapsed_secs()) && bits(a.elapsed_secs_f64()) == bits(b.elapsed_secs_f64()) &&
      a.elapsed_wrapped() == b.elapsed_wrapped() && bits(a.elapsed_secs_wrapped()) == bits(b.elapsed_secs_wrapped()) &&
      bits(a.elapsed_secs_wrapped_f64()) == bits(b.elapsed_secs_wrapped_f64());
  if (same) return ::testing::AssertionSuccess();
  // Prints only delta and elapsed, so a mismatch in another field alone shows two equal-looking
  // pairs.
  return ::testing::AssertionFailure() << "delta " << a.delta().debug_format() << " vs " << b.delta().debug_format()
                                       << ", elapsed " << a.elapsed().debug_format() << " vs "
                                       << b.elapsed().debug_format();
}

}  // namespace

TEST(Clocks, Defaults) {
  const Time<> generic;
  EXPECT_EQ(generic.wrap_period(), Duration::from_secs(3600));
  EXPECT_EQ(generic.delta(), Duration::ZERO);
  EXPECT_EQ(generic.elapsed_secs_f64(), 0.0);
  const Time<virt::Virtual> v;
  EXPECT_EQ(v.context().max_delta, ns(250'000'000));
  EXPECT_FALSE(v.context().paused);
  EXPECT_EQ(v.context().relative_speed, 1.0);
  EXPECT_EQ(v.context().effective_speed, 1.0);
  const Time<fixed::Fixed> f;
  EXPECT_EQ(f.context().timestep, ns(15'625'000));
  EXPECT_EQ(f.context().overstep, Duration::ZERO);
  // The real context reads the monotonic clock when it is made.
  const Instant before = Instant::now();
  const Time<real::Real> r;
  // Not strictly greater, because two successive readings of a monotonic clock may be equal.
  EXPECT_GE(r.context().startup, before);
  EXPECT_FALSE(r.context().first_update.has_value());
  EXPECT_FALSE(r.context().last_update.has_value());
}

TEST(Clocks, TypePaths) {
  // The generic clock's path carries no template argument, while the other clocks spell out their
  // context in full.
  EXPECT_EQ(quorvel_utils::type_path<Time<>>(), "quorvel_time::time::Time");
  EXPECT_EQ(quorvel_utils::type_path<Time<real::Real>>(), "quorvel_time::time::Time<quorvel_time::real::Real>");
  EXPECT_EQ(quorvel_utils::type_path<Time<virt::Virtual>>(), "quorvel_time::time::Time<quorvel_time::virt::Virtual>");
  EXPECT_EQ(quorvel_utils::type_path<Time<fixed::Fixed>>(), "quorvel_time::time::Time<quorvel_time::fixed::Fixed>");
  EXPECT_EQ(quorvel_utils::short_type_path<Time<fixed::Fixed>>(), "Time<Fixed>");
}

TEST(RealClock, FirstUpdateOnlyRecords) {
  Time<real::Real> real = fresh_real();
  const Instant i1 = kStart + ms(5);
  // 5 ms have passed since startup, yet the delta stays zero: there is no earlier update to
  // measure from.
  real.update_to_instant(i1);
  EXPECT_EQ(real.delta(), Duration::ZERO);
  EXPECT_EQ(real.context().first_update, i1);
  EXPECT_EQ(real.context().last_update, i1);

  real.update_to_instant(i1 + ns(16'666'667));
  EXPECT_EQ(real.delta(), ns(16'666'667));
  // The f32 nearest to 0.016666667 s.
  EXPECT_EQ(real.delta_secs(), 0.016666668f);
  EXPECT_EQ(real.context().first_update, i1);

  // An earlier instant: zero delta, and the next delta is measured from it.
  const Instant earlier = i1 - ms(1);
  real.update_to_instant(earlier);
  EXPECT_EQ(real.delta(), Duration::ZERO);
  EXPECT_EQ(real.context().last_update, earlier);
  // This instant is i1 + 2 ms, still behind the latest one seen at i1 + 16.666667 ms, yet the
  // delta is the full 3 ms.
  real.update_to_instant(earlier + ms(3));
  EXPECT_EQ(real.delta(), ms(3));
  EXPECT_EQ(real.context().first_update, i1);
}

TEST(RealClock, UpdateByDurationCountsFromStartupThenLastUpdate) {
  Time<real::Real> real = fresh_real();
  // With no last update, the duration is added to startup, and the first update only records. The
  // second call adds to the last update, so elapsed is 10 ms although 20 ms were passed in.
  real.update_by_duration(ms(10));
  EXPECT_EQ(real.context().last_update, kStart + ms(10));
  EXPECT_EQ(real.delta(), Duration::ZERO);
  real.update_by_duration(ms(10));
  EXPECT_EQ(real.delta(), ms(10));
  EXPECT_EQ(real.elapsed(), ms(10));

  // Startup lies one second below the largest seconds value, so adding 5 s cannot be represented
  // and must panic instead of wrapping.
  Time<real::Real> far(real::Real{Instant::from_raw(INT64_MAX - 1, 0), {}, {}});
  EXPECT_PANIC(far.update_by_duration(Duration::from_secs(5)), "overflow when adding duration to instant");
}

TEST(Clocks, SecondsFieldsAndWrapping) {
  struct Case {
    Duration elapsed;
    Duration wrapped;
    float secs;
    double secs_f64;
  };
  // The wrap period is the default 3600 s: exactly one period wraps to zero, and 7201.5 s wraps
  // twice to 7201.5 - 2 * 3600 = 1.5 s.
  const std::vector<Case> cases = {
      {Duration::from_secs(3600), Duration::ZERO, 3600.0f, 3600.0},
      // The f32 seconds lose the nanosecond, the f64 ones keep it.
      {Duration(3600, 1), ns(1), 3600.0f, 3600.000000001},
      {Duration(7201, 500'000'000), Duration(1, 500'000'000), 7201.5f, 7201.5},
  };
  for (const Case& c : cases) {
    Time<> t;
    t.advance_by(c.elapsed);
    EXPECT_EQ(t.elapsed_wrapped(), c.wrapped);
    EXPECT_EQ(t.elapsed_secs(), c.secs);
    EXPECT_EQ(t.elapsed_secs_f64(), c.secs_f64);
    EXPECT_EQ(t.elapsed_secs_wrapped_f64(), c.wrapped.as_secs_f64());
    EXPECT_EQ(t.delta(), c.elapsed);
  }
  // Advances add up exactly.
  Time<> t;
  // 3 * 333,333,334 ns = 1,000,000,002 ns, which is 1 s and 2 ns; the delta holds the last advance
  // alone.
  for (int i = 0; i < 3; ++i) t.advance_by(ns(333'333'334));
  EXPECT_EQ(t.elapsed(), Duration(1, 2));
  EXPECT_EQ(t.delta(), ns(333'333'334));

  Time<> almost_full;
  almost_full.advance_by(Duration::MAX);
  // Advancing the generic clock past the largest duration panics, whereas the virtual clock's
  // advance saturates, as InvalidSpeeds checks.
  EXPECT_PANIC(almost_full.advance_by(ns(1)), "overflow when adding durations");
  EXPECT_PANIC(almost_full.set_wrap_period(Duration::ZERO), "tried to set the wrap period to zero");
}

TEST(VirtualClock, ClampAtMaxDelta) {
  // The clamp message is logged at Debug level, so a less verbose capture would miss it.
  ScopedLogCapture capture(quorvel_utils::log::LevelFilter::Debug);
  Time<virt::Virtual> v;
  // A delta equal to the maximum passes unclamped and unlogged; one nanosecond more triggers both.
  v.advance_with_real_delta(ns(250'000'000));
  EXPECT_EQ(v.delta(), ms(250));
  EXPECT_TRUE(capture->records().empty());

  v.advance_with_real_delta(ns(250'000'001));
  EXPECT_EQ(v.delta(), ms(250));
  const auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, quorvel_utils::log::Level::Debug);
  EXPECT_EQ(records[0].target, "quorvel_time::virt");
  EXPECT_EQ(records[0].message, "delta time larger than maximum delta, clamping delta to 250ms and skipping 1ns");

  capture->clear();
  v.advance_with_real_delta(ms(400));
  EXPECT_EQ(
      capture->messages(),
      std::vector<std::string>{"delta time larger than maximum delta, clamping delta to 250ms and skipping 150ms"});
  // Three updates of 250 ms each. The clamped excess is lost, not carried over: the real deltas
  // add up to 900.000001 ms.
  EXPECT_EQ(v.elapsed(), ms(750));
}

TEST(VirtualClock, RelativeSpeedRounding) {
  struct Case {
    double speed;
    Duration expected;
  };
  // Each expected value is the 16,666,667 ns delta times the speed. At 0.5 and 1.5 the exact
  // products are 8,333,333.5 and 25,000,000.5 ns, and the two expectations go opposite ways: down
  // to 8,333,333 and up to 25,000,001.
  const std::vector<Case> cases = {
      {1.0, ns(16'666'667)},
      // The f64 product lies just below the half nanosecond.
      {0.5, ns(8'333'333)},
      {1.5, ns(25'000'001)},
      {0.0, Duration::ZERO},
      {2.0, ns(33'333'334)},
  };
  for (const Case& c : cases) {
    Time<virt::Virtual> v;
    v.set_relative_speed(c.speed);
    v.advance_with_real_delta(ns(16'666'667));
    EXPECT_EQ(v.delta(), c.expected) << "speed " << c.speed;
    EXPECT_EQ(v.context().effective_speed, c.speed);
  }
}

TEST(VirtualClock, PausedAdvancesByZero) {
  Time<virt::Virtual> v;
  // Leaves a nonzero delta and elapsed time, so the paused update below has to reset the first and
  // keep the second.
  v.advance_with_real_delta(ms(10));
  v.set_relative_speed(2.0);
  v.pause();
  v.advance_with_real_delta(ms(16));
  EXPECT_EQ(v.context().effective_speed, 0.0);
  EXPECT_EQ(v.delta(), Duration::ZERO);
  EXPECT_EQ(v.delta_secs(), 0.0f);
  EXPECT_EQ(v.elapsed(), ms(10));
  // Pausing brings the effective speed to zero but keeps the chosen one, so after unpause a 16 ms
  // real delta gives 16 * 2 = 32 ms again.
  EXPECT_EQ(v.context().relative_speed, 2.0);
  v.unpause();
  v.advance_with_real_delta(ms(16));
  EXPECT_EQ(v.delta(), ms(32));
  EXPECT_EQ(v.context().effective_speed, 2.0);
}

TEST(VirtualClock, InvalidSpeeds) {
  Time<virt::Virtual> v;
  // Only the fact of a panic is checked, not its text. Zero is not among the bad values:
  // RelativeSpeedRounding sets it as a valid speed.
  for (double bad : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_TRUE(quorvel_utils::testing::panic_text([&] { v.set_relative_speed(bad); }).has_value());
  }
  // The rejected values left the previous speed in place.
  EXPECT_EQ(v.context().relative_speed, 1.0);
  // Finite but so fast that the scaled delta leaves the duration range: it saturates.
  v.set_relative_speed(1e300);
  v.advance_with_real_delta(ms(1));
  EXPECT_EQ(v.delta(), Duration::MAX);
  // Elapsed already stands at the largest duration, so this second advance shows that the sum
  // saturates too, not just the scaled delta.
  v.advance_with_real_delta(ms(1));
  EXPECT_EQ(v.elapsed(), Duration::MAX);
}

TEST(FixedClock, ConsumesWholeSteps) {
  Time<fixed::Fixed> f;
  // 40 ms holds two steps of 15.625 ms, with 8.75 ms left over. The third consume_step finds too
  // little and changes nothing, so delta and elapsed still show the second step.
  f.accumulate(ms(40));
  EXPECT_TRUE(f.consume_step());
  EXPECT_TRUE(f.consume_step());
  EXPECT_FALSE(f.consume_step());
  EXPECT_EQ(f.context().overstep, ms(40) - ns(2 * 15'625'000));
  EXPECT_EQ(f.elapsed(), ns(2 * 15'625'000));
  EXPECT_EQ(f.delta(), ns(15'625'000));
  EXPECT_EQ(f.delta_secs(), 0.015625f);

  EXPECT_PANIC(f.set_timestep(Duration::ZERO), "tried to set the fixed timestep to zero");
  // Fills the overstep exactly to the largest duration, so a single extra nanosecond must panic.
  f.accumulate(Duration::MAX - f.context().overstep);
  EXPECT_PANIC(f.accumulate(ns(1)), "overflow when adding durations");
}

TEST(Clocks, ToGenericCopiesTheTimesBitForBit) {
  Time<virt::Virtual> v;
  // 1.3 has no exact binary form and the deltas differ by 7 ns each, so the float fields hold
  // rounded values rather than neat ones.
  v.set_relative_speed(1.3);
  for (int i = 0; i < 5; ++i) v.advance_with_real_delta(ns(16'666'667 + i * 7));
  EXPECT_TRUE(SameTimes(v.to_generic(), v));
  Time<fixed::Fixed> f;
  f.accumulate(ms(100));
  // Runs six steps, 93.75 ms of the 100 ms, and stops with 6.25 ms in the overstep.
  while (f.consume_step()) {
  }
  EXPECT_TRUE(SameTimes(f.to_generic(), f));
  Time<> g;
  // With a period other than the default, the comparison also shows that to_generic carries the
  // wrap period along. 45 ms wraps twice at 20 ms, leaving 5 ms.
  g.set_wrap_period(ms(20));
  g.advance_by(ms(45));
  EXPECT_EQ(g.elapsed_wrapped(), ms(5));
  EXPECT_TRUE(SameTimes(g.to_generic(), g));
}

TEST(Clocks, FieldsInDeclarationOrder) {
  std::vector<std::string> names;
  const Time<fixed::Fixed> f;
  f.visit_fields([&](std::string_view name, const auto&) { names.emplace_back(name); });
  EXPECT_EQ(names, (std::vector<std::string>{"context", "wrap_period", "delta", "delta_secs", "delta_secs_f64",
                                             "elapsed", "elapsed_secs", "elapsed_secs_f64", "elapsed_wrapped",
                                             "elapsed_secs_wrapped", "elapsed_secs_wrapped_f64"}));
  // A reflected write reaches the field.
  Time<> g;
  g.visit_fields([](std::string_view name, auto& value) {
    // The visitor is instantiated for each field type, so the assignment must compile only for
    // Duration fields; the name then picks one of them.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, Duration>) {
      if (name == "wrap_period") value = Duration::from_secs(10);
    }
  });
  EXPECT_EQ(g.wrap_period(), Duration::from_secs(10));
}
