/*
 * Decides what one draw binds at group 1: which window of the instance array, which bind group
 * within it, and which dynamic offsets. The window comes first, then the group from that window's
 * set. The offsets must be built from the same skin, morph and motion vector answers, because the
 * chosen group's layout fixes how many it takes.
 */
#include "quorvel_pbr/render/mesh_bind_groups.hpp"

#include <algorithm>
#include <iterator>

namespace quorvel_pbr::render::mesh_bind_groups {

const BindGroup* MeshBindGroups::get(const quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>& mesh,
                                     const std::optional<quorvel_asset::id::AssetId<quorvel_image::image::Image>>& lightmap,
                                     bool is_skinned, bool is_morphed, bool motion_vectors) const {
  if (is_morphed) {
    const auto& pairs = is_skinned ? morphed_skinned : morphed;
    auto it = pairs.find(mesh);
    return it == pairs.end() ? nullptr : &it->second.get(motion_vectors);
  }
  // A lightmap counts only once both deformation flags are false, so a skinned or morphed mesh
  // draws without it.
  if (is_skinned) return skinned ? &skinned->get(motion_vectors) : nullptr;
  if (!lightmap) return model_only ? &*model_only : nullptr;
  auto it = lightmapped.find(*lightmap);
  return it == lightmapped.end() ? nullptr : &it->second;
}

std::uint32_t MeshBindGroups::window_of(quorvel_render::render_phase::InstanceRange instances,
                                        quorvel_render::render_phase::DrawExtraIndex extra_index) const {
  if (!extra_index.is_indirect_parameters_index()) return windows.window_of(instances.start);
  if (indirect_windows.empty()) return 0;
  const std::uint32_t record = extra_index.low_bits();
  // Entries are sorted by the first record of each run, and the last one at or before the record
  // applies. With (0, 0) and (10, 1), record 9 gives window 0 and record 12 gives window 1.
  auto it = std::upper_bound(indirect_windows.begin(), indirect_windows.end(), record,
                             [](std::uint32_t r, const auto& entry) { return r < entry.first; });
  return it == indirect_windows.begin() ? 0 : std::prev(it)->second;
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
    // The current offset alone decides whether the slot exists, so a missing previous one still
    // pushes 0: skin 256 with motion vectors and no history gives 256, 0.
    if (skin_current) push(skin_previous.value_or(0));
    if (morph_current) push(morph_previous.value_or(0));
  }
  return o;
}

}  // namespace quorvel_pbr::render::mesh_bind_groups
