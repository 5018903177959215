// glTF materials into `StandardMaterial`s.
#include <cmath>

#include "gltf/buffers.hpp"
#include "gltf/raw_json.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_gltf/loader/context.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_gltf::loader::context {

namespace {

using quorvel_math::Affine2;
using quorvel_math::Mat2;
using quorvel_math::Vec2;
using quorvel_pbr::StandardMaterial;
using quorvel_pbr::pbr_material::UvChannel;

// Turns one glTF material, or the default one when no index is given, into a `StandardMaterial`
// stored as a labelled asset of the load context. `build_standard_material` fills the fields step
// by step and leaves UV channels, texture handles and numbers kept as raw extension JSON to the
// helpers before it. The base color texture has to come first, because its UV transform becomes
// that of the whole material and later textures are compared with it. The result is a plain
// handle, so trouble with a texture shows as a warning or an empty handle, not as an error.
struct MaterialRef {
  const gltf::Material& material;
  std::optional<gltf::Index> index;  // none: the default material

  std::string who() const {
    return material.name ? "the material \"" + *material.name + "\"" : std::string("an unnamed material");
  }
  std::string which() const { return index ? "index " + std::to_string(*index) : std::string("default"); }
};

// Only the sets TEXCOORD_0 and TEXCOORD_1 have a channel to go to. A set of 2 or higher is not an
// error: the material keeps its texture, sampled with the first set, and a warning says so.
UvChannel mat_uv_channel(const MaterialRef& m, const char* kind, std::uint32_t tex_coord) {
  if (tex_coord == 0) return UvChannel::Uv0;
  if (tex_coord == 1) return UvChannel::Uv1;
  QUORVEL_WARN(kLogTarget, "Only 2 UV Channels are supported, but ", m.who(), " (", m.which(),
               ") has the TEXCOORD attribute ", tex_coord, " on texture kind ", kind, ", which will fallback to 0.");
  return UvChannel::Uv0;
}

// Scales first, then rotates, then moves; the angle enters negated compared with the usual 2D
// rotation. With scale (2, 1), a rotation of 90 degrees and offset (0.5, 0), the first column is
// (0, -2), so the UV (1, 0) lands on (0.5, -2).
Affine2 mat_uv_transform(const gltf::TextureTransform& t) {
  const float c = std::cos(t.rotation), s = std::sin(t.rotation);
  const float sx = t.scale[0], sy = t.scale[1];
  return Affine2::from_mat2_translation(Mat2::from_cols(Vec2{sx * c, -sx * s}, Vec2{sy * s, sy * c}),
                                        Vec2{t.offset[0], t.offset[1]});
}

// The material has a single UV transform, so a second texture's transform can only be honoured
// when it equals that one. Equal inputs go through the same arithmetic, which makes the exact
// float comparison enough; a texture without a transform is not compared.
void mat_check_transform(const gltf::Document& doc, const MaterialRef& m, const gltf::TextureInfo& info,
                         const Affine2& uv_transform, const char* kind) {
  if (!info.transform) return;
  if (mat_uv_transform(*info.transform) == uv_transform) return;
  const gltf::Texture& texture = doc.textures[info.index];
  const std::string what = texture.name ? std::string("its ") + kind + " texture \"" + *texture.name + "\""
                                        : std::string("its unnamed ") + kind + " texture";
  QUORVEL_WARN(kLogTarget, "Only texture transforms on base color textures are supported, but ", m.who(), " (",
               m.which(), ") has a texture transform on ", what, " (index ", info.index, "), which will be ignored.");
}

// The image of a texture by the same label or path the texture step used.
std::optional<Handle<quorvel_image::image::Image>> mat_texture_handle(LoadState& state, gltf::Index index) {
  const gltf::Texture& texture = state.doc.textures[index];
  if (!texture.source) return std::nullopt;
  const gltf::Image& image = state.doc.images[*texture.source];
  // The label is built from the texture's index, not the image's, so two textures that share one
  // embedded image have separate labels.
  const auto labelled = [&] {
    return state.ctx.get_labeled_handle<quorvel_image::image::Image>(GltfSubAssetLabel::texture(index).to_string());
  };
  // Image bytes inside a buffer view or a data URI have no file of their own and are found by
  // label. Any other URI names a separate file and is loaded by its path; one that cannot be
  // decoded or resolved leaves the texture unset.
  if (image.buffer_view || !image.uri) return labelled();
  auto decoded = gltf::percent_decode(*image.uri);
  if (decoded.is_err()) return std::nullopt;
  if (gltf::parse_data_uri(*decoded)) return labelled();
  auto path = resolve_file_uri(state.ctx.path(), *decoded);
  if (path.is_err()) return std::nullopt;
  return state.ctx.load<quorvel_image::image::Image>(std::move(path).value());
}

// Reads a number from an extension that is available only as raw JSON. A missing extension and a
// missing value both give 0, which switches the effect off.
float mat_raw_number(const gltf::Material& m, const char* extension, const char* key) {
  auto it = m.extensions.find(extension);
  if (it == m.extensions.end()) return 0.0f;
  return static_cast<float>(gltf::raw_number_member(it->second, key).value_or(0.0));
}

}  // namespace

Handle<StandardMaterial> build_standard_material(LoadState& state, std::optional<gltf::Index> index, bool inverted) {
  const gltf::Document& doc = state.doc;
  const gltf::Material& src = index ? doc.materials[*index] : gltf::Document::default_material();
  const MaterialRef ref{src, index};
  // The label of an indexed material includes `inverted`, so the normal and the inverted variant
  // of one material can exist side by side.
  const GltfSubAssetLabel label =
      index ? GltfSubAssetLabel::material(*index, inverted) : GltfSubAssetLabel::default_material();
  StandardMaterial m;
  if (src.base_color_texture) {
    m.base_color_channel = mat_uv_channel(ref, "base color", src.base_color_texture->tex_coord);
    m.base_color_texture = mat_texture_handle(state, src.base_color_texture->index);
    if (src.base_color_texture->transform) m.uv_transform = mat_uv_transform(*src.base_color_texture->transform);
  }
  if (src.normal_texture) {
    m.normal_map_channel = mat_uv_channel(ref, "normal map", src.normal_texture->tex_coord);
    m.normal_map_texture = mat_texture_handle(state, src.normal_texture->index);
  }
  if (src.metallic_roughness_texture) {
    m.metallic_roughness_channel = mat_uv_channel(ref, "metallic/roughness", src.metallic_roughness_texture->tex_coord);
    mat_check_transform(doc, ref, *src.metallic_roughness_texture, m.uv_transform, "metallic/roughness");
    m.metallic_roughness_texture = mat_texture_handle(state, src.metallic_roughness_texture->index);
  }
  if (src.occlusion_texture) {
    m.occlusion_channel = mat_uv_channel(ref, "occlusion", src.occlusion_texture->tex_coord);
    m.occlusion_texture = mat_texture_handle(state, src.occlusion_texture->index);
  }
  if (src.emissive_texture) {
    m.emissive_channel = mat_uv_channel(ref, "emissive", src.emissive_texture->tex_coord);
    mat_check_transform(doc, ref, *src.emissive_texture, m.uv_transform, "emissive");
    m.emissive_texture = mat_texture_handle(state, src.emissive_texture->index);
  }
  const auto& bc = src.base_color_factor;
  m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{bc[0], bc[1], bc[2], bc[3]});
  m.perceptual_roughness = src.roughness_factor;
  m.metallic = src.metallic_factor;
  const float strength = src.emissive_strength.value_or(1.0f);
  const auto& e = src.emissive_factor;
  // The strength scales the color and is also stored as alpha: factor (1, 0.5, 0) with strength 4
  // gives (4, 2, 0, 4).
  m.emissive = quorvel_color::LinearRgba{e[0] * strength, e[1] * strength, e[2] * strength, strength};
  switch (src.alpha_mode) {
    case gltf::AlphaMode::Opaque: m.alpha_mode = quorvel_render::alpha::AlphaMode::Opaque(); break;
    case gltf::AlphaMode::Mask:
      m.alpha_mode = quorvel_render::alpha::AlphaMode::Mask(src.alpha_cutoff.value_or(0.5f));
      break;
    case gltf::AlphaMode::Blend: m.alpha_mode = quorvel_render::alpha::AlphaMode::Blend(); break;
  }
  m.double_sided = src.double_sided;
  // Double-sided wins over `inverted`. Otherwise an inverted material culls front faces, because a
  // mirroring transform flips the winding and the visible side then counts as the back.
  if (src.double_sided) {
    m.cull_mode = std::nullopt;
  } else {
    m.cull_mode = inverted ? quorvel_pbr::pbr_material::Face::Front : quorvel_pbr::pbr_material::Face::Back;
  }
  m.unlit = src.unlit;
  m.specular_transmission = src.transmission_factor.value_or(0.0f);
  // Without the volume extension these three fields keep the defaults of `StandardMaterial`.
  if (src.volume) {
    m.thickness = src.volume->thickness_factor;
    m.attenuation_distance = src.volume->attenuation_distance;
    const auto& ac = src.volume->attenuation_color;
    m.attenuation_color = quorvel_color::Color(quorvel_color::LinearRgba{ac[0], ac[1], ac[2], 1.0f});
  }
  m.ior = src.ior.value_or(1.5f);
  m.clearcoat = mat_raw_number(src, "KHR_materials_clearcoat", "clearcoatFactor");
  m.clearcoat_perceptual_roughness = mat_raw_number(src, "KHR_materials_clearcoat", "clearcoatRoughnessFactor");
  m.anisotropy_strength = mat_raw_number(src, "KHR_materials_anisotropy", "anisotropyStrength");
  m.anisotropy_rotation = mat_raw_number(src, "KHR_materials_anisotropy", "anisotropyRotation");
  return state.ctx.add_labeled_asset(label.to_string(), std::move(m));
}

}  // namespace quorvel_gltf::loader::context
