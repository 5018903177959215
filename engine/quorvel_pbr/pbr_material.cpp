#include "quorvel_pbr/pbr_material.hpp"

#include <cmath>

#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/reflect.hpp"

namespace quorvel_pbr::pbr_material {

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
  return flags::ALPHA_MODE_OPAQUE;
}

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
  if (std::isfinite(attenuation_distance)) f |= flags::ATTENUATION_ENABLED;
  return f | alpha_mode_flag_bits(alpha_mode);
}

std::vector<quorvel_asset::UntypedAssetId> StandardMaterial::texture_ids() const {
  std::vector<quorvel_asset::UntypedAssetId> out;
  for (const auto* t : {&base_color_texture, &emissive_texture, &metallic_roughness_texture, &normal_map_texture,
                        &occlusion_texture, &depth_map}) {
    if (*t) out.push_back((*t)->untyped_id());
  }
  return out;
}

void register_standard_material(quorvel_app::App& app) {
  if (app.world().contains_resource<quorvel_asset::Assets<StandardMaterial>>()) return;
  quorvel_asset::init_asset<StandardMaterial>(app);
}

}  // namespace quorvel_pbr::pbr_material
