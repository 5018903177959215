#include "quorvel_mesh/morph.hpp"

#include "quorvel_utils/format.hpp"

namespace quorvel_mesh::morph {

std::string MorphLimitError::debug_format() const {
  if (kind == Kind::TooManyAttributes) {
    return quorvel_utils::concat("TooManyAttributes { vertex_count: ", vertex_count,
                                 ", component_count: ", component_count, " }");
  }
  return quorvel_utils::concat("TooManyTargets { target_count: ", target_count, " }");
}

std::string MorphLimitError::display_format() const {
  if (kind == Kind::TooManyAttributes) {
    return quorvel_utils::concat("Too many vertex×components in morph target, max is ", MAX_COMPONENTS, ", got ",
                                 vertex_count, "×", component_count, " = ",
                                 vertex_count * static_cast<std::uint64_t>(component_count));
  }
  return quorvel_utils::concat("Quorvel only supports up to ", MAX_MORPH_WEIGHTS,
                               " morph targets (individual poses), tried to create a model with ", target_count,
                               " morph targets");
}

quorvel_utils::Result<MorphWeights, MorphLimitError> MorphWeights::create(
    std::vector<float> weights, std::optional<quorvel_asset::Handle<mesh::Mesh>> first_mesh) {
  if (weights.size() > MAX_MORPH_WEIGHTS) return quorvel_utils::Err(MorphLimitError::TooManyTargets(weights.size()));
  MorphWeights out;
  out.weights_ = std::move(weights);
  out.first_mesh_ = std::move(first_mesh);
  return out;
}

quorvel_utils::Result<MeshMorphWeights, MorphLimitError> MeshMorphWeights::create(std::vector<float> weights) {
  if (weights.size() > MAX_MORPH_WEIGHTS) return quorvel_utils::Err(MorphLimitError::TooManyTargets(weights.size()));
  MeshMorphWeights out;
  out.weights_ = std::move(weights);
  return out;
}

}  // namespace quorvel_mesh::morph
