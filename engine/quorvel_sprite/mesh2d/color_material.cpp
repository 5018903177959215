/*
 * Supplies the 2D colour material: its uniform data, shader, bind group and the plugin that
 * registers them. A material is first turned into a uniform with linear colour and flag bits, then
 * into bytes, which are bound together with its optional texture. The plugin stores the shader
 * under the same internal id that fragment_shader() refers to.
 */
#include "quorvel_sprite/mesh2d/color_material.hpp"

#include <cstring>
#include <filesystem>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/reflect.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/texture/uniform_texture_group.hpp"

namespace quorvel_sprite::mesh2d::color_material {

using quorvel_render::render_resource::shader::internal_shader_id;
namespace gr = quorvel_render::render_resource::gpu_record;

// The write order has to follow the COLOR_MATERIAL record. The array starts zeroed, so bytes the
// writer leaves out are zero.
std::array<std::byte, ColorMaterialUniform::SIZE> ColorMaterialUniform::bytes() const {
  std::array<std::byte, SIZE> out{};
  gr::Writer(record::COLOR_MATERIAL, gr::Space::Uniform, out)
      .vec4(quorvel_math::Vec4(color[0], color[1], color[2], color[3]))
      .u32(flags)
      .f32(alpha_cutoff);
  return out;
}

ColorMaterialUniform ColorMaterial::uniform() const {
  const quorvel_color::color::LinearRgba c = color.to_linear();
  ColorMaterialUniform u;
  u.color = {c.red, c.green, c.blue, c.alpha};
  // Assigns the texture bit first; the switch then adds the bit for the alpha mode, so both share
  // one word.
  u.flags = texture ? COLOR_MATERIAL_FLAGS_TEXTURE_BIT : 0u;
  switch (alpha_mode.kind()) {
    case AlphaMode2d::Kind::Opaque: u.flags |= COLOR_MATERIAL_FLAGS_ALPHA_MODE_OPAQUE; break;
    case AlphaMode2d::Kind::Mask: u.flags |= COLOR_MATERIAL_FLAGS_ALPHA_MODE_MASK; break;
    case AlphaMode2d::Kind::Blend: u.flags |= COLOR_MATERIAL_FLAGS_ALPHA_MODE_BLEND; break;
  }
  // Only the mask mode carries a cutoff of its own; the other modes send 0.5.
  u.alpha_cutoff = alpha_mode.kind() == AlphaMode2d::Kind::Mask ? alpha_mode.cutoff() : 0.5f;
  return u;
}

// The weak handle does not keep the shader alive; it is found because build() inserts it under
// this id.
ShaderRef ColorMaterial::fragment_shader() {
  return ShaderRef::of(quorvel_asset::Handle<quorvel_render::render_resource::shader::Shader>::weak(
      internal_shader_id(COLOR_MATERIAL_SHADER_LOW)));
}

// Binding 0 is the uniform, 1 the texture and 2 its sampler. Only the uniform is visible to
// compute shaders as well.
std::vector<gpu::BindGroupLayoutEntry> ColorMaterial::bind_group_layout_entries() {
  const gpu::ShaderStages vf = gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT;
  return {
      gpu::BindGroupLayoutEntry::uniform(0, vf | gpu::ShaderStages::COMPUTE, false, ColorMaterialUniform::SIZE),
      gpu::BindGroupLayoutEntry::texture_entry(1, vf, gpu::TextureSampleType::Float, gpu::TextureViewDimension::D2),
      gpu::BindGroupLayoutEntry::sampler_entry(2, vf, gpu::SamplerBindingType::Filtering),
  };
}

quorvel_utils::Result<AsBindGroupOutput<ColorMaterialKey>, AsBindGroupError> ColorMaterial::as_bind_group(
    const quorvel_render::render_resource::BindGroupLayout& layout, const quorvel_render::renderer::RenderDevice& device,
    const Material2dBindGroupParams& params) const {
  const auto bytes = uniform().bytes();
  return quorvel_render::texture::uniform_texture_group::create_output<ColorMaterialKey>(
      "ColorMaterial", layout, device, bytes, texture, params.images, params.fallback, "Float { filterable: true }");
}

// Opaque magenta, though drawn in blend mode.
ColorMaterial default_color_material() {
  ColorMaterial m;
  m.color = quorvel_color::Color(quorvel_color::color::Srgba{1.0f, 0.0f, 1.0f, 1.0f});
  m.alpha_mode = AlphaMode2d::blend();
  return m;
}

void ColorMaterialPlugin::build(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::Shader;
  using quorvel_render::render_resource::shader::ShaderText;
  auto* shaders = app.world().get_resource_mut<quorvel_asset::Assets<Shader>>();
  if (!shaders) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_asset::Assets<Shader>>());
  // Only a name for the shader; its text comes from the constant passed below.
  const std::string path =
      (std::filesystem::path("engine/quorvel_sprite/mesh2d/color_material.cpp").parent_path() / "color_material.wgsl")
          .string();
  shaders->insert(internal_shader_id(COLOR_MATERIAL_SHADER_LOW),
                  Shader::from_wgsl(ShaderText::from_static(COLOR_MATERIAL_WGSL), path));

  app.add_plugins(material::Material2dPlugin<ColorMaterial>{});
  quorvel_asset::reflect::register_reflected_asset<ColorMaterial>(app);

  // Looked up after the material plugin and the asset registration have run, as a missing
  // collection stops the program.
  auto* materials = app.world().get_resource_mut<quorvel_asset::Assets<ColorMaterial>>();
  if (!materials) {
    quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_asset::Assets<ColorMaterial>>());
  }
  // Stored under the default-constructed id, so a lookup with that id yields the magenta material.
  materials->insert(quorvel_asset::id::AssetId<ColorMaterial>(), default_color_material());
}

}  // namespace quorvel_sprite::mesh2d::color_material
