/*
 * Derives light culling volumes by reading six planes off clip-from-world matrices. Directional
 * lights use the matrices already fitted in their Cascades, so those must be rebuilt before the
 * frusta are updated. Point and spot lights build theirs from the transform and an infinite
 * projection, then add a far plane from the light's range. The three update systems leave the
 * stored frusta alone when a light has shadows off or is not seen.
 */
#include "quorvel_pbr/light/frusta.hpp"

#include <cmath>

namespace quorvel_pbr::light {

using quorvel_math::Vec4;
using quorvel_render::primitives::HalfSpace;

Quat looking_to_rotation(const Vec3& direction, const Vec3& up) { return Quat::looking_to(direction, up); }

std::array<Quat, 6> cube_face_rotations() {
  std::array<Quat, 6> out{};
  for (std::size_t i = 0; i < 6; ++i) out[i] = looking_to_rotation(CUBE_FACE_VIEWS[i].look, CUBE_FACE_VIEWS[i].up);
  return out;
}

namespace {
// The columns give clip z = near and clip w = -z, so depth is near / -z. With near 0.1, a point at
// z = -0.1 gets depth 1 and one at z = -10 gets 0.01, nearing 0 with distance.
Mat4 infinite_reverse(float g, float near) { return Mat4{{g, 0, 0, 0}, {0, g, 0, 0}, {0, 0, 0, -1}, {0, 0, near, 0}}; }

// Scaling the whole plane by its normal's length makes the plane equation yield true distances.
// The normal must not be zero.
HalfSpace normalised(const Vec4& p) {
  const float inv = 1.0f / Vec3{p.x, p.y, p.z}.length();
  return HalfSpace(p * inv);
}
}  // namespace

Mat4 point_light_projection(float near) { return infinite_reverse(1.0f, near); }

// outer_angle is measured from the cone's axis, so doubling gives the full field of view. At 45
// degrees the scale is 1, the same as a cube face.
Mat4 spot_light_projection(float outer_angle, float near) {
  return infinite_reverse(1.0f / std::tan((outer_angle + outer_angle) * 0.5f), near);
}

Mat4 spot_light_view_transform(const GlobalTransform& transform) {
  const auto& m = transform.affine().matrix3;
  const Vec3 raw = m.z_axis.to_vec3();
  // The global transform may carry scale, and the basis below holds only for a unit vector.
  const Vec3 n = raw * (1.0f / raw.length());
  // Taking the sign of n.z keeps n.z + s at least 1 in magnitude, so the division works even for a
  // light facing straight along an axis. For n = (0, 0, 1), a is -0.5, up is (1, 0, 0) and right
  // is (0, -1, 0). Rolling the light about its axis changes nothing.
  const float s = std::copysign(1.0f, n.z);
  const float a = -1.0f / (n.z + s);
  const float k = n.x * n.y * a;
  const Vec3 up{1.0f + s * n.x * n.x * a, s * k, -s * n.x};
  const Vec3 right{-k, -s - n.y * n.y * a, n.y};
  const Vec3 t = transform.translation();
  return Mat4{{right.x, right.y, right.z, 0}, {up.x, up.y, up.z, 0}, {n.x, n.y, n.z, 0}, {t.x, t.y, t.z, 1}};
}

Frustum frustum_from_view_projection(const Mat4& clip_from_world) {
  const Vec4 r0 = clip_from_world.row(0), r1 = clip_from_world.row(1), r2 = clip_from_world.row(2),
             r3 = clip_from_world.row(3);
  Frustum f;
  // A point is inside where -w <= x <= w, -w <= y <= w and 0 <= z <= w, and each bound becomes one
  // plane. Depth is reversed, so r3 - r2 is the near plane and r2 the far one.
  f.half_spaces[0] = normalised(r3 + r0);
  f.half_spaces[1] = normalised(r3 - r0);
  f.half_spaces[2] = normalised(r3 + r1);
  f.half_spaces[3] = normalised(r3 - r1);
  f.half_spaces[4] = normalised(r3 - r2);
  f.half_spaces[5] = normalised(r2);
  return f;
}

Frustum frustum_from_view_projection_with_far(const Mat4& clip_from_world, const Vec3& translation,
                                              const Vec3& backward, float far) {
  Frustum f = frustum_from_view_projection(clip_from_world);
  const Vec3 far_center = translation - backward * far;
  // The infinite projection's depth row has no direction part, so the plane read from it is
  // unusable and is replaced here. With the light at the origin, backward (0, 0, 1) and far 20,
  // the plane is (0, 0, 1, 20): z = -5 gives 15, inside, and z = -25 gives -5, outside.
  f.half_spaces[5] = normalised(Vec4{backward.x, backward.y, backward.z, -backward.dot(far_center)});
  return f;
}

quorvel_render::primitives::CubemapFrusta point_light_cube_frusta(const std::array<Quat, 6>& face_rotations,
                                                                  const GlobalTransform& transform,
                                                                  const PointLight& light) {
  const Mat4 projection = point_light_projection(light.shadow_map_near_z);
  const Vec3 t = transform.translation();
  const Vec3 b = transform.back();
  quorvel_render::primitives::CubemapFrusta out;
  for (std::size_t i = 0; i < 6; ++i) {
    // Only the light's position enters here, so turning or scaling the entity leaves the side and
    // near planes as they were.
    const Mat4 world_from_view = Mat4::from_scale_rotation_translation({1, 1, 1}, face_rotations[i], t);
    out.frusta[i] = frustum_from_view_projection_with_far(projection * world_from_view.inverse(), t, b, light.range);
  }
  return out;
}

Frustum spot_light_frustum(const GlobalTransform& transform, const SpotLight& light) {
  const Mat4 view = spot_light_view_transform(transform);
  const Mat4 projection = spot_light_projection(light.outer_angle, light.shadow_map_near_z);
  return frustum_from_view_projection_with_far(projection * view.inverse(), transform.translation(), transform.back(),
                                               light.range);
}

void update_directional_light_frusta(DirectionalFrustaLights lights) {
  for (auto [cascades, light, visibility, frusta] : lights) {
    if (!light.shadows_enabled || !visibility.get()) continue;
    // Starting from an empty map drops views that no longer have cascades. Frusta keep the order
    // of the cascade list, so an index means the same cascade in both.
    decltype(quorvel_render::primitives::CascadesFrusta::frusta) map;
    map.reserve(cascades.cascades.size());
    for (const auto& [view, list] : cascades.cascades) {
      std::vector<Frustum>& out = map[view];
      out.reserve(list.size());
      for (const Cascade& c : list) out.push_back(frustum_from_view_projection(c.clip_from_world));
    }
    frusta->frusta = std::move(map);
  }
}

void update_point_light_frusta(quorvel_ecs::Res<cluster::GlobalVisibleClusterableObjects> global,
                               PointFrustaLights lights) {
  // The rotations do not depend on the light, so one set serves the whole loop.
  const std::array<Quat, 6> rotations = cube_face_rotations();
  for (auto [entity, transform, light, frusta] : lights) {
    if (!light.shadows_enabled || global->entities.empty() || !global->contains(entity)) continue;
    *frusta = point_light_cube_frusta(rotations, transform, light);
  }
}

void update_spot_light_frusta(quorvel_ecs::Res<cluster::GlobalVisibleClusterableObjects> global,
                              SpotFrustaLights lights) {
  for (auto [entity, transform, light, frustum] : lights) {
    if (!light.shadows_enabled || global->entities.empty() || !global->contains(entity)) continue;
    *frustum = spot_light_frustum(transform, light);
  }
}

}  // namespace quorvel_pbr::light
