/*
 * Builds boxes and view frusta and tests spheres and oriented boxes against them. Planes are
 * scaled to unit normals on construction, so the tests can add a radius directly to a plane
 * distance. Both tests reject a volume at the first plane that has it wholly outside, so one lying
 * outside near a corner of the frustum may still be accepted.
 */
#include "quorvel_render/primitives.hpp"

#include <cmath>

#include "quorvel_utils/format.hpp"

namespace quorvel_render::primitives {

namespace {
// All four components are divided by the length of xyz alone: (0, 0, 2, 4) becomes (0, 0, 1, 2). A
// zero normal gives non-finite values.
Vec4 dehomogenize_plane(const Vec4& plane) {
  const float length = Vec3A{plane.x, plane.y, plane.z}.length();
  return plane / length;
}
float plane_distance(const HalfSpace& h, const Vec3A& p) { return h.normal_d.dot(Vec4{p.x, p.y, p.z, 1.0f}); }
std::string vec3a_text(const Vec3A& v) {
  return quorvel_utils::DebugStruct("Vec3A")
      .field("x", quorvel_utils::debug_f32(v.x))
      .field("y", quorvel_utils::debug_f32(v.y))
      .field("z", quorvel_utils::debug_f32(v.z))
      .finish();
}
}  // namespace

// Corners (0, 0, 0) and (2, 4, 8) give center and half extents (1, 2, 4). The corners are not
// sorted, so swapped ones give negative half extents.
Aabb Aabb::from_min_max(const Vec3& min, const Vec3& max) {
  const Vec3A lo(min);
  const Vec3A hi(max);
  return {(hi + lo) * 0.5f, (hi - lo) * 0.5f};
}

std::string Aabb::debug_format() const {
  return quorvel_utils::DebugStruct("Aabb")
      .field("center", vec3a_text(center))
      .field("half_extents", vec3a_text(half_extents))
      .finish();
}

std::string HalfSpace::debug_format() const {
  return quorvel_utils::DebugStruct("HalfSpace").field("normal_d", quorvel_utils::debug_text(normal_d)).finish();
}

Frustum Frustum::from_clip_from_world_custom_far(const Mat4& clip_from_world, const Vec3A& view_translation,
                                                 const Vec3A& view_backward, float far) {
  const Vec4 row0 = clip_from_world.row(0);
  const Vec4 row1 = clip_from_world.row(1);
  const Vec4 row2 = clip_from_world.row(2);
  const Vec4 row3 = clip_from_world.row(3);
  Frustum out;
  // The dot product of row3 + row0 with a point is its clip w + x, positive inside the left plane;
  // the other sides follow the same pattern.
  out.half_spaces[0] = HalfSpace(dehomogenize_plane(row3 + row0));
  out.half_spaces[1] = HalfSpace(dehomogenize_plane(row3 - row0));
  out.half_spaces[2] = HalfSpace(dehomogenize_plane(row3 + row1));
  out.half_spaces[3] = HalfSpace(dehomogenize_plane(row3 - row1));
  // Here w - z is positive inside, so the near plane lies at z = w, as with reversed depth.
  out.half_spaces[4] = HalfSpace(dehomogenize_plane(row3 - row2));
  const Vec3A far_center = view_translation - view_backward * far;
  // With the view at the origin, backward (0, 0, 1) and far 100, the plane is (0, 0, 1, 100): a
  // point at z = -50 yields 50 and is inside.
  out.half_spaces[5] =
      HalfSpace(Vec4{view_backward.x, view_backward.y, view_backward.z, -view_backward.dot(far_center)});
  return out;
}

bool Frustum::overlaps_sphere(const Sphere& sphere) const {
  for (std::size_t i = 0; i < kTestedHalfSpaces; ++i) {
    // Touching counts as outside: distance -1 with radius 1 sums to 0.
    if (plane_distance(half_spaces[i], sphere.center) + sphere.radius <= 0.0f) return false;
  }
  return true;
}

bool Frustum::overlaps_oriented_box(const Aabb& aabb, const Affine3A& world_from_local) const {
  const Vec3A center = world_from_local.transform_point3a(aabb.center);
  const auto& m = world_from_local.matrix3;
  for (std::size_t i = 0; i < kTestedHalfSpaces; ++i) {
    const HalfSpace& h = half_spaces[i];
    const Vec3A n = h.normal();
    // Half the box's extent along the normal. The axes carry the transform's scale, and fabs makes
    // their direction irrelevant. With an identity transform, half extents (1, 2, 3) and normal
    // (0.6, 0.8, 0) give 0.6 + 1.6 = 2.2.
    const float relative_radius =
        (std::fabs(n.dot(m.x_axis)) * aabb.half_extents.x + std::fabs(n.dot(m.y_axis)) * aabb.half_extents.y) +
        std::fabs(n.dot(m.z_axis)) * aabb.half_extents.z;
    if (plane_distance(h, center) + relative_radius <= 0.0f) return false;
  }
  return true;
}

std::string Frustum::debug_format() const {
  quorvel_utils::DebugList list;
  for (const HalfSpace& h : half_spaces) list.entry(h.debug_format());
  return quorvel_utils::DebugStruct("Frustum").field("half_spaces", list.finish()).finish();
}

}  // namespace quorvel_render::primitives
