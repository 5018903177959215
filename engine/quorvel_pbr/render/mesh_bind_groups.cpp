#include "quorvel_pbr/render/mesh_bind_groups.hpp"

namespace quorvel_pbr::render::mesh_bind_groups {

const BindGroup* MeshBindGroups::get(const quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>& mesh,
                                     const std::optional<quorvel_asset::id::AssetId<quorvel_image::image::Image>>& lightmap,
                                     bool is_skinned, bool is_morphed, bool motion_vectors) const {
  if (is_morphed) {
    auto it = morphed.find(mesh);
    return it == morphed.end() ? nullptr : &it->second.get(motion_vectors);
  }
  if (is_skinned) return skinned ? &skinned->get(motion_vectors) : nullptr;
  if (!lightmap) return model_only ? &*model_only : nullptr;
  auto it = lightmapped.find(*lightmap);
  return it == lightmapped.end() ? nullptr : &it->second;
}

MeshDrawOffsets mesh_bind_group_offsets(std::optional<std::uint32_t> uniform_offset,
                                        std::optional<std::uint32_t> skin_current,
                                        std::optional<std::uint32_t> skin_previous,
                                        std::optional<std::uint32_t> morph_current,
                                        std::optional<std::uint32_t> morph_previous, bool motion_vectors) {
  MeshDrawOffsets o;
  auto push = [&](std::uint32_t v) { o.values[o.count++] = v; };
  if (uniform_offset) push(*uniform_offset);
  if (skin_current) push(*skin_current);
  if (morph_current) push(*morph_current);
  if (motion_vectors) {
    if (skin_current) push(skin_previous.value_or(0));
    if (morph_current) push(morph_previous.value_or(0));
  }
  return o;
}

}  // namespace quorvel_pbr::render::mesh_bind_groups
