#pragma once
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ui {
// Multiplied into every camera's interface scale factor.
struct UiScale {
  float value = 1.0f;
};
}  // namespace quorvel_ui

QUORVEL_TYPE(quorvel_ui::UiScale);
