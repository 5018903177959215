#pragma once
// An entity's position, orientation and size relative to its parent (or to the world when
// it has none). Requires `GlobalTransform`, built as the identity when missing.
#include "quorvel_ecs/component.hpp"
#include "quorvel_math/quorvel_math.hpp"
#include "quorvel_math/type_paths.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_transform::components::transform {

using global_transform::GlobalTransform;
using quorvel_math::Affine3A;
using quorvel_math::Mat3;
using quorvel_math::Mat4;
using quorvel_math::Quat;
using quorvel_math::Vec3;

struct Transform {
  Vec3 translation = Vec3::ZERO;
  Quat rotation = Quat::IDENTITY;  // meant to be of unit length; never normalised here
  Vec3 scale = Vec3::ONE;

  using Requires = quorvel_ecs::component::Requires<GlobalTransform>;

  static const Transform IDENTITY;

  static constexpr Transform from_xyz(float x, float y, float z) { return from_translation({x, y, z}); }
  static constexpr Transform from_translation(const Vec3& t) { return {t, Quat::IDENTITY, Vec3::ONE}; }
  static constexpr Transform from_rotation(const Quat& r) { return {Vec3::ZERO, r, Vec3::ONE}; }
  static constexpr Transform from_scale(const Vec3& s) { return {Vec3::ZERO, Quat::IDENTITY, s}; }
  // Scale, rotation and translation of an affine matrix (4x4 with last row 0, 0, 0, 1).
  static Transform from_matrix(const Mat4& m);
  constexpr Transform with_translation(const Vec3& t) const { return {t, rotation, scale}; }
  constexpr Transform with_rotation(const Quat& r) const { return {translation, r, scale}; }
  constexpr Transform with_scale(const Vec3& s) const { return {translation, rotation, s}; }

  // The affine form: scale first, then rotate, then translate. The rotation matrix columns
  // are formed from the quaternion as it is and each multiplied by its scale component.
  Affine3A local_affine() const;
  Affine3A compute_affine() const { return local_affine(); }
  Mat4 compute_matrix() const;

  // Keeps the translation; turns local -Z along `direction` with local +Y as close to `up`
  // as possible (a zero direction falls back to -Z, a zero up to +Y).
  void look_to(const Vec3& direction, const Vec3& up);
  void look_at(const Vec3& target, const Vec3& up) { look_to(target - translation, up); }
  Transform looking_at(const Vec3& target, const Vec3& up) const {
    Transform t = *this;
    t.look_at(target, up);
    return t;
  }
  Transform looking_to(const Vec3& direction, const Vec3& up) const {
    Transform t = *this;
    t.look_to(direction, up);
    return t;
  }

  // Rotations applied after the current one (about the parent's axes).
  void rotate(const Quat& r) { rotation = r * rotation; }
  void rotate_x(float angle) { rotate(Quat::from_rotation_x(angle)); }
  void rotate_y(float angle) { rotate(Quat::from_rotation_y(angle)); }
  void rotate_z(float angle) { rotate(Quat::from_rotation_z(angle)); }
  // Rotations applied before the current one (about the local axes).
  void rotate_local(const Quat& r) { rotation = rotation * r; }
  void rotate_local_x(float angle) { rotate_local(Quat::from_rotation_x(angle)); }
  void rotate_local_y(float angle) { rotate_local(Quat::from_rotation_y(angle)); }
  void rotate_local_z(float angle) { rotate_local(Quat::from_rotation_z(angle)); }
  // Moves the translation about `point` by `r` and rotates by `r`.
  void rotate_around(const Vec3& point, const Quat& r) {
    translation = point + r * (translation - point);
    rotate(r);
  }

  // Directions of the local axes in the parent's space.
  Vec3 local_x() const { return rotation * Vec3::X; }
  Vec3 local_y() const { return rotation * Vec3::Y; }
  Vec3 local_z() const { return rotation * Vec3::Z; }
  Vec3 right() const { return local_x(); }
  Vec3 left() const { return -local_x(); }
  Vec3 up() const { return local_y(); }
  Vec3 down() const { return -local_y(); }
  Vec3 back() const { return local_z(); }
  Vec3 forward() const { return -local_z(); }

  // This transform after `child`: translation = t + r(s * child.t), rotation = r * child.r,
  // scale = s * child.s.
  Transform mul_transform(const Transform& child) const {
    return {transform_point(child.translation), rotation * child.rotation, scale * child.scale};
  }
  // r(s * p) + t.
  Vec3 transform_point(const Vec3& p) const { return rotation * (scale * p) + translation; }

  // Every field in declaration order as (name, reference), for reflection.
  template <class Self, class F>
  static void visit_fields(Self& self, F&& f) {
    f("translation", self.translation);
    f("rotation", self.rotation);
    f("scale", self.scale);
  }

  friend Transform operator*(const Transform& a, const Transform& b) { return a.mul_transform(b); }
  friend constexpr bool operator==(const Transform&, const Transform&) = default;
};

inline constexpr Transform Transform::IDENTITY{};

}  // namespace quorvel_transform::components::transform

QUORVEL_REFLECT(quorvel_transform::components::transform::Transform, translation, rotation, scale);
// Reflected construction keeps the identity's value for what is missing.
QUORVEL_REFLECT_DEFAULT(quorvel_transform::components::transform::Transform);
