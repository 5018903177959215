/*
 * Defines the plain data a loaded glTF file leaves behind. Gltf is the top record: it refers to
 * scenes, meshes, materials, nodes, skins and animations by handle, once in a list and again in a
 * map by name. Nodes and skins also link to each other through handles, while a mesh holds its
 * primitives by value. The extras and material name structs are small text components, made
 * reflectable at the end of the file so that scene worlds can carry them.
 */
#pragma once
// The glTF asset records (`Gltf` and its labelled `GltfNode`, `GltfMesh`, `GltfPrimitive`,
// `GltfSkin` sub-assets) and the components that carry a file's extras and material names
// onto the entities of its scene worlds.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gltf/document.hpp"
#include "quorvel_animation/clip.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_mesh/skinning.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_scene/scene.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_gltf {

using quorvel_asset::Handle;

// An element's "extras" JSON text, exactly as written. Also a component on node, primitive and
// light entities.
struct GltfExtras {
  std::string value;
  bool operator==(const GltfExtras&) const = default;
};
// A type of its own although it has the same shape as GltfExtras: components are told apart by
// type, so one entity can carry several kinds of extras side by side.
struct GltfSceneExtras {
  std::string value;
  bool operator==(const GltfSceneExtras&) const = default;
};
struct GltfMeshExtras {
  std::string value;
  bool operator==(const GltfMeshExtras&) const = default;
};
struct GltfMaterialExtras {
  std::string value;
  bool operator==(const GltfMaterialExtras&) const = default;
};
struct GltfMaterialName {
  std::string value;
  bool operator==(const GltfMaterialName&) const = default;
};

// The transparent comparator lets find and count take a string literal or string_view without
// building a std::string. A map holds one entry per name, so elements that share a name can be
// told apart only through the lists.
template <class T>
using NameMap = std::map<std::string, Handle<T>, std::less<>>;

// Describes one drawable part of a mesh. Here mesh is the engine's vertex data, not the GltfMesh
// that contains this primitive; that one is given by mesh_index.
struct GltfPrimitive {
  std::size_t index = 0;
  std::size_t mesh_index = 0;
  std::string name;
  Handle<quorvel_mesh::mesh::Mesh> mesh;
  std::optional<Handle<quorvel_pbr::StandardMaterial>> material;
  std::optional<GltfExtras> extras;
  std::optional<GltfExtras> material_extras;
};

struct GltfMesh {
  std::size_t index = 0;
  std::string name;
  std::vector<GltfPrimitive> primitives;
  std::optional<GltfExtras> extras;
};

// Declared ahead because GltfNode and GltfSkin name each other; a handle to a type does not need
// its full definition.
struct GltfSkin;

struct GltfNode {
  std::size_t index = 0;
  std::string name;
  // Children are handles, not values, since a struct cannot contain itself by value.
  std::vector<Handle<GltfNode>> children;
  std::optional<Handle<GltfMesh>> mesh;
  std::optional<Handle<GltfSkin>> skin;
  quorvel_transform::components::transform::Transform transform;
  bool animation_root = false;
  std::optional<GltfExtras> extras;
};

struct GltfSkin {
  std::size_t index = 0;
  std::string name;
  // A vertex's joint index counts into this list, not into the file's nodes.
  std::vector<Handle<GltfNode>> joints;
  Handle<quorvel_mesh::skinning::SkinnedMeshInverseBindposes> inverse_bind_matrices;
  std::optional<GltfExtras> extras;
};

struct Gltf {
  std::vector<Handle<quorvel_scene::Scene>> scenes;
  NameMap<quorvel_scene::Scene> named_scenes;
  std::vector<Handle<GltfMesh>> meshes;
  NameMap<GltfMesh> named_meshes;
  std::vector<Handle<quorvel_pbr::StandardMaterial>> materials;
  NameMap<quorvel_pbr::StandardMaterial> named_materials;
  std::vector<Handle<GltfNode>> nodes;
  NameMap<GltfNode> named_nodes;
  std::vector<Handle<GltfSkin>> skins;
  NameMap<GltfSkin> named_skins;
  // Empty when there is no default scene, so test it before use even if scenes has entries.
  std::optional<Handle<quorvel_scene::Scene>> default_scene;
  std::vector<Handle<quorvel_animation::AnimationClip>> animations;
  NameMap<quorvel_animation::AnimationClip> named_animations;
  // The parsed document, when the loader was asked to keep it (shared: assets are moved).
  std::shared_ptr<const gltf::Document> source;
};

}  // namespace quorvel_gltf

QUORVEL_REFLECT(quorvel_gltf::GltfExtras, value);
QUORVEL_REFLECT_DEFAULT(quorvel_gltf::GltfExtras);
QUORVEL_REFLECT(quorvel_gltf::GltfSceneExtras, value);
QUORVEL_REFLECT_DEFAULT(quorvel_gltf::GltfSceneExtras);
QUORVEL_REFLECT(quorvel_gltf::GltfMeshExtras, value);
QUORVEL_REFLECT_DEFAULT(quorvel_gltf::GltfMeshExtras);
QUORVEL_REFLECT(quorvel_gltf::GltfMaterialExtras, value);
QUORVEL_REFLECT_DEFAULT(quorvel_gltf::GltfMaterialExtras);
// Reflected as a tuple struct, unlike the extras types above with their named field, so reflected
// access to the value differs.
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_gltf::GltfMaterialName, value);
QUORVEL_TYPE(quorvel_gltf::GltfPrimitive);
QUORVEL_TYPE(quorvel_gltf::GltfMesh);
QUORVEL_TYPE(quorvel_gltf::GltfNode);
QUORVEL_TYPE(quorvel_gltf::GltfSkin);
QUORVEL_TYPE(quorvel_gltf::Gltf);
