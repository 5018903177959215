#include <cmath>
#include <numbers>

#include "quorvel_math/affine.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/saturating_cast.hpp"

namespace quorvel_math {

namespace {

bool usable_recip(float rcp) { return std::isfinite(rcp) && rcp > 0.0f; }

// Rotation columns of a quaternion (not normalised): x2 = x + x, xx = x * x2, ...
struct RotationColumns {
  Vec3A r0, r1, r2;
};

RotationColumns rotation_columns(const Quat& q) {
  const float x2 = q.x + q.x;
  const float y2 = q.y + q.y;
  const float z2 = q.z + q.z;
  const float xx = q.x * x2;
  const float xy = q.x * y2;
  const float xz = q.x * z2;
  const float yy = q.y * y2;
  const float yz = q.y * z2;
  const float zz = q.z * z2;
  const float wx = q.w * x2;
  const float wy = q.w * y2;
  const float wz = q.w * z2;
  return {
      {1.0f - (yy + zz), xy + wz, xz - wy}, {xy - wz, 1.0f - (xx + zz), yz + wx}, {xz + wy, yz - wx, 1.0f - (xx + yy)}};
}

// Entries m_rc by row r and column c of a rotation matrix.
Quat quat_from_rotation(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21,
                        float m22) {
  // The largest of |x|, |y|, |z|, |w| is solved first, from its four-times-square term,
  // so the divisor never gets small.
  if (m22 <= 0.0f) {
    const float dif10 = m11 - m00;
    const float omm22 = 1.0f - m22;
    if (dif10 <= 0.0f) {
      const float s = std::sqrt(omm22 - dif10);
      const float k = 0.5f / s;
      return {0.5f * s, (m01 + m10) * k, (m02 + m20) * k, (m21 - m12) * k};
    }
    const float s = std::sqrt(omm22 + dif10);
    const float k = 0.5f / s;
    return {(m01 + m10) * k, 0.5f * s, (m12 + m21) * k, (m02 - m20) * k};
  }
  const float sum10 = m11 + m00;
  const float opm22 = 1.0f + m22;
  if (sum10 <= 0.0f) {
    const float s = std::sqrt(opm22 - sum10);
    const float k = 0.5f / s;
    return {(m02 + m20) * k, (m12 + m21) * k, 0.5f * s, (m10 - m01) * k};
  }
  const float s = std::sqrt(opm22 + sum10);
  const float k = 0.5f / s;
  return {(m21 - m12) * k, (m02 - m20) * k, (m10 - m01) * k, 0.5f * s};
}

Quat quat_from_cols(const Vec3& x, const Vec3& y, const Vec3& z) {
  return quat_from_rotation(x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z);
}

// Cofactor layout of a 4x4 matrix from its 2x2 sub-determinants.
struct Adjugate {
  float e[4][4];  // e[r][c] of the adjugate (the transposed cofactor matrix)
};

Adjugate adjugate(const Mat4& m) {
  auto a = [&](int r, int c) { return m.at(r, c); };
  // Rows 0 and 1, and rows 2 and 3, over the column pairs (i, j).
  const float s01 = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
  const float s02 = a(0, 0) * a(1, 2) - a(0, 2) * a(1, 0);
  const float s03 = a(0, 0) * a(1, 3) - a(0, 3) * a(1, 0);
  const float s12 = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
  const float s13 = a(0, 1) * a(1, 3) - a(0, 3) * a(1, 1);
  const float s23 = a(0, 2) * a(1, 3) - a(0, 3) * a(1, 2);
  const float c01 = a(2, 0) * a(3, 1) - a(2, 1) * a(3, 0);
  const float c02 = a(2, 0) * a(3, 2) - a(2, 2) * a(3, 0);
  const float c03 = a(2, 0) * a(3, 3) - a(2, 3) * a(3, 0);
  const float c12 = a(2, 1) * a(3, 2) - a(2, 2) * a(3, 1);
  const float c13 = a(2, 1) * a(3, 3) - a(2, 3) * a(3, 1);
  const float c23 = a(2, 2) * a(3, 3) - a(2, 3) * a(3, 2);
  Adjugate r{};
  r.e[0][0] = (a(1, 1) * c23 - a(1, 2) * c13) + a(1, 3) * c12;
  r.e[0][1] = (-(a(0, 1) * c23) + a(0, 2) * c13) - a(0, 3) * c12;
  r.e[0][2] = (a(3, 1) * s23 - a(3, 2) * s13) + a(3, 3) * s12;
  r.e[0][3] = (-(a(2, 1) * s23) + a(2, 2) * s13) - a(2, 3) * s12;
  r.e[1][0] = (-(a(1, 0) * c23) + a(1, 2) * c03) - a(1, 3) * c02;
  r.e[1][1] = (a(0, 0) * c23 - a(0, 2) * c03) + a(0, 3) * c02;
  r.e[1][2] = (-(a(3, 0) * s23) + a(3, 2) * s03) - a(3, 3) * s02;
  r.e[1][3] = (a(2, 0) * s23 - a(2, 2) * s03) + a(2, 3) * s02;
  r.e[2][0] = (a(1, 0) * c13 - a(1, 1) * c03) + a(1, 3) * c01;
  r.e[2][1] = (-(a(0, 0) * c13) + a(0, 1) * c03) - a(0, 3) * c01;
  r.e[2][2] = (a(3, 0) * s13 - a(3, 1) * s03) + a(3, 3) * s01;
  r.e[2][3] = (-(a(2, 0) * s13) + a(2, 1) * s03) - a(2, 3) * s01;
  r.e[3][0] = (-(a(1, 0) * c12) + a(1, 1) * c02) - a(1, 2) * c01;
  r.e[3][1] = (a(0, 0) * c12 - a(0, 1) * c02) + a(0, 2) * c01;
  r.e[3][2] = (-(a(3, 0) * s12) + a(3, 1) * s02) - a(3, 2) * s01;
  r.e[3][3] = (a(2, 0) * s12 - a(2, 1) * s02) + a(2, 2) * s01;
  return r;
}

// Column 0 of the matrix dotted with the first row of its adjugate.
float adjugate_determinant(const Mat4& m, const Adjugate& adj) {
  return Vec4{m.x_axis}.dot(Vec4{adj.e[0][0], adj.e[0][1], adj.e[0][2], adj.e[0][3]});
}

}  // namespace

// ---- vectors ----

Vec2 Vec2::normalize_or(Vec2 fallback) const {
  const float rcp = 1.0f / length();
  return usable_recip(rcp) ? *this * rcp : fallback;
}

std::optional<Vec2> Vec2::try_normalize() const {
  const float rcp = 1.0f / length();
  if (!usable_recip(rcp)) return std::nullopt;
  return *this * rcp;
}

IVec2 Vec2::as_ivec2() const {
  return {quorvel_utils::saturating_cast<int32_t>(x), quorvel_utils::saturating_cast<int32_t>(y)};
}

UVec2 Vec2::as_uvec2() const {
  return {quorvel_utils::saturating_cast<uint32_t>(x), quorvel_utils::saturating_cast<uint32_t>(y)};
}

Vec3 Vec3::normalize_or(Vec3 fallback) const {
  const float rcp = length_recip();
  return usable_recip(rcp) ? *this * rcp : fallback;
}

std::optional<Vec3> Vec3::try_normalize() const {
  const float rcp = length_recip();
  if (!usable_recip(rcp)) return std::nullopt;
  return *this * rcp;
}

Vec3 Vec3::any_orthonormal_vector() const {
  const float s = signum(z);
  const float a = -1.0f / (s + z);
  const float k = (x * y) * a;
  return {k, s + (y * y) * a, -y};
}

// ---- quaternion ----

Quat Quat::from_axis_angle(const Vec3& axis, float angle) {
  const float half = angle * 0.5f;
  const float s = std::sin(half);
  const Vec3 v = axis * s;
  return {v.x, v.y, v.z, std::cos(half)};
}

Quat Quat::from_rotation_x(float angle) {
  const float half = angle * 0.5f;
  return {std::sin(half), 0.0f, 0.0f, std::cos(half)};
}

Quat Quat::from_rotation_y(float angle) {
  const float half = angle * 0.5f;
  return {0.0f, std::sin(half), 0.0f, std::cos(half)};
}

Quat Quat::from_rotation_z(float angle) {
  const float half = angle * 0.5f;
  return {0.0f, 0.0f, std::sin(half), std::cos(half)};
}

Quat Quat::from_euler(EulerRot order, float a, float b, float c) {
  if (order == EulerRot::XYZ) {
    // The product qx * qy * qz written out, so no zero lanes enter the sums.
    const float ha = a * 0.5f, hb = b * 0.5f, hc = c * 0.5f;
    const float sa = std::sin(ha), ca = std::cos(ha);
    const float sb = std::sin(hb), cb = std::cos(hb);
    const float sc = std::sin(hc), cc = std::cos(hc);
    return {(sa * cb) * cc + (ca * sb) * sc, (ca * sb) * cc - (sa * cb) * sc, (ca * cb) * sc + (sa * sb) * cc,
            (ca * cb) * cc - (sa * sb) * sc};
  }
  auto about = [](char axis, float angle) {
    return axis == 'x' ? from_rotation_x(angle) : axis == 'y' ? from_rotation_y(angle) : from_rotation_z(angle);
  };
  static constexpr const char* kAxes[] = {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx"};
  const char* axes = kAxes[static_cast<int>(order)];
  return (about(axes[0], a) * about(axes[1], b)) * about(axes[2], c);
}

Quat Quat::from_mat3(const Mat3& m) { return quat_from_cols(m.x_axis, m.y_axis, m.z_axis); }

Quat Quat::from_mat3a(const Mat3A& m) {
  return quat_from_cols(m.x_axis.to_vec3(), m.y_axis.to_vec3(), m.z_axis.to_vec3());
}

Quat Quat::from_rotation_arc(const Vec3& from, const Vec3& to) {
  constexpr float kOneMinusEps = 1.0f - 2.0f * 0x1p-23f;
  const float d = from.dot(to);
  if (d > kOneMinusEps) return IDENTITY;
  if (d < -kOneMinusEps) {
    return from_axis_angle(from.any_orthonormal_vector(), std::numbers::pi_v<float>);
  }
  const Vec3 c = from.cross(to);
  return Quat{c.x, c.y, c.z, 1.0f + d}.normalize();
}

Quat Quat::looking_to(const Vec3& direction, const Vec3& up) {
  auto unit_or = [](const Vec3& v, const Vec3& fallback) {
    const float len = v.length();
    return v.length_squared() > 0.0f && std::isfinite(len) ? v * (1.0f / len) : fallback;
  };
  const Vec3 back = -unit_or(direction, Vec3::NEG_Z);
  const Vec3 u = unit_or(up, Vec3::Y);
  const Vec3 right = u.cross(back).normalize_or(u.any_orthonormal_vector());
  const Vec3 up2 = back.cross(right);
  return quat_from_cols(right, up2, back);
}

Vec3 Quat::to_euler_xyz() const {
  const Mat3 m = Mat3::from_quat(*this);
  const float cy = std::sqrt(m.at(0, 0) * m.at(0, 0) + m.at(0, 1) * m.at(0, 1));
  const float y_angle = std::atan2(m.at(0, 2), cy);
  if (cy > 1.9073486e-6f) {
    return {std::atan2(-m.at(1, 2), m.at(2, 2)), y_angle, std::atan2(-m.at(0, 1), m.at(0, 0))};
  }
  return {std::atan2(m.at(2, 1), m.at(1, 1)), y_angle, 0.0f};
}

Quat Quat::normalize() const { return *this * (1.0f / length()); }

Quat Quat::lerp(const Quat& end, float s) const {
  const Quat b = dot(end) < 0.0f ? -end : end;
  return (*this * (1.0f - s) + b * s).normalize();
}

Quat Quat::slerp(const Quat& end, float s) const {
  constexpr float kOneMinusEps = 1.0f - 0x1p-23f;
  Quat b = end;
  float d = dot(end);
  if (d < 0.0f) {
    b = -b;
    d = -d;
  }
  if (d > kOneMinusEps) return (*this * (1.0f - s) + b * s).normalize();
  const float theta = std::acos(d);
  const float sin_theta = std::sin(theta);
  return (*this * std::sin((1.0f - s) * theta) + b * std::sin(s * theta)) / sin_theta;
}

Vec3 Quat::mul_vec3(const Vec3& v) const {
  const Vec3 b = xyz();
  return (v * (w * w - b.dot(b)) + b * (v.dot(b) * 2.0f)) + b.cross(v) * (w * 2.0f);
}

// ---- matrices ----

Mat2 Mat2::from_angle(float angle) {
  const float s = std::sin(angle), c = std::cos(angle);
  return {{c, s}, {-s, c}};
}

Mat2 Mat2::inverse() const {
  const float inv_det = 1.0f / determinant();
  return {Vec2{y_axis.y, -x_axis.y} * inv_det, Vec2{-y_axis.x, x_axis.x} * inv_det};
}

Mat3 Mat3::from_quat(const Quat& q) {
  const RotationColumns r = rotation_columns(q);
  return {r.r0.to_vec3(), r.r1.to_vec3(), r.r2.to_vec3()};
}

Mat3 Mat3::from_mat3a(const Mat3A& m) { return m.to_mat3(); }

Mat3 Mat3::inverse() const {
  const Vec3 yz = y_axis.cross(z_axis);
  const Vec3 zx = z_axis.cross(x_axis);
  const Vec3 xy = x_axis.cross(y_axis);
  const float inv_det = 1.0f / z_axis.dot(xy);
  // (yz, zx, xy) * inv_det are the columns of the inverse's transpose.
  return Mat3{yz * inv_det, zx * inv_det, xy * inv_det}.transpose();
}

Mat3A Mat3A::from_quat(const Quat& q) {
  const RotationColumns r = rotation_columns(q);
  return {r.r0, r.r1, r.r2};
}

Mat3A Mat3A::inverse() const { return from_mat3(to_mat3().inverse()); }

void Mat4::to_cols_array(float (&out)[16]) const {
  const Vec4* cols[] = {&x_axis, &y_axis, &z_axis, &w_axis};
  for (int c = 0; c < 4; ++c) {
    out[c * 4 + 0] = cols[c]->x;
    out[c * 4 + 1] = cols[c]->y;
    out[c * 4 + 2] = cols[c]->z;
    out[c * 4 + 3] = cols[c]->w;
  }
}

Mat4 Mat4::from_quat(const Quat& q) {
  const RotationColumns r = rotation_columns(q);
  return {r.r0.extend(0), r.r1.extend(0), r.r2.extend(0), {0, 0, 0, 1}};
}

Mat4 Mat4::from_scale_rotation_translation(const Vec3& scale, const Quat& rotation, const Vec3& translation) {
  return from_affine3a(Affine3A::from_scale_rotation_translation(scale, rotation, translation));
}

Mat4 Mat4::from_affine3a(const Affine3A& a) {
  return {a.matrix3.x_axis.extend(0), a.matrix3.y_axis.extend(0), a.matrix3.z_axis.extend(0), a.translation.extend(1)};
}

Mat4 Mat4::perspective_infinite_reverse_rh(float fov_y, float aspect_ratio, float near) {
  const float f = 1.0f / std::tan(fov_y * 0.5f);
  return {{f / aspect_ratio, 0, 0, 0}, {0, f, 0, 0}, {0, 0, 0, -1}, {0, 0, near, 0}};
}

Mat4 Mat4::orthographic_rh(float left, float right, float bottom, float top, float near, float far) {
  const float rw = 1.0f / (right - left);
  const float rh = 1.0f / (top - bottom);
  const float rd = 1.0f / (far - near);
  return {
      {rw + rw, 0, 0, 0}, {0, rh + rh, 0, 0}, {0, 0, rd, 0}, {-(left + right) * rw, -(top + bottom) * rh, far * rd, 1}};
}

Vec3 Mat4::project_point3(const Vec3& p) const {
  const Vec4 r = mul_vec4(p.extend(1.0f));
  return r.truncate() / r.w;
}

float Mat4::determinant() const { return adjugate_determinant(*this, adjugate(*this)); }

Mat4 Mat4::inverse() const {
  const Adjugate adj = adjugate(*this);
  const float inv_det = 1.0f / adjugate_determinant(*this, adj);
  auto col = [&](int c) { return Vec4{adj.e[0][c], adj.e[1][c], adj.e[2][c], adj.e[3][c]} * inv_det; };
  return {col(0), col(1), col(2), col(3)};
}

ScaleRotationTranslation Mat4::to_scale_rotation_translation() const {
  const float det = determinant();
  const Vec3 scale{x_axis.length() * signum(det), y_axis.length(), z_axis.length()};
  const Quat rotation =
      quat_from_cols(x_axis.truncate() / scale.x, y_axis.truncate() / scale.y, z_axis.truncate() / scale.z);
  return {scale, rotation, w_axis.truncate()};
}

// ---- affine ----

Affine2 Affine2::inverse() const {
  const Mat2 m = matrix2.inverse();
  return {m, -m.mul_vec2(translation)};
}

Affine3A Affine3A::from_quat(const Quat& q) { return {Mat3A::from_quat(q), {}}; }

Affine3A Affine3A::from_scale_rotation_translation(const Vec3& scale, const Quat& rotation, const Vec3& translation) {
  const RotationColumns r = rotation_columns(rotation);
  return {{r.r0 * scale.x, r.r1 * scale.y, r.r2 * scale.z}, Vec3A(translation)};
}

Affine3A Affine3A::from_rotation_translation(const Quat& rotation, const Vec3& translation) {
  return {Mat3A::from_quat(rotation), Vec3A(translation)};
}

Affine3A Affine3A::inverse() const {
  const Mat3A m = matrix3.inverse();
  return {m, -m.mul_vec3a(translation)};
}

ScaleRotationTranslation Affine3A::to_scale_rotation_translation() const {
  const float det = matrix3.determinant();
  const Vec3 scale{matrix3.x_axis.length() * signum(det), matrix3.y_axis.length(), matrix3.z_axis.length()};
  const Quat rotation = quat_from_cols(matrix3.x_axis.to_vec3() / scale.x, matrix3.y_axis.to_vec3() / scale.y,
                                       matrix3.z_axis.to_vec3() / scale.z);
  return {scale, rotation, translation.to_vec3()};
}

// ---- debug forms ----

namespace {

std::string debug_floats(const char* name, std::initializer_list<float> values) {
  quorvel_utils::DebugTuple t(name);
  for (float v : values) t.field(quorvel_utils::debug_f32(v));
  return t.finish();
}

}  // namespace

std::string debug_format(const Vec2& v) { return debug_floats("Vec2", {v.x, v.y}); }
std::string debug_format(const Vec3& v) { return debug_floats("Vec3", {v.x, v.y, v.z}); }
std::string debug_format(const Vec4& v) { return debug_floats("Vec4", {v.x, v.y, v.z, v.w}); }
std::string debug_format(const Quat& q) { return debug_floats("Quat", {q.x, q.y, q.z, q.w}); }

}  // namespace quorvel_math
