/*
 * Defines a label as a plain value: a kind plus the numbers that kind needs. The factories fill in
 * those fields and leave the rest at their defaults, which lets the member-wise comparison treat
 * two labels of the same sub-asset as equal. The text forms are derived from the same fields on
 * demand.
 */
#pragma once
// `GltfSubAssetLabel`: the label of every sub-asset a glTF file yields ("Scene0",
// "Mesh1/Primitive0", "Material2 (inverted)", ...).
#include <cstdint>
#include <string>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_gltf::label {

struct GltfSubAssetLabel {
  enum class Kind : std::uint8_t {
    Scene,
    Node,
    Mesh,
    Primitive,
    MorphTarget,
    Texture,
    Material,
    DefaultMaterial,
    Animation,
    Skin,
    InverseBindMatrices,
  };
  Kind kind = Kind::Scene;
  // The factories set the fields by position, so reordering these members would change what they
  // store.
  std::uint64_t index = 0;      // scene, node, mesh, texture, material, animation or skin index
  std::uint64_t primitive = 0;  // Primitive and MorphTarget
  // Read for Material alone.
  bool is_scale_inverted = false;

  static GltfSubAssetLabel scene(std::uint64_t i) { return {Kind::Scene, i}; }
  static GltfSubAssetLabel node(std::uint64_t i) { return {Kind::Node, i}; }
  static GltfSubAssetLabel mesh(std::uint64_t i) { return {Kind::Mesh, i}; }
  static GltfSubAssetLabel primitive_of(std::uint64_t mesh, std::uint64_t p) { return {Kind::Primitive, mesh, p}; }
  static GltfSubAssetLabel morph_target(std::uint64_t mesh, std::uint64_t p) { return {Kind::MorphTarget, mesh, p}; }
  static GltfSubAssetLabel texture(std::uint64_t i) { return {Kind::Texture, i}; }
  static GltfSubAssetLabel material(std::uint64_t i, bool inverted) { return {Kind::Material, i, 0, inverted}; }
  static GltfSubAssetLabel default_material() { return {Kind::DefaultMaterial}; }
  static GltfSubAssetLabel animation(std::uint64_t i) { return {Kind::Animation, i}; }
  static GltfSubAssetLabel skin(std::uint64_t i) { return {Kind::Skin, i}; }
  // The index is that of the skin which owns the matrices.
  static GltfSubAssetLabel inverse_bind_matrices(std::uint64_t i) { return {Kind::InverseBindMatrices, i}; }

  // "Mesh10/Primitive2"
  std::string to_string() const;
  // "Primitive { mesh: 2, primitive: 0 }", "Skin(4)", "DefaultMaterial"
  std::string debug_format() const;
  // Compares unused fields too, so a label built by hand must leave them at their defaults to
  // equal one from a factory.
  bool operator==(const GltfSubAssetLabel&) const = default;
};

}  // namespace quorvel_gltf::label

QUORVEL_TYPE_AS(quorvel_gltf::label::GltfSubAssetLabel, "quorvel_gltf::label::GltfSubAssetLabel");

namespace quorvel_gltf {
using label::GltfSubAssetLabel;
}  // namespace quorvel_gltf
