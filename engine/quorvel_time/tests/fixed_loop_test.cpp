#include <gtest/gtest.h>

#include <vector>

#include "durations.hpp"
#include "quorvel_time/quorvel_time.hpp"

using namespace quorvel_time;

using time_test::ns;
using time_test::kStep;

namespace {


// The three clocks the loop touches, and what each run of the fixed schedule saw.
struct Clocks {
  Time<virt::Virtual> virtual_time;
  Time<fixed::Fixed> fixed_time;
  Time<> time;
  std::vector<Time<>> seen_in_steps;

  // One application update with this real delta; returns the steps run.
  std::uint64_t update(Duration real_delta, bool has_schedule = true) {
    virtual_time.advance_with_real_delta(real_delta);
    time = virtual_time.to_generic();
    return fixed::run_fixed_main_loop(
        virtual_time, fixed_time, time, [&] { seen_in_steps.push_back(time); }, has_schedule);
  }
};

}  // namespace

TEST(FixedLoop, StepCounts) {
  struct Case {
    const char* name;
    std::vector<Duration> real_deltas;
    std::vector<std::uint64_t> steps;
    Duration overstep_after;
  };
  const std::vector<Case> cases = {
      {"first update: zero delta", {Duration::ZERO}, {0}, Duration::ZERO},
      {"exactly one timestep", {kStep}, {1}, Duration::ZERO},
      {"just below one timestep", {kStep - ns(1)}, {0}, kStep - ns(1)},
      {"60 Hz: fourteen single steps, then two",
       std::vector<Duration>(15, ns(16'666'667)),
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2},
       ns(5)},
      // A 400 ms stall is clamped to 250 ms, exactly 16 steps.
      {"stall", {Duration::from_millis(400)}, {16}, Duration::ZERO},
  };
  for (const Case& c : cases) {
    Clocks clocks;
    std::vector<std::uint64_t> steps;
    for (Duration d : c.real_deltas) steps.push_back(clocks.update(d));
    EXPECT_EQ(steps, c.steps) << c.name;
    EXPECT_EQ(clocks.fixed_time.context().overstep, c.overstep_after) << c.name;
  }
}

TEST(FixedLoop, ThirtyUpdatesAtSixtyHertz) {
  Clocks clocks;
  std::uint64_t total = 0;
  for (int i = 0; i < 30; ++i) total += clocks.update(ns(16'666'667));
  EXPECT_EQ(total, 32u);
  // Virtual elapsed time is fixed elapsed time plus the overstep.
  EXPECT_EQ(clocks.virtual_time.elapsed(), clocks.fixed_time.elapsed() + clocks.fixed_time.context().overstep);
}

TEST(FixedLoop, TimeShowsTheFixedClockInsideStepsAndTheVirtualOneAfter) {
  Clocks clocks;
  clocks.update(Duration::from_millis(400));
  ASSERT_EQ(clocks.seen_in_steps.size(), 16u);
  for (std::size_t i = 0; i < clocks.seen_in_steps.size(); ++i) {
    const Time<>& seen = clocks.seen_in_steps[i];
    EXPECT_EQ(seen.delta(), kStep);
    EXPECT_EQ(seen.delta_secs(), 0.015625f);
    EXPECT_EQ(seen.elapsed(), kStep * static_cast<std::uint32_t>(i + 1));
  }
  EXPECT_EQ(clocks.seen_in_steps.back(), clocks.fixed_time.to_generic());
  EXPECT_EQ(clocks.time, clocks.virtual_time.to_generic());
  EXPECT_EQ(clocks.time.delta(), Duration::from_millis(250));
}

TEST(FixedLoop, PausedVirtualClockRunsNoSteps) {
  Clocks clocks;
  clocks.update(ns(16'666'667));
  clocks.virtual_time.pause();
  EXPECT_EQ(clocks.update(Duration::from_millis(100)), 0u);
  EXPECT_EQ(clocks.time.delta(), Duration::ZERO);
  EXPECT_EQ(clocks.time, clocks.virtual_time.to_generic());
}

TEST(FixedLoop, WithoutScheduleTheOverstepGrowsAndRunsLater) {
  Clocks clocks;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(clocks.update(Duration::from_millis(250), false), 0u);
  EXPECT_EQ(clocks.fixed_time.context().overstep, Duration::from_millis(750));
  EXPECT_EQ(clocks.time, clocks.virtual_time.to_generic());
  // A schedule that appears later runs every accumulated step at once: no cap.
  EXPECT_EQ(clocks.update(Duration::ZERO), 48u);
  EXPECT_EQ(clocks.fixed_time.context().overstep, Duration::ZERO);
}
