#pragma once
// `StandardMaterial`, the physically based material asset: its fields with their defaults, the
// enumerations they use, the flag bits of its uniform and its pipeline key bits. How it reaches
// the GPU is the material road's business.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_math/affine.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_render/alpha.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::pbr_material {

using quorvel_asset::Handle;
using quorvel_color::Color;
using quorvel_color::LinearRgba;
using quorvel_image::image::Image;
using quorvel_math::Affine2;

// Which vertex UV set a texture samples.
enum class UvChannel : std::uint8_t { Uv0, Uv1 };

using quorvel_render::alpha::AlphaMode;
using material::MeshMaterial3d;
using material::OpaqueRendererMethod;

// The three top bits of the uniform's flags for an alpha mode.
std::uint32_t alpha_mode_flag_bits(const AlphaMode& mode);
// The cutoff the uniform carries: the mask's, else 0.5.
inline float alpha_cutoff(const AlphaMode& mode) { return mode.is_mask() ? mode.mask_threshold() : 0.5f; }

enum class Face : std::uint8_t { Front, Back };

struct ParallaxMappingMethod {
  enum class Kind : std::uint8_t { Occlusion, Relief };
  Kind kind = Kind::Occlusion;
  std::uint32_t max_steps = 0;  // Relief only

  static constexpr ParallaxMappingMethod occlusion() { return {}; }
  static constexpr ParallaxMappingMethod relief(std::uint32_t steps) { return {Kind::Relief, steps}; }
  bool operator==(const ParallaxMappingMethod&) const = default;
};

// Flag bits of the material's uniform.
namespace flags {
inline constexpr std::uint32_t BASE_COLOR_TEXTURE = 1u << 0;
inline constexpr std::uint32_t EMISSIVE_TEXTURE = 1u << 1;
inline constexpr std::uint32_t METALLIC_ROUGHNESS_TEXTURE = 1u << 2;
inline constexpr std::uint32_t OCCLUSION_TEXTURE = 1u << 3;
inline constexpr std::uint32_t DOUBLE_SIDED = 1u << 4;
inline constexpr std::uint32_t UNLIT = 1u << 5;
inline constexpr std::uint32_t TWO_COMPONENT_NORMAL_MAP = 1u << 6;
inline constexpr std::uint32_t FLIP_NORMAL_MAP_Y = 1u << 7;
inline constexpr std::uint32_t FOG_ENABLED = 1u << 8;
inline constexpr std::uint32_t DEPTH_MAP = 1u << 9;
inline constexpr std::uint32_t SPECULAR_TRANSMISSION_TEXTURE = 1u << 10;
inline constexpr std::uint32_t THICKNESS_TEXTURE = 1u << 11;
inline constexpr std::uint32_t DIFFUSE_TRANSMISSION_TEXTURE = 1u << 12;
inline constexpr std::uint32_t ATTENUATION_ENABLED = 1u << 13;
inline constexpr std::uint32_t CLEARCOAT_TEXTURE = 1u << 14;
inline constexpr std::uint32_t CLEARCOAT_ROUGHNESS_TEXTURE = 1u << 15;
inline constexpr std::uint32_t CLEARCOAT_NORMAL_TEXTURE = 1u << 16;
inline constexpr std::uint32_t ANISOTROPY_TEXTURE = 1u << 17;
inline constexpr std::uint32_t ALPHA_MODE_RESERVED_BITS = 7u << 29;
inline constexpr std::uint32_t ALPHA_MODE_OPAQUE = 0u << 29;
inline constexpr std::uint32_t ALPHA_MODE_MASK = 1u << 29;
inline constexpr std::uint32_t ALPHA_MODE_BLEND = 2u << 29;
inline constexpr std::uint32_t ALPHA_MODE_PREMULTIPLIED = 3u << 29;
inline constexpr std::uint32_t ALPHA_MODE_ADD = 4u << 29;
inline constexpr std::uint32_t ALPHA_MODE_MULTIPLY = 5u << 29;
inline constexpr std::uint32_t ALPHA_MODE_ALPHA_TO_COVERAGE = 6u << 29;
}  // namespace flags

struct StandardMaterial {
  Color base_color = Color(LinearRgba{1.0f, 1.0f, 1.0f, 1.0f});
  UvChannel base_color_channel = UvChannel::Uv0;
  std::optional<Handle<Image>> base_color_texture;
  LinearRgba emissive{0.0f, 0.0f, 0.0f, 1.0f};
  float emissive_exposure_weight = 0.0f;
  UvChannel emissive_channel = UvChannel::Uv0;
  std::optional<Handle<Image>> emissive_texture;
  float perceptual_roughness = 0.5f;
  float metallic = 0.0f;
  UvChannel metallic_roughness_channel = UvChannel::Uv0;
  std::optional<Handle<Image>> metallic_roughness_texture;
  float reflectance = 0.5f;
  float diffuse_transmission = 0.0f;
  float specular_transmission = 0.0f;
  float thickness = 0.0f;
  float ior = 1.5f;
  float attenuation_distance = std::numeric_limits<float>::infinity();
  Color attenuation_color = Color(LinearRgba{1.0f, 1.0f, 1.0f, 1.0f});
  UvChannel normal_map_channel = UvChannel::Uv0;
  std::optional<Handle<Image>> normal_map_texture;
  bool flip_normal_map_y = false;
  UvChannel occlusion_channel = UvChannel::Uv0;
  std::optional<Handle<Image>> occlusion_texture;
  float clearcoat = 0.0f;
  float clearcoat_perceptual_roughness = 0.5f;
  float anisotropy_strength = 0.0f;
  float anisotropy_rotation = 0.0f;
  bool double_sided = false;
  std::optional<Face> cull_mode = Face::Back;
  bool unlit = false;
  bool fog_enabled = true;
  AlphaMode alpha_mode = AlphaMode::Opaque();
  float depth_bias = 0.0f;
  std::optional<Handle<Image>> depth_map;
  float parallax_depth_scale = 0.1f;
  ParallaxMappingMethod parallax_mapping_method = ParallaxMappingMethod::occlusion();
  float max_parallax_layer_count = 16.0f;
  float lightmap_exposure = 1.0f;
  OpaqueRendererMethod opaque_render_method = OpaqueRendererMethod::Auto;
  std::uint8_t deferred_lighting_pass_id = 1;
  Affine2 uv_transform = Affine2::IDENTITY;

  // The uniform's flags. Whether the normal map has two channels is known only once its GPU
  // image exists, so the caller says.
  std::uint32_t uniform_flags(bool two_component_normal_map = false) const;
  // Every texture handle that is set, in field order.
  std::vector<quorvel_asset::UntypedAssetId> texture_ids() const;
};

// Adds the asset type (storage, events, handle reflection); leaves an existing one alone.
void register_standard_material(quorvel_app::App& app);

}  // namespace quorvel_pbr::pbr_material

QUORVEL_TYPE(quorvel_pbr::pbr_material::StandardMaterial);

namespace quorvel_pbr {
using pbr_material::StandardMaterial;
}  // namespace quorvel_pbr
