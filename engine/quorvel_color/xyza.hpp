#pragma once

#include "quorvel_utils/type_path.hpp"

namespace quorvel_color::xyza {

// CIE XYZ with the reference white at Y = 1.
struct Xyza {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float alpha = 1.0f;

  bool operator==(const Xyza&) const = default;
};

}  // namespace quorvel_color::xyza

QUORVEL_REFLECT(quorvel_color::xyza::Xyza, x, y, z, alpha);
QUORVEL_REFLECT_DEFAULT(quorvel_color::xyza::Xyza);
