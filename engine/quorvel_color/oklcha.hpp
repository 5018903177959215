#pragma once

#include "quorvel_utils/type_path.hpp"

namespace quorvel_color::oklcha {

// Cylindrical form of Oklab, hue in degrees.
struct Oklcha {
  float lightness = 0.0f;
  float chroma = 0.0f;
  float hue = 0.0f;
  float alpha = 1.0f;

  bool operator==(const Oklcha&) const = default;
};

}  // namespace quorvel_color::oklcha

QUORVEL_REFLECT(quorvel_color::oklcha::Oklcha, lightness, chroma, hue, alpha);
QUORVEL_REFLECT_DEFAULT(quorvel_color::oklcha::Oklcha);
