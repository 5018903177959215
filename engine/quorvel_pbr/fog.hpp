#pragma once
// Distance fog settings, placed on a camera to blend its lit fragments towards a fog colour by
// their distance from it.
#include <variant>

#include "quorvel_color/color.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_utils/reflect_enums.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::fog {

// How the fog's opacity grows with distance; the alternative order is the tag order.
struct FogFalloff {
  struct Linear {
    float start = 0.0f;
    float end = 100.0f;
    bool operator==(const Linear&) const = default;
  };
  struct Exponential {
    float density = 0.0f;
    bool operator==(const Exponential&) const = default;
  };
  struct ExponentialSquared {
    float density = 0.0f;
    bool operator==(const ExponentialSquared&) const = default;
  };
  // Per-channel densities of what the air absorbs and what it scatters into the ray.
  struct Atmospheric {
    quorvel_math::Vec3 extinction{0, 0, 0};
    quorvel_math::Vec3 inscattering{0, 0, 0};
    bool operator==(const Atmospheric&) const = default;
  };
  std::variant<Linear, Exponential, ExponentialSquared, Atmospheric> value{Linear{}};
  bool operator==(const FogFalloff&) const = default;
};

struct DistanceFog {
  // Its alpha is the fog's greatest opacity.
  quorvel_color::color::Color color{quorvel_color::color::LinearRgba{1, 1, 1, 1}};
  // Its alpha is the strength of the scattering towards directional lights; 0 turns it off.
  quorvel_color::color::Color directional_light_color{quorvel_color::color::LinearRgba{0, 0, 0, 0}};
  float directional_light_exponent = 8.0f;
  FogFalloff falloff{};
};

}  // namespace quorvel_pbr::fog

QUORVEL_REFLECT(quorvel_pbr::fog::FogFalloff::Linear, start, end);
QUORVEL_REFLECT(quorvel_pbr::fog::FogFalloff::Exponential, density);
QUORVEL_REFLECT(quorvel_pbr::fog::FogFalloff::ExponentialSquared, density);
QUORVEL_REFLECT(quorvel_pbr::fog::FogFalloff::Atmospheric, extinction, inscattering);
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_pbr::fog::FogFalloff, value, Linear, Exponential, ExponentialSquared,
                               Atmospheric);
QUORVEL_REFLECT(quorvel_pbr::fog::DistanceFog, color, directional_light_color, directional_light_exponent, falloff);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::fog::DistanceFog);
