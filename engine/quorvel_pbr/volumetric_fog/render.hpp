#pragma once
// The view bind group layouts of the volumetric fog pass, one per key.
#include <cstdint>
#include <string>

#include "gpu/gpu.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_pbr::volumetric_fog::render {

// Flags in label order.
enum class VolumetricFogBindGroupLayoutKey : std::uint8_t {
  NONE = 0,
  MULTISAMPLED = 1,
  DENSITY_TEXTURE = 2,
};
constexpr VolumetricFogBindGroupLayoutKey operator|(VolumetricFogBindGroupLayoutKey a,
                                                    VolumetricFogBindGroupLayoutKey b) {
  return VolumetricFogBindGroupLayoutKey(std::uint8_t(a) | std::uint8_t(b));
}
constexpr bool contains(VolumetricFogBindGroupLayoutKey key, VolumetricFogBindGroupLayoutKey flag) {
  return (std::uint8_t(key) & std::uint8_t(flag)) != 0;
}

// The label and entries of the layout for `key`, after `common` (binding 0).
std::string volumetric_view_layout_label(VolumetricFogBindGroupLayoutKey key);
gpu::BindGroupLayoutDescriptor volumetric_view_layout_descriptor(const gpu::BindGroupLayoutEntry& common,
                                                                 VolumetricFogBindGroupLayoutKey key);
quorvel_render::render_resource::BindGroupLayout build_volumetric_view_layout(
    const gpu::BindGroupLayoutEntry& common, const quorvel_render::renderer::RenderDevice& device,
    VolumetricFogBindGroupLayoutKey key);

}  // namespace quorvel_pbr::volumetric_fog::render
