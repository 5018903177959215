/*
 * Packs a ToonMaterial into the uniform block the shader reads, binds it with the material's
 * texture and sampler, and keeps the lighting fields current. ToonShaderPlugin::build stores the
 * shader, registers the material type and schedules update_shader. That system writes the light
 * and the camera into the material assets, and uniform_bytes later turns those fields into GPU
 * data. The field table, the writer calls and UNIFORM_SIZE describe one layout and must change
 * together.
 */
#include "quorvel_toon_material/toon_material.hpp"

#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/texture/uniform_texture_group.hpp"

namespace quorvel_toon_material {

namespace {
namespace gr = quorvel_render::render_resource::gpu_record;
// In uniform layout a Vec3 or Vec4 starts on a multiple of 16, which puts the fields at 0, 16, 32,
// 48, 64, 80, 96, 112 and 116. The data ends at 120 and the block rounds up to 128.
inline constexpr gr::Field TOON_MATERIAL_FIELDS[] = {
    {"base_color", gr::Type::Vec4},   {"light_direction", gr::Type::Vec3}, {"light_color", gr::Type::Vec4},
    {"camera_position", gr::Type::Vec3}, {"ambient_color", gr::Type::Vec4}, {"rim_amount", gr::Type::F32},
    {"rim_color", gr::Type::Vec4},    {"rim_threshold", gr::Type::F32},    {"band_count", gr::Type::U32},
};
inline constexpr gr::Record TOON_MATERIAL_RECORD{"ToonMaterial", TOON_MATERIAL_FIELDS};
// Stops the build if a field is added or retyped without UNIFORM_SIZE following.
static_assert(gr::size_of(TOON_MATERIAL_RECORD, gr::Space::Uniform) == ToonMaterial::UNIFORM_SIZE);

quorvel_math::Vec4 vec4(const LinearRgba& c) { return {c.red, c.green, c.blue, c.alpha}; }
}  // namespace

quorvel_asset::Handle<quorvel_render::render_resource::shader::Shader> toon_shader_handle() {
  using quorvel_render::render_resource::shader::Shader;
  // Made from the fixed id alone, with no look into an asset store. It names the shader that build
  // loads under the same id.
  return quorvel_asset::Handle<Shader>::weak(quorvel_asset::id::AssetId<Shader>(TOON_SHADER_UUID));
}

std::array<std::byte, ToonMaterial::UNIFORM_SIZE> ToonMaterial::uniform_bytes() const {
  // Starts out zeroed, so the gaps between fields, such as bytes 84 to 95 after rim_amount, have
  // fixed contents.
  std::array<std::byte, UNIFORM_SIZE> out{};
  // The calls follow TOON_MATERIAL_FIELDS in order and type; swapping two fields there means
  // swapping them here.
  gr::Writer(TOON_MATERIAL_RECORD, gr::Space::Uniform, out)
      .vec4(vec4(base_color))
      .vec3(light_direction)
      .vec4(vec4(light_color))
      .vec3(camera_position)
      .vec4(vec4(ambient_color))
      .f32(rim_amount)
      .vec4(vec4(rim_color))
      .f32(rim_threshold)
      .u32(band_count);
  return out;
}

quorvel_pbr::material::ShaderRef ToonMaterial::fragment_shader() {
  return quorvel_pbr::material::ShaderRef::of(toon_shader_handle());
}

quorvel_utils::Result<quorvel_pbr::material::AsBindGroupOutput<ToonMaterialKey>, quorvel_pbr::material::AsBindGroupError>
ToonMaterial::as_bind_group(const quorvel_pbr::material::BindGroupLayout& layout,
                            const quorvel_pbr::material::RenderDevice& device,
                            const quorvel_pbr::material::MaterialBindGroupParams& params) const {
  const auto bytes = uniform_bytes();
  // The string is the sample type reported as expected when the image's format is refused; it
  // states what the float texture and filtering sampler entries of the layout require.
  return quorvel_render::texture::uniform_texture_group::create_output<ToonMaterialKey>(
      "ToonMaterial", layout, device, bytes, texture, params.images, params.fallback, "[Float { filterable: true }]");
}

// The binding numbers are shared with the shader and with as_bind_group's output: 0 the uniform
// block, 1 the texture, 2 its sampler. The block's minimum size is the full UNIFORM_SIZE.
std::vector<gpu::BindGroupLayoutEntry> ToonMaterial::bind_group_layout_entries() {
  const gpu::ShaderStages vf = gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT;
  return {
      gpu::BindGroupLayoutEntry::uniform(0, vf | gpu::ShaderStages::COMPUTE, false, UNIFORM_SIZE),
      gpu::BindGroupLayoutEntry::texture_entry(1, vf, gpu::TextureSampleType::Float, gpu::TextureViewDimension::D2),
      gpu::BindGroupLayoutEntry::sampler_entry(2, vf, gpu::SamplerBindingType::Filtering),
  };
}

// Reads the light and the camera once, then writes the same three values into every material in
// the store. Whatever was set by hand in light_direction, light_color or camera_position is
// overwritten on each run.
void update_shader(
    quorvel_ecs::Single<std::tuple<const quorvel_pbr::light::directional_light::DirectionalLight&,
                                   const quorvel_transform::components::transform::Transform&>,
                        quorvel_ecs::query::filter::With<ToonLight>>
        light,
    quorvel_ecs::Single<const quorvel_transform::components::transform::Transform&,
                        quorvel_ecs::query::filter::With<ToonCamera>>
        camera,
    quorvel_ecs::ResMut<quorvel_asset::Assets<ToonMaterial>> materials) {
  const auto [directional, transform] = light.get();
  // The rotation applied to +Z, without renormalising.
  const quorvel_math::Quat& q = transform.rotation;
  // A quarter turn about Y, q = (0, 0.707, 0, 0.707), gives (1, 0, 0). The result has unit length
  // only if the quaternion does; a quaternion of length s scales it by s squared.
  const Vec3 direction{2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.y * q.z - q.w * q.x),
                       q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z};
  const LinearRgba color = directional.color.to_linear();
  const Vec3 position = camera.get().translation;

  quorvel_asset::Assets<ToonMaterial>& assets = *materials;
  // for_each hands out const materials, so the ids are gathered first and the writes go through
  // get_mut once the walk is over.
  std::vector<quorvel_asset::id::AssetId<ToonMaterial>> ids;
  ids.reserve(assets.len());
  assets.for_each([&](quorvel_asset::id::AssetId<ToonMaterial> id, const ToonMaterial&) { ids.push_back(id); });
  for (const auto& id : ids) {
    // Used without a null check: the ids come from this same store and nothing is removed between
    // the two loops.
    ToonMaterial* m = assets.get_mut(id);
    m->light_direction = direction;
    m->light_color = color;
    m->camera_position = position;
  }
}

// The shader is stored under TOON_SHADER_UUID, the id that ToonMaterial::fragment_shader refers
// to, so both must keep using the same constant.
void ToonShaderPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  namespace shader = quorvel_render::render_resource::shader;
  shader::load_internal_shader(app, quorvel_asset::id::AssetId<shader::Shader>(TOON_SHADER_UUID), "engine/quorvel_toon_material/toon_material.cpp",
                               "toon.wgsl", TOON_WGSL);
  app.add_plugins(quorvel_pbr::material::MaterialPlugin<ToonMaterial>{true, true});
  app.add_systems(quorvel_app::main_schedule::Update{}, SystemConfigs(make_system<&update_shader>()));
}

}  // namespace quorvel_toon_material
