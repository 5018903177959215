/*
 * Declares the lights uniform twice, as field tables that fix its byte layout and as plain structs
 * that the CPU fills in. The sizes in `layout` are computed from the tables at compile time and
 * checked against literal numbers, so a changed field stops the build until the numbers are
 * updated. `GpuLightsData::write` joins the two by copying the structs field by field, and takes a
 * span of exactly `LIGHTS_SIZE` bytes.
 */
#pragma once
// The per-view lights uniform the physically based shaders read: up to ten directional lights
// with their cascades, the ambient colour and the cluster slicing factors. One declaration
// gives the byte layout; the WGSL structs of the lights module match it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "quorvel_math/mat.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"

namespace quorvel_pbr::render::light_records {

// This and the cascade limit size both the record tables and the CPU arrays.
// `register_mesh_shaders` passes the same values, 10 and 4, to the shaders as literals, so a
// change here needs one there, and in the asserted sizes below.
inline constexpr std::uint32_t MAX_DIRECTIONAL_LIGHTS = 10;
inline constexpr std::uint32_t MAX_CASCADES_PER_LIGHT = 4;
// The flag constants are separate bits of one `flags` word: a light with both shadows and
// volumetrics has 1 | 2 = 3.
inline constexpr std::uint32_t DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT = 1;
inline constexpr std::uint32_t DIRECTIONAL_LIGHT_FLAGS_VOLUMETRIC_BIT = 2;

namespace record {
using quorvel_render::render_resource::gpu_record::Field;
using quorvel_render::render_resource::gpu_record::Record;
using T = quorvel_render::render_resource::gpu_record::Type;
inline constexpr Field CASCADE_FIELDS[] = {
    {"clip_from_world", T::Mat4}, {"texel_size", T::F32}, {"far_bound", T::F32}};
inline constexpr Record CASCADE{"DirectionalCascade", CASCADE_FIELDS};
// The order here sets the offsets, and `GpuLightsData::write` emits values in the same order;
// moving a field means changing both.
inline constexpr Field DIRECTIONAL_LIGHT_FIELDS[] = {
    {"cascades", T::Record, MAX_CASCADES_PER_LIGHT, &CASCADE},
    {"color", T::Vec4},
    {"direction_to_light", T::Vec3},
    {"flags", T::U32},
    {"soft_shadow_size", T::F32},
    {"shadow_depth_bias", T::F32},
    {"shadow_normal_bias", T::F32},
    {"num_cascades", T::U32},
    {"cascades_overlap_proportion", T::F32},
    {"depth_texture_base_index", T::U32},
    {"skip", T::U32},
};
inline constexpr Record DIRECTIONAL_LIGHT{"DirectionalLight", DIRECTIONAL_LIGHT_FIELDS};
inline constexpr Field LIGHTS_FIELDS[] = {
    {"directional_lights", T::Record, MAX_DIRECTIONAL_LIGHTS, &DIRECTIONAL_LIGHT},
    {"ambient_color", T::Vec4},
    {"cluster_dimensions", T::UVec4},
    {"cluster_factors", T::Vec4},
    {"n_directional_lights", T::U32},
    {"spot_light_shadowmap_offset", T::I32},
    {"environment_map_smallest_specular_mip_level", T::U32},
    {"environment_map_intensity", T::F32},
};
inline constexpr Record LIGHTS{"Lights", LIGHTS_FIELDS};
}  // namespace record

namespace layout {
using quorvel_render::render_resource::gpu_record::offset_of;
using quorvel_render::render_resource::gpu_record::size_of;
using quorvel_render::render_resource::gpu_record::Space;
inline constexpr std::size_t CASCADE_SIZE = size_of(record::CASCADE, Space::Uniform);
inline constexpr std::size_t DIRECTIONAL_LIGHT_SIZE = size_of(record::DIRECTIONAL_LIGHT, Space::Uniform);
inline constexpr std::size_t LIGHTS_SIZE = size_of(record::LIGHTS, Space::Uniform);
// Uniform layout rounds sizes up to 16 bytes. A cascade is 64 + 4 + 4 = 72, rounded to 80; a light
// is 4 * 80 + 16 + 12 + 8 * 4 = 380, rounded to 384; the whole is 10 * 384 + 3 * 16 + 4 * 4 =
// 3904.
static_assert(CASCADE_SIZE == 80 && DIRECTIONAL_LIGHT_SIZE == 384 && LIGHTS_SIZE == 3904);
static_assert(offset_of(record::CASCADE, 1, Space::Uniform) == 64 && offset_of(record::CASCADE, 2, Space::Uniform) == 68);
// `direction_to_light` takes 12 bytes from 336, and `flags` fills the four left at 348, so there
// is no padding between them.
static_assert(offset_of(record::DIRECTIONAL_LIGHT, 1, Space::Uniform) == 320 &&
              offset_of(record::DIRECTIONAL_LIGHT, 2, Space::Uniform) == 336 &&
              offset_of(record::DIRECTIONAL_LIGHT, 3, Space::Uniform) == 348 &&
              offset_of(record::DIRECTIONAL_LIGHT, 4, Space::Uniform) == 352 &&
              offset_of(record::DIRECTIONAL_LIGHT, 7, Space::Uniform) == 364 &&
              offset_of(record::DIRECTIONAL_LIGHT, 9, Space::Uniform) == 372 &&
              offset_of(record::DIRECTIONAL_LIGHT, 10, Space::Uniform) == 376);
static_assert(offset_of(record::LIGHTS, 1, Space::Uniform) == 3840 && offset_of(record::LIGHTS, 2, Space::Uniform) == 3856 &&
              offset_of(record::LIGHTS, 3, Space::Uniform) == 3872 && offset_of(record::LIGHTS, 4, Space::Uniform) == 3888 &&
              offset_of(record::LIGHTS, 5, Space::Uniform) == 3892 && offset_of(record::LIGHTS, 6, Space::Uniform) == 3896);
}  // namespace layout

// The C++ layout of these structs need not match the shader's, since their members are written one
// at a time. Padding or alignment added by the compiler does no harm.
struct GpuCascadeData {
  quorvel_math::Mat4 clip_from_world = quorvel_math::Mat4::IDENTITY;
  float texel_size = 0.0f;
  float far_bound = 0.0f;
};

struct GpuDirectionalLightData {
  // A fixed array, so slots past `num_cascades` still exist and are uploaded with their defaults:
  // an identity matrix and zeros.
  std::array<GpuCascadeData, MAX_CASCADES_PER_LIGHT> cascades{};
  quorvel_math::Vec4 color{0, 0, 0, 0};
  quorvel_math::Vec3 direction_to_light{0, 0, 0};
  std::uint32_t flags = 0;
  float soft_shadow_size = 0.0f;
  float shadow_depth_bias = 0.0f;
  float shadow_normal_bias = 0.0f;
  std::uint32_t num_cascades = 0;
  float cascades_overlap_proportion = 0.0f;
  std::uint32_t depth_texture_base_index = 0;
  std::uint32_t skip = 0;
};

struct GpuLightsData {
  std::array<GpuDirectionalLightData, MAX_DIRECTIONAL_LIGHTS> directional_lights{};
  quorvel_math::Vec4 ambient_color{0, 0, 0, 0};
  std::array<std::uint32_t, 4> cluster_dimensions{};
  quorvel_math::Vec4 cluster_factors{0, 0, 0, 0};
  // Counts the entries of `directional_lights` in use. The array does not shrink with it, so it
  // must not go above `MAX_DIRECTIONAL_LIGHTS`.
  std::uint32_t n_directional_lights = 0;
  // Signed, unlike the counts around it, and written with `i32` to match its `T::I32` field.
  std::int32_t spot_light_shadowmap_offset = 0;

  // The 3904 bytes of the shader struct `Lights`.
  void write(std::span<std::byte, layout::LIGHTS_SIZE> out) const;
};

// The slicing factors of a view's clusters: x, y clusters per pixel; z, w the logarithmic
// (perspective) or linear (orthographic, element (3, 3) of the projection exactly 1) depth terms,
// those the light assignment slices with (finite for any depths).
quorvel_math::Vec4 cluster_factors(float near, float far, std::uint32_t x, std::uint32_t y, std::uint32_t z,
                                   const quorvel_math::Mat4& clip_from_view, std::uint32_t viewport_width,
                                   std::uint32_t viewport_height);

// The WGSL module declaring the structs above.
extern const std::string_view MESH_VIEW_LIGHTS_WGSL;
inline constexpr std::uint64_t MESH_VIEW_LIGHTS_SHADER_HANDLE = 0x2c8e5d71a4f03b96ull;

}  // namespace quorvel_pbr::render::light_records
