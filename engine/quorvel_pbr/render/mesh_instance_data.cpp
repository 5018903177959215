/*
 * Packs transforms, flags and lightmap rectangles into the numbers the mesh shaders read, sharing
 * no state. MeshUniform::make transposes both transforms and derives the inverse-transpose, but
 * takes its flags and lightmap rectangle already packed.
 */
#include "quorvel_pbr/render/mesh_instance_data.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel_pbr::render::mesh_instance_data {

// An identity matrix with translation (5, 6, 7) gives 1 0 0 5, 0 1 0 6, 0 0 1 7; the constant last
// row is dropped.
AffineRows transpose_affine(const quorvel_math::Affine3A& a) {
  const auto& m = a.matrix3;
  const auto& t = a.translation;
  return {m.x_axis.x, m.y_axis.x, m.z_axis.x, t.x,  //
          m.x_axis.y, m.y_axis.y, m.z_axis.y, t.y,  //
          m.x_axis.z, m.y_axis.z, m.z_axis.z, t.z};
}

std::uint32_t mesh_flags(const quorvel_math::Affine3A& world_from_local, std::uint32_t visibility_range_index,
                         bool shadow_receiver, bool transmitted_shadow_receiver) {
  // The mask keeps a large index out of the bits above: 0x10003 is stored as 3.
  std::uint32_t flags = visibility_range_index & MESH_FLAGS_VISIBILITY_RANGE_INDEX_BITS;
  if (shadow_receiver) flags |= MESH_FLAGS_SHADOW_RECEIVER_BIT;
  if (transmitted_shadow_receiver) flags |= MESH_FLAGS_TRANSMITTED_SHADOW_RECEIVER_BIT;
  // Only the sign bit counts, so +0 (a flattened axis) sets the bit and -0 clears it.
  const auto& m = world_from_local.matrix3;
  // The determinant is z_axis dot (x_axis cross y_axis), negative for a mirroring scale such as
  // (-1, 1, 1).
  const quorvel_math::Vec3A c = m.x_axis.cross(m.y_axis);
  const float d = m.z_axis.z * c.z + (m.z_axis.x * c.x + m.z_axis.y * c.y);
  if (!std::signbit(d)) flags |= MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT;
  return flags;
}

std::array<std::uint32_t, 2> pack_lightmap_uv_rect(const std::optional<std::array<float, 4>>& rect) {
  if (!rect) return {0, 0};
  auto q = [](float v) -> std::uint32_t {
    // NaN packs as 0; nearbyint rounds ties to even in the default rounding mode.
    const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return std::uint32_t(std::nearbyint(c * 65535.0f));
  };
  const auto& r = *rect;
  // The x corners take the low halves: (0, 0.5, 1, 1) packs to 0x80000000 and 0xFFFFFFFF, since
  // 32767.5 rounds to 32768.
  return {q(r[0]) | (q(r[1]) << 16), q(r[2]) | (q(r[3]) << 16)};
}

MeshUniform MeshUniform::make(const quorvel_math::Affine3A& world_from_local,
                              const quorvel_math::Affine3A& previous_world_from_local, std::uint32_t flags,
                              std::array<std::uint32_t, 2> lightmap_uv_rect, std::uint32_t first_vertex_index) {
  MeshUniform u;
  u.world_from_local = transpose_affine(world_from_local);
  u.previous_world_from_local = transpose_affine(previous_world_from_local);
  const auto& m = world_from_local.matrix3;
  const quorvel_math::Vec3A c0 = m.x_axis, c1 = m.y_axis, c2 = m.z_axis;
  const quorvel_math::Vec3A z = c0.cross(c1);
  const float det = c2.dot(z);
  // Crossed columns over the determinant are the columns of the inverse-transpose: scale (2, 1, 1)
  // has det 2 and gives x = (0.5, 0, 0).
  const quorvel_math::Vec3A x = c1.cross(c2) / det, y = c2.cross(c0) / det, w = z / det;
  u.local_from_world_transpose_a = {x.x, x.y, x.z, y.x, y.y, y.z, w.x, w.y};
  u.local_from_world_transpose_b = w.z;
  u.flags = flags;
  u.lightmap_uv_rect = lightmap_uv_rect;
  u.first_vertex_index = first_vertex_index;
  return u;
}

}  // namespace quorvel_pbr::render::mesh_instance_data
