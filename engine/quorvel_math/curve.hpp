#pragma once
// Time domains of curves and the curve that holds one value over its whole domain.
#include <cmath>
#include <limits>
#include <string>

#include "quorvel_utils/format.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_math::curve {

struct InvalidIntervalError {
  std::string debug_format() const { return "InvalidIntervalError"; }
};

// Closed interval with start < end; infinite ends are allowed, NaN ends are not.
struct Interval {
  float start = 0.0f;
  float end = 1.0f;

  static const Interval UNBOUNDED;

  static quorvel_utils::Result<Interval, InvalidIntervalError> create(float start, float end) {
    // Written so that a NaN on either side fails too.
    if (!(start < end)) return quorvel_utils::Err(InvalidIntervalError{});
    return Interval{start, end};
  }

  bool contains(float t) const { return start <= t && t <= end; }
  bool is_bounded() const { return std::isfinite(start) && std::isfinite(end); }
  float length() const { return end - start; }

  friend bool operator==(const Interval&, const Interval&) = default;

  std::string debug_format() const {
    return quorvel_utils::DebugStruct("Interval")
        .field("start", quorvel_utils::debug_f32(start))
        .field("end", quorvel_utils::debug_f32(end))
        .finish();
  }
};

inline constexpr Interval Interval::UNBOUNDED{-std::numeric_limits<float>::infinity(),
                                              std::numeric_limits<float>::infinity()};

template <class T>
struct ConstantCurve {
  Interval domain = Interval::UNBOUNDED;
  T value{};

  T sample(float /*t*/) const { return value; }

  std::string debug_format() const {
    return quorvel_utils::DebugStruct("ConstantCurve")
        .field("domain", domain.debug_format())
        .field("value", quorvel_utils::debug_text(value))
        .finish();
  }
};

}  // namespace quorvel_math::curve
