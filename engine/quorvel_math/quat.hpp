#pragma once
// Single-precision quaternion (x, y, z, w; w is the scalar part) in one 16-byte-aligned
// four-lane value. Rotations are meant to be of unit length, but nothing here normalises
// behind the caller's back.
#include "quorvel_math/vec.hpp"

namespace quorvel_math {

struct Mat3;
struct Mat3A;

// Rotation orders of Euler angles: `XYZ` is the rotation about x, then y, then z applied as
// the product qx * qy * qz (so z acts on a vector first).
enum class EulerRot : uint8_t { XYZ, XZY, YXZ, YZX, ZXY, ZYX };

struct alignas(16) Quat {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

  static const Quat IDENTITY;

  static constexpr Quat from_xyzw(float x, float y, float z, float w) { return {x, y, z, w}; }
  static constexpr Quat from_vec4(const Vec4& v) { return {v.x, v.y, v.z, v.w}; }
  // Half-angle form: (axis * sin(angle / 2), cos(angle / 2)); `axis` must be unit length.
  static Quat from_axis_angle(const Vec3& axis, float angle);
  static Quat from_rotation_x(float angle);
  static Quat from_rotation_y(float angle);
  static Quat from_rotation_z(float angle);
  // Angles in radians, in the order the rotation names them.
  static Quat from_euler(EulerRot order, float a, float b, float c);
  // The unit quaternion of a rotation matrix (columns without scale), by the four-branch
  // conversion: the branch is picked by the sign of m22, then by the x and y diagonal.
  static Quat from_mat3(const Mat3& m);
  static Quat from_mat3a(const Mat3A& m);
  // The shortest-arc rotation taking unit `from` to unit `to`.
  static Quat from_rotation_arc(const Vec3& from, const Vec3& to);
  // The rotation turning local -Z towards `direction`, with local +Y as close to `up` as
  // possible: the rotation matrix with the columns right = normalize(up x back),
  // up' = back x right and back = -direction. A zero (or non-finite) direction falls back
  // to -Z and a zero up to +Y; an up parallel to the direction takes right orthonormal to up.
  static Quat looking_to(const Vec3& direction, const Vec3& up);

  constexpr Vec4 to_vec4() const { return {x, y, z, w}; }
  constexpr Vec3 xyz() const { return {x, y, z}; }

  // X-Y-Z Euler angles (radians) of this rotation, read from its rotation matrix M (row,
  // column): x = atan2(-M12, M22), y = atan2(M02, sqrt(M00^2 + M01^2)), z = atan2(-M01, M00);
  // near gimbal lock (that root not above 1.9073486e-6) x = atan2(M21, M11) and z = 0.
  Vec3 to_euler_xyz() const;

  constexpr float dot(const Quat& o) const { return ((x * o.x + y * o.y) + z * o.z) + w * o.w; }
  constexpr float length_squared() const { return dot(*this); }
  float length() const { return std::sqrt(length_squared()); }
  Quat normalize() const;
  bool is_normalized() const { return std::fabs(length_squared() - 1.0f) <= 2e-4f; }
  constexpr Quat conjugate() const { return {-x, -y, -z, w}; }
  // The inverse rotation of a unit quaternion (its conjugate).
  constexpr Quat inverse() const { return conjugate(); }

  // Normalised linear interpolation along the shorter arc.
  Quat lerp(const Quat& end, float s) const;
  // Spherical interpolation along the shorter arc; falls back to normalised linear
  // interpolation when the two are closer than the f32 precision of the dot product.
  Quat slerp(const Quat& end, float s) const;

  // Rotates `v`: q v q* = v (w^2 - b.b) + b (2 v.b) + (b x v) 2w, with b = (x, y, z). For a
  // quaternion that is not unit length the result is scaled by its squared length (this is
  // not the same as its rotation matrix, whose diagonal keeps the constant 1).
  Vec3 mul_vec3(const Vec3& v) const;
  Vec3A mul_vec3a(const Vec3A& v) const { return Vec3A(mul_vec3(v.to_vec3())); }
  bool is_finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }

  friend constexpr bool operator==(const Quat&, const Quat&) = default;
  friend constexpr Quat operator-(const Quat& q) { return {-q.x, -q.y, -q.z, -q.w}; }
  friend constexpr Quat operator+(const Quat& a, const Quat& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
  friend constexpr Quat operator-(const Quat& a, const Quat& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
  friend constexpr Quat operator*(const Quat& q, float s) { return {q.x * s, q.y * s, q.z * s, q.w * s}; }
  friend constexpr Quat operator/(const Quat& q, float s) { return {q.x / s, q.y / s, q.z / s, q.w / s}; }
  // Hamilton product: `b` acts first, then `a`.
  friend constexpr Quat operator*(const Quat& a, const Quat& b) {
    return {((a.w * b.x + a.x * b.w) + a.y * b.z) - a.z * b.y, ((a.w * b.y - a.x * b.z) + a.y * b.w) + a.z * b.x,
            ((a.w * b.z + a.x * b.y) - a.y * b.x) + a.z * b.w, ((a.w * b.w - a.x * b.x) - a.y * b.y) - a.z * b.z};
  }
  friend Vec3 operator*(const Quat& q, const Vec3& v) { return q.mul_vec3(v); }
  friend Vec3A operator*(const Quat& q, const Vec3A& v) { return q.mul_vec3a(v); }
  Quat& operator*=(const Quat& o) { return *this = *this * o; }
};
static_assert(sizeof(Quat) == 16 && alignof(Quat) == 16);

inline constexpr Quat Quat::IDENTITY{0.0f, 0.0f, 0.0f, 1.0f};

// "Quat(x, y, z, w)" with debug floats.
std::string debug_format(const Quat& q);

}  // namespace quorvel_math
