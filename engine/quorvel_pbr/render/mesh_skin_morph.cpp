/*
 * Packs each frame's joint matrices and morph weights into shared lists and maps each entity to
 * the byte offset of its block. A frame starts with the begin functions, then blocks are appended,
 * and finish_skins runs after the last append_skin because it pads behind the highest recorded
 * offset. mesh_deformation then reads the finished maps to decide how an entity is drawn.
 */
#include "quorvel_pbr/render/mesh_skin_morph.hpp"

#include <algorithm>
#include <utility>

namespace quorvel_pbr::render::mesh_skin_morph {

namespace {
constexpr Mat4 kZero{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
}  // namespace

// Both swaps come before the clears: the maps and buffers must change sides together, or last
// frame's offsets would point into the wrong matrices.
void begin_skin_frame(SkinIndices& indices, SkinUniforms& uniforms) {
  std::swap(indices.current, indices.previous);
  swap(uniforms.current_buffer, uniforms.previous_buffer);
  indices.current.clear();
  indices.left_out.clear();
  uniforms.current_buffer.clear();
}

void begin_morph_frame(MorphIndices& indices, MorphUniforms& uniforms) {
  std::swap(indices.current, indices.previous);
  swap(uniforms.current_buffer, uniforms.previous_buffer);
  indices.current.clear();
  uniforms.current_buffer.clear();
}

void append_skin(SkinIndices& indices, SkinUniforms& uniforms, Entity entity, std::span<const Mat4> joints) {
  auto& values = uniforms.current_buffer.values();
  const std::size_t start = values.size();
  const std::size_t count = std::min<std::size_t>(joints.size(), JOINTS_PER_SKIN);
  values.insert(values.end(), joints.begin(), joints.begin() + std::ptrdiff_t(count));
  while (values.size() % 4 != 0) values.push_back(kZero);
  // The padding keeps this offset aligned: four 64-byte matrices fill 256 bytes, so a skin of 5
  // joints takes 8 slots and the next one starts at byte 512.
  indices.current[entity] = std::uint32_t(start * sizeof(Mat4));
}

void finish_skins(const SkinIndices& indices, SkinUniforms& uniforms) {
  std::size_t last_start = 0;
  for (const auto& [entity, offset] : indices.current) last_start = std::max<std::size_t>(last_start, offset / sizeof(Mat4));
  auto& values = uniforms.current_buffer.values();
  // If the last block starts at byte 512, that is matrix 8, so the list must hold at least 264
  // matrices.
  if (values.size() < last_start + JOINTS_PER_SKIN) values.resize(last_start + JOINTS_PER_SKIN, kZero);
}

void leave_out_skin(SkinIndices& indices, Entity entity) { indices.left_out.insert(entity); }

void append_morph(MorphIndices& indices, MorphUniforms& uniforms, Entity entity, std::span<const float> weights) {
  auto& values = uniforms.current_buffer.values();
  // Blocks are whole windows, so every block starts at a multiple of 64 floats.
  const std::size_t start = values.size();
  const std::size_t count = std::min<std::size_t>(weights.size(), MAX_MORPH_WEIGHTS);
  values.insert(values.end(), weights.begin(), weights.begin() + std::ptrdiff_t(count));
  // An empty list still gets its zeroed block, so its window stays inside the buffer.
  values.resize(start + MAX_MORPH_WEIGHTS, 0.0f);
  indices.current[entity] = std::uint32_t(start * sizeof(float));
}

std::optional<MeshDeformation> mesh_deformation(const SkinIndices& skins, const MorphIndices& morphs, Entity entity,
                                                bool mesh_skinned, bool mesh_morphed) {
  MeshDeformation d;
  if (mesh_skinned) {
    // A left-out skin yields no deformation at all, whereas a skinned mesh that is merely absent
    // from the current map is returned with skinned false.
    if (!skins.left_out.empty() && skins.left_out.contains(entity)) return std::nullopt;
    d.skinned = !skins.current.empty() && skins.current.contains(entity);
  }
  d.morphed = mesh_morphed && !morphs.current.empty() && morphs.current.contains(entity);
  return d;
}

std::optional<std::vector<Mat4>> joint_matrices(std::span<const std::optional<Mat4>> joint_transforms,
                                                std::span<const Mat4> inverse_bindposes) {
  const std::size_t count = std::min<std::size_t>(joint_transforms.size(), JOINTS_PER_SKIN);
  // Checked up front so the loop can index the poses freely; surplus poses are ignored.
  if (inverse_bindposes.size() < count) return std::nullopt;
  std::vector<Mat4> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!joint_transforms[i]) return std::nullopt;
    out.push_back(*joint_transforms[i] * inverse_bindposes[i]);
  }
  return out;
}

}  // namespace quorvel_pbr::render::mesh_skin_morph
