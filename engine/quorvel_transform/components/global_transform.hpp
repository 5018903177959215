#pragma once
// An entity's placement in world space, as one affine transform. The transform systems
// compute it; everything else reads it.
#include "quorvel_math/quorvel_math.hpp"
#include "quorvel_math/type_paths.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_transform::components::transform {
struct Transform;
}

namespace quorvel_transform::components::global_transform {

using quorvel_math::Affine3A;
using quorvel_math::Mat4;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_math::Vec3A;
using transform::Transform;

struct GlobalTransform {
  Affine3A affine_{};  // the one unnamed field

  static const GlobalTransform IDENTITY;

  constexpr GlobalTransform() = default;
  constexpr explicit GlobalTransform(const Affine3A& affine) : affine_(affine) {}
  static GlobalTransform from_transform(const Transform& transform);
  static constexpr GlobalTransform from_xyz(float x, float y, float z) {
    return GlobalTransform(Affine3A::from_translation({x, y, z}));
  }
  static constexpr GlobalTransform from_translation(const Vec3& t) {
    return GlobalTransform(Affine3A::from_translation(t));
  }
  static GlobalTransform from_rotation(const Quat& r) { return GlobalTransform(Affine3A::from_quat(r)); }
  static constexpr GlobalTransform from_scale(const Vec3& s) { return GlobalTransform(Affine3A::from_scale(s)); }

  // The parent's placement after the child's local transform: parent affine x child affine.
  static GlobalTransform compose(const GlobalTransform& parent, const Transform& child);
  GlobalTransform mul_transform(const Transform& child) const { return compose(*this, child); }

  constexpr const Affine3A& affine() const { return affine_; }
  Mat4 compute_matrix() const { return Mat4::from_affine3a(affine_); }
  constexpr Vec3 translation() const { return affine_.translation.to_vec3(); }
  constexpr Vec3A translation_vec3a() const { return affine_.translation; }
  // Scale (the x scale carrying the sign of the determinant), rotation and translation.
  quorvel_math::ScaleRotationTranslation to_scale_rotation_translation() const {
    return affine_.to_scale_rotation_translation();
  }
  // The transform that gives this placement when it has no parent (scale, rotation and
  // translation decomposed from the affine).
  Transform compute_transform() const;
  // The linear part applied to the unit axes, normalised.
  Vec3 right() const { return affine_.matrix3.x_axis.to_vec3().normalize(); }
  Vec3 left() const { return -right(); }
  Vec3 up() const { return affine_.matrix3.y_axis.to_vec3().normalize(); }
  Vec3 down() const { return -up(); }
  Vec3 back() const { return affine_.matrix3.z_axis.to_vec3().normalize(); }
  Vec3 forward() const { return -back(); }
  constexpr Vec3 transform_point(const Vec3& p) const { return affine_.transform_point3(p); }
  // Takes world points into this entity's local space; a singular linear part gives
  // infinite or NaN entries, unchecked.
  Affine3A inverse_affine() const { return affine_.inverse(); }

  // The one unnamed field ("0"), for reflection; the affine's own fields are "matrix3" and
  // "translation", the matrix's "x_axis", "y_axis" and "z_axis".
  template <class Self, class F>
  static void visit_fields(Self& self, F&& f) {
    f("0", self.affine_);
  }

  friend constexpr GlobalTransform operator*(const GlobalTransform& a, const GlobalTransform& b) {
    return GlobalTransform(a.affine_ * b.affine_);
  }
  friend GlobalTransform operator*(const GlobalTransform& parent, const Transform& child) {
    return compose(parent, child);
  }
  friend constexpr bool operator==(const GlobalTransform&, const GlobalTransform&) = default;
};

inline constexpr GlobalTransform GlobalTransform::IDENTITY{};

}  // namespace quorvel_transform::components::global_transform

QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_transform::components::global_transform::GlobalTransform, affine_);
QUORVEL_REFLECT_DEFAULT(quorvel_transform::components::global_transform::GlobalTransform);
