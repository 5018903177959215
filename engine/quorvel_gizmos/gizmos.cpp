/*
 * Computes the points of circles, arcs, cones and arrow heads, which the `Gizmos` methods then
 * record as lines. The shape functions work in a local frame, then turn and move the result into
 * place, sharing no state. Circles and arcs come back as strips, cones and arrow heads as point
 * pairs, so the caller must record each the matching way.
 */
#include "quorvel_gizmos/gizmos.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quorvel_utils/log.hpp"

namespace quorvel_gizmos::gizmos::shapes {

namespace {
constexpr float kTau = 2.0f * std::numbers::pi_v<float>;
}  // namespace

// The cross product and 1 + dot, normalised, give the half-angle rotation. Opposite vectors would
// leave both near zero, hence the fixed half turn; it reverses `from` only if that is
// perpendicular to Y, as the callers' +X and +Z are.
Quat shortest_arc(Vec3 from, Vec3 to) {
  constexpr float kOneMinusEps = 1.0f - 2.0f * 0x1p-23f;
  const float d = from.dot(to);
  if (d > kOneMinusEps) return Quat::IDENTITY;
  if (d < -kOneMinusEps) return Quat::from_xyzw(0.0f, 1.0f, 0.0f, -4.371139e-8f);
  const Vec3 c = from.cross(to);
  return Quat::from_xyzw(c.x, c.y, c.z, 1.0f + d).normalize();
}

// A resolution of zero draws nothing rather than points at a NaN angle.
std::vector<Vec3> circle_points(const Quat& rotation, Vec3 centre, float radius, std::uint32_t resolution) {
  std::vector<Vec3> points;
  if (resolution == 0) return points;
  resolution = std::min(resolution, MAX_RESOLUTION);
  points.reserve(std::size_t(resolution) + 1);
  // The inclusive bound repeats the first point to close the strip: resolution 4 gives +Y, +X, -Y,
  // -X, +Y.
  for (std::uint32_t i = 0; i <= resolution; ++i) {
    const float theta = float(i) * kTau / float(resolution);
    points.push_back(centre + rotation * Vec3{radius * std::sin(theta), radius * std::cos(theta), 0.0f});
  }
  return points;
}

std::vector<Vec3> arc_points(float angle, float radius, const Quat& rotation, Vec3 centre, std::uint32_t resolution) {
  const float a = std::clamp(angle, -kTau, kTau);
  std::vector<Vec3> points;
  if (resolution == 0) return points;
  resolution = std::min(resolution, MAX_RESOLUTION);
  points.reserve(std::size_t(resolution) + 1);
  for (std::uint32_t i = 0; i <= resolution; ++i) {
    // A positive angle runs from +X towards -Z.
    const float phi = a * float(i) / float(resolution);
    points.push_back(centre + rotation * Vec3{radius * std::cos(phi), 0.0f, -radius * std::sin(phi)});
  }
  return points;
}

std::vector<Vec3> cone_segments(const Quat& rotation, Vec3 centre, float base_radius, float height,
                                std::uint32_t resolution) {
  if (resolution == 0) return {};
  resolution = std::min(resolution, MAX_RESOLUTION);
  auto at = [&](Vec3 local) { return centre + rotation * local; };
  const Vec3 apex = at({0.0f, height * 0.5f, 0.0f});
  std::vector<Vec3> ring;
  for (std::uint32_t k = 0; k <= resolution; ++k) {
    const float a = float(k) * kTau / float(resolution);
    ring.push_back(at({base_radius * std::sin(a), -height * 0.5f, base_radius * std::cos(a)}));
  }
  std::vector<Vec3> segments;
  segments.reserve(4 * std::size_t(resolution));
  // Starts at 1 because `ring[0]` and `ring[resolution]` coincide and would draw one slant line
  // twice.
  for (std::uint32_t k = 1; k <= resolution; ++k) segments.insert(segments.end(), {ring[k], apex});
  for (std::uint32_t k = 0; k < resolution; ++k) segments.insert(segments.end(), {ring[k], ring[k + 1]});
  return segments;
}

std::vector<Vec3> arrow_head_segments(Vec3 tip, Vec3 direction, float tip_length) {
  const Quat q = shortest_arc(Vec3{1, 0, 0}, direction);
  std::vector<Vec3> segments;
  for (Vec3 t : {Vec3{-1, 1, 0}, Vec3{-1, 0, 1}, Vec3{-1, -1, 0}, Vec3{-1, 0, -1}}) {
    segments.push_back(tip);
    segments.push_back(tip + q * (t.normalize() * tip_length));
  }
  return segments;
}

}  // namespace quorvel_gizmos::gizmos::shapes

namespace quorvel_gizmos::gizmos {

void warn_resolution(const char* shape, std::uint32_t resolution) {
  QUORVEL_WARN("quorvel_gizmos", "Gizmos ", shape, " resolution ", resolution, " is above the ", shapes::MAX_RESOLUTION,
               " segments a shape is drawn with; ", shapes::MAX_RESOLUTION, " are drawn.");
}

}  // namespace quorvel_gizmos::gizmos
