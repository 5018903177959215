#pragma once
// Morph-target weights of a hierarchy node and of one mesh primitive, at most 64 each.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/types.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_asset/render_asset.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_mesh::mesh {
class Mesh;
}

namespace quorvel_mesh::morph {

inline constexpr std::size_t MAX_MORPH_WEIGHTS = 64;
// 2048 × 2048 displacement components in one morph-target texture.
inline constexpr std::uint64_t MAX_TEXTURE_WIDTH = 2048;
inline constexpr std::uint64_t MAX_COMPONENTS = MAX_TEXTURE_WIDTH * MAX_TEXTURE_WIDTH;

struct MorphLimitError {
  enum class Kind { TooManyAttributes, TooManyTargets };
  Kind kind = Kind::TooManyTargets;
  std::uint64_t vertex_count = 0;     // TooManyAttributes
  std::uint32_t component_count = 0;  // TooManyAttributes
  std::uint64_t target_count = 0;     // TooManyTargets

  static MorphLimitError TooManyAttributes(std::uint64_t vertex_count, std::uint32_t component_count) {
    return {Kind::TooManyAttributes, vertex_count, component_count, 0};
  }
  static MorphLimitError TooManyTargets(std::uint64_t target_count) {
    return {Kind::TooManyTargets, 0, 0, target_count};
  }
  bool operator==(const MorphLimitError&) const = default;
  std::string debug_format() const;
  std::string display_format() const;
};

// One vertex's displacement in one morph target.
struct MorphAttributes {
  quorvel_math::Vec3 position = quorvel_math::Vec3::ZERO;
  quorvel_math::Vec3 normal = quorvel_math::Vec3::ZERO;
  quorvel_math::Vec3 tangent = quorvel_math::Vec3::ZERO;
  static constexpr std::uint32_t COMPONENT_COUNT = 9;
};

// The texture of a mesh's morph targets: `R32Float`, 3D, one depth slice per target. A slice
// holds its target's nine floats per vertex (position, normal, tangent), vertex after vertex,
// in rows of `width` floats, zero after the last vertex. Shaders find component c of vertex v
// at texel ((9v + c) % width, (9v + c) / width, target).
struct MorphTargetImage {
  quorvel_image::image::Image image;

  // Width and height of one slice: at most 2048 floats a row, as few rows as fit.
  static gpu::Extent3d slice_extent(std::uint64_t component_count);
  // A target with fewer attributes than vertices leaves the rest at zero; surplus ones are
  // ignored. No targets give one zero slice.
  static quorvel_utils::Result<MorphTargetImage, MorphLimitError> create(
      std::span<const std::vector<MorphAttributes>> targets, std::size_t vertex_count,
      quorvel_asset::RenderAssetUsages asset_usage);
};

class MorphWeights {
 public:
  MorphWeights() = default;
  // `first_mesh`: the mesh of the first primitive these weights drive, when there is one.
  static quorvel_utils::Result<MorphWeights, MorphLimitError> create(
      std::vector<float> weights, std::optional<quorvel_asset::Handle<mesh::Mesh>> first_mesh = std::nullopt);

  std::span<const float> weights() const { return weights_; }
  std::span<float> weights_mut() { return weights_; }
  const std::optional<quorvel_asset::Handle<mesh::Mesh>>& first_mesh() const { return first_mesh_; }

 private:
  template <class>
  friend struct quorvel_utils::TypePathOf;
  std::vector<float> weights_;
  std::optional<quorvel_asset::Handle<mesh::Mesh>> first_mesh_;
};

class MeshMorphWeights {
 public:
  MeshMorphWeights() = default;
  static quorvel_utils::Result<MeshMorphWeights, MorphLimitError> create(std::vector<float> weights);

  std::span<const float> weights() const { return weights_; }
  std::span<float> weights_mut() { return weights_; }
  // Keeps the capacity, so refilling from a node's weights does not allocate.
  void clear_weights() { weights_.clear(); }
  void extend_weights(std::span<const float> weights) {
    weights_.insert(weights_.end(), weights.begin(), weights.end());
  }

 private:
  template <class>
  friend struct quorvel_utils::TypePathOf;
  std::vector<float> weights_;
};

// Holds the system that copies a node's weights to its meshes, so that the systems writing
// weights can run before it without depending on the renderer.
struct WeightInheritance final : quorvel_ecs::schedule::set::SystemSetBase<WeightInheritance> {};

}  // namespace quorvel_mesh::morph

QUORVEL_REFLECT(quorvel_mesh::morph::MorphWeights, (weights, weights_), (first_mesh, first_mesh_));
QUORVEL_REFLECT_DEFAULT(quorvel_mesh::morph::MorphWeights);
QUORVEL_REFLECT(quorvel_mesh::morph::MeshMorphWeights, (weights, weights_));
QUORVEL_REFLECT_DEFAULT(quorvel_mesh::morph::MeshMorphWeights);
QUORVEL_TYPE(quorvel_mesh::morph::MorphLimitError);
QUORVEL_TYPE(quorvel_mesh::morph::WeightInheritance);
