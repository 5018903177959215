#pragma once
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ui {
// Multiplied into every camera's interface scale factor.
struct UiScale {
  float value = 1.0f;
  bool operator==(const UiScale&) const = default;
};
}  // namespace quorvel_ui

QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_ui::UiScale, value);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::UiScale);
