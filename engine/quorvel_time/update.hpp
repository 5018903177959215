#pragma once
// The time update that runs once per application update: it takes the render side's
// frame-end instant if one arrived, advances the real clock as the strategy says, advances
// the virtual clock by the real delta and publishes the virtual clock as the generic one.
// The system wiring is a thin layer over `update_time`: it passes the three clocks, the
// strategy, the optional receiver and the system's local received-instant flag, and marks
// the clocks changed.
#include <variant>

#include "quorvel_time/channel.hpp"
#include "quorvel_time/real.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_time/virt.hpp"

namespace quorvel_time {

struct TimeUpdateStrategy {
  // Real time is read from the clock (or taken from the render side's instant).
  struct FromClock {
    friend bool operator==(const FromClock&, const FromClock&) = default;
  };
  // The real clock advances to this instant.
  struct AtInstant {
    Instant instant;
    friend bool operator==(const AtInstant&, const AtInstant&) = default;
  };
  // The real clock advances by this duration from its last update (or its startup).
  struct ByDuration {
    Duration duration;
    friend bool operator==(const ByDuration&, const ByDuration&) = default;
  };

  std::variant<FromClock, AtInstant, ByDuration> value;

  friend bool operator==(const TimeUpdateStrategy&, const TimeUpdateStrategy&) = default;
};

using ClockReading = Instant (*)();

// One run. `received_time` is the system-local flag: set by the first instant taken from
// the channel; once set, a run without an instant logs a warning. The clock is read at most
// once, only when no instant was taken.
void update_time(Time<real::Real>& real_time, Time<virt::Virtual>& virtual_time, Time<>& time,
                 const TimeUpdateStrategy& strategy, const TimeReceiver* receiver, bool& received_time,
                 ClockReading now = &Instant::now);

}  // namespace quorvel_time

QUORVEL_TYPE(quorvel_time::TimeUpdateStrategy);
