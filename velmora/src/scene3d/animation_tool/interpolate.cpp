/*
 * Samples the snapshot list at a time t: find_bracket picks the two neighbouring snapshots and the
 * fraction between them, and each sampler blends its own part of the pair. Position, rotation and
 * scale follow the astronaut's easing, while the other blended values run linearly. Fields that
 * aren't blended keep the left snapshot's value until the next one is reached. Outside all
 * brackets the samplers return the last snapshot, or a default for an empty list. Timestamps must
 * be in ascending order, as retime leaves them for durations that aren't negative.
 */
#include <algorithm>
#include <cmath>

#include "velmora/src/scene3d/animation_tool.hpp"

namespace velmora::scene3d::animation_tool {

namespace {

constexpr float kTau = 6.2831855f;

float lerp(float a, float b, float f) { return a + f * (b - a); }
Vec3 lerp(Vec3 a, Vec3 b, float f) { return Vec3{lerp(a.x, b.x, f), lerp(a.y, b.y, f), lerp(a.z, b.z, f)}; }
float distance_squared(Vec3 a, Vec3 b) {
  const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return x * x + y * y + z * z;
}

// Ease-out as 1 - (1 - f)^k, switched on by either end. Strengths below 1 are raised to 1, which
// is linear, and k itself moves from the left strength to the right one. With strengths 2 and 4 at
// f = 0.5, k is 3 and the result is 0.875.
float eased_fraction(const AstronautConfig& l, const AstronautConfig& r, float f) {
  if (!l.ease_out && !r.ease_out) return f;
  const float k0 = std::max(l.ease_strength, 1.0f), k1 = std::max(r.ease_strength, 1.0f);
  const float k = k0 + f * (k1 - k0);
  return 1.0f - std::pow(1.0f - f, k);
}

// Angular frequency in radians per second. A floating snapshot without a positive frequency gets
// 0.3 cycles per second, the same fallback as in floating_offset; the two must be changed together
// or the phase jumps at snapshot boundaries.
float omega(const AstronautConfig& c) {
  return c.floating && c.floating_frequency <= 0.0f ? 1.8849558f : kTau * c.floating_frequency;
}

float smooth(float x) { return x * x * (3.0f - 2.0f * x); }

// The bobbing offset at fraction f of segment i, which needs a snapshot i + 1. The early returns
// leave `axis` untouched, so the caller has to initialise it.
float floating_offset(std::span<const AnimationSnapshot> s, std::size_t i, float f, int& axis) {
  const AstronautConfig& l = s[i].astronaut_config;
  const AstronautConfig& r = s[i + 1].astronaut_config;
  const float a0 = l.floating && l.floating_amplitude <= 0.0f ? 0.5f : l.floating_amplitude;
  const float a1 = r.floating && r.floating_amplitude <= 0.0f ? 0.5f : r.floating_amplitude;
  const float amplitude = lerp(a0, a1, f);
  // Written as a negated comparison so that a NaN amplitude also ends here.
  if (!(amplitude > 0.0f)) return 0.0f;
  const float u0 = l.floating && l.floating_frequency <= 0.0f ? 0.3f : l.floating_frequency;
  const float u1 = r.floating && r.floating_frequency <= 0.0f ? 0.3f : r.floating_frequency;
  if (!(lerp(u0, u1, f) > 0.0f)) return 0.0f;
  // At most half the segment, so that the fade-in has finished before the fade-out starts.
  const float w = std::clamp(lerp(l.floating_window, r.floating_window, f), 0.0f, 0.5f);
  // The phase is the integral of the frequency from the first snapshot on, so the wave stays
  // continuous when the frequency changes. Each whole segment adds its length times the mean of
  // its end frequencies: 2 seconds at a steady 0.5 cycles adds 2π, one full turn. Only the first
  // snapshot's floating_phase counts.
  float phase = s[0].astronaut_config.floating_phase;
  for (std::size_t k = 0; k < i; ++k)
    phase += (s[k + 1].timestamp - s[k].timestamp) * (omega(s[k].astronaut_config) + omega(s[k + 1].astronaut_config)) /
             2.0f;
  const float d = s[i + 1].timestamp - s[i].timestamp;
  // The part of the current segment up to f, with the frequency rising linearly. At f = 1 it comes
  // to the loop's term for a whole segment, so the next segment starts where this one ends.
  phase += d * (kTau * u0 * f + (kTau * u1 - kTau * u0) * f * f / 2.0f);
  float envelope = 1.0f;
  // A zero window means no fade, and skipping the block also avoids dividing by it. Otherwise the
  // envelope is 0 at both ends, so the model meets the captured positions exactly there. With w =
  // 0.25 and f = 0.125, c is 0.5 and the envelope 0.5.
  if (w != 0.0f) {
    const float c = std::clamp(f / w, 0.0f, 1.0f);
    const float e = std::clamp((f - (1.0f - w)) / w, 0.0f, 1.0f);
    envelope = std::clamp(smooth(c) * (1.0f - smooth(e)), 0.0f, 1.0f);
  }
  axis = f < 0.5f ? l.floating_axis : r.floating_axis;
  return amplitude * std::sin(phase) * envelope;
}

}  // namespace

// Timestamps 0, 1, 3 at t = 2 give left 1 and f = 0.5, and t = 3 gives nothing. The half-open test
// never matches two equal timestamps, so the division is never by zero.
std::optional<Bracket> find_bracket(std::span<const AnimationSnapshot> s, float t) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i].timestamp <= t && t < s[i + 1].timestamp)
      return Bracket{i, (t - s[i].timestamp) / (s[i + 1].timestamp - s[i].timestamp)};
  }
  return std::nullopt;
}

std::optional<ModelTransform> interpolate_model_transform(std::span<const AnimationSnapshot> s, float t) {
  if (s.empty()) return std::nullopt;
  const auto b = find_bracket(s, t);
  if (!b) return ModelTransform{s.back().position, s.back().rotation};
  const AnimationSnapshot& l = s[b->left];
  const AnimationSnapshot& r = s[b->left + 1];
  const float e = eased_fraction(l.astronaut_config, r.astronaut_config, b->f);
  ModelTransform out{l.position, l.rotation};
  // The left snapshot decides: with tweening off its pose is held for the whole segment, though
  // floating is still added below.
  if (!l.astronaut_config.disable_tween) {
    out.position = lerp(l.position, r.position, e);
    // Rotations less than about 0.03 degrees apart keep the left value. Angles are blended as
    // plain numbers, so 350 to 10 passes through 180.
    if (distance_squared(l.rotation, r.rotation) >= 0.001f) out.rotation = lerp(l.rotation, r.rotation, e);
  }
  if (l.astronaut_config.floating || r.astronaut_config.floating) {
    int axis = 1;
    const float offset = floating_offset(s, b->left, b->f, axis);
    (axis == 0 ? out.position.x : axis == 2 ? out.position.z : out.position.y) += offset;
  }
  return out;
}

AstronautConfig interpolate_astronaut_config(std::span<const AnimationSnapshot> s, float t) {
  if (s.empty()) return AstronautConfig{};
  const auto b = find_bracket(s, t);
  if (!b) return s.back().astronaut_config;
  const AstronautConfig& l = s[b->left].astronaut_config;
  const AstronautConfig& r = s[b->left + 1].astronaut_config;
  const float f = b->f;
  AstronautConfig out = l;
  // Takes the same eased fraction as the position, so that size and movement stay in step.
  out.scale = l.disable_tween ? l.scale : lerp(l.scale, r.scale, eased_fraction(l, r, f));
  out.animation_speed = lerp(l.animation_speed, r.animation_speed, f);
  out.ease_strength = lerp(l.ease_strength, r.ease_strength, f);
  out.floating_amplitude = lerp(l.floating_amplitude, r.floating_amplitude, f);
  out.floating_frequency = lerp(l.floating_frequency, r.floating_frequency, f);
  out.floating_phase = lerp(l.floating_phase, r.floating_phase, f);
  out.floating_window = lerp(l.floating_window, r.floating_window, f);
  return out;
}

TunnelSnapshotConfig interpolate_tunnel_config(std::span<const AnimationSnapshot> s, float t) {
  if (s.empty()) return TunnelSnapshotConfig::record_default();
  const auto b = find_bracket(s, t);
  if (!b) return s.back().tunnel_config;
  const TunnelSnapshotConfig& l = s[b->left].tunnel_config;
  const TunnelSnapshotConfig& r = s[b->left + 1].tunnel_config;
  const float f = b->f;
  TunnelSnapshotConfig out = l;
  out.position = lerp(l.position, r.position, f);
  out.rotation = lerp(l.rotation, r.rotation, f);
  out.scale = lerp(l.scale, r.scale, f);
  out.animation_speed = lerp(l.animation_speed, r.animation_speed, f);
  out.uv_rotation_z = lerp(l.uv_rotation_z, r.uv_rotation_z, f);
  out.scroll_speed = lerp(l.scroll_speed, r.scroll_speed, f);
  for (std::size_t k = 0; k < 4; ++k)
    out.tunnel_material_base_color[k] = lerp(l.tunnel_material_base_color[k], r.tunnel_material_base_color[k], f);
  out.tunnel_material_uv_offset = {lerp(l.tunnel_material_uv_offset.x, r.tunnel_material_uv_offset.x, f),
                                   lerp(l.tunnel_material_uv_offset.y, r.tunnel_material_uv_offset.y, f)};
  out.tunnel_material_fade_start = lerp(l.tunnel_material_fade_start, r.tunnel_material_fade_start, f);
  out.tunnel_material_fade_length = lerp(l.tunnel_material_fade_length, r.tunnel_material_fade_length, f);
  out.tunnel_material_emissive_strength =
      lerp(l.tunnel_material_emissive_strength, r.tunnel_material_emissive_strength, f);
  out.checkerboard_scale = lerp(l.checkerboard_scale, r.checkerboard_scale, f);
  return out;
}

NovaSnapshotConfig interpolate_nova_config(std::span<const AnimationSnapshot> s, float t) {
  // A snapshot without a nova record blends as the default record, so both ends have values.
  const auto of = [](const AnimationSnapshot& snap) {
    return snap.nova_config.value_or(NovaSnapshotConfig::record_default());
  };
  if (s.empty()) return NovaSnapshotConfig::record_default();
  const auto b = find_bracket(s, t);
  if (!b) return of(s.back());
  const NovaSnapshotConfig l = of(s[b->left]);
  const NovaSnapshotConfig r = of(s[b->left + 1]);
  const float f = b->f;
  NovaSnapshotConfig out = l;
  out.position = lerp(l.position, r.position, f);
  out.explosion_countdown = lerp(l.explosion_countdown, r.explosion_countdown, f);
  out.nova_size = lerp(l.nova_size, r.nova_size, f);
  out.speed = lerp(l.speed, r.speed, f);
  out.ease_out = lerp(l.ease_out, r.ease_out, f);
  out.star_size_min = lerp(l.star_size_min, r.star_size_min, f);
  out.star_size_max = lerp(l.star_size_max, r.star_size_max, f);
  out.skybox_countdown = lerp(l.skybox_countdown, r.skybox_countdown, f);
  out.skybox_size = lerp(l.skybox_size, r.skybox_size, f);
  out.skybox_yaw_deg = lerp(l.skybox_yaw_deg, r.skybox_yaw_deg, f);
  return out;
}

}  // namespace velmora::scene3d::animation_tool
