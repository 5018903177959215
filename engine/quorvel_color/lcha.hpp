#pragma once

#include "quorvel_utils/type_path.hpp"

namespace quorvel_color::lcha {

// Cylindrical form of Laba on the same scale, hue in degrees.
struct Lcha {
  float lightness = 0.0f;
  float chroma = 0.0f;
  float hue = 0.0f;
  float alpha = 1.0f;

  bool operator==(const Lcha&) const = default;
};

}  // namespace quorvel_color::lcha

QUORVEL_REFLECT(quorvel_color::lcha::Lcha, lightness, chroma, hue, alpha);
QUORVEL_REFLECT_DEFAULT(quorvel_color::lcha::Lcha);
