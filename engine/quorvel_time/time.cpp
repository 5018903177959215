#include "quorvel_time/time.hpp"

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
  elapsed_secs_ = elapsed_.as_secs_f32();
  elapsed_secs_f64_ = elapsed_.as_secs_f64();
  const u128 period = wrap_period_.as_nanos();
  if (period == 0) quorvel_utils::panic("attempt to divide by zero");
  elapsed_wrapped_ = from_nanos_u128(elapsed_.as_nanos() % period);
  elapsed_secs_wrapped_ = elapsed_wrapped_.as_secs_f32();
  elapsed_secs_wrapped_f64_ = elapsed_wrapped_.as_secs_f64();
}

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
  ctx.last_update = instant;
}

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
    clamped = ctx.max_delta;
  }
  const double effective = ctx.paused ? 0.0 : ctx.relative_speed;
  // At normal speed the delta passes unchanged: virtual time equals real time exactly.
  const Duration scaled = effective == 1.0 ? clamped : Duration::from_secs_f64(clamped.as_secs_f64() * effective);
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

void accumulate(Time<fixed::Fixed>& time, Duration delta) { time.context_.overstep = time.context_.overstep + delta; }

bool consume_step(Time<fixed::Fixed>& time) {
  fixed::Fixed& ctx = time.context_;
  if (ctx.overstep < ctx.timestep) return false;
  ctx.overstep = ctx.overstep - ctx.timestep;
  time.advance_by(ctx.timestep);
  return true;
}

}  // namespace detail
}  // namespace time

namespace fixed {

void accumulate_virtual_delta(const Time<virt::Virtual>& virtual_time, Time<Fixed>& fixed_time) {
  fixed_time.accumulate(virtual_time.delta());
}

bool begin_fixed_step(Time<Fixed>& fixed_time, Time<>& time) {
  if (!fixed_time.consume_step()) return false;
  time = fixed_time.to_generic();
  return true;
}

void publish_virtual_time(const Time<virt::Virtual>& virtual_time, Time<>& time) { time = virtual_time.to_generic(); }

}  // namespace fixed

}  // namespace quorvel_time
