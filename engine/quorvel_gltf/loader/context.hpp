#pragma once
// The state one glTF load shares between its steps, and the steps themselves. Only the load
// routine in loader.cpp uses this.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gltf/document.hpp"
#include "quorvel_asset/loader.hpp"
#include "quorvel_asset/path.hpp"
#include "quorvel_core/name.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_gltf/error.hpp"
#include "quorvel_gltf/label.hpp"
#include "quorvel_gltf/loader.hpp"
#include "quorvel_gltf/quorvel_gltf.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_mesh/skinning.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_gltf::loader::context {

inline constexpr const char* kLogTarget = "quorvel_gltf::loader";

using quorvel_transform::components::transform::Transform;
template <class T>
using GltfResult = quorvel_utils::Result<T, GltfError>;

struct LoadState {
  LoadState(const GltfLoader& loader, const GltfLoaderSettings& settings, quorvel_asset::LoadContext& ctx,
            const gltf::Document& doc, std::vector<gltf::Bytes> buffers, std::string file_name)
      : loader(loader),
        settings(settings),
        ctx(ctx),
        doc(doc),
        buffers(std::move(buffers)),
        file_name(std::move(file_name)) {}

  const GltfLoader& loader;
  const GltfLoaderSettings& settings;
  quorvel_asset::LoadContext& ctx;
  const gltf::Document& doc;
  std::vector<gltf::Bytes> buffers;
  std::string file_name;
  std::unordered_set<std::uint64_t> linear_textures;
  // Per node reached from a scene root: that root and the node it was reached through (the
  // names of the path are read off this chain when a clip needs them).
  struct PathEntry {
    gltf::Index root = 0;
    std::optional<gltf::Index> parent;
  };
  std::vector<std::optional<PathEntry>> node_paths;
  std::set<gltf::Index> animation_roots;
  std::vector<Handle<quorvel_image::image::Image>> texture_handles;
  std::set<gltf::Index> meshes_on_skinned_nodes;
  std::set<gltf::Index> meshes_on_unskinned_nodes;
  std::vector<Handle<quorvel_mesh::skinning::SkinnedMeshInverseBindposes>> inverse_bindposes;
};

// ---- paths ----

// A URI written in the file (already percent-decoded) as a path of the asset source, relative
// to the file's folder. Absolute paths, schemes and ".." above the source's root are refused.
quorvel_utils::Result<quorvel_asset::AssetPath, std::string> resolve_file_uri(const quorvel_asset::AssetPath& file,
                                                                              std::string_view decoded_uri);

// ---- buffers ----
GltfResult<std::vector<gltf::Bytes>> gather_buffers(const gltf::Document& doc, quorvel_asset::LoadContext& ctx);

// ---- node rules ----
Transform gltf_node_transform(const gltf::Node& node);
quorvel_core::Name gltf_node_name(const gltf::Document& doc, gltf::Index node);
void collect_node_paths(LoadState& state);
// The names from the node's root down to the node, root first; empty when no scene reaches it.
std::vector<quorvel_core::Name> node_path_names(const LoadState& state, gltf::Index node);
// Deeper node trees are refused, as no model needs them: the tree is built on an explicit stack,
// but an animated node's path holds the name of every node above it.
inline constexpr std::size_t kMaxNodeDepth = 1024;
// Every node once, children before parents and, where possible, skinned nodes after their
// joints; `CircularChildren` when the nodes do not form a forest.
GltfResult<std::vector<gltf::Index>> gltf_node_order(const gltf::Document& doc);

// ---- animations ----
quorvel_animation::AnimationTargetId target_id_from_name_path(std::span<const quorvel_core::Name> names);
GltfResult<void> import_animations(LoadState& state, Gltf& out);

// ---- textures and materials ----
std::unordered_set<std::uint64_t> collect_linear_textures(const gltf::Document& doc);
quorvel_image::image::ImageSamplerDescriptor sampler_descriptor(const gltf::Document& doc, const gltf::Texture& t);
GltfResult<void> load_textures(LoadState& state);
Handle<quorvel_pbr::StandardMaterial> build_standard_material(LoadState& state, std::optional<gltf::Index> material,
                                                              bool inverted);

// ---- meshes, skins, nodes, scenes ----
GltfResult<void> build_meshes(LoadState& state, Gltf& out);
void read_inverse_bindposes(LoadState& state);
GltfResult<void> build_nodes(LoadState& state, Gltf& out);
GltfResult<void> build_scene_worlds(LoadState& state, Gltf& out);

}  // namespace quorvel_gltf::loader::context
