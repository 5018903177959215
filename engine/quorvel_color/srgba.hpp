/*
 * Stores gamma-encoded colour as a plain reflected value, opaque black by default; its colour
 * channels need decoding before linear arithmetic, alpha does not.
 */
#pragma once

#include "quorvel_utils/type_path.hpp"

namespace quorvel_color::srgba {

// sRGB-encoded (gamma) channels, nominally 0 to 1.
struct Srgba {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float alpha = 1.0f;

  bool operator==(const Srgba&) const = default;
};

}  // namespace quorvel_color::srgba

QUORVEL_REFLECT(quorvel_color::srgba::Srgba, red, green, blue, alpha);
QUORVEL_REFLECT_DEFAULT(quorvel_color::srgba::Srgba);
