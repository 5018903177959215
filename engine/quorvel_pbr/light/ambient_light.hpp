#pragma once
// Light that reaches every surface equally.
#include "quorvel_color/color.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::light::ambient_light {

struct AmbientLight {
  quorvel_color::Color color = quorvel_color::LinearRgba{1.0f, 1.0f, 1.0f, 1.0f};
  float brightness = 80.0f;  // multiplies the colour
  bool operator==(const AmbientLight&) const = default;
};

}  // namespace quorvel_pbr::light::ambient_light

QUORVEL_REFLECT(quorvel_pbr::light::ambient_light::AmbientLight, color, brightness);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light::ambient_light::AmbientLight);
