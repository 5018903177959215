/*
 * Advances a timer through its stopwatch and turns the elapsed time into a finished flag and a
 * count of periods ended in that tick. A one-shot timer stops at its duration, while a repeating
 * one carries the remainder into its next period.
 */
#include "quorvel_time/timer.hpp"

#include <limits>

namespace quorvel_time::timer {

std::string debug_format(TimerMode mode) { return mode == TimerMode::Once ? "Once" : "Repeating"; }

Timer Timer::from_seconds(float seconds, TimerMode mode) { return Timer(Duration::from_secs_f32(seconds), mode); }

quorvel_utils::Result<Timer, quorvel_utils::FromFloatSecsError> Timer::try_from_seconds(float seconds, TimerMode mode) {
  auto duration = Duration::try_from_secs_f32(seconds);
  if (!duration) return quorvel_utils::Err(duration.error());
  return Timer(*duration, mode);
}

Timer& Timer::tick(Duration delta) {
  if (paused()) {
    times_finished_this_tick_ = 0;
    // For a repeating timer, finished describes a single tick, so a paused tick clears it; a
    // one-shot timer keeps its result.
    if (mode_ == TimerMode::Repeating) finished_ = false;
    return *this;
  }
  if (mode_ == TimerMode::Once && finished_) {
    times_finished_this_tick_ = 0;
    return *this;
  }
  stopwatch_.tick(delta);
  finished_ = stopwatch_.elapsed() >= duration_;
  if (!finished_) {
    times_finished_this_tick_ = 0;
    return *this;
  }
  if (mode_ == TimerMode::Once) {
    times_finished_this_tick_ = 1;
    stopwatch_.set_elapsed(duration_);
    return *this;
  }
  constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
  // Handled apart because the division below needs a nonzero period; the count is reported as its
  // maximum.
  if (duration_.is_zero()) {
    times_finished_this_tick_ = kMaxCount;
    stopwatch_.set_elapsed(Duration::ZERO);
    return *this;
  }
  const quorvel_utils::u128 elapsed = stopwatch_.elapsed().as_nanos();
  const quorvel_utils::u128 period = duration_.as_nanos();
  // With a 1 s period, 0.25 s elapsed and a 3 s tick, the total of 3.25 s gives a count of 3 and
  // leaves 0.25 s.
  const quorvel_utils::u128 count = elapsed / period;
  times_finished_this_tick_ = count > kMaxCount ? kMaxCount : static_cast<std::uint32_t>(count);
  const quorvel_utils::u128 rest = elapsed % period;
  stopwatch_.set_elapsed(Duration(static_cast<std::uint64_t>(rest / Duration::kNanosPerSec),
                                  static_cast<std::uint32_t>(rest % Duration::kNanosPerSec)));
  return *this;
}

void Timer::reset() {
  stopwatch_.reset();
  finished_ = false;
  times_finished_this_tick_ = 0;
}

float Timer::fraction() const {
  if (duration_.is_zero()) return 1.0f;
  return stopwatch_.elapsed_secs() / duration_.as_secs_f32();
}

}  // namespace quorvel_time::timer
