#pragma once
// Duration: whole seconds (u64) plus nanoseconds (u32, below 1,000,000,000), compared by
// seconds then nanoseconds. Conversions from float seconds are exact: the float's binary
// value is rounded to the nearest nanosecond, ties to the even count (0.1f32 s is
// 100,000,001 ns), never `llround(x * 1e9)`. Float seconds from a duration are the seconds
// converted plus the nanoseconds converted and divided by 1e9, in the float type.
//
// Instant: a reading of the monotonic clock (which does not count time while the machine
// sleeps), whole seconds (i64) plus nanoseconds.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_utils {

using u128 = unsigned __int128;

struct FromFloatSecsError {
  enum class Kind { Negative, OverflowOrNan };
  Kind kind = Kind::OverflowOrNan;

  // "cannot convert float seconds to Duration: value is negative" /
  // "cannot convert float seconds to Duration: value is either too big or NaN"
  std::string display_format() const;
  // "FromFloatSecsError { kind: Negative }"
  std::string debug_format() const;
  friend bool operator==(const FromFloatSecsError&, const FromFloatSecsError&) = default;
};

class Duration {
 public:
  static constexpr std::uint32_t kNanosPerSec = 1'000'000'000;
  static const Duration ZERO;
  static const Duration MAX;

  constexpr Duration() = default;
  // Nanoseconds past a second carry into the seconds; panics with "overflow in Duration::new"
  // when the seconds overflow.
  constexpr Duration(std::uint64_t secs, std::uint32_t nanos) {
    if (nanos >= kNanosPerSec) {
      std::uint64_t extra = nanos / kNanosPerSec;
      if (secs > UINT64_MAX - extra) overflow_in_new();
      secs += extra;
      nanos %= kNanosPerSec;
    }
    secs_ = secs;
    nanos_ = nanos;
  }

  static constexpr Duration from_secs(std::uint64_t secs) { return Duration(secs, 0); }
  static constexpr Duration from_millis(std::uint64_t millis) {
    return raw(millis / 1000, static_cast<std::uint32_t>(millis % 1000) * 1'000'000);
  }
  static constexpr Duration from_micros(std::uint64_t micros) {
    return raw(micros / 1'000'000, static_cast<std::uint32_t>(micros % 1'000'000) * 1000);
  }
  static constexpr Duration from_nanos(std::uint64_t nanos) {
    return raw(nanos / kNanosPerSec, static_cast<std::uint32_t>(nanos % kNanosPerSec));
  }

  // Panic with the FromFloatSecsError display text when negative (below -0.0), NaN, or
  // 2^64 seconds or more.
  static Duration from_secs_f32(float secs);
  static Duration from_secs_f64(double secs);
  static Result<Duration, FromFloatSecsError> try_from_secs_f32(float secs);
  static Result<Duration, FromFloatSecsError> try_from_secs_f64(double secs);

  constexpr std::uint64_t as_secs() const { return secs_; }
  constexpr std::uint32_t subsec_nanos() const { return nanos_; }
  constexpr std::uint32_t subsec_micros() const { return nanos_ / 1000; }
  constexpr std::uint32_t subsec_millis() const { return nanos_ / 1'000'000; }
  constexpr u128 as_nanos() const { return static_cast<u128>(secs_) * kNanosPerSec + nanos_; }
  constexpr u128 as_micros() const { return static_cast<u128>(secs_) * 1'000'000 + nanos_ / 1000; }
  constexpr u128 as_millis() const { return static_cast<u128>(secs_) * 1000 + nanos_ / 1'000'000; }
  float as_secs_f32() const { return static_cast<float>(secs_) + static_cast<float>(nanos_) / 1e9f; }
  double as_secs_f64() const { return static_cast<double>(secs_) + static_cast<double>(nanos_) / 1e9; }
  constexpr bool is_zero() const { return secs_ == 0 && nanos_ == 0; }

  std::optional<Duration> checked_add(Duration rhs) const;
  std::optional<Duration> checked_sub(Duration rhs) const;
  std::optional<Duration> checked_mul(std::uint32_t rhs) const;
  std::optional<Duration> checked_div(std::uint32_t rhs) const;
  Duration saturating_add(Duration rhs) const;
  Duration saturating_sub(Duration rhs) const;  // zero when rhs is larger
  Duration saturating_mul(std::uint32_t rhs) const;
  Duration abs_diff(Duration other) const;

  // Float scaling through f64/f32 seconds; panics like from_secs_f64/f32.
  Duration mul_f64(double rhs) const;
  Duration mul_f32(float rhs) const;
  Duration div_f64(double rhs) const;
  Duration div_f32(float rhs) const;

  // Panics: "overflow when adding durations", "overflow when subtracting durations",
  // "overflow when multiplying duration by scalar",
  // "divide by zero error when dividing duration by scalar".
  friend Duration operator+(Duration a, Duration b);
  friend Duration operator-(Duration a, Duration b);
  friend Duration operator*(Duration a, std::uint32_t b);
  friend Duration operator*(std::uint32_t a, Duration b) { return b * a; }
  friend Duration operator/(Duration a, std::uint32_t b);
  Duration& operator+=(Duration rhs) { return *this = *this + rhs; }
  Duration& operator-=(Duration rhs) { return *this = *this - rhs; }
  Duration& operator*=(std::uint32_t rhs) { return *this = *this * rhs; }
  Duration& operator/=(std::uint32_t rhs) { return *this = *this / rhs; }

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
  friend constexpr bool operator==(const Duration&, const Duration&) = default;

  // "250ms", "1.5s", "1µs", "0ns": the largest unit that is at most the value (s, ms, µs,
  // ns), with as many fractional digits as needed and no more.
  std::string debug_format() const;

 private:
  static constexpr Duration raw(std::uint64_t secs, std::uint32_t nanos) {
    Duration d;
    d.secs_ = secs;
    d.nanos_ = nanos;
    return d;
  }
  [[noreturn]] static void overflow_in_new();

  std::uint64_t secs_ = 0;  // declaration order gives the comparison order
  std::uint32_t nanos_ = 0;
};

inline constexpr Duration Duration::ZERO{};
inline constexpr Duration Duration::MAX{UINT64_MAX, kNanosPerSec - 1};

class Instant {
 public:
  constexpr Instant() = default;
  static Instant now();
  // For tests and replays: an instant at the given clock reading (nanos below 1e9).
  static constexpr Instant from_raw(std::int64_t secs, std::uint32_t nanos) {
    Instant i;
    i.secs_ = secs;
    i.nanos_ = nanos;
    return i;
  }
  constexpr std::int64_t raw_secs() const { return secs_; }
  constexpr std::uint32_t raw_nanos() const { return nanos_; }

  // Zero when `earlier` is in fact later.
  Duration duration_since(Instant earlier) const;
  Duration saturating_duration_since(Instant earlier) const { return duration_since(earlier); }
  std::optional<Duration> checked_duration_since(Instant earlier) const;
  Duration elapsed() const { return now().duration_since(*this); }

  std::optional<Instant> checked_add(Duration d) const;
  std::optional<Instant> checked_sub(Duration d) const;
  // Panics: "overflow when adding duration to instant",
  // "overflow when subtracting duration from instant".
  friend Instant operator+(Instant i, Duration d);
  friend Instant operator-(Instant i, Duration d);
  friend Duration operator-(Instant a, Instant b) { return a.duration_since(b); }
  Instant& operator+=(Duration d) { return *this = *this + d; }
  Instant& operator-=(Duration d) { return *this = *this - d; }

  friend constexpr auto operator<=>(const Instant&, const Instant&) = default;
  friend constexpr bool operator==(const Instant&, const Instant&) = default;

  // "Instant { tv_sec: 12, tv_nsec: 345 }"
  std::string debug_format() const;

 private:
  std::int64_t secs_ = 0;
  std::uint32_t nanos_ = 0;
};

}  // namespace quorvel_utils

QUORVEL_TYPE(quorvel_utils::Duration);
QUORVEL_TYPE(quorvel_utils::Instant);
