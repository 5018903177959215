/*
 * Samples keyframe curves by bracketing the time in the core, then either taking one key's chunk,
 * when the bracket is not Within, or choosing from or mixing the two neighbouring chunks by the
 * bracket's fraction `s`. Cubic chunks hold in-tangents, values and out-tangents in that order,
 * and the wide curves append to `out` without clearing it.
 */
#include "quorvel_animation/gltf_curves.hpp"

namespace quorvel_animation::gltf_curves {

namespace {

// Reads key i + 1 as well, so callers use it only for a Within bracket.
float span_length(const std::vector<float>& times, std::size_t i) { return times[i + 1] - times[i]; }

}  // namespace

Vec3 CubicKeyframeCurve::sample(float t) const {
  const KeyBracket k = core.bracket(t);
  if (k.kind != KeyBracket::Kind::Within) return core.single_chunk(k)[1];
  const auto a = core.chunk(k.index), b = core.chunk(k.index + 1);
  // The span leaves its first key by the out-tangent a[2] and reaches the second by the in-tangent
  // b[0].
  return cubic_hermite(a[1], a[2], b[1], b[0], span_length(core.times(), k.index), k.s);
}

Quat CubicRotationCurve::sample(float t) const {
  const KeyBracket k = core.bracket(t);
  Vec4 v;
  if (k.kind != KeyBracket::Kind::Within) {
    v = core.single_chunk(k)[1];
  } else {
    const auto a = core.chunk(k.index), b = core.chunk(k.index + 1);
    v = cubic_hermite(a[1], a[2], b[1], b[0], span_length(core.times(), k.index), k.s);
  }
  // The spline works on plain components and does not keep unit length, which a rotation needs.
  return Quat::from_vec4(v.normalize());
}

void WideLinearKeyframeCurve::sample_into(float t, std::vector<float>& out) const {
  const KeyBracket k = core.bracket(t);
  if (k.kind != KeyBracket::Kind::Within) {
    const auto c = core.single_chunk(k);
    out.insert(out.end(), c.begin(), c.end());
    return;
  }
  const auto a = core.chunk(k.index), b = core.chunk(k.index + 1);
  for (std::size_t j = 0; j < a.size(); ++j) out.push_back((1.0f - k.s) * a[j] + k.s * b[j]);
}

void WideSteppedKeyframeCurve::sample_into(float t, std::vector<float>& out) const {
  const KeyBracket k = core.bracket(t);
  const auto c = k.kind != KeyBracket::Kind::Within ? core.single_chunk(k)
                 : k.s >= 1.0f                      ? core.chunk(k.index + 1)
                                                    : core.chunk(k.index);
  out.insert(out.end(), c.begin(), c.end());
}

void WideCubicKeyframeCurve::sample_into(float t, std::vector<float>& out) const {
  const std::size_t n = count();
  const KeyBracket k = core.bracket(t);
  if (k.kind != KeyBracket::Kind::Within) {
    const auto values = core.single_chunk(k).subspan(n, n);
    out.insert(out.end(), values.begin(), values.end());
    return;
  }
  const auto a = core.chunk(k.index), b = core.chunk(k.index + 1);
  const float dt = span_length(core.times(), k.index);
  // With n = 2 a chunk has 6 floats, and j = 1 reads the values a[3] and b[3], the out-tangent
  // a[5] and the in-tangent b[1].
  for (std::size_t j = 0; j < n; ++j) out.push_back(cubic_hermite(a[n + j], a[2 * n + j], b[n + j], b[j], dt, k.s));
}

}  // namespace quorvel_animation::gltf_curves
