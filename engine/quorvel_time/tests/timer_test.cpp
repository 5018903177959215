/*
 * Checks timers and stopwatches on their own, with no application or clock: a test builds one,
 * feeds it durations by hand and reads the state back. The main concern is how a tick splits
 * elapsed time into finished periods and a remainder, and how once and repeating modes differ in
 * that. Edge cases cover zero and maximal durations, pausing, and float seconds that do not fit a
 * Duration.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_time/timer.hpp"
#include "quorvel_utils/testing.hpp"

using quorvel_time::stopwatch::Stopwatch;
using quorvel_time::timer::Timer;
using quorvel_time::timer::TimerMode;
using quorvel_utils::Duration;

using time_test::ms;

namespace {

constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

// Texts shared by the panicking and the checked constructor, so both must report a bad value in
// the same words.
constexpr const char* kNegative = "cannot convert float seconds to Duration: value is negative";
constexpr const char* kTooBig = "cannot convert float seconds to Duration: value is either too big or NaN";

}  // namespace

TEST(TimerFromSeconds, RoundsToNearestNanosecond) {
  struct Case {
    float seconds;
    Duration expected;
  };
  // 0.1f is about 0.10000000149, or 100,000,001.49 ns, which rounds to 100,000,001. 1e-10 s is a
  // tenth of a nanosecond and rounds to zero. Negative zero is accepted as zero and not refused as
  // negative.
  const std::vector<Case> cases = {
      {0.25f, Duration::from_nanos(250'000'000)},
      // The f32 nearest to 0.1 lies slightly above it.
      {0.1f, Duration::from_nanos(100'000'001)},
      {1e-10f, Duration::ZERO},
      {-0.0f, Duration::ZERO},
      {0.0f, Duration::ZERO},
      {3.5f, Duration(3, 500'000'000)},
  };
  for (const Case& c : cases) {
    const Timer t = Timer::from_seconds(c.seconds, TimerMode::Repeating);
    EXPECT_EQ(t.duration(), c.expected) << c.seconds;
    EXPECT_EQ(t.mode(), TimerMode::Repeating);
    EXPECT_EQ(t.elapsed(), Duration::ZERO);
    EXPECT_FALSE(t.finished());
    EXPECT_FALSE(t.paused());
    EXPECT_EQ(t.times_finished_this_tick(), 0u);
  }
}

TEST(TimerFromSeconds, InvalidSecondsPanicOrReportAnError) {
  struct Case {
    float seconds;
    const char* text;
  };
  // NaN and infinity share the message for values that are too big; only a number below zero gets
  // the negative one.
  const std::vector<Case> cases = {
      {-1.0f, kNegative},
      {std::numeric_limits<float>::quiet_NaN(), kTooBig},
      {std::numeric_limits<float>::infinity(), kTooBig},
      {1.9e19f, kTooBig},  // above 2^64 seconds
  };
  for (const Case& c : cases) {
    EXPECT_PANIC(Timer::from_seconds(c.seconds, TimerMode::Once), c.text);
    // The checked form lets callers with outside input refuse the value instead.
    auto r = Timer::try_from_seconds(c.seconds, TimerMode::Once);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().display_format(), c.text);
  }
  EXPECT_EQ(Timer::try_from_seconds(0.5f, TimerMode::Once).value().duration(), ms(500));
}

TEST(TimerTick, OnceMode) {
  Timer t = Timer::from_seconds(1.0f, TimerMode::Once);
  t.tick(ms(600));
  EXPECT_FALSE(t.finished());
  EXPECT_EQ(t.times_finished_this_tick(), 0u);
  t.tick(ms(600));
  EXPECT_TRUE(t.finished());
  EXPECT_EQ(t.times_finished_this_tick(), 1u);
  // Two ticks make 1,200 ms, but once mode stops at the duration, so the extra 200 ms are dropped.
  EXPECT_EQ(t.elapsed(), Duration::from_secs(1));
  t.tick(ms(600));
  // In once mode the finished flag stays set until a reset, while the count covers the latest tick
  // alone and falls back to 0.
  EXPECT_TRUE(t.finished());
  EXPECT_EQ(t.times_finished_this_tick(), 0u);
  EXPECT_EQ(t.elapsed(), Duration::from_secs(1));
  EXPECT_EQ(t.fraction(), 1.0f);
  t.reset();
  EXPECT_FALSE(t.finished());
  EXPECT_EQ(t.elapsed(), Duration::ZERO);
}

TEST(TimerTick, RepeatingModeCountsEveryPeriod) {
  Timer t = Timer::from_seconds(0.25f, TimerMode::Repeating);
  // 1,100 ms hold four periods of 250 ms and leave 100 ms, which the timer carries into its next
  // period.
  t.tick(ms(1100));
  EXPECT_TRUE(t.finished());
  EXPECT_EQ(t.times_finished_this_tick(), 4u);
  EXPECT_EQ(t.elapsed(), ms(100));
  t.tick(ms(100));
  // In repeating mode finished speaks of the latest tick only: 200 ms is short of a period, so the
  // flag clears by itself.
  EXPECT_FALSE(t.finished());
  EXPECT_EQ(t.times_finished_this_tick(), 0u);
  EXPECT_EQ(t.elapsed(), ms(200));
  // The count stops at the largest 32-bit value; the remainder is still exact.
  Timer tiny(Duration::from_nanos(1), TimerMode::Repeating);
  // Ten seconds hold 10,000,000,000 periods of 1 ns, more than the 4,294,967,295 the count can
  // show.
  tiny.tick(Duration::from_secs(10));
  EXPECT_EQ(tiny.times_finished_this_tick(), kMaxCount);
  EXPECT_EQ(tiny.elapsed(), Duration::ZERO);
}

TEST(TimerTick, ZeroDuration) {
  Timer repeating(Duration::ZERO, TimerMode::Repeating);
  for (int i = 0; i < 2; ++i) {
    repeating.tick(ms(16));
    EXPECT_TRUE(repeating.finished());
    // A zero period would fit any tick infinitely often, and dividing by it is undefined, so
    // repeating mode reports the largest count and no remainder. Once mode below still finishes a
    // single time.
    EXPECT_EQ(repeating.times_finished_this_tick(), kMaxCount);
    EXPECT_EQ(repeating.elapsed(), Duration::ZERO);
  }
  Timer once(Duration::ZERO, TimerMode::Once);
  once.tick(ms(16));
  EXPECT_TRUE(once.finished());
  EXPECT_EQ(once.times_finished_this_tick(), 1u);
  EXPECT_EQ(once.elapsed(), Duration::ZERO);
  once.tick(ms(16));
  EXPECT_TRUE(once.finished());
  EXPECT_EQ(once.times_finished_this_tick(), 0u);
  EXPECT_EQ(once.fraction(), 1.0f);
}

TEST(TimerTick, Paused) {
  Timer repeating = Timer::from_seconds(0.5f, TimerMode::Repeating);
  repeating.tick(ms(600));
  ASSERT_TRUE(repeating.finished());
  repeating.pause();
  repeating.tick(ms(600));
  // A paused repeating timer clears its flag, so one finish is not seen again on later ticks; the
  // 100 ms remainder is kept for when it resumes.
  EXPECT_FALSE(repeating.finished());
  EXPECT_EQ(repeating.times_finished_this_tick(), 0u);
  EXPECT_EQ(repeating.elapsed(), ms(100));

  // A paused once-mode timer keeps its finished flag.
  Timer once = Timer::from_seconds(0.5f, TimerMode::Once);
  once.tick(ms(600));
  once.pause();
  once.tick(ms(600));
  EXPECT_TRUE(once.finished());
  EXPECT_EQ(once.times_finished_this_tick(), 0u);

  // Reset leaves the pause flag.
  once.reset();
  EXPECT_TRUE(once.paused());
  once.tick(ms(600));
  // The tick after the reset adds nothing because the timer is still paused; time counts again
  // only after unpause.
  EXPECT_EQ(once.elapsed(), Duration::ZERO);
  once.unpause();
  once.tick(ms(200));
  EXPECT_EQ(once.elapsed(), ms(200));
}

TEST(TimerTick, ElapsedSaturates) {
  Timer t(Duration::MAX, TimerMode::Once);
  t.tick(Duration::MAX);
  EXPECT_TRUE(t.finished());
  Timer r(Duration::MAX, TimerMode::Repeating);
  // This tick stops just short of the duration. The next would pass the largest value, so the sum
  // is held at MAX, which is exactly one period: count 1, remainder zero.
  r.tick(Duration(UINT64_MAX, 0));
  r.tick(Duration(UINT64_MAX, 0));  // saturates at MAX instead of overflowing
  EXPECT_EQ(r.times_finished_this_tick(), 1u);
  EXPECT_EQ(r.elapsed(), Duration::ZERO);
}

TEST(TimerFraction, Values) {
  Timer t = Timer::from_seconds(2.0f, TimerMode::Once);
  t.tick(ms(500));
  EXPECT_EQ(t.fraction(), 0.25f);
  EXPECT_EQ(t.elapsed_secs(), 0.5f);
  // A default timer has never ticked, yet its fraction is 1 and not 0 or NaN.
  EXPECT_EQ(Timer().fraction(), 1.0f);
}

TEST(StopwatchTick, CountsWhileRunning) {
  Stopwatch s;
  // tick returns the stopwatch itself, so chained calls add to the same elapsed time.
  s.tick(ms(250)).tick(ms(250));
  EXPECT_EQ(s.elapsed(), ms(500));
  s.pause();
  s.tick(ms(250));
  EXPECT_EQ(s.elapsed(), ms(500));
  EXPECT_TRUE(s.is_paused());
  s.reset();
  EXPECT_EQ(s.elapsed(), Duration::ZERO);
  // Reset clears the time but not the pause, as with the timer, so unpause is needed before the
  // ticks below can count.
  EXPECT_TRUE(s.is_paused());
  s.unpause();
  s.tick(Duration::MAX).tick(Duration::MAX);
  EXPECT_EQ(s.elapsed(), Duration::MAX);
}

TEST(TimerTypes, PathsAndDebug) {
  EXPECT_EQ(quorvel_utils::type_path<Timer>(), "quorvel_time::timer::Timer");
  EXPECT_EQ(quorvel_utils::type_path<TimerMode>(), "quorvel_time::timer::TimerMode");
  EXPECT_EQ(quorvel_utils::type_path<Stopwatch>(), "quorvel_time::stopwatch::Stopwatch");
  EXPECT_EQ(debug_format(TimerMode::Repeating), "Repeating");
  static_assert(sizeof(TimerMode) == 1);
  std::vector<std::string> names;
  Timer().visit_fields([&](std::string_view name, const auto&) { names.emplace_back(name); });
  // Fixes the order in which fields are visited as well as their names; reflection users that
  // address a field by index depend on it.
  EXPECT_EQ(names, (std::vector<std::string>{"stopwatch", "duration", "mode", "finished", "times_finished_this_tick"}));
}
