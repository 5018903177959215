#pragma once
// quorvel_input::axis: last stored analog value per input.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_input::axis {

template <class T>
struct Axis {
  static constexpr float MIN = -1.0f;
  static constexpr float MAX = 1.0f;

  std::unordered_map<T, float> axis_data;

  // Stores the value as given; returns the earlier raw value, if any.
  std::optional<float> set(const T& input, float value) {
    auto [it, inserted] = axis_data.try_emplace(input, value);
    if (inserted) return std::nullopt;
    float old = it->second;
    it->second = value;
    return old;
  }
  // The stored value clamped to [MIN, MAX].
  std::optional<float> get(const T& input) const {
    auto it = axis_data.find(input);
    if (it == axis_data.end()) return std::nullopt;
    return std::clamp(it->second, MIN, MAX);
  }
  friend bool operator==(const Axis&, const Axis&) = default;
};

}  // namespace quorvel_input::axis

QUORVEL_REFLECT_TEMPLATE(quorvel_input::axis::Axis, axis_data);
