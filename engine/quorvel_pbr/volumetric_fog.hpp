#pragma once
// Volumetric fog: the marker of lights whose light scatters in it.
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::volumetric_fog {

struct VolumetricLight {
  bool operator==(const VolumetricLight&) const = default;
};

}  // namespace quorvel_pbr::volumetric_fog

QUORVEL_TYPE(quorvel_pbr::volumetric_fog::VolumetricLight);
