/*
 * Declares a material type that meets the `Material2d` interface, so the templates of material.hpp
 * can prepare, queue and draw it. Its values go to the GPU as a 32-byte block, and a compile-time
 * check holds that size to the record describing the same fields. The key data is empty, so for
 * one mesh and view two colour materials need different pipelines only when their alpha modes
 * differ.
 */
#pragma once
// The colour material: a colour, an alpha mode and an optional texture, drawn by the 2D
// material road with its own fragment shader; its plugin stores a magenta default material
// under the default handle.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_sprite/mesh2d/material.hpp"

namespace quorvel_sprite::mesh2d::color_material {

using material::AlphaMode2d;
using material::AsBindGroupError;
using material::AsBindGroupOutput;
using material::Material2dBindGroupParams;
using material::ShaderRef;

extern const std::string_view COLOR_MATERIAL_WGSL;
inline constexpr std::uint64_t COLOR_MATERIAL_SHADER_LOW = 3253086872234592509ull;

inline constexpr std::uint32_t COLOR_MATERIAL_FLAGS_TEXTURE_BIT = 1u;
// The top two bits hold the alpha mode as a number, 0 to 2, so it is read by masking both and
// comparing, not by testing one bit. A blended material with the texture bit has flags 0x80000001;
// masked with 0xC0000000 that leaves 0x80000000, which is the BLEND value.
inline constexpr std::uint32_t COLOR_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS = 0b11u << 30;
inline constexpr std::uint32_t COLOR_MATERIAL_FLAGS_ALPHA_MODE_OPAQUE = 0u << 30;
inline constexpr std::uint32_t COLOR_MATERIAL_FLAGS_ALPHA_MODE_MASK = 1u << 30;
inline constexpr std::uint32_t COLOR_MATERIAL_FLAGS_ALPHA_MODE_BLEND = 2u << 30;

namespace record {
using quorvel_render::render_resource::gpu_record::Field;
using quorvel_render::render_resource::gpu_record::Record;
using quorvel_render::render_resource::gpu_record::Type;
// Offsets follow from this order: color at 0, flags at 16, alpha_cutoff at 20. The data ends at 24
// and is rounded up to 32, as a vec4 gives the block an alignment of 16.
inline constexpr Field COLOR_MATERIAL_FIELDS[] = {
    {"color", Type::Vec4},
    {"flags", Type::U32},
    {"alpha_cutoff", Type::F32},
};
inline constexpr Record COLOR_MATERIAL{"ColorMaterial", COLOR_MATERIAL_FIELDS};
}  // namespace record

// The members take only 24 bytes, so `sizeof` is smaller than `SIZE`. What a uniform buffer needs
// is the padded array from `bytes`, not a raw copy of the struct.
struct ColorMaterialUniform {
  static constexpr std::size_t SIZE = 32;
  std::array<float, 4> color{1, 1, 1, 1};
  std::uint32_t flags = 0;
  float alpha_cutoff = 0.5f;
  std::array<std::byte, SIZE> bytes() const;
};
static_assert(quorvel_render::render_resource::gpu_record::size_of(
                  record::COLOR_MATERIAL, quorvel_render::render_resource::gpu_record::Space::Uniform) ==
              ColorMaterialUniform::SIZE);

// With no members, any two keys are equal, and `Material2dKey::hash` uses the mesh bits alone.
struct ColorMaterialKey {
  bool operator==(const ColorMaterialKey&) const = default;
};

struct ColorMaterial {
  using Data = ColorMaterialKey;

  quorvel_color::Color color{quorvel_color::color::LinearRgba{1, 1, 1, 1}};
  // Blend sends an untouched material to the transparent phase, whereas a default `AlphaMode2d` is
  // opaque.
  AlphaMode2d alpha_mode = AlphaMode2d::blend();
  std::optional<quorvel_asset::Handle<quorvel_image::image::Image>> texture;

  ColorMaterialUniform uniform() const;

  static ShaderRef vertex_shader() { return ShaderRef::fallback(); }
  static ShaderRef fragment_shader();
  AlphaMode2d material_alpha_mode() const { return alpha_mode; }
  float depth_bias() const { return 0.0f; }
  static std::string_view bind_group_label() { return "ColorMaterial"; }
  static std::vector<gpu::BindGroupLayoutEntry> bind_group_layout_entries();
  quorvel_utils::Result<AsBindGroupOutput<Data>, AsBindGroupError> as_bind_group(
      const quorvel_render::render_resource::BindGroupLayout& layout,
      const quorvel_render::renderer::RenderDevice& device, const Material2dBindGroupParams& params) const;
};

// The material of `MeshMaterial2d`'s default handle: opaque magenta in sRGB, blended.
ColorMaterial default_color_material();

class ColorMaterialPlugin final : public quorvel_app::PluginBase<ColorMaterialPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_sprite::mesh2d::color_material

QUORVEL_REFLECT(quorvel_sprite::mesh2d::color_material::ColorMaterial, color, alpha_mode, texture);
QUORVEL_REFLECT_DEFAULT(quorvel_sprite::mesh2d::color_material::ColorMaterial);
QUORVEL_TYPE(quorvel_sprite::mesh2d::color_material::ColorMaterialKey);
QUORVEL_TYPE(quorvel_sprite::mesh2d::color_material::ColorMaterialPlugin);
