#pragma once
// Composes the physically based shader library for tests. The mesh, forward and prepass
// modules belong to the mesh pipeline; the stand-ins here declare what the library reads of
// them, with the binding numbers of the mesh view layout.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestrin/kestrin.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_pbr/cluster/shaders.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_pbr/prepass/shaders.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/render/light_records.hpp"
#include "quorvel_pbr/render/mesh_view_types.hpp"
#include "quorvel_pbr/render/shader_library.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/shader_libraries.hpp"
#include "quorvel_render/view.hpp"

namespace pbr_library_support {

inline constexpr const char* kMeshViewBindings = R"(#define_import_path quorvel_pbr::mesh_view_bindings
#import quorvel_pbr::mesh_view_types as types
#import quorvel_pbr::mesh_view_lights as light_types
#import quorvel_render::view::View
#import quorvel_render::globals::Globals
@group(0) @binding(0) var<uniform> view: View;
@group(0) @binding(1) var<uniform> lights: light_types::Lights;
@group(0) @binding(2) var point_shadow_textures: texture_depth_cube_array;
@group(0) @binding(3) var point_shadow_textures_comparison_sampler: sampler_comparison;
@group(0) @binding(5) var directional_shadow_textures: texture_depth_2d_array;
@group(0) @binding(6) var directional_shadow_textures_comparison_sampler: sampler_comparison;
#if AVAILABLE_STORAGE_BUFFER_BINDINGS >= 3
@group(0) @binding(8) var<storage> clusterable_objects: types::ClusterableObjects;
@group(0) @binding(9) var<storage> clusterable_object_index_lists: types::ClusterLightIndexLists;
@group(0) @binding(10) var<storage> cluster_offsets_and_counts: types::ClusterOffsetsAndCounts;
#else
@group(0) @binding(8) var<uniform> clusterable_objects: types::ClusterableObjects;
@group(0) @binding(9) var<uniform> clusterable_object_index_lists: types::ClusterLightIndexLists;
@group(0) @binding(10) var<uniform> cluster_offsets_and_counts: types::ClusterOffsetsAndCounts;
#endif
@group(0) @binding(11) var<uniform> globals: Globals;
@group(0) @binding(12) var<uniform> fog: types::Fog;
@group(0) @binding(15) var<uniform> ssr_settings: types::ScreenSpaceReflectionsSettings;
@group(0) @binding(16) var screen_space_ambient_occlusion_texture: texture_2d<f32>;
#ifdef MULTISAMPLED
#ifdef DEPTH_PREPASS
@group(0) @binding(25) var depth_prepass_texture: texture_depth_multisampled_2d;
#endif
#ifdef NORMAL_PREPASS
@group(0) @binding(26) var normal_prepass_texture: texture_multisampled_2d<f32>;
#endif
#ifdef MOTION_VECTOR_PREPASS
@group(0) @binding(27) var motion_vector_prepass_texture: texture_multisampled_2d<f32>;
#endif
#else
#ifdef DEPTH_PREPASS
@group(0) @binding(25) var depth_prepass_texture: texture_depth_2d;
#endif
#ifdef NORMAL_PREPASS
@group(0) @binding(26) var normal_prepass_texture: texture_2d<f32>;
#endif
#ifdef MOTION_VECTOR_PREPASS
@group(0) @binding(27) var motion_vector_prepass_texture: texture_2d<f32>;
#endif
#endif
#ifdef DEFERRED_PREPASS
@group(0) @binding(28) var deferred_prepass_texture: texture_2d<u32>;
#endif
@group(0) @binding(29) var view_transmission_texture: texture_2d<f32>;
@group(0) @binding(30) var view_transmission_sampler: sampler;
#ifdef OIT_ENABLED
@group(0) @binding(31) var<storage, read_write> oit_layers: array<vec2<u32>>;
@group(0) @binding(32) var<storage, read_write> oit_layer_ids: array<atomic<i32>>;
@group(0) @binding(33) var<uniform> oit_settings: types::OrderIndependentTransparencySettings;
#endif
)";

inline constexpr const char* kMeshTypes = R"(#define_import_path quorvel_pbr::mesh_types
struct Mesh {
    world_from_local: mat3x4<f32>,
    previous_world_from_local: mat3x4<f32>,
    local_from_world_transpose_a: mat2x4<f32>,
    local_from_world_transpose_b: f32,
    flags: u32,
    lightmap_uv_rect: vec2<u32>,
    first_vertex_index: u32,
    current_skin_index: u32,
    material_and_lightmap_bind_group_slot: u32,
    tag: u32,
    pad: u32,
};
const MESH_FLAGS_SHADOW_RECEIVER_BIT: u32 = 536870912u;
const MESH_FLAGS_TRANSMITTED_SHADOW_RECEIVER_BIT: u32 = 1073741824u;
)";

inline constexpr const char* kMeshBindings = R"(#define_import_path quorvel_pbr::mesh_bindings
#import quorvel_pbr::mesh_types::Mesh
@group(1) @binding(0) var<storage> mesh: array<Mesh>;
)";

inline constexpr const char* kForwardIo = R"(#define_import_path quorvel_pbr::forward_io
struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) world_position: vec4<f32>,
    @location(1) world_normal: vec3<f32>,
#ifdef VERTEX_UVS_A
    @location(2) uv: vec2<f32>,
#endif
#ifdef VERTEX_UVS_B
    @location(3) uv_b: vec2<f32>,
#endif
#ifdef VERTEX_TANGENTS
    @location(4) world_tangent: vec4<f32>,
#endif
#ifdef VERTEX_COLORS
    @location(5) color: vec4<f32>,
#endif
    @location(6) @interpolate(flat) instance_index: u32,
#ifdef VISIBILITY_RANGE_DITHER
    @location(7) @interpolate(flat) visibility_range_dither: i32,
#endif
}
struct FragmentOutput {
    @location(0) color: vec4<f32>,
}
)";

inline constexpr const char* kPrepassIo = R"(#define_import_path quorvel_pbr::prepass_io
struct VertexOutput {
    @builtin(position) position: vec4<f32>,
#ifdef VERTEX_UVS_A
    @location(0) uv: vec2<f32>,
#endif
#ifdef VERTEX_UVS_B
    @location(1) uv_b: vec2<f32>,
#endif
    @location(2) world_normal: vec3<f32>,
#ifdef VERTEX_TANGENTS
    @location(3) world_tangent: vec4<f32>,
#endif
    @location(4) world_position: vec4<f32>,
#ifdef MOTION_VECTOR_PREPASS
    @location(5) previous_world_position: vec4<f32>,
#endif
#ifdef DEPTH_CLAMP_ORTHO
    @location(6) clip_position_unclamped: vec4<f32>,
#endif
    @location(7) @interpolate(flat) instance_index: u32,
#ifdef VERTEX_COLORS
    @location(8) color: vec4<f32>,
#endif
}
#ifdef PREPASS_FRAGMENT
struct FragmentOutput {
#ifdef NORMAL_PREPASS
    @location(0) normal: vec4<f32>,
#endif
#ifdef MOTION_VECTOR_PREPASS
    @location(1) motion_vector: vec2<f32>,
#endif
#ifdef DEFERRED_PREPASS
    @location(2) deferred: vec4<u32>,
    @location(3) deferred_lighting_pass_id: u32,
#endif
#ifdef DEPTH_CLAMP_ORTHO
    @builtin(frag_depth) frag_depth: f32,
#endif
}
#endif
)";

inline constexpr const char* kPrepassBindings = R"(#define_import_path quorvel_pbr::prepass_bindings
struct PreviousViewUniforms {
    view_from_world: mat4x4<f32>,
    clip_from_world: mat4x4<f32>,
}
#ifdef MOTION_VECTOR_PREPASS
@group(0) @binding(2) var<uniform> previous_view_uniforms: PreviousViewUniforms;
#endif
)";

using Defs = std::initializer_list<std::pair<const char*, std::uint32_t>>;

// Definitions every mesh pipeline sets, plus `extra` (0 as a value means a plain switch).
inline kestrin::ShaderDefs defs_with(std::uint32_t storage_buffers, Defs extra) {
  kestrin::ShaderDefs defs{{"AVAILABLE_STORAGE_BUFFER_BINDINGS", kestrin::ShaderDefValue::UInt(storage_buffers)},
                           {"MAX_CASCADES_PER_LIGHT", kestrin::ShaderDefValue::UInt(4)},
                           {"MAX_DIRECTIONAL_LIGHTS", kestrin::ShaderDefValue::UInt(10)},
                           {"TONEMAPPING_LUT_TEXTURE_BINDING_INDEX", kestrin::ShaderDefValue::UInt(23)},
                           {"TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", kestrin::ShaderDefValue::UInt(24)}};
  for (auto [name, value] : extra) {
    if (value == 0) {
      defs.insert_or_assign(name, kestrin::ShaderDefValue::Bool(true));
    } else {
      defs.insert_or_assign(name, kestrin::ShaderDefValue::UInt(value));
    }
  }
  return defs;
}

// A composer holding the library and everything it imports, each module after the ones it
// imports; `bindings` replaces the mesh view bindings stand-in when given.
inline bool add_library(kestrin::Composer& c, const kestrin::ShaderDefs& defs,
                        std::optional<std::string_view> bindings = std::nullopt) {
  namespace lib = quorvel_pbr::render::shader_library;
  namespace tm = quorvel_core_pipeline::tonemapping::tonemapping;
  const std::pair<std::string_view, const char*> sources[] = {
      {quorvel_render::shader_libraries::MATHS_WGSL, "maths.wgsl"},
      {quorvel_render::shader_libraries::COLOR_OPERATIONS_WGSL, "color_operations.wgsl"},
      {quorvel_render::view::VIEW_WGSL, "view.wgsl"},
      {quorvel_render::globals::GLOBALS_WGSL, "globals.wgsl"},
      {quorvel_pbr::render::mesh_view_types::MESH_VIEW_TYPES_WGSL, "mesh_view_types.wgsl"},
      {quorvel_pbr::render::light_records::MESH_VIEW_LIGHTS_WGSL, "mesh_view_lights.wgsl"},
      {bindings.value_or(kMeshViewBindings), "mesh_view_bindings.wgsl"},
      {kMeshTypes, "mesh_types.wgsl"},
      {kMeshBindings, "mesh_bindings.wgsl"},
      {kForwardIo, "forward_io.wgsl"},
      {kPrepassIo, "prepass_io.wgsl"},
      {kPrepassBindings, "prepass_bindings.wgsl"},
      {quorvel_pbr::prepass::shaders::PREPASS_UTILS_WGSL, "prepass_utils.wgsl"},
      {quorvel_pbr::render::fog::FOG_WGSL, "fog.wgsl"},
      {tm::LUT_BINDINGS_WGSL, "lut_bindings.wgsl"},
      {tm::TONEMAPPING_SHARED_WGSL, "tonemapping_shared.wgsl"},
      {lib::UTILS_WGSL, "render/utils.wgsl"},
      {lib::RGB9E5_WGSL, "render/rgb9e5.wgsl"},
      {quorvel_core_pipeline::oit::OIT_DRAW_WGSL, "oit_draw.wgsl"},
      {lib::PBR_TYPES_WGSL, "render/pbr_types.wgsl"},
      {lib::PBR_BINDINGS_WGSL, "render/pbr_bindings.wgsl"},
      {lib::VIEW_TRANSFORMATIONS_WGSL, "render/view_transformations.wgsl"},
      {quorvel_pbr::cluster::shaders::CLUSTERED_FORWARD_WGSL, "render/clustered_forward.wgsl"},
      {lib::PBR_LIGHTING_WGSL, "render/pbr_lighting.wgsl"},
      {lib::PBR_AMBIENT_WGSL, "render/pbr_ambient.wgsl"},
      {lib::SHADOW_SAMPLING_WGSL, "render/shadow_sampling.wgsl"},
      {lib::SHADOWS_WGSL, "render/shadows.wgsl"},
      {lib::PBR_TRANSMISSION_WGSL, "render/pbr_transmission.wgsl"},
      {lib::PARALLAX_MAPPING_WGSL, "render/parallax_mapping.wgsl"},
      {lib::PBR_FUNCTIONS_WGSL, "render/pbr_functions.wgsl"},
      {lib::PBR_PREPASS_FUNCTIONS_WGSL, "render/pbr_prepass_functions.wgsl"},
      {lib::PBR_DEFERRED_TYPES_WGSL, "deferred/pbr_deferred_types.wgsl"},
      {lib::PBR_DEFERRED_FUNCTIONS_WGSL, "deferred/pbr_deferred_functions.wgsl"},
      {lib::PBR_FRAGMENT_WGSL, "render/pbr_fragment.wgsl"},
      {lib::DUMMY_VISIBILITY_BUFFER_RESOLVE_WGSL, "meshlet/dummy_visibility_buffer_resolve.wgsl"},
  };
  for (const auto& [source, path] : sources) {
    auto r = c.add_module_definition({source, path, std::nullopt, {}, defs});
    if (r.is_err()) {
      ADD_FAILURE() << path << ": " << r.error().render_diagnostic(c);
      return false;
    }
  }
  return true;
}

}  // namespace pbr_library_support
