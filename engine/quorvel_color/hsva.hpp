#pragma once

#include "quorvel_utils/type_path.hpp"

namespace quorvel_color::hsva {

// Hue in degrees; saturation and value nominally 0 to 1.
struct Hsva {
  float hue = 0.0f;
  float saturation = 0.0f;
  float value = 0.0f;
  float alpha = 1.0f;

  bool operator==(const Hsva&) const = default;
};

}  // namespace quorvel_color::hsva

QUORVEL_REFLECT(quorvel_color::hsva::Hsva, hue, saturation, value, alpha);
QUORVEL_REFLECT_DEFAULT(quorvel_color::hsva::Hsva);
