#include "quorvel_pbr/light_probe/environment_map.hpp"

#include "quorvel_pbr/light_probe/irradiance_volume.hpp"

namespace quorvel_pbr::light_probe::environment_map {

EnvironmentMapIds EnvironmentMapIds::extract(const EnvironmentMapLight& light) {
  return {light.diffuse_map.id(), light.specular_map.id()};
}

std::optional<EnvironmentMapIds> EnvironmentMapLight::prepared_ids(const GpuImages& images) const {
  if (!images.get(diffuse_map.id()) || !images.get(specular_map.id())) return std::nullopt;
  return EnvironmentMapIds{diffuse_map.id(), specular_map.id()};
}

}  // namespace quorvel_pbr::light_probe::environment_map

namespace quorvel_pbr::light_probe::irradiance_volume {

std::optional<environment_map::ImageId> IrradianceVolume::prepared_ids(const environment_map::GpuImages& images) const {
  if (!images.get(voxels.id())) return std::nullopt;
  return voxels.id();
}

}  // namespace quorvel_pbr::light_probe::irradiance_volume
