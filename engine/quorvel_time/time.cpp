/*
 * Implements the arithmetic of the real, virtual and fixed clocks on top of one shared advance,
 * which derives the float and wrapped times from exact durations. Real time advances from
 * instants, its delta is clamped and scaled into virtual time, and virtual deltas collect in the
 * fixed clock's overstep until whole timesteps can be taken out. The context records hold the
 * state between calls, including flags that keep a lasting bad setting from logging a warning on
 * each update.
 */
#include "quorvel_time/time.hpp"

#include <algorithm>
#include <cmath>

#include "quorvel_time/fixed.hpp"
#include "quorvel_time/real.hpp"
#include "quorvel_time/virt.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_time {

namespace {

using quorvel_utils::u128;

// The whole seconds must fit in 64 bits. They do for advance_by, whose remainder is smaller than a
// period that is itself a Duration.
Duration from_nanos_u128(u128 nanos) {
  return Duration(static_cast<std::uint64_t>(nanos / Duration::kNanosPerSec),
                  static_cast<std::uint32_t>(nanos % Duration::kNanosPerSec));
}

}  // namespace

namespace time {

void Times::advance_by(Duration d) {
  delta_ = d;
  delta_secs_ = d.as_secs_f32();
  delta_secs_f64_ = d.as_secs_f64();
  elapsed_ = elapsed_ + d;
  // The float totals are derived anew from the exact total and not summed, so rounding errors do
  // not build up over many advances.
  elapsed_secs_ = elapsed_.as_secs_f32();
  elapsed_secs_f64_ = elapsed_.as_secs_f64();
  const u128 period = wrap_period_.as_nanos();
  if (period == 0) quorvel_utils::panic("attempt to divide by zero");
  // With a period of 3600 s, an elapsed time of 3605.5 s wraps to 5.5 s.
  elapsed_wrapped_ = from_nanos_u128(elapsed_.as_nanos() % period);
  elapsed_secs_wrapped_ = elapsed_wrapped_.as_secs_f32();
  elapsed_secs_wrapped_f64_ = elapsed_wrapped_.as_secs_f64();
}

// The wrapped times keep their old values until the next advance_by applies the new period.
void Times::set_wrap_period(Duration period) {
  if (period.is_zero()) quorvel_utils::panic("tried to set the wrap period to zero");
  wrap_period_ = period;
}

namespace detail {

void update_to_instant(Time<real::Real>& time, Instant instant) {
  real::Real& ctx = time.context_;
  if (!ctx.last_update) {
    ctx.first_update = instant;
    ctx.last_update = instant;
    return;
  }
  // Saturates at zero for an instant earlier than the last update.
  time.advance_by(instant.duration_since(*ctx.last_update));
  // This must follow the subtraction above. It also moves back for an earlier instant: after 30 ms
  // then 5 ms, an update at 12 ms advances by 7 ms.
  ctx.last_update = instant;
}

// On a clock that was never updated this records startup + duration without advancing, so two
// calls with 10 ms leave 10 ms elapsed.
void update_by_duration(Time<real::Real>& time, Duration duration) {
  const real::Real& ctx = time.context_;
  const Instant base = ctx.last_update ? *ctx.last_update : ctx.startup;
  update_to_instant(time, base + duration);
}

void advance_with_real_delta(Time<virt::Virtual>& time, Duration raw_delta) {
  virt::Virtual& ctx = time.context_;
  Duration clamped = raw_delta;
  if (raw_delta > ctx.max_delta) {
    QUORVEL_DEBUG("quorvel_time::virt", "delta time larger than maximum delta, clamping delta to ",
                  ctx.max_delta.debug_format(), " and skipping ", (raw_delta - ctx.max_delta).debug_format());
    // The clamp applies before the speed, so max_delta bounds real time: with a maximum of 250 ms,
    // 300 ms at speed 2 advances by 500 ms.
    clamped = ctx.max_delta;
  }
  // Pausing overrides the speed without changing it, so unpausing resumes at the speed last set. A
  // bad speed draws no warning while paused.
  double effective = ctx.paused ? 0.0 : ctx.relative_speed;
  // Only a reflected write gets a bad speed past the setter; it advances nothing.
  if (std::isnan(effective) || effective < 0.0) {
    if (!ctx.warned_bad_speed) {
      QUORVEL_WARN("quorvel_time::virt", "the relative speed must be finite and not negative, got ", effective,
                   "; the virtual clock does not advance until it is");
      ctx.warned_bad_speed = true;
    }
    effective = 0.0;
  } else {
    ctx.warned_bad_speed = false;
  }
  // At normal speed the delta passes unchanged: virtual time equals real time exactly.
  Duration scaled = clamped;
  if (effective != 1.0) {
    // Past Duration's range (a huge or infinite speed) the delta saturates.
    auto converted = Duration::try_from_secs_f64(clamped.as_secs_f64() * effective);
    scaled = converted.is_ok() ? converted.value() : Duration::MAX;
  }
  // The elapsed time stops at its maximum rather than overflowing.
  scaled = std::min(scaled, Duration::MAX - time.elapsed());
  ctx.effective_speed = effective;
  time.advance_by(scaled);
}

void set_relative_speed(Time<virt::Virtual>& time, double speed) {
  if (!std::isfinite(speed) || speed < 0.0) {
    quorvel_utils::panic(quorvel_utils::concat("the relative speed must be finite and not negative, got ", speed));
  }
  time.context_.relative_speed = speed;
}

void set_timestep(Time<fixed::Fixed>& time, Duration timestep) {
  if (timestep.is_zero()) quorvel_utils::panic("tried to set the fixed timestep to zero");
  time.context_.timestep = timestep;
}

// Unlike plan_fixed_steps, this does not saturate when the sum overflows.
void accumulate(Time<fixed::Fixed>& time, Duration delta) { time.context_.overstep = time.context_.overstep + delta; }

void check_context(const fixed::Fixed& context) {
  if (context.timestep.is_zero()) quorvel_utils::panic("tried to set the fixed timestep to zero");
}

// With a 20 ms timestep and 50 ms of overstep, two calls return true and leave 10 ms; the third
// returns false. The comparison also keeps the subtraction from going below zero.
bool consume_step(Time<fixed::Fixed>& time) {
  fixed::Fixed& ctx = time.context_;
  if (ctx.timestep.is_zero() || ctx.overstep < ctx.timestep) return false;
  ctx.overstep = ctx.overstep - ctx.timestep;
  time.advance_by(ctx.timestep);
  return true;
}

// Adds the virtual delta to the overstep and returns how many steps it covers, but leaves taking
// them to consume_step. Accumulating the same delta separately would count it twice. With a 20 ms
// timestep, 10 ms left over and a 55 ms delta, the overstep is 65 ms and the result is 3.
std::uint64_t plan_fixed_steps(const Time<virt::Virtual>& virtual_time, Time<fixed::Fixed>& fixed_time) {
  fixed::Fixed& ctx = fixed_time.context_;
  if (ctx.timestep.is_zero()) {
    if (!ctx.warned_zero_timestep) {
      QUORVEL_WARN("quorvel_time::fixed", "the fixed timestep is zero; no fixed step runs until it is set");
      ctx.warned_zero_timestep = true;
    }
    return 0;
  }
  ctx.warned_zero_timestep = false;
  ctx.overstep = ctx.overstep.saturating_add(virtual_time.delta());
  const u128 wanted = ctx.overstep.as_nanos() / ctx.timestep.as_nanos();
  // Compared while still 128 bits wide, so a huge count cannot be cut down to a small one by the
  // cast.
  if (wanted <= fixed::kMaxStepsPerUpdate) {
    ctx.warned_step_limit = false;
    return static_cast<std::uint64_t>(wanted);
  }
  if (!ctx.warned_step_limit) {
    QUORVEL_WARN("quorvel_time::fixed", "the virtual delta of ", virtual_time.delta().debug_format(),
                 " (relative speed ", virtual_time.context().effective_speed, ") needs more than ",
                 fixed::kMaxStepsPerUpdate, " steps of the fixed timestep ", ctx.timestep.debug_format(),
                 "; running that many per update and dropping the rest");
    ctx.warned_step_limit = true;
  }
  // Trims the overstep to exactly the steps returned, so the excess does not carry over and burden
  // later updates.
  ctx.overstep = ctx.timestep.saturating_mul(static_cast<std::uint32_t>(fixed::kMaxStepsPerUpdate));
  return fixed::kMaxStepsPerUpdate;
}

}  // namespace detail
}  // namespace time

namespace fixed {

void accumulate_virtual_delta(const Time<virt::Virtual>& virtual_time, Time<Fixed>& fixed_time) {
  fixed_time.accumulate(virtual_time.delta());
}

std::uint64_t plan_fixed_steps(const Time<virt::Virtual>& virtual_time, Time<Fixed>& fixed_time) {
  return time::detail::plan_fixed_steps(virtual_time, fixed_time);
}

// On success the generic clock shows the fixed clock; on false it is left untouched.
// publish_virtual_time puts the virtual clock back once the steps are done.
bool begin_fixed_step(Time<Fixed>& fixed_time, Time<>& time) {
  if (!fixed_time.consume_step()) return false;
  time = fixed_time.to_generic();
  return true;
}

void publish_virtual_time(const Time<virt::Virtual>& virtual_time, Time<>& time) { time = virtual_time.to_generic(); }

}  // namespace fixed

}  // namespace quorvel_time
