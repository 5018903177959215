/*
 * Carries the output of the colour conversions as a plain aggregate that defaults to opaque black,
 * compares field by field and is registered for reflection.
 */
#pragma once

#include "quorvel_utils/type_path.hpp"

namespace quorvel_color::linear_rgba {

// Linear-light channels, nominally 0 to 1.
struct LinearRgba {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float alpha = 1.0f;

  bool operator==(const LinearRgba&) const = default;
};

}  // namespace quorvel_color::linear_rgba

QUORVEL_REFLECT(quorvel_color::linear_rgba::LinearRgba, red, green, blue, alpha);
QUORVEL_REFLECT_DEFAULT(quorvel_color::linear_rgba::LinearRgba);
