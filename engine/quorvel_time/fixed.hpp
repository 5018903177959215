#pragma once
// The fixed clock's context and the pure steps of the fixed-timestep loop. The loop takes
// the virtual delta into the overstep and runs the fixed-step schedule once per whole
// timestep, with the generic clock showing the fixed clock during each run and the virtual
// clock again afterwards:
//
//   n = plan_fixed_steps(virtual_time, fixed_time);              // at most kMaxStepsPerUpdate
//   up to n times: if (begin_fixed_step(fixed_time, time)) run FixedMain;   // only if it exists
//   publish_virtual_time(virtual_time, time);                   // in every case
//
// The world wiring fetches the clocks again around each run of the schedule.
#include <cstdint>

#include "quorvel_time/time.hpp"
#include "quorvel_time/virt.hpp"

namespace quorvel_ecs::world {
class World;
}

namespace quorvel_time::fixed {

struct Fixed {
  // 1/64 s: 64 steps per second of virtual time.
  Duration timestep = Duration::from_nanos(15'625'000);
  // Virtual time accumulated and not yet consumed by steps.
  Duration overstep;
  // Whether the current refusal (zero timestep, steps clipped) was already warned about;
  // not reflected.
  bool warned_zero_timestep = false;
  bool warned_step_limit = false;

  friend bool operator==(const Fixed& a, const Fixed& b) {
    return a.timestep == b.timestep && a.overstep == b.overstep;
  }
};

// The most fixed steps one update runs. More would let one huge virtual delta (a huge
// relative speed) stall the frame; the overstep past this many steps is dropped.
inline constexpr std::uint64_t kMaxStepsPerUpdate = 256;

// What every fixed loop does before stepping: takes the virtual delta into the overstep
// (saturating) and returns how many steps this update runs. A zero timestep (one written
// through reflection) runs none and leaves the overstep alone; more than
// kMaxStepsPerUpdate steps are clipped to it, the overstep cut to that many timesteps.
// Each warns once until the condition clears.
std::uint64_t plan_fixed_steps(const Time<virt::Virtual>& virtual_time, Time<Fixed>& fixed_time);

// overstep += the virtual clock's delta.
void accumulate_virtual_delta(const Time<virt::Virtual>& virtual_time, Time<Fixed>& fixed_time);
// Consumes one step if the overstep holds one; then `time` shows the fixed clock.
bool begin_fixed_step(Time<Fixed>& fixed_time, Time<>& time);
// `time` shows the virtual clock.
void publish_virtual_time(const Time<virt::Virtual>& virtual_time, Time<>& time);

// The whole loop for callers that hold the three clocks themselves; `run_step` stands for
// one run of the fixed-step schedule (none when `run_step` is empty). Returns the steps run.
template <class RunStep>
std::uint64_t run_fixed_main_loop(const Time<virt::Virtual>& virtual_time, Time<Fixed>& fixed_time, Time<>& time,
                                  RunStep&& run_step, bool has_schedule = true) {
  const std::uint64_t planned = plan_fixed_steps(virtual_time, fixed_time);
  std::uint64_t steps = 0;
  if (has_schedule) {
    while (steps < planned && begin_fixed_step(fixed_time, time)) {
      run_step();
      ++steps;
    }
  }
  publish_virtual_time(virtual_time, time);
  return steps;
}

// Runs `FixedMain` once per whole timestep of the virtual time that passed in this update;
// `Time` shows the fixed clock during each run and the virtual clock afterwards.
void run_fixed_main_schedule(quorvel_ecs::world::World& world);

}  // namespace quorvel_time::fixed

QUORVEL_REFLECT(quorvel_time::fixed::Fixed, timestep, overstep);
QUORVEL_REFLECT_DEFAULT(quorvel_time::fixed::Fixed);
