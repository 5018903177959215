/*
 * Turns the image handles of environment maps and irradiance volumes into ids to bind, and tests
 * prepared images against the mesh view layout. Readiness and fit are separate questions:
 * prepared_ids asks whether the images are in GpuImages, while the mismatch functions need the GPU
 * image itself and so come second. Both mismatch functions share one helper and differ in the
 * binding numbers they hand it.
 */
#include "quorvel_pbr/light_probe/environment_map.hpp"

#include <cstdint>
#include <vector>

#include "quorvel_pbr/light_probe/irradiance_volume.hpp"
#include "quorvel_pbr/render/mesh_view_layouts.hpp"
#include "quorvel_render/render_resource/as_bind_group.hpp"
#include "quorvel_render/texture/image_binding.hpp"

namespace quorvel_pbr::light_probe::environment_map {

EnvironmentMapIds EnvironmentMapIds::extract(const EnvironmentMapLight& light) {
  return {light.diffuse_map.id(), light.specular_map.id()};
}

std::optional<EnvironmentMapIds> EnvironmentMapLight::prepared_ids(const GpuImages& images) const {
  // Both or nothing: a ready diffuse map with a missing specular map gives nullopt, so after a
  // success either id can be looked up without a null check.
  if (!images.get(diffuse_map.id()) || !images.get(specular_map.id())) return std::nullopt;
  return EnvironmentMapIds{diffuse_map.id(), specular_map.id()};
}

namespace {
// The view layout's probe bindings do not depend on its key or the device but for their count.
const std::vector<gpu::BindGroupLayoutEntry>& view_layout_entries() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for every caller.
  static const std::vector<gpu::BindGroupLayoutEntry> entries =
      render::mesh_view_layouts::mesh_view_layout_entries({}, render::mesh_view_layouts::MeshViewLayoutDevice{});
  return entries;
}
std::optional<std::string> probe_mismatch(const quorvel_render::texture::gpu_image::GpuImage& image,
                                          std::uint32_t texture, std::uint32_t sampler, gpu::Features features) {
  namespace abg = quorvel_render::render_resource::as_bind_group;
  const auto& entries = view_layout_entries();
  return quorvel_render::texture::image_binding::mismatch(image, abg::layout_entry(entries, texture),
                                                          &abg::layout_entry(entries, sampler), features);
}
}  // namespace

std::optional<std::string> cube_mismatch(const quorvel_render::texture::gpu_image::GpuImage& image,
                                         gpu::Features features) {
  // Binding numbers of the texture and its sampler in the mesh view layout; they must change with
  // it. Diffuse and specular maps are both tested against this pair.
  return probe_mismatch(image, 17, 19, features);
}

std::optional<std::string> voxels_mismatch(const quorvel_render::texture::gpu_image::GpuImage& image,
                                           gpu::Features features) {
  return probe_mismatch(image, 21, 22, features);
}

}  // namespace quorvel_pbr::light_probe::environment_map

namespace quorvel_pbr::light_probe::irradiance_volume {

std::optional<environment_map::ImageId> IrradianceVolume::prepared_ids(const environment_map::GpuImages& images) const {
  if (!images.get(voxels.id())) return std::nullopt;
  return voxels.id();
}

}  // namespace quorvel_pbr::light_probe::irradiance_volume
