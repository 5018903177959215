#pragma once
// A timer wraps a stopwatch with a period and reports when the period has been reached:
// once, or at every whole period with a count of the periods that ended in one tick.
#include <cstdint>
#include <string>

#include "quorvel_time/stopwatch.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_time::timer {

using quorvel_utils::Duration;

enum class TimerMode : std::uint8_t {
  // Finishes once, then stays finished until reset.
  Once = 0,
  // Finishes at every whole period and starts the next one with the remainder.
  Repeating = 1,
};

// "Once" / "Repeating"
std::string debug_format(TimerMode mode);

class Timer {
 public:
  Timer() = default;
  Timer(Duration duration, TimerMode mode) : duration_(duration), mode_(mode) {}

  // The duration is `seconds` rounded to the nearest nanosecond (ties to even). Panics with
  // "cannot convert float seconds to Duration: value is negative" or "... value is either
  // too big or NaN". Seconds from files or the user go through `try_from_seconds`.
  static Timer from_seconds(float seconds, TimerMode mode);
  static quorvel_utils::Result<Timer, quorvel_utils::FromFloatSecsError> try_from_seconds(float seconds,
                                                                                          TimerMode mode);

  // Advances by `delta` and updates `finished` and the count of periods that ended.
  Timer& tick(Duration delta);
  // Elapsed zero, not finished, count 0; pause flag, duration and mode stay.
  void reset();
  void pause() { stopwatch_.pause(); }
  void unpause() { stopwatch_.unpause(); }

  const stopwatch::Stopwatch& stopwatch() const { return stopwatch_; }
  Duration duration() const { return duration_; }
  TimerMode mode() const { return mode_; }
  bool finished() const { return finished_; }
  bool paused() const { return stopwatch_.is_paused(); }
  std::uint32_t times_finished_this_tick() const { return times_finished_this_tick_; }
  Duration elapsed() const { return stopwatch_.elapsed(); }
  float elapsed_secs() const { return stopwatch_.elapsed_secs(); }
  double elapsed_secs_f64() const { return stopwatch_.elapsed_secs_f64(); }
  // Elapsed f32 seconds over duration f32 seconds; exactly 1.0 for a zero duration.
  float fraction() const;

  // The fields in declaration order as (name, reference), for reflection.
  template <class F>
  void visit_fields(F&& f) {
    visit(*this, f);
  }
  template <class F>
  void visit_fields(F&& f) const {
    visit(*this, f);
  }

  friend bool operator==(const Timer&, const Timer&) = default;

 private:
  template <class>
  friend struct quorvel_utils::TypePathOf;
  stopwatch::Stopwatch stopwatch_;
  Duration duration_;
  TimerMode mode_ = TimerMode::Once;
  bool finished_ = false;
  std::uint32_t times_finished_this_tick_ = 0;

  template <class Self, class F>
  static void visit(Self& self, F& f) {
    f("stopwatch", self.stopwatch_);
    f("duration", self.duration_);
    f("mode", self.mode_);
    f("finished", self.finished_);
    f("times_finished_this_tick", self.times_finished_this_tick_);
  }
};

}  // namespace quorvel_time::timer

QUORVEL_REFLECT_ENUM(quorvel_time::timer::TimerMode, Once, Repeating);
QUORVEL_REFLECT(quorvel_time::timer::Timer, (stopwatch, stopwatch_), (duration, duration_), (mode, mode_),
                (finished, finished_), (times_finished_this_tick, times_finished_this_tick_));
QUORVEL_REFLECT_DEFAULT(quorvel_time::timer::Timer);
