/*
 * Runs one time update as a chain from the channel or clock to the real clock, then the virtual
 * and finally the generic one. The strategy decides how the real clock moves; the steps after it
 * are the same in each case.
 */
#include "quorvel_time/update.hpp"

#include "quorvel_utils/log.hpp"

namespace quorvel_time {

void update_time(Time<real::Real>& real_time, Time<virt::Virtual>& virtual_time, Time<>& time,
                 const TimeUpdateStrategy& strategy, const TimeReceiver* receiver, bool& received_time,
                 ClockReading now) {
  // The channel is drained whatever the strategy, so the render side never finds it full.
  std::optional<Instant> sent;
  if (receiver) {
    if (auto r = receiver->try_recv()) {
      sent = *r;
      received_time = true;
    } else if (received_time) {
      QUORVEL_WARN("quorvel_time",
                   "time_system did not receive the time from the render world! Calculations "
                   "depending on the time may be incorrect.");
    }
  }
  const Instant chosen = sent ? *sent : now();

  if (const auto* at = std::get_if<TimeUpdateStrategy::AtInstant>(&strategy.value)) {
    real_time.update_to_instant(at->instant);
  } else if (const auto* by = std::get_if<TimeUpdateStrategy::ByDuration>(&strategy.value)) {
    real_time.update_by_duration(by->duration);
  } else {
    real_time.update_to_instant(chosen);
  }

  // The real clock must have moved first, since its delta is the input here; otherwise virtual
  // time would lag one update behind.
  virtual_time.advance_with_real_delta(real_time.delta());
  time = virtual_time.to_generic();
}

}  // namespace quorvel_time
