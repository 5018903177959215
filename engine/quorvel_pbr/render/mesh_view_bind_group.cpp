#include "quorvel_pbr/render/mesh_view_bind_group.hpp"

namespace quorvel_pbr::render::mesh_view_bind_group {

using mesh_view_layouts::MeshViewLayoutKey;

MeshViewLayoutKey layout_key_for_view(bool multisampled, bool depth_prepass, bool normal_prepass,
                                      bool motion_vector_prepass, bool deferred_prepass, bool oit_requested,
                                      bool oit_buffers_complete) {
  std::uint32_t b = 0;
  if (multisampled) b |= MeshViewLayoutKey::MULTISAMPLED;
  if (depth_prepass) b |= MeshViewLayoutKey::DEPTH_PREPASS;
  if (normal_prepass) b |= MeshViewLayoutKey::NORMAL_PREPASS;
  if (motion_vector_prepass) b |= MeshViewLayoutKey::MOTION_VECTOR_PREPASS;
  if (deferred_prepass) b |= MeshViewLayoutKey::DEFERRED_PREPASS;
  if (oit_requested && oit_buffers_complete) b |= MeshViewLayoutKey::OIT_ENABLED;
  return {b};
}

std::optional<std::vector<gpu::BindGroupEntry>> mesh_view_bind_group_entries(
    MeshViewLayoutKey key, const mesh_view_layouts::MeshViewLayoutDevice& device, const MeshViewResources& r) {
  std::vector<gpu::BindGroupEntry> e;
  e.reserve(32);
  e.push_back({0, r.view});
  e.push_back({1, r.lights});
  e.push_back({2, r.point_shadow_textures});
  e.push_back({3, r.point_shadow_comparison_sampler});
  e.push_back({5, r.directional_shadow_textures});
  e.push_back({6, r.directional_shadow_comparison_sampler});
  e.push_back({8, r.clusterable_objects});
  e.push_back({9, r.cluster_index_lists});
  e.push_back({10, r.cluster_offsets_and_counts});
  e.push_back({11, r.globals});
  e.push_back({12, r.fog});
  e.push_back({13, r.light_probes});
  e.push_back({14, r.visibility_ranges});
  e.push_back({15, r.ssr_settings});
  e.push_back({16, r.ssao});
  if (device.binding_arrays_usable()) {
    // Every slot of the arrays takes the view's map; the probe lookups index within their count.
    e.push_back({17, std::vector<gpu::TextureView>(8, r.diffuse_environment_map)});
    e.push_back({18, std::vector<gpu::TextureView>(8, r.specular_environment_map)});
  } else {
    e.push_back({17, r.diffuse_environment_map});
    e.push_back({18, r.specular_environment_map});
  }
  e.push_back({19, r.environment_map_sampler});
  e.push_back({20, r.environment_map_uniform});
  if (device.binding_arrays_usable()) {
    e.push_back({21, std::vector<gpu::TextureView>(8, r.irradiance_volume)});
  } else {
    e.push_back({21, r.irradiance_volume});
  }
  e.push_back({22, r.irradiance_volume_sampler});
  e.push_back({23, r.tonemapping_lut});
  e.push_back({24, r.tonemapping_lut_sampler});
  auto prepass = [&](std::uint32_t flag, std::uint32_t binding, const std::optional<gpu::TextureView>& view) {
    if (!key.has(flag)) return true;
    if (!view) return false;
    e.push_back({binding, *view});
    return true;
  };
  if (!prepass(MeshViewLayoutKey::DEPTH_PREPASS, 25, r.depth_prepass) ||
      !prepass(MeshViewLayoutKey::NORMAL_PREPASS, 26, r.normal_prepass) ||
      !prepass(MeshViewLayoutKey::MOTION_VECTOR_PREPASS, 27, r.motion_vector_prepass) ||
      !prepass(MeshViewLayoutKey::DEFERRED_PREPASS, 28, r.deferred_prepass)) {
    return std::nullopt;
  }
  e.push_back({29, r.view_transmission});
  e.push_back({30, r.view_transmission_sampler});
  if (key.has(MeshViewLayoutKey::OIT_ENABLED) && device.fragment_writable_storage) {
    if (!r.oit_layers || !r.oit_layer_ids || !r.oit_settings) return std::nullopt;
    e.push_back({31, *r.oit_layers});
    e.push_back({32, *r.oit_layer_ids});
    e.push_back({33, *r.oit_settings});
  }
  return e;
}

}  // namespace quorvel_pbr::render::mesh_view_bind_group
