#pragma once
// Diffuse light from a voxel texture inside a light probe's box.
#include <optional>

#include "quorvel_pbr/light_probe/environment_map.hpp"

namespace quorvel_pbr::light_probe::irradiance_volume {

struct IrradianceVolume {
  quorvel_asset::handle::Handle<quorvel_image::image::Image> voxels;
  float intensity = 0.0f;

  // The voxel texture's id once it is on the GPU.
  std::optional<environment_map::ImageId> prepared_ids(const environment_map::GpuImages& images) const;
};

}  // namespace quorvel_pbr::light_probe::irradiance_volume

QUORVEL_REFLECT(quorvel_pbr::light_probe::irradiance_volume::IrradianceVolume, voxels, intensity);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light_probe::irradiance_volume::IrradianceVolume);
