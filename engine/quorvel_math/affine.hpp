#pragma once
// Affine transforms: a linear part and a translation; a point p maps to
// matrix * p + translation.
#include "quorvel_math/mat.hpp"

namespace quorvel_math {

struct Affine2 {
  Mat2 matrix2{};
  Vec2 translation{};

  static const Affine2 IDENTITY;
  static constexpr Affine2 from_translation(const Vec2& t) { return {Mat2::IDENTITY, t}; }
  static constexpr Affine2 from_mat2_translation(const Mat2& m, const Vec2& t) { return {m, t}; }
  constexpr Vec2 transform_point2(const Vec2& p) const { return matrix2.mul_vec2(p) + translation; }
  constexpr Vec2 transform_vector2(const Vec2& v) const { return matrix2.mul_vec2(v); }
  Affine2 inverse() const;

  friend constexpr Affine2 operator*(const Affine2& a, const Affine2& b) {
    return {a.matrix2 * b.matrix2, a.translation + a.matrix2.mul_vec2(b.translation)};
  }
  friend constexpr bool operator==(const Affine2&, const Affine2&) = default;
};

struct Affine3A {
  Mat3A matrix3{};
  Vec3A translation{};

  static const Affine3A IDENTITY;

  static constexpr Affine3A from_translation(const Vec3& t) { return {Mat3A::IDENTITY, Vec3A(t)}; }
  static constexpr Affine3A from_mat3_translation(const Mat3& m, const Vec3& t) {
    return {Mat3A::from_mat3(m), Vec3A(t)};
  }
  static constexpr Affine3A from_mat3a_translation(const Mat3A& m, const Vec3A& t) { return {m, t}; }
  static Affine3A from_quat(const Quat& q);
  static constexpr Affine3A from_scale(const Vec3& s) { return {Mat3A::from_diagonal(s), {}}; }
  // Scale first, then rotate, then translate. The columns of the quaternion's rotation
  // matrix (not normalised) are each multiplied by the matching scale component.
  static Affine3A from_scale_rotation_translation(const Vec3& scale, const Quat& rotation, const Vec3& translation);
  static Affine3A from_rotation_translation(const Quat& rotation, const Vec3& translation);
  // The first three rows of the matrix's four columns.
  static constexpr Affine3A from_mat4(const Mat4& m) {
    return {{m.x_axis.truncate_a(), m.y_axis.truncate_a(), m.z_axis.truncate_a()}, m.w_axis.truncate_a()};
  }
  Mat4 to_mat4() const { return Mat4::from_affine3a(*this); }

  constexpr Vec3A transform_point3a(const Vec3A& p) const { return matrix3.mul_vec3a(p) + translation; }
  constexpr Vec3 transform_point3(const Vec3& p) const { return transform_point3a(Vec3A(p)).to_vec3(); }
  constexpr Vec3A transform_vector3a(const Vec3A& v) const { return matrix3.mul_vec3a(v); }
  constexpr Vec3 transform_vector3(const Vec3& v) const { return matrix3.mul_vec3(v); }
  // The inverse linear part, and the translation taken through it and negated. A singular
  // linear part gives infinite or NaN entries, without a check.
  Affine3A inverse() const;
  // Scale = the axes' lengths, the x scale times the sign of the determinant; rotation =
  // the unit quaternion of the axes divided by their scales.
  ScaleRotationTranslation to_scale_rotation_translation() const;
  bool is_finite() const {
    return matrix3.x_axis.is_finite() && matrix3.y_axis.is_finite() && matrix3.z_axis.is_finite() &&
           translation.is_finite();
  }

  // a * b: b acts first. Each column is a's linear part applied to b's column; the
  // translation is a.translation + (a's linear part applied to b.translation).
  friend constexpr Affine3A operator*(const Affine3A& a, const Affine3A& b) {
    return {a.matrix3 * b.matrix3, a.translation + a.matrix3.mul_vec3a(b.translation)};
  }
  Affine3A& operator*=(const Affine3A& o) { return *this = *this * o; }
  friend constexpr bool operator==(const Affine3A&, const Affine3A&) = default;
};

inline constexpr Affine2 Affine2::IDENTITY{};
inline constexpr Affine3A Affine3A::IDENTITY{};

}  // namespace quorvel_math
