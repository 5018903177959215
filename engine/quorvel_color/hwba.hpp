#pragma once

#include "quorvel_utils/type_path.hpp"

namespace quorvel_color::hwba {

// Hue in degrees; whiteness and blackness nominally 0 to 1.
struct Hwba {
  float hue = 0.0f;
  float whiteness = 0.0f;
  float blackness = 0.0f;
  float alpha = 1.0f;

  bool operator==(const Hwba&) const = default;
};

}  // namespace quorvel_color::hwba

QUORVEL_REFLECT(quorvel_color::hwba::Hwba, hue, whiteness, blackness, alpha);
QUORVEL_REFLECT_DEFAULT(quorvel_color::hwba::Hwba);
