#pragma once
// `StandardMaterial`, the physically based material asset: its fields with their defaults, the
// enumerations they use, the flag bits of its uniform and its pipeline key bits. How it reaches
// the GPU is the material road's business.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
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
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::pbr_material {

using quorvel_asset::Handle;
using quorvel_color::Color;
using quorvel_color::LinearRgba;
using quorvel_image::image::Image;
using quorvel_math::Affine2;

// Which vertex UV set a texture samples.
enum class UvChannel : std::uint8_t { Uv0, Uv1 };

using material::MeshMaterial3d;
using material::OpaqueRendererMethod;
using quorvel_render::alpha::AlphaMode;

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

// The material's uniform, as the shader's `StandardMaterial` struct lays it out.
namespace record {
using quorvel_render::render_resource::gpu_record::Field;
using quorvel_render::render_resource::gpu_record::Record;
using quorvel_render::render_resource::gpu_record::Type;
inline constexpr Field STANDARD_MATERIAL_FIELDS[] = {
    {"base_color", Type::Vec4},
    {"emissive", Type::Vec4},
    {"attenuation_color", Type::Vec4},
    {"uv_transform", Type::Mat3},
    {"perceptual_roughness", Type::F32},
    {"metallic", Type::F32},
    {"reflectance", Type::F32},
    {"diffuse_transmission", Type::F32},
    {"specular_transmission", Type::F32},
    {"thickness", Type::F32},
    {"ior", Type::F32},
    {"attenuation_distance", Type::F32},
    {"clearcoat", Type::F32},
    {"clearcoat_perceptual_roughness", Type::F32},
    {"anisotropy_strength", Type::F32},
    {"anisotropy_rotation", Type::Vec2},
    {"flags", Type::U32},
    {"alpha_cutoff", Type::F32},
    {"parallax_depth_scale", Type::F32},
    {"max_parallax_layer_count", Type::F32},
    {"lightmap_exposure", Type::F32},
    {"max_relief_mapping_search_steps", Type::U32},
    {"deferred_lighting_pass_id", Type::U32},
};
inline constexpr Record STANDARD_MATERIAL{"StandardMaterial", STANDARD_MATERIAL_FIELDS};
}  // namespace record

struct StandardMaterialUniform {
  static constexpr std::size_t SIZE = 192;
  std::array<float, 4> base_color{};
  std::array<float, 4> emissive{};
  std::array<float, 4> attenuation_color{};
  Affine2 uv_transform = Affine2::IDENTITY;
  float perceptual_roughness = 0.0f;
  float metallic = 0.0f;
  float reflectance = 0.0f;
  float diffuse_transmission = 0.0f;
  float specular_transmission = 0.0f;
  float thickness = 0.0f;
  float ior = 0.0f;
  float attenuation_distance = 0.0f;
  float clearcoat = 0.0f;
  float clearcoat_perceptual_roughness = 0.0f;
  float anisotropy_strength = 0.0f;
  std::array<float, 2> anisotropy_rotation{};  // (cos, sin)
  std::uint32_t flags = 0;
  float alpha_cutoff = 0.5f;
  float parallax_depth_scale = 0.0f;
  float max_parallax_layer_count = 0.0f;
  float lightmap_exposure = 0.0f;
  std::uint32_t max_relief_mapping_search_steps = 0;
  std::uint32_t deferred_lighting_pass_id = 0;

  std::array<std::byte, SIZE> bytes() const;
};
static_assert(quorvel_render::render_resource::gpu_record::size_of(
                  record::STANDARD_MATERIAL, quorvel_render::render_resource::gpu_record::Space::Uniform) ==
              StandardMaterialUniform::SIZE);

// The material's part of its pipelines' key: flag bits low, the depth bias high.
struct StandardMaterialKey {
  std::uint64_t bits = 0;

  static constexpr std::uint64_t CULL_FRONT = 1ull << 0;
  static constexpr std::uint64_t CULL_BACK = 1ull << 1;
  static constexpr std::uint64_t NORMAL_MAP = 1ull << 2;
  static constexpr std::uint64_t RELIEF_MAPPING = 1ull << 3;
  static constexpr std::uint64_t DIFFUSE_TRANSMISSION = 1ull << 4;
  static constexpr std::uint64_t SPECULAR_TRANSMISSION = 1ull << 5;
  static constexpr std::uint64_t CLEARCOAT = 1ull << 6;
  static constexpr std::uint64_t CLEARCOAT_NORMAL_MAP = 1ull << 7;
  static constexpr std::uint64_t ANISOTROPY = 1ull << 8;
  static constexpr std::uint64_t BASE_COLOR_UV = 1ull << 9;
  static constexpr std::uint64_t EMISSIVE_UV = 1ull << 10;
  static constexpr std::uint64_t METALLIC_ROUGHNESS_UV = 1ull << 11;
  static constexpr std::uint64_t OCCLUSION_UV = 1ull << 12;
  static constexpr std::uint64_t SPECULAR_TRANSMISSION_UV = 1ull << 13;
  static constexpr std::uint64_t THICKNESS_UV = 1ull << 14;
  static constexpr std::uint64_t DIFFUSE_TRANSMISSION_UV = 1ull << 15;
  static constexpr std::uint64_t NORMAL_MAP_UV = 1ull << 16;
  static constexpr std::uint64_t ANISOTROPY_UV = 1ull << 17;
  static constexpr std::uint64_t CLEARCOAT_UV = 1ull << 18;
  static constexpr std::uint64_t CLEARCOAT_ROUGHNESS_UV = 1ull << 19;
  static constexpr std::uint64_t CLEARCOAT_NORMAL_UV = 1ull << 20;
  // Which textures are set: the fragment shader samples only those, since a branch on the
  // uniform's flags alone still costs every fragment on a rasterizer that runs both sides.
  static constexpr std::uint64_t BASE_COLOR_TEXTURE = 1ull << 21;
  static constexpr std::uint64_t EMISSIVE_TEXTURE = 1ull << 22;
  static constexpr std::uint64_t METALLIC_ROUGHNESS_TEXTURE = 1ull << 23;
  static constexpr std::uint64_t OCCLUSION_TEXTURE = 1ull << 24;
  static constexpr std::uint64_t DEPTH_MAP = 1ull << 25;
  // Unlit: the forward shader compiles its lighting out, for the same reason.
  static constexpr std::uint64_t UNLIT = 1ull << 26;
  static constexpr unsigned DEPTH_BIAS_SHIFT = 32;

  constexpr bool has(std::uint64_t flag) const { return (bits & flag) != 0; }
  // The depth bias the key carries, as the pipeline's depth-bias constant.
  constexpr std::int32_t depth_bias() const { return std::int32_t(std::uint32_t(bits >> DEPTH_BIAS_SHIFT)); }
  bool operator==(const StandardMaterialKey&) const = default;
  std::size_t hash() const { return std::size_t(bits ^ (bits >> 29)) * 0x9E3779B97F4A7C15ull; }
};

// The fixed handle numbers of the two entry shaders the material draws with.
inline constexpr std::uint64_t PBR_SHADER_HANDLE = 4805239651767701046ull;
inline constexpr std::uint64_t PBR_PREPASS_SHADER_HANDLE = 9407115064344201137ull;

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

  bool operator==(const StandardMaterial&) const = default;

  // The uniform's flags. Whether the normal map has two channels is known only once its GPU
  // image exists, so the caller says.
  std::uint32_t uniform_flags(bool two_component_normal_map = false) const;
  // Every texture handle that is set, in field order.
  std::vector<quorvel_asset::UntypedAssetId> texture_ids() const;

  StandardMaterialUniform as_uniform(bool two_component_normal_map = false) const;
  StandardMaterialKey key() const;

  // Its answers to the material road (alpha_mode and depth_bias are answered by the fields).
  using Data = StandardMaterialKey;
  static std::string_view bind_group_label() { return "StandardMaterial"; }
  static std::vector<gpu::BindGroupLayoutEntry> bind_group_layout_entries();
  static material::ShaderRef vertex_shader() { return {}; }
  static material::ShaderRef fragment_shader();
  static material::ShaderRef prepass_fragment_shader();
  static material::ShaderRef deferred_fragment_shader();
  OpaqueRendererMethod material_opaque_render_method() const;
  bool reads_view_transmission_texture() const { return specular_transmission > 0.0f; }
  quorvel_utils::Result<material::AsBindGroupOutput<StandardMaterialKey>, material::AsBindGroupError> as_bind_group(
      const material::BindGroupLayout& layout, const material::RenderDevice& device,
      const material::MaterialBindGroupParams& params) const;
  // Shader definitions from the key, cull mode, the "pbr_" label prefix and the depth bias.
  static quorvel_utils::Result<void, material::SpecializedMeshPipelineError> specialize(
      const material::MaterialPipeline<StandardMaterial>& pipeline, material::RenderPipelineDescriptor& descriptor,
      const material::MeshVertexBufferLayoutRef& layout, const material::MaterialPipelineKey<StandardMaterial>& key);
};

// Whether a normal map in this format has only its two tangent-space channels.
bool is_two_component_normal_map_format(gpu::TextureFormat format);
// The fragment-stage definitions the key switches on, in their fixed order.
std::vector<std::string_view> standard_material_shader_defs(StandardMaterialKey key);
// The default material's own answer: a linear white StandardMaterial. The application's default
// handle instead holds `default_handle_material()`, pink, so unassigned meshes stand out.
StandardMaterial default_handle_material();

// Adds the asset type (storage, events, handle reflection); leaves an existing one alone.
void register_standard_material(quorvel_app::App& app);

static_assert(material::Material<StandardMaterial>);

}  // namespace quorvel_pbr::pbr_material

QUORVEL_REFLECT_ENUM(quorvel_pbr::pbr_material::UvChannel, Uv0, Uv1);
QUORVEL_REFLECT_ENUM(quorvel_pbr::pbr_material::ParallaxMappingMethod::Kind, Occlusion, Relief);
QUORVEL_REFLECT(quorvel_pbr::pbr_material::ParallaxMappingMethod, kind, max_steps);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::pbr_material::ParallaxMappingMethod);
QUORVEL_REFLECT_ENUM(quorvel_pbr::pbr_material::Face, Front, Back);
QUORVEL_REFLECT(quorvel_pbr::pbr_material::StandardMaterial, base_color, base_color_channel, base_color_texture, emissive,
                emissive_exposure_weight, emissive_channel, emissive_texture, perceptual_roughness, metallic,
                metallic_roughness_channel, metallic_roughness_texture, reflectance, diffuse_transmission,
                specular_transmission, thickness, ior, attenuation_distance, attenuation_color, normal_map_channel,
                normal_map_texture, flip_normal_map_y, occlusion_channel, occlusion_texture, clearcoat,
                clearcoat_perceptual_roughness, anisotropy_strength, anisotropy_rotation, double_sided, cull_mode,
                unlit, fog_enabled, alpha_mode, depth_bias, depth_map, parallax_depth_scale, parallax_mapping_method,
                max_parallax_layer_count, lightmap_exposure, opaque_render_method, deferred_lighting_pass_id,
                uv_transform);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::pbr_material::StandardMaterial);

namespace quorvel_pbr {
using pbr_material::StandardMaterial;
}  // namespace quorvel_pbr
