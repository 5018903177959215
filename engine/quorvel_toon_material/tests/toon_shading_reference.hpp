/*
 * Computes the colour the toon shader should give one fragment, as unclamped floats. shade builds
 * the diffuse intensity first, because the highlight is scaled by it, then adds ambient, diffuse,
 * highlight and rim and multiplies by base colour and texel.
 */
#pragma once
// The toon fragment shader evaluated on the CPU, step for step, for one fragment.
#include <algorithm>
#include <array>
#include <cmath>

#include "quorvel_math/vec.hpp"
#include "quorvel_toon_material/toon_material.hpp"

namespace toon_reference {

using quorvel_math::Vec3;
using Rgba = std::array<float, 4>;

inline float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
inline float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector divides by zero and gives NaN entries.
inline Vec3 normalize(const Vec3& v) {
  const float l = std::sqrt(dot(v, v));
  return {v.x / l, v.y / l, v.z / l};
}
inline Rgba rgba(const quorvel_color::LinearRgba& c) { return {c.red, c.green, c.blue, c.alpha}; }

// The diffuse intensity: bands rounded half to even, or a 0.01 wide terminator.
inline float intensity(float n_dot_l, std::uint32_t bands) {
  if (bands == 0) return smoothstep(0.0f, 0.01f, n_dot_l);
  if (n_dot_l <= 0.0f) return 0.0f;
  // With 3 bands, n·l = 0.4 gives 1.2, rounds to 1 and yields 0.333; 0.5 gives 1.5, rounds to 2
  // and yields 0.667.
  return std::nearbyint(n_dot_l * float(bands)) / float(bands);  // default rounding: half to even
}

// `texel` is what the texture gives at the fragment's UV.
inline Rgba shade(const quorvel_toon_material::ToonMaterial& m, const Vec3& world_position, const Vec3& world_normal,
                  const Rgba& texel = {1, 1, 1, 1}) {
  const Vec3 n = normalize(world_normal);
  const float ndl = dot(m.light_direction, n);
  const float i = intensity(ndl, m.band_count);
  const Vec3 v = normalize({m.camera_position.x - world_position.x, m.camera_position.y - world_position.y,
                            m.camera_position.z - world_position.z});
  const Vec3 h = normalize({m.light_direction.x + v.x, m.light_direction.y + v.y, m.light_direction.z + v.z});
  // The power leaves a tiny spot: dot(n, h) * i must exceed about 0.9948 to show and is full from
  // about 0.9955. A band below full intensity therefore has no highlight.
  const float highlight = smoothstep(0.005f, 0.01f, std::pow(std::max(dot(n, h) * i, 0.0f), 1024.0f));
  const float rim_dot = 1.0f - dot(v, n);
  // A rim_threshold of 0 makes the power 1 even where n·l is 0, so the rim then reaches the unlit
  // side too.
  const float r = smoothstep(m.rim_amount - 0.01f, m.rim_amount + 0.01f,
                             rim_dot * std::pow(std::max(ndl, 0.0f), m.rim_threshold));
  const Rgba base = rgba(m.base_color), light = rgba(m.light_color), ambient = rgba(m.ambient_color),
             rim = rgba(m.rim_color);
  const Rgba specular = {0.9f, 0.9f, 0.9f, 1.0f};
  Rgba out{};
  for (int c = 0; c < 4; ++c) {
    out[c] = base[c] * texel[c] * (ambient[c] + i * light[c] + highlight * specular[c] + r * rim[c]);
  }
  return out;
}

}  // namespace toon_reference
