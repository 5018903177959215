/*
 * Holds a lightness, two signed colour axes and alpha as a plain reflected value, opaque black by
 * default, with exact equality.
 */
#pragma once

#include "quorvel_utils/type_path.hpp"

namespace quorvel_color::oklaba {

// Oklab.
struct Oklaba {
  float lightness = 0.0f;
  float a = 0.0f;
  float b = 0.0f;
  float alpha = 1.0f;

  bool operator==(const Oklaba&) const = default;
};

}  // namespace quorvel_color::oklaba

QUORVEL_REFLECT(quorvel_color::oklaba::Oklaba, lightness, a, b, alpha);
QUORVEL_REFLECT_DEFAULT(quorvel_color::oklaba::Oklaba);
