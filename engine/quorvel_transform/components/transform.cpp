/*
 * Converts between a Transform's separate scale, rotation and translation and the affine or matrix
 * form, in both directions, and combines a parent's placement with a child's. Every path into
 * affine form goes through local_affine, so the order of operations is fixed in one place.
 */
#include "quorvel_transform/components/transform.hpp"

namespace quorvel_transform::components::transform {

Affine3A Transform::local_affine() const {
  // Scale acts first, then rotation, then translation: with scale 2 and translation (1, 0, 0), the
  // point (1, 0, 0) goes to (3, 0, 0).
  return Affine3A::from_scale_rotation_translation(scale, rotation, translation);
}

Mat4 Transform::compute_matrix() const { return Mat4::from_affine3a(local_affine()); }

Transform Transform::from_matrix(const Mat4& m) {
  auto [s, r, t] = m.to_scale_rotation_translation();
  // The decomposition yields scale first, while Transform is filled translation first.
  return {t, r, s};
}

// Replaces the rotation outright; translation and scale stay.
void Transform::look_to(const Vec3& direction, const Vec3& up) { rotation = Quat::looking_to(direction, up); }

}  // namespace quorvel_transform::components::transform

namespace quorvel_transform::components::global_transform {

GlobalTransform GlobalTransform::from_transform(const Transform& transform) {
  return GlobalTransform(transform.local_affine());
}

GlobalTransform GlobalTransform::compose(const GlobalTransform& parent, const Transform& child) {
  // The local affine is formed in full first; the product keeps the fixed operation order.
  const Affine3A local = child.local_affine();
  // The child's transform acts first, so the parent's scale also stretches the child's offset: a
  // parent at x = 5 with scale 2 puts a child at x = 1 at 7.
  return GlobalTransform(parent.affine_ * local);
}

Transform GlobalTransform::compute_transform() const {
  auto [s, r, t] = affine_.to_scale_rotation_translation();
  return {t, r, s};
}

}  // namespace quorvel_transform::components::global_transform
