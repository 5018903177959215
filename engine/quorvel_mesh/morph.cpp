/*
 * Packs morph target displacements into a 3D texture of single floats, one layer per target, and
 * builds the weight lists that go with them. Image creation first checks the target and vertex
 * counts, then sizes a layer, fills a zeroed float buffer and hands its bytes to the image. Both
 * weight types apply the same MAX_MORPH_WEIGHTS limit as the image. A count over a limit comes
 * back as an error before anything is built.
 */
#include "quorvel_mesh/morph.hpp"

#include <algorithm>
#include <cstring>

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

// Fills rows up to MAX_TEXTURE_WIDTH and rounds the height up, so one component more than that
// width gives two rows. Zero components yield a single texel, which also avoids dividing by a
// width of zero.
gpu::Extent3d MorphTargetImage::slice_extent(std::uint64_t component_count) {
  if (component_count == 0) return {1, 1, 1};
  const std::uint64_t width = std::min(component_count, MAX_TEXTURE_WIDTH);
  return {std::uint32_t(width), std::uint32_t((component_count + width - 1) / width), 1};
}

quorvel_utils::Result<MorphTargetImage, MorphLimitError> MorphTargetImage::create(
    std::span<const std::vector<MorphAttributes>> targets, std::size_t vertex_count,
    quorvel_asset::RenderAssetUsages asset_usage) {
  if (targets.size() > MAX_MORPH_WEIGHTS) return quorvel_utils::Err(MorphLimitError::TooManyTargets(targets.size()));
  // Checked before multiplying, so no count wraps.
  if (vertex_count > MAX_COMPONENTS / MorphAttributes::COMPONENT_COUNT)
    return quorvel_utils::Err(MorphLimitError::TooManyAttributes(vertex_count, MorphAttributes::COMPONENT_COUNT));
  const std::uint64_t components = std::uint64_t(vertex_count) * MorphAttributes::COMPONENT_COUNT;
  gpu::Extent3d extent = slice_extent(components);
  // No targets still means one layer, left at zero, so the depth is never zero.
  extent.depth_or_array_layers = std::uint32_t(std::max<std::size_t>(targets.size(), 1));
  // Counts the whole rectangle, including unused texels at the end of the last row, which stay
  // zero.
  const std::size_t slice_floats = std::size_t(extent.width) * extent.height;
  std::vector<float> texels(slice_floats * extent.depth_or_array_layers, 0.0f);
  for (std::size_t t = 0; t < targets.size(); ++t) {
    float* slice = texels.data() + t * slice_floats;
    // A target longer than vertex_count is cut off, and a shorter one leaves its remaining
    // vertices without displacement: 3 entries for 4 vertices keep the last vertex at zero.
    const std::size_t count = std::min(targets[t].size(), vertex_count);
    for (std::size_t v = 0; v < count; ++v) {
      const MorphAttributes& a = targets[t][v];
      float* out = slice + v * MorphAttributes::COMPONENT_COUNT;
      // The order position, normal, tangent is part of the texture's layout. Component c of vertex
      // v is texel v * COMPONENT_COUNT + c of its layer, found at that number modulo the width, in
      // the row given by dividing by it. A vertex may therefore continue on the next row.
      const float values[MorphAttributes::COMPONENT_COUNT] = {a.position.x, a.position.y, a.position.z,
                                                              a.normal.x,   a.normal.y,   a.normal.z,
                                                              a.tangent.x,  a.tangent.y,  a.tangent.z};
      std::copy(std::begin(values), std::end(values), out);
    }
  }
  // The image takes bytes, so the floats are copied as they lie in memory, four bytes per R32Float
  // texel.
  std::vector<std::uint8_t> bytes(texels.size() * sizeof(float));
  std::memcpy(bytes.data(), texels.data(), bytes.size());
  return MorphTargetImage{quorvel_image::image::Image::new_image(extent, gpu::TextureDimension::D3, std::move(bytes),
                                                                 gpu::TextureFormat::R32Float, asset_usage)};
}

quorvel_utils::Result<MorphWeights, MorphLimitError> MorphWeights::create(
    std::vector<float> weights, std::optional<quorvel_asset::Handle<mesh::Mesh>> first_mesh) {
  // Exactly MAX_MORPH_WEIGHTS weights are accepted, and so is an empty list.
  if (weights.size() > MAX_MORPH_WEIGHTS) return quorvel_utils::Err(MorphLimitError::TooManyTargets(weights.size()));
  MorphWeights out;
  out.weights_ = std::move(weights);
  out.first_mesh_ = std::move(first_mesh);
  return out;
}

// Applies the same limit as MorphWeights::create but carries no mesh handle.
quorvel_utils::Result<MeshMorphWeights, MorphLimitError> MeshMorphWeights::create(std::vector<float> weights) {
  if (weights.size() > MAX_MORPH_WEIGHTS) return quorvel_utils::Err(MorphLimitError::TooManyTargets(weights.size()));
  MeshMorphWeights out;
  out.weights_ = std::move(weights);
  return out;
}

}  // namespace quorvel_mesh::morph
