#pragma once

#include "quorvel_utils/type_path.hpp"

namespace quorvel_color::laba {

// CIE L*a*b* with every channel divided by 100 (lightness 1.0 is L* = 100).
struct Laba {
  float lightness = 0.0f;
  float a = 0.0f;
  float b = 0.0f;
  float alpha = 1.0f;

  bool operator==(const Laba&) const = default;
};

}  // namespace quorvel_color::laba

QUORVEL_REFLECT(quorvel_color::laba::Laba, lightness, a, b, alpha);
QUORVEL_REFLECT_DEFAULT(quorvel_color::laba::Laba);
