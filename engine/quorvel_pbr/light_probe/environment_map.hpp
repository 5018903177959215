#pragma once
// A pair of cube maps lighting a 3D camera's view, or, on a light probe, the fragments inside
// the probe's box.
#include <optional>
#include <string>

#include "quorvel_asset/handle.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_math/type_paths.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::light_probe::environment_map {

using ImageId = quorvel_asset::id::AssetId<quorvel_image::image::Image>;
using GpuImages = quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>;

struct EnvironmentMapLight;

// The image ids of one environment map; one binding slot per distinct pair. Extracted for
// every entity with an `EnvironmentMapLight`, loaded or not.
struct EnvironmentMapIds {
  using Source = EnvironmentMapLight;
  ImageId diffuse;
  ImageId specular;
  bool operator==(const EnvironmentMapIds&) const = default;
  static EnvironmentMapIds extract(const EnvironmentMapLight& light);
};

struct EnvironmentMapLight {
  quorvel_asset::handle::Handle<quorvel_image::image::Image> diffuse_map;
  // Prefiltered, with a mip chain: rougher surfaces sample smaller mips.
  quorvel_asset::handle::Handle<quorvel_image::image::Image> specular_map;
  // Candela per square metre; 0 gives no light.
  float intensity = 0.0f;
  // Rotates the environment; only a camera's own light is rotated by it.
  quorvel_math::Quat rotation = quorvel_math::Quat::IDENTITY;

  // Both ids once both images are on the GPU.
  std::optional<EnvironmentMapIds> prepared_ids(const GpuImages& images) const;
};

// Why the mesh view bind group cannot take `image` as an environment map's cube (with its
// sampler), or nothing. A map it cannot take is left out, with its probe or camera, as absent.
std::optional<std::string> cube_mismatch(const quorvel_render::texture::gpu_image::GpuImage& image,
                                         gpu::Features features);
// The same for an irradiance volume's 3D voxel texture.
std::optional<std::string> voxels_mismatch(const quorvel_render::texture::gpu_image::GpuImage& image,
                                           gpu::Features features);

}  // namespace quorvel_pbr::light_probe::environment_map

QUORVEL_TYPE(quorvel_pbr::light_probe::environment_map::EnvironmentMapIds);
QUORVEL_REFLECT(quorvel_pbr::light_probe::environment_map::EnvironmentMapLight, diffuse_map, specular_map, intensity,
                rotation);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light_probe::environment_map::EnvironmentMapLight);
