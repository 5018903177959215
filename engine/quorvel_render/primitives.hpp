#pragma once
// Bounding volumes and frusta: the values culling compares.
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_math/affine.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::primitives {

using quorvel_math::Affine3A;
using quorvel_math::Mat4;
using quorvel_math::Vec3;
using quorvel_math::Vec3A;
using quorvel_math::Vec4;

// Axis-aligned box in the entity's local space.
struct Aabb {
  Vec3A center{};
  Vec3A half_extents{};

  static Aabb from_min_max(const Vec3& min, const Vec3& max);
  Vec3A min() const { return center - half_extents; }
  Vec3A max() const { return center + half_extents; }
  std::string debug_format() const;
  bool operator==(const Aabb&) const = default;
};

struct Sphere {
  Vec3A center{};
  float radius = 0.0f;
  bool operator==(const Sphere&) const = default;
};

// A plane: the unit normal (pointing inside) in xyz and the signed distance in w. A point p is
// inside when normal·p + w > 0.
struct HalfSpace {
  Vec4 normal_d{};

  HalfSpace() = default;
  explicit HalfSpace(const Vec4& normal_d) : normal_d(normal_d) {}
  Vec3A normal() const { return {normal_d.x, normal_d.y, normal_d.z}; }
  float d() const { return normal_d.w; }
  std::string debug_format() const;
  bool operator==(const HalfSpace&) const = default;
};

// Six world-space half-spaces: left, right, bottom, top, near, far.
struct Frustum {
  // Culling consults the first five; the far plane is never tested.
  static constexpr std::size_t kTestedHalfSpaces = 5;
  std::array<HalfSpace, 6> half_spaces{};

  // Planes 0-4 from the rows of a clip-from-world matrix (each divided by the length of its
  // normal); the far plane from the view's position, backward unit vector and far distance.
  static Frustum from_clip_from_world_custom_far(const Mat4& clip_from_world, const Vec3A& view_translation,
                                                 const Vec3A& view_backward, float far);

  // Each fails on a sum <= 0 over half-spaces 0-4; a NaN sum does not fail.
  bool overlaps_sphere(const Sphere& sphere) const;
  bool overlaps_oriented_box(const Aabb& aabb, const Affine3A& world_from_local) const;
  std::string debug_format() const;
  bool operator==(const Frustum&) const = default;
};

// Six frusta, one per cube face (point lights).
struct CubemapFrusta {
  std::array<Frustum, 6> frusta{};
  bool operator==(const CubemapFrusta&) const = default;
};

// Per view entity, one frustum per shadow cascade (directional lights).
struct CascadesFrusta {
  std::unordered_map<quorvel_ecs::Entity, std::vector<Frustum>, quorvel_ecs::entity::EntityHash> frusta;
  bool operator==(const CascadesFrusta&) const = default;
};

}  // namespace quorvel_render::primitives

QUORVEL_REFLECT(quorvel_render::primitives::Aabb, center, half_extents);
QUORVEL_REFLECT_DEFAULT(quorvel_render::primitives::Aabb);
QUORVEL_TYPE(quorvel_render::primitives::Sphere);
QUORVEL_TYPE(quorvel_render::primitives::HalfSpace);
QUORVEL_REFLECT(quorvel_render::primitives::Frustum);
QUORVEL_REFLECT_DEFAULT(quorvel_render::primitives::Frustum);
QUORVEL_REFLECT(quorvel_render::primitives::CubemapFrusta);
QUORVEL_REFLECT_DEFAULT(quorvel_render::primitives::CubemapFrusta);
QUORVEL_REFLECT(quorvel_render::primitives::CascadesFrusta);
QUORVEL_REFLECT_DEFAULT(quorvel_render::primitives::CascadesFrusta);
