/*
 * Drives the fixed-timestep loop directly, without an application, and checks how many steps each
 * update runs and how much time is left over. A small bundle of clocks plays the application's
 * part: an update advances the virtual clock by a real delta, copies it into the general clock and
 * passes these to the loop, which takes whole timesteps out of the accumulated overstep. Later
 * tests put extreme settings in through setters or reflection and check that the work per update
 * stays bounded. Expected values are exact nanosecond sums, so a lost remainder shows up as a
 * failure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "durations.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_time/quorvel_time.hpp"
#include "quorvel_utils/testing.hpp"

using namespace quorvel_time;

using time_test::ns;
using time_test::kStep;
using quorvel_utils::testing::ScopedLogCapture;

namespace {


// The three clocks the loop touches, and what each run of the fixed schedule saw.
struct Clocks {
  Time<virt::Virtual> virtual_time;
  Time<fixed::Fixed> fixed_time;
  Time<> time;
  // Gains one copy per step and is not cleared between updates, so a test that indexes it from
  // zero needs a fresh Clocks.
  std::vector<Time<>> seen_in_steps;

  // One application update with this real delta; returns the steps run.
  std::uint64_t update(Duration real_delta, bool has_schedule = true) {
    virtual_time.advance_with_real_delta(real_delta);
    // The general clock mirrors the virtual one before the loop starts. During the steps the loop
    // puts the fixed clock into this same object, which is why the lambda copies `time` anew at
    // each step.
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
  // Trace of the 60 Hz case: an update of 16,666,667 ns runs one step of 15,625,000 ns and leaves
  // 1,041,667 ns. After fourteen updates 14,583,338 ns have gathered; the fifteenth brings that to
  // 31,250,005 ns, which holds two steps and leaves 5 ns.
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
  // Thirty updates add up to 500,000,010 ns: 32 steps take 500,000,000 ns and 10 ns stay in the
  // overstep.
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
    // Exact comparison works because 1/64 is a power of two and so has an exact float value.
    EXPECT_EQ(seen.delta_secs(), 0.015625f);
    EXPECT_EQ(seen.elapsed(), kStep * static_cast<std::uint32_t>(i + 1));
  }
  EXPECT_EQ(clocks.seen_in_steps.back(), clocks.fixed_time.to_generic());
  EXPECT_EQ(clocks.time, clocks.virtual_time.to_generic());
  // The virtual clock's own delta is the clamped 250 ms, not the 400 ms passed in, and the general
  // clock shows it again once the steps are done.
  EXPECT_EQ(clocks.time.delta(), Duration::from_millis(250));
}

TEST(FixedLoop, PausedVirtualClockRunsNoSteps) {
  Clocks clocks;
  clocks.update(ns(16'666'667));
  clocks.virtual_time.pause();
  // The update before the pause left 1,041,667 ns of overstep. A paused clock contributes a zero
  // delta, so that remainder stays below one step however long the real delta is.
  EXPECT_EQ(clocks.update(Duration::from_millis(100)), 0u);
  EXPECT_EQ(clocks.time.delta(), Duration::ZERO);
  EXPECT_EQ(clocks.time, clocks.virtual_time.to_generic());
}

TEST(FixedLoop, WithoutScheduleTheOverstepGrowsAndRunsLater) {
  Clocks clocks;
  // With has_schedule false the loop still moves the virtual delta into the overstep but consumes
  // none of it. Each delta sits exactly at the 250 ms clamp, so three of them give 750 ms, or 48
  // timesteps, which the zero-delta update below then runs.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(clocks.update(Duration::from_millis(250), false), 0u);
  EXPECT_EQ(clocks.fixed_time.context().overstep, Duration::from_millis(750));
  EXPECT_EQ(clocks.time, clocks.virtual_time.to_generic());
  // A schedule that appears later runs every accumulated step at once: no cap.
  EXPECT_EQ(clocks.update(Duration::ZERO), 48u);
  EXPECT_EQ(clocks.fixed_time.context().overstep, Duration::ZERO);
}

namespace {

// Writes one field of a clock's context the way an editor or a loaded scene does, past the
// clock's setters.
template <class Clock, class V>
void write_context_field(Clock& clock, const char* field, V value) {
  quorvel_reflect::DynamicStruct context;
  context.insert(field, value);
  quorvel_reflect::DynamicStruct patch;
  // The patch mirrors the clock's nesting: the field sits inside a struct stored under "context".
  // The outer struct takes ownership of the inner one, hence the move into a Box.
  patch.insert("context", quorvel_reflect::Box(std::make_unique<quorvel_reflect::DynamicStruct>(std::move(context))));
  // Applying the patch through a view changes the caller's clock in place. A failed ASSERT leaves
  // only this helper, not the test that called it.
  ASSERT_TRUE(quorvel_reflect::reflect_view(&clock)->try_apply(patch).is_ok()) << field;
}

}  // namespace

// Each case changes one setting on fresh clocks and then runs ten updates, looking at the step
// count, the leftover time, panics and logged warnings together.
TEST(FixedLoop, EdgeSettingsKeepEveryUpdateBounded) {
  // Being constexpr, this can be read by value inside the lambdas below although they capture
  // nothing.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(Clocks&)> set;
    std::uint64_t first_steps;  // the steps of the first update
    const char* warning;        // what the one warning names; none when null
  };
  // The cases without a warning are legal settings that merely yield no steps: ten updates never
  // fill a Duration::MAX timestep, and a denormal speed scales the delta down to nothing. The huge
  // speeds differ in range: 7e18 turns 16,666,667 ns into about 1.17e17 s, which fits 64-bit
  // seconds, while 1e38 gives about 1.7e36 s, which does not.
  const std::vector<Case> cases = {
      {"timestep 0 through reflection", [](Clocks& c) { write_context_field(c.fixed_time, "timestep", Duration::ZERO); },
       0, "fixed timestep"},
      {"timestep 1 ns", [](Clocks& c) { c.fixed_time.set_timestep(ns(1)); }, fixed::kMaxStepsPerUpdate,
       "fixed timestep"},
      {"timestep Duration::MAX", [](Clocks& c) { c.fixed_time.set_timestep(Duration::MAX); }, 0, nullptr},
      {"speed 0", [](Clocks& c) { c.virtual_time.set_relative_speed(0.0); }, 0, nullptr},
      {"speed denormal", [](Clocks& c) { c.virtual_time.set_relative_speed(std::numeric_limits<double>::denorm_min()); },
       0, nullptr},
      {"speed 7e18", [](Clocks& c) { c.virtual_time.set_relative_speed(7e18); }, fixed::kMaxStepsPerUpdate,
       "relative speed"},
      {"speed 1e38", [](Clocks& c) { c.virtual_time.set_relative_speed(1e38); }, fixed::kMaxStepsPerUpdate,
       "relative speed"},
      {"speed 1e300", [](Clocks& c) { c.virtual_time.set_relative_speed(1e300); }, fixed::kMaxStepsPerUpdate,
       "relative speed"},
      {"speed inf through reflection", [](Clocks& c) { write_context_field(c.virtual_time, "relative_speed", kInf); },
       fixed::kMaxStepsPerUpdate, "relative speed"},
      {"speed NaN through reflection",
       [](Clocks& c) {
         write_context_field(c.virtual_time, "relative_speed", std::numeric_limits<double>::quiet_NaN());
       },
       0, "relative speed"},
      {"speed -1 through reflection", [](Clocks& c) { write_context_field(c.virtual_time, "relative_speed", -1.0); },
       0, "relative speed"},
  };
  for (const Case& c : cases) {
    // Created before the setting is applied, so a warning logged by a setter would count as well
    // as one from the loop.
    ScopedLogCapture capture(quorvel_utils::log::LevelFilter::Warn);
    Clocks clocks;
    c.set(clocks);
    std::vector<std::uint64_t> steps;
    // A panic comes back as text instead of ending the run, so a failing case is reported by name
    // and the remaining cases still run.
    const std::optional<std::string> panic = quorvel_utils::testing::panic_text([&] {
      for (int frame = 0; frame < 10; ++frame) {
        steps.push_back(clocks.update(ns(16'666'667)));
        // What is left over never holds more steps than one update runs.
        const fixed::Fixed& ctx = clocks.fixed_time.context();
        EXPECT_LE(ctx.overstep, ctx.timestep.saturating_mul(fixed::kMaxStepsPerUpdate)) << c.name;
      }
    });
    EXPECT_EQ(panic, std::nullopt) << c.name;
    // Guards the steps[0] access below: a panic in the first update would leave the vector empty.
    ASSERT_EQ(steps.size(), 10u) << c.name;
    EXPECT_EQ(steps[0], c.first_steps) << c.name;
    for (std::uint64_t s : steps) EXPECT_LE(s, fixed::kMaxStepsPerUpdate) << c.name;
    const std::vector<std::string> warnings = capture->messages();
    if (c.warning) {
      // One warning over ten updates, although the bad setting is in force throughout: the message
      // must not repeat each frame.
      ASSERT_EQ(warnings.size(), 1u) << c.name;
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << c.name << ": " << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty()) << c.name << ": " << (warnings.empty() ? "" : warnings[0]);
    }
  }
}

TEST(FixedClock, AZeroTimestepIsRefusedWhereverItEnters) {
  EXPECT_PANIC(Time<fixed::Fixed>(fixed::Fixed{.timestep = Duration::ZERO, .overstep = Duration::ZERO}), "tried to set the fixed timestep to zero");
  EXPECT_PANIC(Time<fixed::Fixed>().set_timestep(Duration::ZERO), "tried to set the fixed timestep to zero");
  // Written past the setter, the clock never hands out a step.
  Time<fixed::Fixed> f;
  // One second is gathered while the timestep is still valid, so the refusal below comes from the
  // zero timestep and not from a lack of time.
  f.accumulate(Duration::from_secs(1));
  write_context_field(f, "timestep", Duration::ZERO);
  EXPECT_FALSE(f.consume_step());
  EXPECT_EQ(f.elapsed(), Duration::ZERO);
}
