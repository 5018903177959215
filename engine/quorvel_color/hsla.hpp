#pragma once

#include "quorvel_utils/type_path.hpp"

namespace quorvel_color::hsla {

// Hue in degrees; saturation and lightness nominally 0 to 1.
struct Hsla {
  float hue = 0.0f;
  float saturation = 0.0f;
  float lightness = 0.0f;
  float alpha = 1.0f;

  bool operator==(const Hsla&) const = default;
};

}  // namespace quorvel_color::hsla

QUORVEL_REFLECT(quorvel_color::hsla::Hsla, hue, saturation, lightness, alpha);
QUORVEL_REFLECT_DEFAULT(quorvel_color::hsla::Hsla);
