/*
 * Turns a StandardMaterial into what the renderer consumes: a packed uniform, a bind group, a
 * pipeline key and the pipeline changes that follow from that key. Data takes two paths. Numeric
 * values go through as_uniform and bytes into a GPU buffer that as_bind_group binds next to the
 * textures, while choices that alter the pipeline are folded into key, returned with the bind
 * group and read again in specialize. Binding numbers, record field order and key bits are each
 * written down in more than one place, so a change to one has to be carried to the others.
 */
#include "quorvel_pbr/pbr_material.hpp"

#include <cmath>
#include <utility>

#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/reflect.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_pbr::pbr_material {

// The modes are numbers in a three-bit field at bits 29 to 31, not independent flags:
// premultiplied is 3, which has the bits of both mask (1) and blend (2). A reader therefore has to
// compare the whole field under ALPHA_MODE_RESERVED_BITS.
std::uint32_t alpha_mode_flag_bits(const AlphaMode& mode) {
  switch (mode.index()) {
    case AlphaMode::kOpaque: return flags::ALPHA_MODE_OPAQUE;
    case AlphaMode::kMask: return flags::ALPHA_MODE_MASK;
    case AlphaMode::kBlend: return flags::ALPHA_MODE_BLEND;
    case AlphaMode::kPremultiplied: return flags::ALPHA_MODE_PREMULTIPLIED;
    case AlphaMode::kAlphaToCoverage: return flags::ALPHA_MODE_ALPHA_TO_COVERAGE;
    case AlphaMode::kAdd: return flags::ALPHA_MODE_ADD;
    case AlphaMode::kMultiply: return flags::ALPHA_MODE_MULTIPLY;
  }
  // Reached only for an index that no case names; opaque is zero, so such a mode adds no bits.
  return flags::ALPHA_MODE_OPAQUE;
}

// A normal map has no presence bit here. It shows only through the two bits that qualify it, and
// its presence is recorded in the pipeline key instead.
std::uint32_t StandardMaterial::uniform_flags(bool two_component_normal_map) const {
  std::uint32_t f = 0;
  if (base_color_texture) f |= flags::BASE_COLOR_TEXTURE;
  if (emissive_texture) f |= flags::EMISSIVE_TEXTURE;
  if (metallic_roughness_texture) f |= flags::METALLIC_ROUGHNESS_TEXTURE;
  if (occlusion_texture) f |= flags::OCCLUSION_TEXTURE;
  if (double_sided) f |= flags::DOUBLE_SIDED;
  if (unlit) f |= flags::UNLIT;
  if (normal_map_texture && two_component_normal_map) f |= flags::TWO_COMPONENT_NORMAL_MAP;
  if (normal_map_texture && flip_normal_map_y) f |= flags::FLIP_NORMAL_MAP_Y;
  if (fog_enabled) f |= flags::FOG_ENABLED;
  if (depth_map) f |= flags::DEPTH_MAP;
  // An infinite distance, which is the default, means no attenuation. NaN is not finite either, so
  // it also leaves the bit clear.
  if (std::isfinite(attenuation_distance)) f |= flags::ATTENUATION_ENABLED;
  // The OR cannot collide, because the bits gathered above end at bit 13 and the alpha mode starts
  // at bit 29.
  return f | alpha_mode_flag_bits(alpha_mode);
}

// Unset slots are skipped, so a position in the result does not identify a slot. An image used in
// two slots is listed twice.
std::vector<quorvel_asset::UntypedAssetId> StandardMaterial::texture_ids() const {
  std::vector<quorvel_asset::UntypedAssetId> out;
  // The list holds pointers to the optionals, so walking it copies no handles.
  for (const auto* t : {&base_color_texture, &emissive_texture, &metallic_roughness_texture, &normal_map_texture,
                        &occlusion_texture, &depth_map}) {
    if (*t) out.push_back((*t)->untyped_id());
  }
  return out;
}

namespace {
namespace gr = quorvel_render::render_resource::gpu_record;
using quorvel_render::render_resource::shader::internal_shader_id;
using quorvel_render::render_resource::shader::Shader;
using quorvel_render::texture::gpu_image::GpuImage;

// Gives the channels in the red, green, blue, alpha order that the uniform's vec4 fields expect.
std::array<float, 4> linear(const Color& c) {
  const LinearRgba l = c.to_linear();
  return {l.red, l.green, l.blue, l.alpha};
}

material::ShaderRef weak_shader(std::uint64_t number) {
  return material::ShaderRef::of(Handle<Shader>::weak(internal_shader_id(number)));
}
}  // namespace

std::array<std::byte, StandardMaterialUniform::SIZE> StandardMaterialUniform::bytes() const {
  using quorvel_math::Vec2;
  using quorvel_math::Vec3;
  using quorvel_math::Vec4;
  // Zeroed first, so bytes that no field covers, such as alignment padding, have a fixed value.
  std::array<std::byte, SIZE> out{};
  // Widens the 2D affine transform to a 3x3 matrix whose columns are the two axes and the
  // translation, so that multiplying by (u, v, 1) applies both. With a scale of 2 and a
  // translation of (0.5, 0), the point (0.25, 0.5) becomes (1, 1).
  const quorvel_math::Mat3 uv =
      quorvel_math::Mat3::from_cols(Vec3(uv_transform.matrix2.x_axis.x, uv_transform.matrix2.x_axis.y, 0.0f),
                                    Vec3(uv_transform.matrix2.y_axis.x, uv_transform.matrix2.y_axis.y, 0.0f),
                                    Vec3(uv_transform.translation.x, uv_transform.translation.y, 1.0f));
  // The calls follow STANDARD_MATERIAL_FIELDS one for one, in order and in type. A new field needs
  // an entry there and a call at the same place here, and SIZE has to keep matching the record,
  // which the header asserts at compile time.
  gr::Writer(record::STANDARD_MATERIAL, gr::Space::Uniform, out)
      .vec4(Vec4(base_color[0], base_color[1], base_color[2], base_color[3]))
      .vec4(Vec4(emissive[0], emissive[1], emissive[2], emissive[3]))
      .vec4(Vec4(attenuation_color[0], attenuation_color[1], attenuation_color[2], attenuation_color[3]))
      .mat3(uv)
      .f32(perceptual_roughness)
      .f32(metallic)
      .f32(reflectance)
      .f32(diffuse_transmission)
      .f32(specular_transmission)
      .f32(thickness)
      .f32(ior)
      .f32(attenuation_distance)
      .f32(clearcoat)
      .f32(clearcoat_perceptual_roughness)
      .f32(anisotropy_strength)
      .vec2(Vec2(anisotropy_rotation[0], anisotropy_rotation[1]))
      .u32(flags)
      .f32(alpha_cutoff)
      .f32(parallax_depth_scale)
      .f32(max_parallax_layer_count)
      .f32(lightmap_exposure)
      .u32(max_relief_mapping_search_steps)
      .u32(deferred_lighting_pass_id);
  return out;
}

StandardMaterialUniform StandardMaterial::as_uniform(bool two_component_normal_map) const {
  StandardMaterialUniform u;
  u.base_color = linear(base_color);
  // Emissive is already linear, so it needs no conversion. The fourth component carries the
  // exposure weight, and the colour's own alpha is not sent.
  u.emissive = {emissive.red, emissive.green, emissive.blue, emissive_exposure_weight};
  u.attenuation_color = linear(attenuation_color);
  u.uv_transform = uv_transform;
  u.perceptual_roughness = perceptual_roughness;
  u.metallic = metallic;
  u.reflectance = reflectance;
  u.diffuse_transmission = diffuse_transmission;
  u.specular_transmission = specular_transmission;
  u.thickness = thickness;
  u.ior = ior;
  u.attenuation_distance = attenuation_distance;
  u.clearcoat = clearcoat;
  u.clearcoat_perceptual_roughness = clearcoat_perceptual_roughness;
  u.anisotropy_strength = anisotropy_strength;
  // The angle is in radians and is sent as a direction, so 0 becomes (1, 0) and a quarter turn
  // becomes about (0, 1).
  u.anisotropy_rotation = {std::cos(anisotropy_rotation), std::sin(anisotropy_rotation)};
  u.flags = uniform_flags(two_component_normal_map);
  u.alpha_cutoff = alpha_cutoff(alpha_mode);
  u.parallax_depth_scale = parallax_depth_scale;
  u.max_parallax_layer_count = max_parallax_layer_count;
  u.lightmap_exposure = lightmap_exposure;
  // A step count left in max_steps is ignored unless the method is Relief; occlusion sends 0.
  u.max_relief_mapping_search_steps =
      parallax_mapping_method.kind == ParallaxMappingMethod::Kind::Relief ? parallax_mapping_method.max_steps : 0u;
  u.deferred_lighting_pass_id = deferred_lighting_pass_id;
  return u;
}

// Records only what selects a pipeline, so materials whose numbers differ can still share one:
// clearcoat at 0.2 and at 0.8 gives the same bit, while 0 clears it.
StandardMaterialKey StandardMaterial::key() const {
  using K = StandardMaterialKey;
  std::uint64_t b = 0;
  // At most one of the two cull bits is set. With no cull mode both stay clear, which specialize
  // reads as culling turned off.
  if (cull_mode == Face::Front) b |= K::CULL_FRONT;
  if (cull_mode == Face::Back) b |= K::CULL_BACK;
  if (normal_map_texture) b |= K::NORMAL_MAP;
  if (parallax_mapping_method.kind == ParallaxMappingMethod::Kind::Relief) b |= K::RELIEF_MAPPING;
  // These four tests are strict, so zero, negative and NaN values leave the feature out of the
  // key.
  if (diffuse_transmission > 0.0f) b |= K::DIFFUSE_TRANSMISSION;
  if (specular_transmission > 0.0f) b |= K::SPECULAR_TRANSMISSION;
  if (clearcoat > 0.0f) b |= K::CLEARCOAT;
  if (anisotropy_strength > 0.0f) b |= K::ANISOTROPY;
  if (base_color_channel == UvChannel::Uv1) b |= K::BASE_COLOR_UV;
  if (emissive_channel == UvChannel::Uv1) b |= K::EMISSIVE_UV;
  if (metallic_roughness_channel == UvChannel::Uv1) b |= K::METALLIC_ROUGHNESS_UV;
  if (occlusion_channel == UvChannel::Uv1) b |= K::OCCLUSION_UV;
  if (normal_map_channel == UvChannel::Uv1) b |= K::NORMAL_MAP_UV;
  if (base_color_texture) b |= K::BASE_COLOR_TEXTURE;
  if (emissive_texture) b |= K::EMISSIVE_TEXTURE;
  if (metallic_roughness_texture) b |= K::METALLIC_ROUGHNESS_TEXTURE;
  if (occlusion_texture) b |= K::OCCLUSION_TEXTURE;
  if (depth_map) b |= K::DEPTH_MAP;
  if (unlit) b |= K::UNLIT;
  // Truncated toward zero and saturated: negative biases and NaN give 0.
  std::uint64_t bias = 0;
  // The range is tested before the cast because converting a float that does not fit the integer
  // is undefined. As a float the limit rounds to 2^64, so everything below it fits. A bias of 2.7
  // becomes 2, and 0.5 stays at 0.
  if (depth_bias >= 1.0f) {
    bias = depth_bias >= 18446744073709551615.0f ? ~0ull : std::uint64_t(depth_bias);
  }
  // The bias fills bits 32 to 63, above all the flag bits. The 2 from a bias of 2.7 is what
  // depth_bias() later reads back.
  b |= (bias & 0xFFFFFFFFull) << K::DEPTH_BIAS_SHIFT;
  return {b};
}

// The forward and deferred passes share one entry shader; only the prepass names a different one.
material::ShaderRef StandardMaterial::fragment_shader() { return weak_shader(PBR_SHADER_HANDLE); }
material::ShaderRef StandardMaterial::prepass_fragment_shader() { return weak_shader(PBR_PREPASS_SHADER_HANDLE); }
material::ShaderRef StandardMaterial::deferred_fragment_shader() { return weak_shader(PBR_SHADER_HANDLE); }

// Diffuse transmission turns Auto into Forward, but an explicit choice is returned unchanged even
// when the material transmits.
OpaqueRendererMethod StandardMaterial::material_opaque_render_method() const {
  if (diffuse_transmission > 0.0f && opaque_render_method == OpaqueRendererMethod::Auto) {
    return OpaqueRendererMethod::Forward;
  }
  return opaque_render_method;
}

// Declares 13 entries: the uniform at binding 0, then six textures at odd bindings, each with its
// sampler at the next number. The numbers have to agree with the pair table in as_bind_group,
// which looks its entries up here.
std::vector<gpu::BindGroupLayoutEntry> StandardMaterial::bind_group_layout_entries() {
  using gpu::BindGroupLayoutEntry;
  const gpu::ShaderStages vf = gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT;
  std::vector<BindGroupLayoutEntry> entries;
  entries.reserve(13);
  entries.push_back(
      BindGroupLayoutEntry::uniform(0, vf | gpu::ShaderStages::COMPUTE, false, StandardMaterialUniform::SIZE));
  // Field order: the normal map comes before the occlusion texture.
  for (std::uint32_t texture : {1u, 3u, 5u, 9u, 7u, 11u}) {
    entries.push_back(
        BindGroupLayoutEntry::texture_entry(texture, vf, gpu::TextureSampleType::Float, gpu::TextureViewDimension::D2));
    entries.push_back(BindGroupLayoutEntry::sampler_entry(texture + 1, vf, gpu::SamplerBindingType::Filtering));
  }
  return entries;
}

// Any format not listed gives false, which leaves TWO_COMPONENT_NORMAL_MAP clear in the uniform.
bool is_two_component_normal_map_format(gpu::TextureFormat format) {
  return format == gpu::TextureFormat::Rg8Unorm || format == gpu::TextureFormat::Rg16Unorm ||
         format == gpu::TextureFormat::Bc5RgUnorm || format == gpu::TextureFormat::EacRg11Unorm;
}

// Resolves all six textures before creating anything on the device, so an early error return
// leaves no buffer or bind group behind. The uniform has to wait as well, since one of its flags
// depends on the format of the resolved normal map.
quorvel_utils::Result<material::AsBindGroupOutput<StandardMaterialKey>, material::AsBindGroupError>
StandardMaterial::as_bind_group(const material::BindGroupLayout& layout, const material::RenderDevice& device,
                                const material::MaterialBindGroupParams& params) const {
  using material::AsBindGroupError;
  // Both pointers are borrowed, from this material and from params, and are used only during the
  // call.
  struct Pair {
    const std::optional<Handle<Image>>* texture;
    std::uint32_t binding;
    const GpuImage* image = nullptr;
  };
  // Resolved in this order; the first pair that fails decides.
  Pair pairs[] = {{&depth_map, 11},         {&occlusion_texture, 7},
                  {&normal_map_texture, 9}, {&metallic_roughness_texture, 5},
                  {&emissive_texture, 3},   {&base_color_texture, 1}};
  // Built once and shared by all calls, because the layout does not depend on any material's
  // values.
  static const std::vector<gpu::BindGroupLayoutEntry> kEntries = bind_group_layout_entries();
  for (Pair& pair : pairs) {
    // The layout declares every slot, so an unset texture is filled with the fallback 2D image
    // instead of being left out. The fallback skips the compatibility check below.
    if (!*pair.texture) {
      pair.image = &params.fallback.d2;
      continue;
    }
    pair.image = params.images.get((*pair.texture)->id());
    // A handle is set but has no GPU image yet, so the caller is told to retry rather than being
    // given the fallback. With the depth map missing and an unsuitable base colour image, the
    // result is still a retry, because the depth map is looked at first.
    if (!pair.image) return quorvel_utils::Err(AsBindGroupError::retry_next_frame());
    namespace abg = quorvel_render::render_resource::as_bind_group;
    // The image is checked against both its texture entry and its sampler entry. A mismatch is
    // reported as a failure, not as a retry.
    if (auto mismatch = abg::check_sampled_texture(
            abg::layout_entry(kEntries, pair.binding), abg::layout_entry(kEntries, pair.binding + 1),
            pair.image->sampled(), device.features(), "[Float { filterable: true }]")) {
      return quorvel_utils::Err(AsBindGroupError::failed(std::move(*mismatch)));
    }
  }
  // Index 2 is the normal map's row in the table above, so reordering the rows means changing it.
  // The handle is tested first, which keeps the fallback's format from being taken for a normal
  // map's.
  const bool two_component = normal_map_texture && is_two_component_normal_map_format(pairs[2].image->texture_format);
  const auto bytes = as_uniform(two_component).bytes();
  quorvel_render::render_resource::Buffer buffer =
      device.create_buffer_with_data("", bytes, gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST);

  material::AsBindGroupOutput<StandardMaterialKey> out;
  out.bindings.reserve(13);
  gpu::BindGroupDescriptor desc;
  desc.label = "StandardMaterial";
  desc.layout = layout.gpu();
  desc.entries.reserve(13);
  // Each resource is recorded twice: in the output's bindings and, as its raw GPU object, in the
  // descriptor.
  out.bindings.emplace_back(0, buffer);
  desc.entries.push_back({0, gpu::BufferBinding{buffer.gpu(), 0, std::nullopt}});
  // The entries come out as 11, 7, 9, 5, 3, 1, unlike the layout's order. That is fine because
  // each one carries its own binding number.
  for (const Pair& pair : pairs) {
    out.bindings.emplace_back(pair.binding, pair.image->texture_view);
    out.bindings.emplace_back(pair.binding + 1, pair.image->sampler);
    desc.entries.push_back({pair.binding, pair.image->texture_view.gpu()});
    desc.entries.push_back({pair.binding + 1, pair.image->sampler.gpu()});
  }
  out.bind_group = device.create_bind_group(desc);
  out.data = key();
  return out;
}

// The returned views point at string literals, so they stay valid after the vector is gone.
std::vector<std::string_view> standard_material_shader_defs(StandardMaterialKey key) {
  // The plain numbers are key bits written out: 4 is NORMAL_MAP (1 << 2) and 131072 is
  // ANISOTROPY_UV (1 << 17). Moving a bit in StandardMaterialKey means changing its number here
  // too.
  static constexpr std::pair<std::uint64_t, std::string_view> kDefs[] = {
      {4, "STANDARD_MATERIAL_NORMAL_MAP"},
      {8, "RELIEF_MAPPING"},
      {16, "STANDARD_MATERIAL_DIFFUSE_TRANSMISSION"},
      {32, "STANDARD_MATERIAL_SPECULAR_TRANSMISSION"},
      {48, "STANDARD_MATERIAL_DIFFUSE_OR_SPECULAR_TRANSMISSION"},
      {64, "STANDARD_MATERIAL_CLEARCOAT"},
      {128, "STANDARD_MATERIAL_CLEARCOAT_NORMAL_MAP"},
      {256, "STANDARD_MATERIAL_ANISOTROPY"},
      {512, "STANDARD_MATERIAL_BASE_COLOR_UV_B"},
      {1024, "STANDARD_MATERIAL_EMISSIVE_UV_B"},
      {2048, "STANDARD_MATERIAL_METALLIC_ROUGHNESS_UV_B"},
      {4096, "STANDARD_MATERIAL_OCCLUSION_UV_B"},
      {8192, "STANDARD_MATERIAL_SPECULAR_TRANSMISSION_UV_B"},
      {16384, "STANDARD_MATERIAL_THICKNESS_UV_B"},
      {32768, "STANDARD_MATERIAL_DIFFUSE_TRANSMISSION_UV_B"},
      {65536, "STANDARD_MATERIAL_NORMAL_MAP_UV_B"},
      {262144, "STANDARD_MATERIAL_CLEARCOAT_UV_B"},
      {524288, "STANDARD_MATERIAL_CLEARCOAT_ROUGHNESS_UV_B"},
      {1048576, "STANDARD_MATERIAL_CLEARCOAT_NORMAL_UV_B"},
      {131072, "STANDARD_MATERIAL_ANISOTROPY_UV_B"},
      {StandardMaterialKey::BASE_COLOR_TEXTURE, "STANDARD_MATERIAL_BASE_COLOR_TEXTURE"},
      {StandardMaterialKey::EMISSIVE_TEXTURE, "STANDARD_MATERIAL_EMISSIVE_TEXTURE"},
      {StandardMaterialKey::METALLIC_ROUGHNESS_TEXTURE, "STANDARD_MATERIAL_METALLIC_ROUGHNESS_TEXTURE"},
      {StandardMaterialKey::OCCLUSION_TEXTURE, "STANDARD_MATERIAL_OCCLUSION_TEXTURE"},
      {StandardMaterialKey::DEPTH_MAP, "STANDARD_MATERIAL_DEPTH_MAP"},
      {StandardMaterialKey::UNLIT, "STANDARD_MATERIAL_UNLIT"},
  };
  std::vector<std::string_view> out;
  for (const auto& [mask, name] : kDefs) {
    // Any shared bit is enough. Mask 48 joins 16 and 32, so a key with only diffuse transmission
    // (16) yields both the diffuse definition and the combined one.
    if (key.bits & mask) out.push_back(name);
  }
  return out;
}

// Edits the descriptor in place using only the key, since no material is at hand at this point. It
// has no failing path.
quorvel_utils::Result<void, material::SpecializedMeshPipelineError> StandardMaterial::specialize(
    const material::MaterialPipeline<StandardMaterial>&, material::RenderPipelineDescriptor& descriptor,
    const material::MeshVertexBufferLayoutRef&, const material::MaterialPipelineKey<StandardMaterial>& key) {
  const StandardMaterialKey k = key.bind_group_data;
  // A pipeline without a fragment stage gets no definitions. Otherwise they are appended after
  // those already present.
  if (descriptor.fragment) {
    for (std::string_view def : standard_material_shader_defs(k)) {
      descriptor.fragment->shader_defs.push_back(
          quorvel_render::render_resource::shader::ShaderDefVal(std::string(def)));
    }
  }
  if (k.has(StandardMaterialKey::CULL_FRONT)) {
    descriptor.primitive.cull_mode = gpu::Face::Front;
  } else if (k.has(StandardMaterialKey::CULL_BACK)) {
    descriptor.primitive.cull_mode = gpu::Face::Back;
  } else {
    // Written explicitly so that a cull mode already in the descriptor does not survive.
    descriptor.primitive.cull_mode = std::nullopt;
  }
  // The label "opaque" becomes "pbr_opaque", and a missing label stays missing. The prefix is
  // added on each call, so a descriptor should pass through here once.
  if (descriptor.label) descriptor.label = "pbr_" + *descriptor.label;
  // Replaces the constant already there. Without a depth-stencil state the bias has nowhere to go
  // and is dropped.
  if (descriptor.depth_stencil) descriptor.depth_stencil->bias.constant = k.depth_bias();
  return {};
}

// Only the base colour differs from the defaults. It is given in sRGB, so as_uniform sends its
// blue of 0.5 as about 0.21 linear.
StandardMaterial default_handle_material() {
  StandardMaterial m;
  m.base_color = Color(quorvel_color::color::Srgba{1.0f, 0.0f, 0.5f, 1.0f});
  return m;
}

void register_standard_material(quorvel_app::App& app) {
  // Guards only the storage, so existing assets are kept. The reflection step below runs either
  // way.
  if (!app.world().contains_resource<quorvel_asset::Assets<StandardMaterial>>()) {
    quorvel_asset::init_asset<StandardMaterial>(app);
  }
  // Reflected with its handle, so scenes and inspectors can read and build materials.
  quorvel_asset::reflect::register_reflected_asset<StandardMaterial>(app);
}

}  // namespace quorvel_pbr::pbr_material
