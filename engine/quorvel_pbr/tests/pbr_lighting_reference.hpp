/*
 * Turns a Surface and a light into the colour sent to the viewer, with pure functions that share
 * no state. For point and directional lights, diffuse and specular are summed, then multiplied by
 * the light's colour and the cosine at the surface; a spot light scales the point light result by
 * its cone. Ambient light has no direction, so it goes through the f_ab fit instead of the lobes.
 * Directions in the structs must already be unit length, because they enter dot products as they
 * are.
 */
#pragma once
// The lighting model of the PBR shaders evaluated on the CPU, term for term, for tests that
// check rendered or computed values: the BRDF, the distance attenuation, the spot cone, the
// three light types and the ambient term.
#include <algorithm>
#include <cmath>

#include "quorvel_math/vec.hpp"

namespace pbr_lighting_reference {

using quorvel_math::Vec3;

inline constexpr float kPi = 3.141592653589793f;

inline float saturate(float x) { return std::clamp(x, 0.0f, 1.0f); }
inline Vec3 splat(float v) { return Vec3{v, v, v}; }

// One fragment's material and geometry.
struct Surface {
  Vec3 P;          // world position
  Vec3 N;          // unit normal
  Vec3 V;          // unit vector to the viewer
  Vec3 base_color{1, 1, 1};
  float metallic = 0.0f;
  float perceptual_roughness = 0.5f;
  float reflectance = 0.5f;
};

struct PointLight {
  Vec3 position;
  float radius = 0.0f;
  // Colour premultiplied by intensity / 4π, as light preparation uploads it.
  Vec3 color;
  float inverse_square_range = 0.0f;
};

struct SpotLight {
  PointLight point;
  Vec3 direction;  // unit, the way the light shines
  // The uploaded angular terms: scale and offset of the cone falloff.
  float cone_scale = 1.0f;
  float cone_offset = 0.0f;
};

struct DirectionalLight {
  Vec3 direction_to_light;
  Vec3 color;
};

inline float perceptual_roughness_to_roughness(float p) {
  // The floor keeps the result at 0.0079 or more, so d_ggx has no zero denominator even at NdotH =
  // 1. A perceptual roughness of 0.5 gives 0.25.
  const float c = std::clamp(p, 0.089f, 1.0f);
  return c * c;
}

inline float distance_attenuation(float distance_square, float inverse_range_squared) {
  const float f = distance_square * inverse_range_squared;
  // The window fades to zero at the range, and a zero inverse range leaves plain inverse-square
  // falloff. At distance 2 with range 4, f is 0.25, s is 0.9375 and the result is about 0.22.
  const float s = saturate(1.0f - f * f);
  return s * s / std::max(distance_square, 0.0001f);
}

inline float d_ggx(float a, float NdotH) {
  const float k = a / (1.0f - NdotH * NdotH + (NdotH * a) * (NdotH * a));
  return k * k / kPi;
}

inline float v_smith_ggx_correlated(float a, float NdotV, float NdotL) {
  const float a2 = a * a;
  const float lv = NdotL * std::sqrt((NdotV - a2 * NdotV) * NdotV + a2);
  const float ll = NdotV * std::sqrt((NdotL - a2 * NdotL) * NdotL + a2);
  // The usual division by 4 * NdotL * NdotV is already contained here, so callers must not repeat
  // it. With both cosines at 1 the result is 0.25.
  return 0.5f / (lv + ll);
}

inline float f_schlick(float f0, float f90, float x) { return f0 + (f90 - f0) * std::pow(1.0f - x, 5.0f); }

inline Vec3 fresnel(Vec3 f0, float LdotH) {
  // An f0 of 0.04 per channel sums to 1.98 and saturates to 1; 0.01 per channel gives about 0.5,
  // which dims the grazing reflection.
  const float f90 = saturate(f0.dot(splat(16.5f)));
  const float w = std::pow(1.0f - LdotH, 5.0f);
  return f0 + (splat(f90) - f0) * w;
}

// (scale, bias) of the environment BRDF fit.
inline std::pair<float, float> f_ab(float perceptual_roughness, float NdotV) {
  const float c0[4] = {-1.0f, -0.0275f, -0.572f, 0.022f};
  const float c1[4] = {1.0f, 0.0425f, 1.04f, -0.04f};
  float r[4];
  for (int i = 0; i < 4; ++i) r[i] = perceptual_roughness * c0[i] + c1[i];
  const float a004 = std::min(r[0] * r[0], std::exp2(-9.28f * NdotV)) * r[0] + r[1];
  return {-1.04f * a004 + r[2], 1.04f * a004 + r[3]};
}

inline Vec3 diffuse_color(const Surface& s) { return s.base_color * (1.0f - s.metallic); }

inline Vec3 f0(const Surface& s) {
  // A dielectric with reflectance 0.5 gets 0.16 * 0.25 = 0.04 in each channel, while a full metal
  // takes its base colour.
  return splat(0.16f * s.reflectance * s.reflectance * (1.0f - s.metallic)) + s.base_color * s.metallic;
}

// The floor keeps the visibility denominator above zero when the surface is seen edge-on and NdotL
// is 0.
inline float NdotV(const Surface& s) { return std::max(s.N.dot(s.V), 0.0001f); }

inline float fd_burley(const Surface& s, float NdotL, float LdotH) {
  const float a = perceptual_roughness_to_roughness(s.perceptual_roughness);
  const float f90 = 0.5f + 2.0f * a * LdotH * LdotH;
  return f_schlick(1.0f, f90, NdotL) * f_schlick(1.0f, f90, NdotV(s)) / kPi;
}

// GGX specular with multiscattering compensation, for the light direction L.
inline Vec3 specular(const Surface& s, Vec3 L, float intensity) {
  const Vec3 H = (L + s.V).normalize();
  const float NdotL = saturate(s.N.dot(L));
  const float NdotH = saturate(s.N.dot(H));
  const float LdotH = saturate(L.dot(H));
  const float a = perceptual_roughness_to_roughness(s.perceptual_roughness);
  const Vec3 F0 = f0(s);
  const Vec3 F = fresnel(F0, LdotH);
  const float D = d_ggx(a, NdotH);
  const float Vis = v_smith_ggx_correlated(a, NdotV(s), NdotL);
  const auto ab = f_ab(s.perceptual_roughness, NdotV(s));
  return F * (intensity * D * Vis) * (splat(1.0f) + F0 * (1.0f / ab.first - 1.0f));
}

inline Vec3 diffuse(const Surface& s, Vec3 L) {
  const Vec3 H = (L + s.V).normalize();
  return diffuse_color(s) * fd_burley(s, saturate(s.N.dot(L)), saturate(L.dot(H)));
}

inline Vec3 point_light(const Surface& s, const PointLight& light) {
  const Vec3 to_light = light.position - s.P;
  const Vec3 L = to_light.normalize();
  const float attenuation = distance_attenuation(to_light.dot(to_light), light.inverse_square_range);
  // The representative point of a spherical light for the specular lobe.
  const float a = perceptual_roughness_to_roughness(s.perceptual_roughness);
  const Vec3 R = s.N * (2.0f * s.N.dot(s.V)) - s.V;
  const Vec3 center_to_ray = R * to_light.dot(R) - to_light;
  // The specular direction aims at the point of the sphere nearest the mirror ray, moving from the
  // centre by at most the radius. Diffuse, attenuation and the final cosine stay with the centre.
  const Vec3 closest =
      to_light + center_to_ray * saturate(light.radius / std::sqrt(center_to_ray.dot(center_to_ray)));
  const float inv = 1.0f / std::sqrt(closest.dot(closest));
  // Widening the lobe would add energy, so it is scaled down: a = 0.25, radius 1 and distance 2
  // give 0.25 / 0.5 = 0.5, squared to 0.25 below.
  const float normalization = a / saturate(a + light.radius * 0.5f * inv);
  const Vec3 specular_light = specular(s, closest * inv, normalization * normalization);
  return (diffuse(s, L) + specular_light) * light.color * (attenuation * saturate(s.N.dot(L)));
}

inline Vec3 spot_light(const Surface& s, const SpotLight& light) {
  const Vec3 to_light = (light.point.position - s.P).normalize();
  // Scale 4 with offset -3 gives 0 at a cosine of 0.75 and 0.5 at 0.875, which squares to 0.25.
  const float a = saturate((-light.direction).dot(to_light) * light.cone_scale + light.cone_offset);
  return point_light(s, light.point) * (a * a);
}

inline Vec3 directional_light(const Surface& s, const DirectionalLight& light) {
  const Vec3 L = light.direction_to_light;
  return (diffuse(s, L) + specular(s, L, 1.0f)) * light.color * saturate(s.N.dot(L));
}

inline Vec3 ambient_light(const Surface& s, Vec3 ambient_color) {
  const auto env = [](Vec3 c, std::pair<float, float> ab) { return c * ab.first + splat(ab.second); };
  const Vec3 F0 = f0(s);
  // At roughness 1, r[0] is 0 and the view angle drops out of the fit: the scale is about 0.452
  // and the bias about -0.002.
  const Vec3 d = env(diffuse_color(s), f_ab(1.0f, NdotV(s)));
  const Vec3 sp = env(F0, f_ab(s.perceptual_roughness, NdotV(s)));
  const float occlusion = saturate(F0.dot(splat(16.5f)));
  return (d + sp * occlusion) * ambient_color;
}

}  // namespace pbr_lighting_reference
