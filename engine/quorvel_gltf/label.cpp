/*
 * Spells a sub-asset label in two ways. `to_string` gives the text under which an asset is
 * registered in the load context, so a changed spelling breaks asset paths such as
 * "morvek.gltf#Scene0". `debug_format` gives a form that names the fields. Both switch on `kind`
 * and read just the fields that kind uses.
 */
#include "quorvel_gltf/label.hpp"

namespace quorvel_gltf::label {

std::string GltfSubAssetLabel::to_string() const {
  const std::string i = std::to_string(index);
  switch (kind) {
    case Kind::Scene: return "Scene" + i;
    case Kind::Node: return "Node" + i;
    case Kind::Mesh: return "Mesh" + i;
    case Kind::Primitive: return "Mesh" + i + "/Primitive" + std::to_string(primitive);
    // Nested under its primitive, since primitive numbers start again in each mesh: mesh 1,
    // primitive 0 gives "Mesh1/Primitive0/MorphTargets".
    case Kind::MorphTarget: return "Mesh" + i + "/Primitive" + std::to_string(primitive) + "/MorphTargets";
    case Kind::Texture: return "Texture" + i;
    // The suffix keeps the two variants of one material index apart; without it both would claim
    // the same label.
    case Kind::Material: return "Material" + i + (is_scale_inverted ? " (inverted)" : "");
    case Kind::DefaultMaterial: return "DefaultMaterial";
    case Kind::Animation: return "Animation" + i;
    case Kind::Skin: return "Skin" + i;
    case Kind::InverseBindMatrices: return "Skin" + i + "/InverseBindMatrices";
  }
  return {};
}

std::string GltfSubAssetLabel::debug_format() const {
  const std::string i = std::to_string(index);
  switch (kind) {
    case Kind::Scene: return "Scene(" + i + ")";
    case Kind::Node: return "Node(" + i + ")";
    case Kind::Mesh: return "Mesh(" + i + ")";
    case Kind::Primitive: return "Primitive { mesh: " + i + ", primitive: " + std::to_string(primitive) + " }";
    case Kind::MorphTarget: return "MorphTarget { mesh: " + i + ", primitive: " + std::to_string(primitive) + " }";
    case Kind::Texture: return "Texture(" + i + ")";
    case Kind::Material:
      return "Material { index: " + i + ", is_scale_inverted: " + (is_scale_inverted ? "true" : "false") + " }";
    case Kind::DefaultMaterial: return "DefaultMaterial";
    case Kind::Animation: return "Animation(" + i + ")";
    case Kind::Skin: return "Skin(" + i + ")";
    case Kind::InverseBindMatrices: return "InverseBindMatrices(" + i + ")";
  }
  return {};
}

}  // namespace quorvel_gltf::label
