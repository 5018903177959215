#pragma once
// Column-major single-precision matrices. A matrix applied to a vector is the sum of its
// columns weighted by the vector's lanes, added left to right: ((a*v.x + b*v.y) + c*v.z)
// (+ d*v.w); a product of matrices applies the left matrix to each column of the right.
#include "quorvel_math/quat.hpp"
#include "quorvel_math/vec.hpp"

namespace quorvel_math {

struct Affine3A;

// A decomposed affine transform; binds as `auto [scale, rotation, translation]`.
struct ScaleRotationTranslation {
  Vec3 scale;
  Quat rotation;
  Vec3 translation;
};

struct Mat2 {
  Vec2 x_axis{1, 0};
  Vec2 y_axis{0, 1};

  static const Mat2 IDENTITY, ZERO;
  static constexpr Mat2 from_cols(const Vec2& x, const Vec2& y) { return {x, y}; }
  // Counter-clockwise rotation: columns (cos, sin) and (-sin, cos).
  static Mat2 from_angle(float angle);
  static constexpr Mat2 from_diagonal(const Vec2& d) { return {{d.x, 0}, {0, d.y}}; }

  constexpr Vec2 mul_vec2(const Vec2& v) const { return x_axis * v.x + y_axis * v.y; }
  constexpr float determinant() const { return x_axis.x * y_axis.y - y_axis.x * x_axis.y; }
  Mat2 inverse() const;
  constexpr Mat2 transpose() const { return {{x_axis.x, y_axis.x}, {x_axis.y, y_axis.y}}; }

  friend constexpr Vec2 operator*(const Mat2& m, const Vec2& v) { return m.mul_vec2(v); }
  friend constexpr Mat2 operator*(const Mat2& a, const Mat2& b) { return {a.mul_vec2(b.x_axis), a.mul_vec2(b.y_axis)}; }
  friend constexpr bool operator==(const Mat2&, const Mat2&) = default;
};

struct Mat3 {
  Vec3 x_axis{1, 0, 0};
  Vec3 y_axis{0, 1, 0};
  Vec3 z_axis{0, 0, 1};

  static const Mat3 IDENTITY, ZERO;
  static constexpr Mat3 from_cols(const Vec3& x, const Vec3& y, const Vec3& z) { return {x, y, z}; }
  static constexpr Mat3 from_diagonal(const Vec3& d) { return {{d.x, 0, 0}, {0, d.y, 0}, {0, 0, d.z}}; }
  // The rotation matrix of a quaternion, which is not normalised first.
  static Mat3 from_quat(const Quat& q);
  static Mat3 from_mat3a(const Mat3A& m);

  // Entry in row r, column c.
  constexpr float at(int r, int c) const { return (c == 0 ? x_axis : c == 1 ? y_axis : z_axis)[r]; }
  constexpr Vec3 mul_vec3(const Vec3& v) const { return (x_axis * v.x + y_axis * v.y) + z_axis * v.z; }
  // z . (x cross y).
  constexpr float determinant() const { return z_axis.dot(x_axis.cross(y_axis)); }
  // The rows of the inverse are (y x z, z x x, x x y) times 1 / det (one reciprocal); no
  // check for a singular matrix.
  Mat3 inverse() const;
  constexpr Mat3 transpose() const {
    return {{x_axis.x, y_axis.x, z_axis.x}, {x_axis.y, y_axis.y, z_axis.y}, {x_axis.z, y_axis.z, z_axis.z}};
  }

  friend constexpr Vec3 operator*(const Mat3& m, const Vec3& v) { return m.mul_vec3(v); }
  friend constexpr Mat3 operator*(const Mat3& a, const Mat3& b) {
    return {a.mul_vec3(b.x_axis), a.mul_vec3(b.y_axis), a.mul_vec3(b.z_axis)};
  }
  friend constexpr bool operator==(const Mat3&, const Mat3&) = default;
};

// 3x3 matrix with 16-byte-aligned columns.
struct Mat3A {
  Vec3A x_axis{1, 0, 0};
  Vec3A y_axis{0, 1, 0};
  Vec3A z_axis{0, 0, 1};

  static const Mat3A IDENTITY, ZERO;
  static constexpr Mat3A from_cols(const Vec3A& x, const Vec3A& y, const Vec3A& z) { return {x, y, z}; }
  static constexpr Mat3A from_diagonal(const Vec3& d) { return {{d.x, 0, 0}, {0, d.y, 0}, {0, 0, d.z}}; }
  static Mat3A from_quat(const Quat& q);
  static constexpr Mat3A from_mat3(const Mat3& m) { return {Vec3A(m.x_axis), Vec3A(m.y_axis), Vec3A(m.z_axis)}; }
  constexpr Mat3 to_mat3() const { return {x_axis, y_axis, z_axis}; }

  constexpr float at(int r, int c) const { return (c == 0 ? x_axis : c == 1 ? y_axis : z_axis)[r]; }
  constexpr Vec3A mul_vec3a(const Vec3A& v) const { return (x_axis * v.x + y_axis * v.y) + z_axis * v.z; }
  constexpr Vec3 mul_vec3(const Vec3& v) const { return mul_vec3a(Vec3A(v)).to_vec3(); }
  constexpr float determinant() const { return z_axis.dot(x_axis.cross(y_axis)); }
  Mat3A inverse() const;
  constexpr Mat3A transpose() const { return from_mat3(to_mat3().transpose()); }

  friend constexpr Vec3A operator*(const Mat3A& m, const Vec3A& v) { return m.mul_vec3a(v); }
  friend constexpr Vec3 operator*(const Mat3A& m, const Vec3& v) { return m.mul_vec3(v); }
  friend constexpr Mat3A operator*(const Mat3A& a, const Mat3A& b) {
    return {a.mul_vec3a(b.x_axis), a.mul_vec3a(b.y_axis), a.mul_vec3a(b.z_axis)};
  }
  friend constexpr bool operator==(const Mat3A&, const Mat3A&) = default;
};

struct Mat4 {
  Vec4 x_axis{1, 0, 0, 0};
  Vec4 y_axis{0, 1, 0, 0};
  Vec4 z_axis{0, 0, 1, 0};
  Vec4 w_axis{0, 0, 0, 1};

  static const Mat4 IDENTITY, ZERO;
  static constexpr Mat4 from_cols(const Vec4& x, const Vec4& y, const Vec4& z, const Vec4& w) { return {x, y, z, w}; }
  // Column-major array of 16 floats (glTF and GPU order).
  static constexpr Mat4 from_cols_array(const float (&m)[16]) {
    return {
        {m[0], m[1], m[2], m[3]}, {m[4], m[5], m[6], m[7]}, {m[8], m[9], m[10], m[11]}, {m[12], m[13], m[14], m[15]}};
  }
  void to_cols_array(float (&out)[16]) const;
  static constexpr Mat4 from_translation(const Vec3& t) {
    return {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {t.x, t.y, t.z, 1}};
  }
  static constexpr Mat4 from_scale(const Vec3& s) {
    return {{s.x, 0, 0, 0}, {0, s.y, 0, 0}, {0, 0, s.z, 0}, {0, 0, 0, 1}};
  }
  static Mat4 from_quat(const Quat& q);
  // The rotation columns of the quaternion times the scales, the translation as the
  // fourth column (the same arithmetic as the affine form).
  static Mat4 from_scale_rotation_translation(const Vec3& scale, const Quat& rotation, const Vec3& translation);
  static constexpr Mat4 from_mat3(const Mat3& m) {
    return {m.x_axis.extend(0), m.y_axis.extend(0), m.z_axis.extend(0), {0, 0, 0, 1}};
  }
  // Columns (x, 0), (y, 0), (z, 0), (translation, 1).
  static Mat4 from_affine3a(const Affine3A& a);

  // Right-handed infinite perspective with reversed depth: f = 1 / tan(fov * 0.5),
  // columns (f / aspect, 0, 0, 0), (0, f, 0, 0), (0, 0, 0, -1), (0, 0, near, 0).
  static Mat4 perspective_infinite_reverse_rh(float fov_y, float aspect_ratio, float near);
  // Right-handed orthographic with reversed depth (near maps to 1, far to 0).
  static Mat4 orthographic_rh(float left, float right, float bottom, float top, float near, float far);

  constexpr float at(int r, int c) const { return (c == 0 ? x_axis : c == 1 ? y_axis : c == 2 ? z_axis : w_axis)[r]; }
  constexpr Vec4 row(int r) const { return {x_axis[r], y_axis[r], z_axis[r], w_axis[r]}; }
  constexpr Vec4 mul_vec4(const Vec4& v) const { return ((x_axis * v.x + y_axis * v.y) + z_axis * v.z) + w_axis * v.w; }
  // Affine use (w = 1, no divide): linear part applied to p, then the translation added.
  constexpr Vec3 transform_point3(const Vec3& p) const {
    return (((x_axis * p.x + y_axis * p.y) + z_axis * p.z) + w_axis).truncate();
  }
  constexpr Vec3 transform_vector3(const Vec3& v) const {
    return ((x_axis * v.x + y_axis * v.y) + z_axis * v.z).truncate();
  }
  // Homogeneous point transform followed by the divide by w.
  Vec3 project_point3(const Vec3& p) const;
  float determinant() const;
  // General inverse: the adjugate built from 2x2 sub-determinants times 1 / det, with det
  // the dot product of column 0 and the adjugate's first row. No test for a zero
  // determinant (the entries become infinite or NaN).
  Mat4 inverse() const;
  constexpr Mat4 transpose() const { return {row(0), row(1), row(2), row(3)}; }
  // Scale (the x scale carries the sign of the determinant), rotation and translation of
  // an affine matrix.
  ScaleRotationTranslation to_scale_rotation_translation() const;
  bool is_finite() const {
    return x_axis.is_finite() && y_axis.is_finite() && z_axis.is_finite() && w_axis.is_finite();
  }

  friend constexpr Vec4 operator*(const Mat4& m, const Vec4& v) { return m.mul_vec4(v); }
  friend constexpr Mat4 operator*(const Mat4& a, const Mat4& b) {
    return {a.mul_vec4(b.x_axis), a.mul_vec4(b.y_axis), a.mul_vec4(b.z_axis), a.mul_vec4(b.w_axis)};
  }
  friend constexpr bool operator==(const Mat4&, const Mat4&) = default;
};

inline constexpr Mat2 Mat2::IDENTITY{}, Mat2::ZERO{Vec2::ZERO, Vec2::ZERO};
inline constexpr Mat3 Mat3::IDENTITY{}, Mat3::ZERO{Vec3::ZERO, Vec3::ZERO, Vec3::ZERO};
inline constexpr Mat3A Mat3A::IDENTITY{}, Mat3A::ZERO{Vec3A::ZERO, Vec3A::ZERO, Vec3A::ZERO};
inline constexpr Mat4 Mat4::IDENTITY{}, Mat4::ZERO{Vec4::ZERO, Vec4::ZERO, Vec4::ZERO, Vec4::ZERO};

}  // namespace quorvel_math
