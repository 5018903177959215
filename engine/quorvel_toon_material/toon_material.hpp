#pragma once
// The toon material: a base colour (times an optional texture) lit by one directional light in
// hard bands, with a sharp specular highlight and a rim light over a constant ambient colour.
// `ToonShaderPlugin` stores its fragment shader and copies the light marked `ToonLight` and the
// camera marked `ToonCamera` into every toon material each frame; the shader reads nothing of
// the engine's own light data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "gpu/types.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/single.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_render/alpha.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace quorvel_toon_material {

using quorvel_color::LinearRgba;
using quorvel_math::Vec3;

extern const std::string_view TOON_WGSL;

// The toon fragment shader's fixed id, 557d79d8-16a7-413e-b86d-d6fbc7b299b0.
inline constexpr quorvel_asset::id::Uuid TOON_SHADER_UUID =
    quorvel_asset::id::Uuid::from_u128(0x557d79d816a7413eull, 0xb86dd6fbc7b299b0ull);
quorvel_asset::Handle<quorvel_render::render_resource::shader::Shader> toon_shader_handle();

// The toon material adds nothing to its pipelines' keys.
struct ToonMaterialKey {
  bool operator==(const ToonMaterialKey&) const = default;
};

struct ToonMaterial {
  using Data = ToonMaterialKey;

  LinearRgba base_color{1.0f, 1.0f, 1.0f, 1.0f};
  // From the surface towards the light; meant to be of unit length, used as it is.
  Vec3 light_direction{0.0f, 0.0f, 1.0f};
  LinearRgba light_color{1.0f, 1.0f, 1.0f, 1.0f};
  Vec3 camera_position{0.0f, 0.0f, 0.0f};
  LinearRgba ambient_color{0.0f, 0.0f, 0.0f, 0.0f};
  // Centre of the rim window, which reaches 0.01 to either side.
  float rim_amount = 0.0f;
  LinearRgba rim_color{0.0f, 0.0f, 0.0f, 0.0f};
  // The power n·l is raised to in the rim term.
  float rim_threshold = 0.0f;
  // 0 selects one sharp terminator instead of bands.
  std::uint32_t band_count = 0;
  // Sampled at the mesh's first UV channel; absent samples the 2D fallback image.
  std::optional<quorvel_asset::Handle<quorvel_image::image::Image>> texture;

  static constexpr std::size_t UNIFORM_SIZE = 128;
  // The uniform block at binding 0, padding zeroed.
  std::array<std::byte, UNIFORM_SIZE> uniform_bytes() const;

  static std::string_view bind_group_label() { return "ToonMaterial"; }
  static std::vector<gpu::BindGroupLayoutEntry> bind_group_layout_entries();
  quorvel_render::alpha::AlphaMode alpha_mode() const { return quorvel_render::alpha::AlphaMode::Opaque(); }
  static quorvel_pbr::material::ShaderRef vertex_shader() { return {}; }
  static quorvel_pbr::material::ShaderRef fragment_shader();
  // The texture's sampler is looked at first, so a texture still loading stops the work before
  // any GPU object is made.
  quorvel_utils::Result<quorvel_pbr::material::AsBindGroupOutput<Data>, quorvel_pbr::material::AsBindGroupError>
  as_bind_group(const quorvel_pbr::material::BindGroupLayout& layout, const quorvel_pbr::material::RenderDevice& device,
                const quorvel_pbr::material::MaterialBindGroupParams& params) const;
};
static_assert(quorvel_pbr::material::Material<ToonMaterial>);

// Marks the one directional light whose rotation and colour drive every toon material.
struct ToonLight {};
// Marks the one camera whose translation is every toon material's viewer.
struct ToonCamera {};

// Copies the toon light's direction (its local +Z axis) and linear colour and the toon
// camera's local translation into every toon material.
void update_shader(
    quorvel_ecs::Single<std::tuple<const quorvel_pbr::light::directional_light::DirectionalLight&,
                                   const quorvel_transform::components::transform::Transform&>,
                        quorvel_ecs::query::filter::With<ToonLight>>
        light,
    quorvel_ecs::Single<const quorvel_transform::components::transform::Transform&,
                        quorvel_ecs::query::filter::With<ToonCamera>>
        camera,
    quorvel_ecs::ResMut<quorvel_asset::Assets<ToonMaterial>> materials);

class ToonShaderPlugin final : public quorvel_app::PluginBase<ToonShaderPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_toon_material

QUORVEL_REFLECT(quorvel_toon_material::ToonMaterial, base_color, light_direction, light_color, camera_position,
                ambient_color, rim_amount, rim_color, rim_threshold, band_count, texture);
QUORVEL_REFLECT_DEFAULT(quorvel_toon_material::ToonMaterial);
QUORVEL_REFLECT(quorvel_toon_material::ToonLight);
QUORVEL_REFLECT_DEFAULT(quorvel_toon_material::ToonLight);
QUORVEL_REFLECT(quorvel_toon_material::ToonCamera);
QUORVEL_REFLECT_DEFAULT(quorvel_toon_material::ToonCamera);
QUORVEL_TYPE(quorvel_toon_material::ToonShaderPlugin);
QUORVEL_TYPE(quorvel_toon_material::ToonMaterialKey);
QUORVEL_SYSTEM(quorvel_toon_material::update_shader);
