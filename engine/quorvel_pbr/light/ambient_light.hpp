#pragma once
// Light that reaches every surface equally.
#include <optional>
#include <string>

#include "quorvel_color/color.hpp"
#include "quorvel_render/extract_resource.hpp"
#include "quorvel_utils/settings_check.hpp"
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

// The lights uniform gets the colour times the brightness: a number that is not finite there
// reaches every lit pixel. Until a good value comes, surfaces get no ambient light.
template <>
struct quorvel_render::extract_resource::ExtractResourceFault<quorvel_pbr::light::ambient_light::AmbientLight> {
  static std::optional<std::string> fault(const quorvel_pbr::light::ambient_light::AmbientLight& ambient) {
    const quorvel_color::LinearRgba c = ambient.color.to_linear();
    const float b = ambient.brightness;
    return quorvel_utils::settings_check::first_fault({{"color red", c.red},
                                                       {"color green", c.green},
                                                       {"color blue", c.blue},
                                                       {"color alpha", c.alpha},
                                                       {"brightness", b},
                                                       {"color x brightness", c.red * b},
                                                       {"color x brightness", c.green * b},
                                                       {"color x brightness", c.blue * b},
                                                       {"color x brightness", c.alpha * b}});
  }
  static std::optional<quorvel_pbr::light::ambient_light::AmbientLight> stand_in() {
    return quorvel_pbr::light::ambient_light::AmbientLight{quorvel_color::LinearRgba{0, 0, 0, 1}, 0.0f};
  }
};
