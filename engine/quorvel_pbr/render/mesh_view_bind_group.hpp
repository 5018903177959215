#pragma once
// The mesh view bind group of one view (group 0 of every mesh shader): what a view binds at
// each binding of its layout, gathered from the per-view producers, with fallbacks for what a
// view lacks.
#include <optional>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_pbr/render/mesh_view_layouts.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::render::mesh_view_bind_group {

// One view's resources. Buffers are bound at the window their records take (dynamic offsets
// select the view's record); textures a view lacks are the matching fallback images.
struct MeshViewResources {
  gpu::BufferBinding view, lights, clusterable_objects, cluster_index_lists, cluster_offsets_and_counts, globals, fog,
      light_probes, visibility_ranges, ssr_settings, environment_map_uniform;
  gpu::TextureView point_shadow_textures, directional_shadow_textures, ssao, diffuse_environment_map,
      specular_environment_map, irradiance_volume, tonemapping_lut, view_transmission;
  gpu::Sampler point_shadow_comparison_sampler, directional_shadow_comparison_sampler, environment_map_sampler,
      irradiance_volume_sampler, tonemapping_lut_sampler, view_transmission_sampler;
  std::optional<gpu::TextureView> depth_prepass, normal_prepass, motion_vector_prepass, deferred_prepass;
  // The three OIT bindings; absent when the view's buffers are incomplete.
  std::optional<gpu::BufferBinding> oit_layers, oit_layer_ids, oit_settings;
};

// The key bit of OIT is kept only when the view's OIT buffers are all there, so no layout
// without bindings 31-33 is asked for a view that requested them.
mesh_view_layouts::MeshViewLayoutKey layout_key_for_view(bool multisampled, bool depth_prepass, bool normal_prepass,
                                                         bool motion_vector_prepass, bool deferred_prepass,
                                                         bool oit_requested, bool oit_buffers_complete);

// Entries in layout order for the key; a prepass texture the key needs but the view lacks
// gives nothing (the view is skipped).
std::optional<std::vector<gpu::BindGroupEntry>> mesh_view_bind_group_entries(
    mesh_view_layouts::MeshViewLayoutKey key, const mesh_view_layouts::MeshViewLayoutDevice& device,
    const MeshViewResources& resources);

struct MeshViewBindGroup {
  quorvel_render::render_resource::BindGroup value;
};

}  // namespace quorvel_pbr::render::mesh_view_bind_group

QUORVEL_TYPE(quorvel_pbr::render::mesh_view_bind_group::MeshViewBindGroup);
