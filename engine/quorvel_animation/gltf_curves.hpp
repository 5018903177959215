#pragma once
// Value curves over keyframe data in the layouts glTF samplers use: linear and stepped keys,
// cubic splines with in- and out-tangents per key, and "wide" curves yielding one list of
// morph weights per time.
#include <cstddef>
#include <utility>
#include <vector>

#include "quorvel_math/curve.hpp"
#include "quorvel_math/curve/cores.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_math/vec.hpp"

namespace quorvel_animation::gltf_curves {

using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_math::Vec4;
using quorvel_math::curve::Interval;
using quorvel_math::curve::cores::ChunkedUnevenCore;
using quorvel_math::curve::cores::KeyBracket;
using quorvel_math::curve::cores::UnevenCore;

// The interpolation a value type brings with it; rotations go along the shorter arc.
inline float interpolate(float a, float b, float s) { return a * (1.0f - s) + b * s; }
inline Vec3 interpolate(const Vec3& a, const Vec3& b, float s) { return a * (1.0f - s) + b * s; }
inline Quat interpolate(const Quat& a, const Quat& b, float s) { return a.slerp(b, s); }

// Hermite with tangents scaled by the span length `dt`, as glTF cubic splines define it.
template <class V>
V cubic_hermite(const V& p0, const V& m0, const V& p1, const V& m1, float dt, float s) {
  const float s2 = s * s, s3 = s2 * s;
  const float h00 = 2.0f * s3 - 3.0f * s2 + 1.0f;
  const float h10 = s3 - 2.0f * s2 + s;
  const float h01 = -2.0f * s3 + 3.0f * s2;
  const float h11 = s3 - s2;
  return p0 * h00 + m0 * (h10 * dt) + p1 * h01 + m1 * (h11 * dt);
}

template <class T>
struct UnevenSampleAutoCurve {
  UnevenCore<T> core;
  Interval domain() const { return core.domain(); }
  T sample(float t) const {
    return core.sample_with(t, [](const T& a, const T& b, float s) { return interpolate(a, b, s); });
  }
};

template <class T>
struct SteppedKeyframeCurve {
  UnevenCore<T> core;
  Interval domain() const { return core.domain(); }
  T sample(float t) const {
    return core.sample_with(t, [](const T& a, const T& b, float s) { return s >= 1.0f ? b : a; });
  }
};

// Chunks of three: in-tangent, value, out-tangent.
struct CubicKeyframeCurve {
  ChunkedUnevenCore<Vec3> core;
  Interval domain() const { return core.domain(); }
  Vec3 sample(float t) const;
};

// Chunks of three 4-vectors; every sample is normalised and read as (x, y, z, w).
struct CubicRotationCurve {
  ChunkedUnevenCore<Vec4> core;
  Interval domain() const { return core.domain(); }
  Quat sample(float t) const;
};

// Each wide curve appends one value per morph target to `out`.
struct WideLinearKeyframeCurve {
  ChunkedUnevenCore<float> core;
  Interval domain() const { return core.domain(); }
  std::size_t count() const { return core.width(); }
  void sample_into(float t, std::vector<float>& out) const;
};

struct WideSteppedKeyframeCurve {
  ChunkedUnevenCore<float> core;
  Interval domain() const { return core.domain(); }
  std::size_t count() const { return core.width(); }
  void sample_into(float t, std::vector<float>& out) const;
};

// Chunks of k in-tangents, k values, k out-tangents.
struct WideCubicKeyframeCurve {
  ChunkedUnevenCore<float> core;
  Interval domain() const { return core.domain(); }
  std::size_t count() const { return core.width() / 3; }
  void sample_into(float t, std::vector<float>& out) const;
};

}  // namespace quorvel_animation::gltf_curves
