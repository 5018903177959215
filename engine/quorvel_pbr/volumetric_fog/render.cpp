#include "quorvel_pbr/volumetric_fog/render.hpp"

namespace quorvel_pbr::volumetric_fog::render {

using Key = VolumetricFogBindGroupLayoutKey;

std::string volumetric_view_layout_label(Key key) {
  std::string label = "volumetric lighting view bind group layout";
  if (key == Key::NONE) return label;
  label += " (";
  bool first = true;
  for (auto [flag, name] : {std::pair{Key::MULTISAMPLED, "multisampled"}, std::pair{Key::DENSITY_TEXTURE, "density texture"}}) {
    if (!contains(key, flag)) continue;
    if (!first) label += ", ";
    label += name;
    first = false;
  }
  return label + ")";
}

gpu::BindGroupLayoutDescriptor volumetric_view_layout_descriptor(const gpu::BindGroupLayoutEntry& common, Key key) {
  gpu::BindGroupLayoutDescriptor desc{volumetric_view_layout_label(key), {common}};
  desc.entries.push_back(gpu::BindGroupLayoutEntry::texture_entry(1, gpu::ShaderStages::FRAGMENT,
                                                                  gpu::TextureSampleType::Depth,
                                                                  gpu::TextureViewDimension::D2,
                                                                  contains(key, Key::MULTISAMPLED)));
  if (contains(key, Key::DENSITY_TEXTURE)) {
    desc.entries.push_back(gpu::BindGroupLayoutEntry::texture_entry(
        2, gpu::ShaderStages::FRAGMENT, gpu::TextureSampleType::Float, gpu::TextureViewDimension::D3, false));
    desc.entries.push_back(
        gpu::BindGroupLayoutEntry::sampler_entry(3, gpu::ShaderStages::FRAGMENT, gpu::SamplerBindingType::Filtering));
  }
  return desc;
}

quorvel_render::render_resource::BindGroupLayout build_volumetric_view_layout(
    const gpu::BindGroupLayoutEntry& common, const quorvel_render::renderer::RenderDevice& device, Key key) {
  return device.create_bind_group_layout(volumetric_view_layout_descriptor(common, key));
}

}  // namespace quorvel_pbr::volumetric_fog::render
