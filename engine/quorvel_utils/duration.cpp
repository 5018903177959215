/*
 * Time spans are kept as unsigned whole seconds plus nanoseconds below one second, and clock
 * readings as signed seconds plus the same kind of nanoseconds. The checked operations do the
 * carrying and borrowing and return no value when the result does not fit. Operators turn that
 * into a panic, while the saturating forms clamp it. Float conversions all pass through one exact
 * routine that works on the bits of a double.
 */
#include "quorvel_utils/duration.hpp"

#include <time.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "quorvel_utils/panic.hpp"

namespace quorvel_utils {
namespace {

constexpr std::uint64_t kNanos = Duration::kNanosPerSec;

// Exact conversion of a double's binary value to seconds and nanoseconds, the nanoseconds
// rounded to nearest with ties to even. Every f32 converts to f64 exactly, so one routine
// serves both.
Result<Duration, FromFloatSecsError> exact_from_secs(double secs) {
  using Kind = FromFloatSecsError::Kind;
  // Negative zero is not less than zero, so it passes here and is handled as zero below. NaN
  // passes as well and is caught by the next test.
  if (secs < 0) return Err(FromFloatSecsError{Kind::Negative});
  // 2^64 is exact in a double; NaN fails the comparison.
  if (!(secs < 18446744073709551616.0)) return Err(FromFloatSecsError{Kind::OverflowOrNan});
  if (secs == 0) return Duration::ZERO;  // also -0.0

  const std::uint64_t bits = std::bit_cast<std::uint64_t>(secs);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent;  // value = mantissa * 2^exponent
  // Zero exponent bits mean a subnormal, which has no implicit leading one. Other values get bit
  // 52 added: 1.5 has biased exponent 1023, so its mantissa is 3 * 2^51 and its exponent -52.
  if (biased == 0) {
    exponent = -1074;
  } else {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  // The value is below 2^64 and the mantissa has 53 bits, so the shift is at most 11 and loses
  // nothing. Such values have no fractional part.
  if (exponent >= 0) return Duration::from_secs(mantissa << exponent);  // below 2^64 checked

  const int shift = -exponent;
  // Shifting a 64-bit value by 64 or more is undefined, hence the separate case; the mantissa is
  // below 2^53, so the whole part is zero there anyway. For 1.5 the shift is 52, giving whole 1
  // and frac 2^51, which scales to 500,000,000 ns.
  std::uint64_t whole = shift >= 64 ? 0 : mantissa >> shift;
  std::uint64_t frac = shift >= 64 ? mantissa : mantissa & ((std::uint64_t{1} << shift) - 1);
  // frac < 2^53, so frac * 1e9 < 2^83 fits in 128 bits.
  const u128 scaled = static_cast<u128>(frac) * kNanos;
  std::uint64_t nanos = 0;
  if (shift <= 120) {
    const u128 one = static_cast<u128>(1) << shift;
    const u128 half = one >> 1;
    nanos = static_cast<std::uint64_t>(scaled >> shift);
    const u128 rest = scaled & (one - 1);
    // An exact half rounds to the even neighbour. 2^-10 s is 976,562.5 ns and stays at 976,562,
    // while 3 * 2^-10 s is 2,929,687.5 ns and becomes 2,929,688.
    if (rest > half || (rest == half && (nanos & 1) != 0)) ++nanos;
  }  // else scaled < 2^83 <= half a unit: rounds to zero
  // Rounding can reach a full second: 0.9999999999 s rounds to 1,000,000,000 ns, which must carry
  // to keep nanoseconds below one second.
  if (nanos == kNanos) {
    nanos = 0;
    if (whole == UINT64_MAX) return Err(FromFloatSecsError{Kind::OverflowOrNan});
    ++whole;
  }
  return Duration(whole, static_cast<std::uint32_t>(nanos));
}

Duration or_panic(Result<Duration, FromFloatSecsError> r) {
  if (r.is_err()) panic(r.error().display_format());
  return *r;
}

// `divisor` is the weight of the first decimal place, so leading zeros are kept, and the loop
// stops once nothing remains, so trailing zeros are dropped. With integer 1, fraction 50,000,000
// and divisor 100,000,000 it writes 1.05.
void append_decimal(std::string& out, std::uint64_t integer, std::uint32_t fraction, std::uint32_t divisor) {
  out += std::to_string(integer);
  if (fraction == 0) return;
  out += '.';
  while (fraction > 0 && divisor > 0) {
    out += static_cast<char>('0' + fraction / divisor);
    fraction %= divisor;
    divisor /= 10;
  }
}

}  // namespace

std::string FromFloatSecsError::display_format() const {
  return kind == Kind::Negative ? "cannot convert float seconds to Duration: value is negative"
                                : "cannot convert float seconds to Duration: value is either too big or NaN";
}

std::string FromFloatSecsError::debug_format() const {
  return kind == Kind::Negative ? "FromFloatSecsError { kind: Negative }"
                                : "FromFloatSecsError { kind: OverflowOrNan }";
}

void Duration::overflow_in_new() { panic("overflow in Duration::new"); }

Duration Duration::from_secs_f32(float secs) { return or_panic(try_from_secs_f32(secs)); }
Duration Duration::from_secs_f64(double secs) { return or_panic(try_from_secs_f64(secs)); }
Result<Duration, FromFloatSecsError> Duration::try_from_secs_f32(float secs) {
  return exact_from_secs(static_cast<double>(secs));
}
Result<Duration, FromFloatSecsError> Duration::try_from_secs_f64(double secs) { return exact_from_secs(secs); }

std::optional<Duration> Duration::checked_add(Duration rhs) const {
  std::uint64_t secs;
  if (__builtin_add_overflow(secs_, rhs.secs_, &secs)) return std::nullopt;
  // Both parts are below 10^9, so the sum fits in 32 bits and needs at most one carry: 0.7 s + 0.6
  // s gives 1,300,000,000 ns, stored as 1 s and 300,000,000 ns.
  std::uint32_t nanos = nanos_ + rhs.nanos_;
  if (nanos >= kNanosPerSec) {
    nanos -= kNanosPerSec;
    if (__builtin_add_overflow(secs, std::uint64_t{1}, &secs)) return std::nullopt;
  }
  return raw(secs, nanos);
}

std::optional<Duration> Duration::checked_sub(Duration rhs) const {
  std::uint64_t secs;
  if (__builtin_sub_overflow(secs_, rhs.secs_, &secs)) return std::nullopt;
  std::uint32_t nanos;
  if (nanos_ >= rhs.nanos_) {
    nanos = nanos_ - rhs.nanos_;
  } else {
    // Equal seconds with fewer nanoseconds means the result would be negative. Otherwise one
    // second is borrowed: 2.2 s - 0.5 s becomes 1 s and 700,000,000 ns.
    if (secs == 0) return std::nullopt;
    --secs;
    nanos = nanos_ + kNanosPerSec - rhs.nanos_;
  }
  return raw(secs, nanos);
}

std::optional<Duration> Duration::checked_mul(std::uint32_t rhs) const {
  // Below 10^9 * 2^32, so it fits in 64 bits. For 1.5 s times 3 it is 1,500,000,000, which adds 1
  // to the 3 whole seconds and leaves 500,000,000 ns.
  const std::uint64_t total_nanos = static_cast<std::uint64_t>(nanos_) * rhs;
  const std::uint64_t extra = total_nanos / kNanosPerSec;
  const auto nanos = static_cast<std::uint32_t>(total_nanos % kNanosPerSec);
  std::uint64_t secs;
  if (__builtin_mul_overflow(secs_, static_cast<std::uint64_t>(rhs), &secs)) return std::nullopt;
  if (__builtin_add_overflow(secs, extra, &secs)) return std::nullopt;
  return raw(secs, nanos);
}

std::optional<Duration> Duration::checked_div(std::uint32_t rhs) const {
  if (rhs == 0) return std::nullopt;
  const std::uint64_t secs = secs_ / rhs;
  // The seconds left over are below `rhs`, so turning them into nanoseconds cannot overflow. 5.5 s
  // / 2 gives 2 s with 1 left over: 500,000,000 + 250,000,000 ns, so 2.75 s. The two nanosecond
  // shares together stay below one second.
  const std::uint64_t carry = secs_ - secs * rhs;
  const std::uint64_t extra = carry * kNanosPerSec / rhs;
  const auto nanos = static_cast<std::uint32_t>(nanos_ / rhs + extra);
  return Duration(secs, nanos);
}

Duration Duration::saturating_add(Duration rhs) const { return checked_add(rhs).value_or(MAX); }
Duration Duration::saturating_sub(Duration rhs) const { return checked_sub(rhs).value_or(ZERO); }
Duration Duration::saturating_mul(std::uint32_t rhs) const { return checked_mul(rhs).value_or(MAX); }
// Compares first because subtracting the larger from the smaller would panic.
Duration Duration::abs_diff(Duration other) const { return *this > other ? *this - other : other - *this; }

// These four work in floating point, so long spans lose nanosecond precision. A negative, NaN or
// too large result panics, which includes dividing by zero.
Duration Duration::mul_f64(double rhs) const { return from_secs_f64(rhs * as_secs_f64()); }
Duration Duration::mul_f32(float rhs) const { return from_secs_f32(rhs * as_secs_f32()); }
Duration Duration::div_f64(double rhs) const { return from_secs_f64(as_secs_f64() / rhs); }
Duration Duration::div_f32(float rhs) const { return from_secs_f32(as_secs_f32() / rhs); }

Duration operator+(Duration a, Duration b) {
  std::optional<Duration> r = a.checked_add(b);
  if (!r) panic("overflow when adding durations");
  return *r;
}
Duration operator-(Duration a, Duration b) {
  std::optional<Duration> r = a.checked_sub(b);
  if (!r) panic("overflow when subtracting durations");
  return *r;
}
Duration operator*(Duration a, std::uint32_t b) {
  std::optional<Duration> r = a.checked_mul(b);
  if (!r) panic("overflow when multiplying duration by scalar");
  return *r;
}
Duration operator/(Duration a, std::uint32_t b) {
  std::optional<Duration> r = a.checked_div(b);
  if (!r) panic("divide by zero error when dividing duration by scalar");
  return *r;
}

// Picks the largest unit whose whole part is not zero, so 1,500,000 ns prints as 1.5ms. A zero
// duration falls through to 0ns.
std::string Duration::debug_format() const {
  std::string out;
  if (secs_ > 0) {
    append_decimal(out, secs_, nanos_, kNanosPerSec / 10);
    out += "s";
  } else if (nanos_ >= 1'000'000) {
    append_decimal(out, nanos_ / 1'000'000, nanos_ % 1'000'000, 100'000);
    out += "ms";
  } else if (nanos_ >= 1'000) {
    append_decimal(out, nanos_ / 1'000, nanos_ % 1'000, 100);
    out += "\xC2\xB5s";  // µs
  } else {
    append_decimal(out, nanos_, 0, 1);
    out += "ns";
  }
  return out;
}

Instant Instant::now() {
  timespec ts{};
  // The monotonic clock is unaffected by wall-clock changes. Its readings are meaningful relative
  // to each other, not as dates.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return from_raw(static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec));
}

std::optional<Duration> Instant::checked_duration_since(Instant earlier) const {
  if (*this < earlier) return std::nullopt;
  // Both readings lie in the same signed range, so the difference fits in u64.
  std::uint64_t secs = static_cast<std::uint64_t>(secs_) - static_cast<std::uint64_t>(earlier.secs_);
  std::uint32_t nanos;
  if (nanos_ >= earlier.nanos_) {
    nanos = nanos_ - earlier.nanos_;
  } else {
    // Cannot go below zero: `earlier` is not later than this reading, so fewer nanoseconds here
    // imply more seconds.
    --secs;
    nanos = nanos_ + Duration::kNanosPerSec - earlier.nanos_;
  }
  return Duration(secs, nanos);
}

Duration Instant::duration_since(Instant earlier) const {
  // An `earlier` that is in fact later gives zero instead of a panic.
  return checked_duration_since(earlier).value_or(Duration::ZERO);
}

std::optional<Instant> Instant::checked_add(Duration d) const {
  // Seconds beyond the signed range are refused before the cast, which would otherwise turn them
  // negative.
  if (d.as_secs() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  std::int64_t secs;
  if (__builtin_add_overflow(secs_, static_cast<std::int64_t>(d.as_secs()), &secs)) return std::nullopt;
  std::uint32_t nanos = nanos_ + d.subsec_nanos();
  if (nanos >= Duration::kNanosPerSec) {
    nanos -= Duration::kNanosPerSec;
    if (__builtin_add_overflow(secs, std::int64_t{1}, &secs)) return std::nullopt;
  }
  return from_raw(secs, nanos);
}

std::optional<Instant> Instant::checked_sub(Duration d) const {
  if (d.as_secs() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  std::int64_t secs;
  if (__builtin_sub_overflow(secs_, static_cast<std::int64_t>(d.as_secs()), &secs)) return std::nullopt;
  std::uint32_t nanos;
  if (nanos_ >= d.subsec_nanos()) {
    nanos = nanos_ - d.subsec_nanos();
  } else {
    // The borrow is checked separately, because the seconds may already be at the lowest signed
    // value after the first subtraction.
    if (__builtin_sub_overflow(secs, std::int64_t{1}, &secs)) return std::nullopt;
    nanos = nanos_ + Duration::kNanosPerSec - d.subsec_nanos();
  }
  return from_raw(secs, nanos);
}

Instant operator+(Instant i, Duration d) {
  std::optional<Instant> r = i.checked_add(d);
  if (!r) panic("overflow when adding duration to instant");
  return *r;
}

Instant operator-(Instant i, Duration d) {
  std::optional<Instant> r = i.checked_sub(d);
  if (!r) panic("overflow when subtracting duration from instant");
  return *r;
}

std::string Instant::debug_format() const {
  return "Instant { tv_sec: " + std::to_string(secs_) + ", tv_nsec: " + std::to_string(nanos_) + " }";
}

}  // namespace quorvel_utils
