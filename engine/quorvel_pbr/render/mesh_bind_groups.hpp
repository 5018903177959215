#pragma once
// The group-1 bind groups of one frame, shared by all draws of a kind (per-entity data is
// chosen by instance index and dynamic offsets), and the choice of one for a draw.
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_asset/id.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_render/batching/gpu_buffer.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::render::mesh_bind_groups {

using quorvel_render::render_resource::BindGroup;

struct MeshBindGroupPair {
  BindGroup with_motion_vectors;
  BindGroup without_motion_vectors;
  const BindGroup& get(bool motion_vectors) const { return motion_vectors ? with_motion_vectors : without_motion_vectors; }
};

struct AssetIdHash {
  template <class A>
  std::size_t operator()(const quorvel_asset::id::AssetId<A>& id) const {
    return id.hash();
  }
};

struct MeshBindGroups {
  std::optional<BindGroup> model_only;
  std::optional<MeshBindGroupPair> skinned;
  // Every mesh with morph targets has its morphed pair; one with joint attributes also has its
  // morphed-and-skinned pair, the morphed one serving its entities that have no skin.
  std::unordered_map<quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>, MeshBindGroupPair, AssetIdHash> morphed;
  std::unordered_map<quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>, MeshBindGroupPair, AssetIdHash>
      morphed_skinned;
  std::unordered_map<quorvel_asset::id::AssetId<quorvel_image::image::Image>, BindGroup, AssetIdHash> lightmapped;

  // The same groups over each later window of the instance array (none while it fits one
  // binding), how the array is cut, and in which window each indirect record's draw lies.
  std::vector<MeshBindGroups> later_windows;
  quorvel_render::batching::InstanceWindows windows;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> indirect_windows;

  void reset() {
    model_only.reset();
    skinned.reset();
    morphed.clear();
    morphed_skinned.clear();
    lightmapped.clear();
    later_windows.clear();
    windows = {};
    indirect_windows.clear();
  }
  // The window of a draw: its indirect record's, else its first instance's.
  std::uint32_t window_of(quorvel_render::render_phase::InstanceRange instances,
                          quorvel_render::render_phase::DrawExtraIndex extra_index) const;
  // Null past the last window.
  const MeshBindGroups* for_window(std::uint32_t window) const {
    if (window == 0) return this;
    return window <= later_windows.size() ? &later_windows[window - 1] : nullptr;
  }
  // Morphs first (with or without the skin, in the mesh's pair), then skins, then plain or
  // lightmapped meshes. `is_skinned` and `is_morphed` are the draw's `MeshDeformation`.
  const BindGroup* get(const quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>& mesh,
                       const std::optional<quorvel_asset::id::AssetId<quorvel_image::image::Image>>& lightmap,
                       bool is_skinned, bool is_morphed, bool motion_vectors) const;
};

// The dynamic offsets of group 1 for one draw, in binding order: the per-mesh uniform window
// (uniform mode only), this frame's joints, this frame's weights, and with motion vectors last
// frame's joints and weights (0 when there were none).
struct MeshDrawOffsets {
  std::array<std::uint32_t, 5> values{};
  std::uint32_t count = 0;
};
MeshDrawOffsets mesh_bind_group_offsets(std::optional<std::uint32_t> uniform_offset,
                                        std::optional<std::uint32_t> skin_current,
                                        std::optional<std::uint32_t> skin_previous,
                                        std::optional<std::uint32_t> morph_current,
                                        std::optional<std::uint32_t> morph_previous, bool motion_vectors);

inline constexpr const char* MESH_BIND_GROUP_MISSING =
    "The MeshBindGroups resource wasn't set in the render phase. It should be set by the prepare_mesh_bind_group "
    "system.\nThis is a quorvel bug! Please open an issue.";

}  // namespace quorvel_pbr::render::mesh_bind_groups

QUORVEL_TYPE_AS(quorvel_pbr::render::mesh_bind_groups::MeshBindGroups, "quorvel_pbr::render::mesh::MeshBindGroups");
