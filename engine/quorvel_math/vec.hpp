/*
 * Implements small fixed-size vector values whose arithmetic is inline and mostly usable in
 * constant expressions. In the float types the compound assignments do the lane work, one macro
 * builds the binary operators from them, and lengths, distances and normalisation all go back to
 * dot. Vec3A converts to Vec3 to reuse its lane functions and wraps the result again. Widening
 * functions and the named constants are defined only after the types they need are complete, so
 * the order of definitions matters. Nothing here holds shared state, and floating-point failures
 * show up as NaN or infinity in the result instead of as errors.
 */
#pragma once
// Single-precision vectors (and the few integer and double vectors the engine stores).
// Every reduction is evaluated left to right, ((x + y) + z) + w, and every product and sum
// is rounded on its own: the build disables contraction, so results are the same at any
// optimisation level. Vec3A and Vec4 are 16-byte aligned four-lane values.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel_math {

// Conversions declared inside one struct return structs defined further down. A declaration may
// name an incomplete return type, but the body needs the complete one.
struct Vec3;
struct Vec3A;
struct Vec4;
struct IVec2;
struct UVec2;

// Rust-style signum: NaN stays NaN, -0.0 gives -1.0.
inline float signum(float v) { return std::isnan(v) ? v : std::copysign(1.0f, v); }

// Component-wise operators shared by the float vectors. `N` lanes, `T` the vector type.
#define QUORVEL_VEC_BINOP(T, op)                                         \
  friend constexpr T operator op(T a, const T& b) { return a op## = b; } \
  friend constexpr T operator op(T a, float s) { return a op## = s; }    \
  friend constexpr T operator op(float s, const T& b) { return T::splat(s) op b; }

struct Vec2 {
  float x = 0.0f, y = 0.0f;

  static constexpr Vec2 splat(float v) { return {v, v}; }
  // A class cannot hold constexpr members of its own type while it is still incomplete, so these
  // are only declared here and get their values below the structs.
  static const Vec2 ZERO, ONE, X, Y, NEG_X, NEG_Y;

  // There is no range check: 0 gives x and every other index gives y. The wider float vectors
  // follow the same pattern, with the last lane as the catch-all.
  constexpr float operator[](int i) const { return i == 0 ? x : y; }
  // Each lane reads only the same lane of `o`, so `v += v` works even though `o` is then the
  // object being changed. The same holds for the other vector forms.
  constexpr Vec2& operator+=(const Vec2& o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  constexpr Vec2& operator-=(const Vec2& o) {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  constexpr Vec2& operator*=(const Vec2& o) {
    x *= o.x;
    y *= o.y;
    return *this;
  }
  constexpr Vec2& operator/=(const Vec2& o) {
    x /= o.x;
    y /= o.y;
    return *this;
  }
  constexpr Vec2& operator+=(float s) {
    x += s;
    y += s;
    return *this;
  }
  constexpr Vec2& operator-=(float s) {
    x -= s;
    y -= s;
    return *this;
  }
  constexpr Vec2& operator*=(float s) {
    x *= s;
    y *= s;
    return *this;
  }
  // The scalar comes in by value, which matters for calls such as `v /= v.x`. With v = (4, 2) the
  // divisor stays 4 and the result is (1, 0.5); a reference would see x already changed to 1 and
  // leave y at 2.
  constexpr Vec2& operator/=(float s) {
    x /= s;
    y /= s;
    return *this;
  }
  // The left operand is taken by value and serves as the result, so the caller's vector is
  // untouched. A scalar on the left is splatted first, which keeps the order right for - and /:
  // 2.0f / (4, 8) gives (0.5, 0.25).
  QUORVEL_VEC_BINOP(Vec2, +)
  QUORVEL_VEC_BINOP(Vec2, -)
  QUORVEL_VEC_BINOP(Vec2, *)
  QUORVEL_VEC_BINOP(Vec2, /)
  friend constexpr Vec2 operator-(const Vec2& v) { return {-v.x, -v.y}; }
  // Lanes compare as floats, exactly and without tolerance: a vector holding NaN is unequal even
  // to itself, while 0.0 and -0.0 are equal.
  friend constexpr bool operator==(const Vec2&, const Vec2&) = default;

  constexpr float dot(const Vec2& o) const { return x * o.x + y * o.y; }
  // z of the 3D cross product: x * o.y - y * o.x.
  constexpr float perp_dot(const Vec2& o) const { return x * o.y - y * o.x; }
  // A quarter turn from +X towards +Y: (1, 0) becomes (0, 1). `a.perp().dot(b)` has the same
  // mathematical value as `a.perp_dot(b)`.
  constexpr Vec2 perp() const { return {-y, x}; }
  constexpr float length_squared() const { return dot(*this); }
  float length() const { return std::sqrt(length_squared()); }
  float distance(const Vec2& o) const { return (*this - o).length(); }
  // (3, 4) has length 5 and becomes about (0.6, 0.8). A zero vector gives 1 / 0 = infinity, and 0
  // * infinity makes both lanes NaN, so use this only where the length is known to be nonzero.
  Vec2 normalize() const { return *this * (1.0f / length()); }
  Vec2 normalize_or(Vec2 fallback) const;
  Vec2 normalize_or_zero() const { return normalize_or(ZERO); }
  std::optional<Vec2> try_normalize() const;
  // a * (1 - s) + b * s.
  constexpr Vec2 lerp(const Vec2& o, float s) const { return *this * (1.0f - s) + o * s; }
  // fmin and fmax return the other operand when one is NaN, so a NaN lane is replaced here and
  // does not spread. Writing this with `<` would make the result depend on operand order.
  Vec2 min(const Vec2& o) const { return {std::fmin(x, o.x), std::fmin(y, o.y)}; }
  Vec2 max(const Vec2& o) const { return {std::fmax(x, o.x), std::fmax(y, o.y)}; }
  // Expects lo <= hi in each lane. The upper bound is applied last and therefore wins if they
  // cross: with lo = 4 and hi = 2 the result is 2. A NaN lane turns into lo in the first step.
  Vec2 clamp(const Vec2& lo, const Vec2& hi) const { return max(lo).min(hi); }
  Vec2 abs() const { return {std::fabs(x), std::fabs(y)}; }
  Vec2 floor() const { return {std::floor(x), std::floor(y)}; }
  Vec2 ceil() const { return {std::ceil(x), std::ceil(y)}; }
  // Halves go away from zero, whatever the current rounding mode: 2.5 gives 3 and -2.5 gives -3.
  Vec2 round() const { return {std::round(x), std::round(y)}; }
  float min_element() const { return std::fmin(x, y); }
  float max_element() const { return std::fmax(x, y); }
  bool is_finite() const { return std::isfinite(x) && std::isfinite(y); }
  // Not the opposite of is_finite: a vector with an infinite lane and no NaN fails both tests.
  bool is_nan() const { return std::isnan(x) || std::isnan(y); }
  constexpr Vec3 extend(float z) const;
  // Saturating conversions (NaN to 0, out of range to the limit).
  IVec2 as_ivec2() const;
  UVec2 as_uvec2() const;
};

struct Vec3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;

  static constexpr Vec3 splat(float v) { return {v, v, v}; }
  static const Vec3 ZERO, ONE, X, Y, Z, NEG_X, NEG_Y, NEG_Z;

  constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
  constexpr Vec3& operator+=(const Vec3& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  constexpr Vec3& operator-=(const Vec3& o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  constexpr Vec3& operator*=(const Vec3& o) {
    x *= o.x;
    y *= o.y;
    z *= o.z;
    return *this;
  }
  constexpr Vec3& operator/=(const Vec3& o) {
    x /= o.x;
    y /= o.y;
    z /= o.z;
    return *this;
  }
  constexpr Vec3& operator+=(float s) {
    x += s;
    y += s;
    z += s;
    return *this;
  }
  constexpr Vec3& operator-=(float s) {
    x -= s;
    y -= s;
    z -= s;
    return *this;
  }
  constexpr Vec3& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  constexpr Vec3& operator/=(float s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
  QUORVEL_VEC_BINOP(Vec3, +)
  QUORVEL_VEC_BINOP(Vec3, -)
  QUORVEL_VEC_BINOP(Vec3, *)
  QUORVEL_VEC_BINOP(Vec3, /)
  friend constexpr Vec3 operator-(const Vec3& v) { return {-v.x, -v.y, -v.z}; }
  friend constexpr bool operator==(const Vec3&, const Vec3&) = default;

  constexpr float dot(const Vec3& o) const { return (x * o.x + y * o.y) + z * o.z; }
  // Follows the right-hand rule, X cross Y = Z. Swapping the operands flips the sign, and parallel
  // inputs such as X and 2 * X give zero.
  constexpr Vec3 cross(const Vec3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  constexpr float length_squared() const { return dot(*this); }
  float length() const { return std::sqrt(length_squared()); }
  // The squared length can leave float range before the root is taken. A lane of 1e20 squares to
  // infinity, so this returns 0 and normalize gives a zero vector. A lone lane of 1e-23 squares to
  // 0, so this returns infinity.
  float length_recip() const { return 1.0f / length(); }
  float distance(const Vec3& o) const { return (*this - o).length(); }
  // Avoids the square root, so compare it with a squared radius: for a radius of 3, test against
  // 9.
  constexpr float distance_squared(const Vec3& o) const { return (*this - o).length_squared(); }
  // Multiplies by the reciprocal of the length; no check (zero gives NaN/inf lanes).
  Vec3 normalize() const { return *this * length_recip(); }
  // The normalised vector when 1 / length is finite and positive, else `fallback`.
  Vec3 normalize_or(Vec3 fallback) const;
  Vec3 normalize_or_zero() const { return normalize_or(ZERO); }
  std::optional<Vec3> try_normalize() const;
  // The tolerance applies to the squared length, which is about half as much on the length itself.
  // A length of 1.00005 squares to about 1.0001 and passes; 1.001 squares to about 1.002 and
  // fails. NaN fails because the comparison is false.
  bool is_normalized() const { return std::fabs(length_squared() - 1.0f) <= 2e-4f; }
  // `s` is not clamped, so values outside 0 to 1 extrapolate. From 2 to 10 with s = 0.25 a lane is
  // 1.5 + 2.5 = 4. Weighting both ends makes s = 1 land exactly on `o` for finite inputs, which a
  // + (b - a) * s does not guarantee.
  constexpr Vec3 lerp(const Vec3& o, float s) const { return *this * (1.0f - s) + o * s; }
  // A unit vector orthogonal to this unit vector (no special case, continuous except at
  // the sign flip of z).
  Vec3 any_orthonormal_vector() const;
  Vec3 min(const Vec3& o) const { return {std::fmin(x, o.x), std::fmin(y, o.y), std::fmin(z, o.z)}; }
  Vec3 max(const Vec3& o) const { return {std::fmax(x, o.x), std::fmax(y, o.y), std::fmax(z, o.z)}; }
  Vec3 clamp(const Vec3& lo, const Vec3& hi) const { return max(lo).min(hi); }
  Vec3 abs() const { return {std::fabs(x), std::fabs(y), std::fabs(z)}; }
  Vec3 floor() const { return {std::floor(x), std::floor(y), std::floor(z)}; }
  Vec3 ceil() const { return {std::ceil(x), std::ceil(y), std::ceil(z)}; }
  Vec3 round() const { return {std::round(x), std::round(y), std::round(z)}; }
  Vec3 recip() const { return {1.0f / x, 1.0f / y, 1.0f / z}; }
  // NaN lanes are skipped, so the result is NaN only when all three lanes are. Test is_nan first
  // if that matters.
  float min_element() const { return std::fmin(std::fmin(x, y), z); }
  float max_element() const { return std::fmax(std::fmax(x, y), z); }
  bool is_finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
  bool is_nan() const { return std::isnan(x) || std::isnan(y) || std::isnan(z); }
  // Drops z; despite the name, the remaining lanes are not rounded.
  constexpr Vec2 truncate() const { return {x, y}; }
  constexpr Vec4 extend(float w) const;
};

// Three lanes in a 16-byte-aligned four-lane value; the fourth lane is padding, kept at
// zero and never read (equality ignores it).
struct alignas(16) Vec3A {
  float x = 0.0f, y = 0.0f, z = 0.0f;

 private:
  // The member initialiser sets this lane in every constructor, and the arithmetic operators leave
  // it out. Including it in a division by a vector would compute 0 / 0 and leave NaN here.
  float pad_ = 0.0f;

 public:
  constexpr Vec3A() = default;
  constexpr Vec3A(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  // Explicit this way and implicit the other way, so a mixed expression such as Vec3 + Vec3A has
  // one viable operator and yields a Vec3. Making both directions implicit would leave such
  // expressions ambiguous.
  constexpr explicit Vec3A(const Vec3& v) : x(v.x), y(v.y), z(v.z) {}
  constexpr Vec3 to_vec3() const { return {x, y, z}; }
  constexpr operator Vec3() const { return to_vec3(); }

  static constexpr Vec3A splat(float v) { return {v, v, v}; }
  static const Vec3A ZERO, ONE, X, Y, Z, NEG_X, NEG_Y, NEG_Z;

  constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
  constexpr Vec3A& operator+=(const Vec3A& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  constexpr Vec3A& operator-=(const Vec3A& o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  constexpr Vec3A& operator*=(const Vec3A& o) {
    x *= o.x;
    y *= o.y;
    z *= o.z;
    return *this;
  }
  constexpr Vec3A& operator/=(const Vec3A& o) {
    x /= o.x;
    y /= o.y;
    z /= o.z;
    return *this;
  }
  constexpr Vec3A& operator+=(float s) {
    x += s;
    y += s;
    z += s;
    return *this;
  }
  constexpr Vec3A& operator-=(float s) {
    x -= s;
    y -= s;
    z -= s;
    return *this;
  }
  constexpr Vec3A& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  constexpr Vec3A& operator/=(float s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
  QUORVEL_VEC_BINOP(Vec3A, +)
  QUORVEL_VEC_BINOP(Vec3A, -)
  QUORVEL_VEC_BINOP(Vec3A, *)
  QUORVEL_VEC_BINOP(Vec3A, /)
  friend constexpr Vec3A operator-(const Vec3A& v) { return {-v.x, -v.y, -v.z}; }
  friend constexpr bool operator==(const Vec3A& a, const Vec3A& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

  constexpr float dot(const Vec3A& o) const { return (x * o.x + y * o.y) + z * o.z; }
  constexpr Vec3A cross(const Vec3A& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  constexpr float length_squared() const { return dot(*this); }
  float length() const { return std::sqrt(length_squared()); }
  float length_recip() const { return 1.0f / length(); }
  float distance(const Vec3A& o) const { return (*this - o).length(); }
  Vec3A normalize() const { return *this * length_recip(); }
  // `fallback` becomes a Vec3 through the implicit conversion, so the rule for when it is used
  // lives in Vec3 alone.
  Vec3A normalize_or(Vec3A fallback) const { return Vec3A(to_vec3().normalize_or(fallback)); }
  Vec3A normalize_or_zero() const { return normalize_or(ZERO); }
  constexpr Vec3A lerp(const Vec3A& o, float s) const { return *this * (1.0f - s) + o * s; }
  Vec3A min(const Vec3A& o) const { return Vec3A(to_vec3().min(o)); }
  Vec3A max(const Vec3A& o) const { return Vec3A(to_vec3().max(o)); }
  Vec3A abs() const { return Vec3A(to_vec3().abs()); }
  Vec3A recip() const { return {1.0f / x, 1.0f / y, 1.0f / z}; }
  bool is_finite() const { return to_vec3().is_finite(); }
  bool is_nan() const { return to_vec3().is_nan(); }
  constexpr Vec4 extend(float w) const;
};
// Pins the size and alignment, so a further float lane, which would grow the type to 32 bytes,
// stops the build.
static_assert(sizeof(Vec3A) == 16 && alignof(Vec3A) == 16);

struct alignas(16) Vec4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

  static constexpr Vec4 splat(float v) { return {v, v, v, v}; }
  static const Vec4 ZERO, ONE, X, Y, Z, W;

  constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
  constexpr Vec4& operator+=(const Vec4& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    w += o.w;
    return *this;
  }
  constexpr Vec4& operator-=(const Vec4& o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    w -= o.w;
    return *this;
  }
  constexpr Vec4& operator*=(const Vec4& o) {
    x *= o.x;
    y *= o.y;
    z *= o.z;
    w *= o.w;
    return *this;
  }
  constexpr Vec4& operator/=(const Vec4& o) {
    x /= o.x;
    y /= o.y;
    z /= o.z;
    w /= o.w;
    return *this;
  }
  constexpr Vec4& operator+=(float s) {
    x += s;
    y += s;
    z += s;
    w += s;
    return *this;
  }
  constexpr Vec4& operator-=(float s) {
    x -= s;
    y -= s;
    z -= s;
    w -= s;
    return *this;
  }
  // Scales w too, so a homogeneous point still stands for the same position: (2, 4, 6, 2) * 0.5 is
  // (1, 2, 3, 1).
  constexpr Vec4& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    w *= s;
    return *this;
  }
  constexpr Vec4& operator/=(float s) {
    x /= s;
    y /= s;
    z /= s;
    w /= s;
    return *this;
  }
  QUORVEL_VEC_BINOP(Vec4, +)
  QUORVEL_VEC_BINOP(Vec4, -)
  QUORVEL_VEC_BINOP(Vec4, *)
  QUORVEL_VEC_BINOP(Vec4, /)
  friend constexpr Vec4 operator-(const Vec4& v) { return {-v.x, -v.y, -v.z, -v.w}; }
  friend constexpr bool operator==(const Vec4&, const Vec4&) = default;

  // The grouping affects the result. With products 1e8, 1, -1e8 and 1, this order gives 1, because
  // the first 1 is lost in rounding and the last is not; summing in pairs would give 0.
  constexpr float dot(const Vec4& o) const { return ((x * o.x + y * o.y) + z * o.z) + w * o.w; }
  constexpr float length_squared() const { return dot(*this); }
  float length() const { return std::sqrt(length_squared()); }
  // w counts towards the length: (0, 3, 0, 4) becomes about (0, 0.6, 0, 0.8).
  Vec4 normalize() const { return *this * (1.0f / length()); }
  constexpr Vec4 lerp(const Vec4& o, float s) const { return *this * (1.0f - s) + o * s; }
  Vec4 min(const Vec4& o) const { return {std::fmin(x, o.x), std::fmin(y, o.y), std::fmin(z, o.z), std::fmin(w, o.w)}; }
  Vec4 max(const Vec4& o) const { return {std::fmax(x, o.x), std::fmax(y, o.y), std::fmax(z, o.z), std::fmax(w, o.w)}; }
  Vec4 abs() const { return {std::fabs(x), std::fabs(y), std::fabs(z), std::fabs(w)}; }
  bool is_finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }
  // Drops w without dividing by it. For a homogeneous point whose w is not 1, divide by w before
  // calling this.
  constexpr Vec3 truncate() const { return {x, y, z}; }
  constexpr Vec3A truncate_a() const { return {x, y, z}; }
  constexpr Vec2 xy() const { return {x, y}; }
};
static_assert(sizeof(Vec4) == 16 && alignof(Vec4) == 16);

#undef QUORVEL_VEC_BINOP

// These bodies build their return type, so they must come after Vec4 is complete.
constexpr Vec3 Vec2::extend(float z) const { return {x, y, z}; }
constexpr Vec4 Vec3::extend(float w) const { return {x, y, z, w}; }
constexpr Vec4 Vec3A::extend(float w) const { return {x, y, z, w}; }

// `inline` lets every source file that includes this header share one definition, and `constexpr`
// makes the values usable in constant expressions although the class declares them only as const.
inline constexpr Vec2 Vec2::ZERO{0, 0}, Vec2::ONE{1, 1}, Vec2::X{1, 0}, Vec2::Y{0, 1}, Vec2::NEG_X{-1, 0},
    Vec2::NEG_Y{0, -1};
inline constexpr Vec3 Vec3::ZERO{0, 0, 0}, Vec3::ONE{1, 1, 1}, Vec3::X{1, 0, 0}, Vec3::Y{0, 1, 0}, Vec3::Z{0, 0, 1},
    Vec3::NEG_X{-1, 0, 0}, Vec3::NEG_Y{0, -1, 0}, Vec3::NEG_Z{0, 0, -1};
inline constexpr Vec3A Vec3A::ZERO{0, 0, 0}, Vec3A::ONE{1, 1, 1}, Vec3A::X{1, 0, 0}, Vec3A::Y{0, 1, 0},
    Vec3A::Z{0, 0, 1}, Vec3A::NEG_X{-1, 0, 0}, Vec3A::NEG_Y{0, -1, 0}, Vec3A::NEG_Z{0, 0, -1};
inline constexpr Vec4 Vec4::ZERO{0, 0, 0, 0}, Vec4::ONE{1, 1, 1, 1}, Vec4::X{1, 0, 0, 0}, Vec4::Y{0, 1, 0, 0},
    Vec4::Z{0, 0, 1, 0}, Vec4::W{0, 0, 0, 1};

// Integer vectors: arithmetic wraps (done on unsigned lanes, so signed overflow is defined).
struct IVec2 {
  int32_t x = 0, y = 0;

  static constexpr IVec2 splat(int32_t v) { return {v, v}; }
  friend constexpr bool operator==(const IVec2&, const IVec2&) = default;
  // INT32_MAX + 1 becomes 0x80000000 on the unsigned lanes, which converts back to INT32_MIN.
  friend constexpr IVec2 operator+(IVec2 a, IVec2 b) {
    return {static_cast<int32_t>(static_cast<uint32_t>(a.x) + static_cast<uint32_t>(b.x)),
            static_cast<int32_t>(static_cast<uint32_t>(a.y) + static_cast<uint32_t>(b.y))};
  }
  friend constexpr IVec2 operator-(IVec2 a, IVec2 b) {
    return {static_cast<int32_t>(static_cast<uint32_t>(a.x) - static_cast<uint32_t>(b.x)),
            static_cast<int32_t>(static_cast<uint32_t>(a.y) - static_cast<uint32_t>(b.y))};
  }
  // The low 32 bits of a product are the same for signed and unsigned lanes: -2 * 3 is computed as
  // 4294967294 * 3, wraps to 4294967290 and converts back to -6.
  friend constexpr IVec2 operator*(IVec2 a, IVec2 b) {
    return {static_cast<int32_t>(static_cast<uint32_t>(a.x) * static_cast<uint32_t>(b.x)),
            static_cast<int32_t>(static_cast<uint32_t>(a.y) * static_cast<uint32_t>(b.y))};
  }
  // Floats hold every integer only up to 2^24 in magnitude; 16777217 becomes 16777216.
  constexpr Vec2 as_vec2() const { return {static_cast<float>(x), static_cast<float>(y)}; }
};

struct UVec2 {
  uint32_t x = 0, y = 0;

  static constexpr UVec2 splat(uint32_t v) { return {v, v}; }
  friend constexpr bool operator==(const UVec2&, const UVec2&) = default;
  friend constexpr UVec2 operator+(UVec2 a, UVec2 b) { return {a.x + b.x, a.y + b.y}; }
  // 2 - 3 wraps to 4294967295. Where the result should stop at zero, use `a.max(b) - b`, which
  // gives 3 - 3 = 0 here.
  friend constexpr UVec2 operator-(UVec2 a, UVec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr UVec2 operator*(UVec2 a, UVec2 b) { return {a.x * b.x, a.y * b.y}; }
  constexpr UVec2 min(UVec2 o) const { return {x < o.x ? x : o.x, y < o.y ? y : o.y}; }
  constexpr UVec2 max(UVec2 o) const { return {x > o.x ? x : o.x, y > o.y ? y : o.y}; }
  constexpr Vec2 as_vec2() const { return {static_cast<float>(x), static_cast<float>(y)}; }
};

struct UVec3 {
  uint32_t x = 0, y = 0, z = 0;

  static constexpr UVec3 splat(uint32_t v) { return {v, v, v}; }
  friend constexpr bool operator==(const UVec3&, const UVec3&) = default;
  friend constexpr UVec3 operator+(UVec3 a, UVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend constexpr UVec3 operator-(UVec3 a, UVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend constexpr UVec3 operator*(UVec3 a, UVec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
  constexpr Vec3 as_vec3() const { return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}; }
};

struct DVec2 {
  double x = 0.0, y = 0.0;

  friend constexpr bool operator==(const DVec2&, const DVec2&) = default;
  friend constexpr DVec2 operator+(DVec2 a, DVec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr DVec2 operator-(DVec2 a, DVec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr DVec2 operator*(DVec2 a, double s) { return {a.x * s, a.y * s}; }
  // Subtract a nearby origin in double before converting. 100000000.25 - 100000000.0 keeps its
  // 0.25, whereas both values round to the same float. Lanes must lie within float range.
  constexpr Vec2 as_vec2() const { return {static_cast<float>(x), static_cast<float>(y)}; }
};

// Debug forms in the tuple form with debug floats: "Vec3(1.0, 2.0, 3.0)".
std::string debug_format(const Vec2& v);
// A Vec3A argument also lands here through its implicit conversion, so it prints as a Vec3.
std::string debug_format(const Vec3& v);
std::string debug_format(const Vec4& v);

}  // namespace quorvel_math
