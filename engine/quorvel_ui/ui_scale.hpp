#pragma once
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ui {
// Multiplied into every camera's interface scale factor.
struct UiScale {
  float value = 1.0f;
  bool operator==(const UiScale&) const = default;
};

// The UiScale a system sizes with: the last value it saw within [MIN, MAX] (1 before any).
// NaN, the infinities, zero, negatives and absurd sizes are refused: their products (or the
// inverse scale layout works with) overflow and make every node NaN. Layout, text measuring
// and image measuring each keep one, fed the same values every frame.
struct UiScaleInUse {
  static constexpr float MIN = 1e-4f, MAX = 1e4f;
  float value = 1.0f;
  bool refused = false;  // the latest value seen was refused

  static bool usable(float v) { return v >= MIN && v <= MAX; }
  // Takes `set` when usable; true when it is refused and the one before was not, so that the
  // caller warns once while the scale stays bad.
  bool take(float set) {
    if (usable(set)) {
      value = set;
      refused = false;
      return false;
    }
    const bool first = !refused;
    refused = true;
    return first;
  }
};
}  // namespace quorvel_ui

QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_ui::UiScale, value);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::UiScale);
