/*
 * Fits a square, light-aligned box around each depth slice of a camera's view and stores it as
 * shadow-map matrices. Clearing empties the per-view map of shadow-casting lights; the build then
 * walks lights, views and bounds, asks the projection for a slice's corners and passes them to
 * fit_cascade. Builds for different projection types add to the same map, so clearing has to come
 * first.
 */
#include "quorvel_pbr/light/directional_cascades.hpp"

#include <cmath>
#include <limits>

namespace quorvel_pbr::light {

using quorvel_math::Vec4;

Cascade fit_cascade(const std::array<Vec3, 8>& corners, float shadow_map_size, const Mat4& world_from_light,
                    const Mat4& light_from_camera) {
  const float big = std::numeric_limits<float>::max();
  Vec3 min{big, big, big};
  Vec3 max{-big, -big, -big};
  for (const Vec3& c : corners) {
    const Vec3 p = light_from_camera.transform_point3(c);
    min = min.min(p);
    max = max.max(p);
  }
  // From the view-space corners, so the width does not change as the camera turns.
  const float diameter = std::ceil(std::fmax((corners[0] - corners[6]).length(), (corners[4] - corners[6]).length()));
  const float texel_size = diameter / shadow_map_size;
  // Stepping the centre in whole texels keeps the sampling grid fixed in light space, so shadow
  // edges do not shimmer as the camera moves. A diameter of 20 on a 2048 map gives texels of about
  // 0.0098 units. The light looks along -Z, so max.z is the corner nearest to it.
  const Vec3 centre{std::floor(0.5f * (min.x + max.x) / texel_size) * texel_size,
                    std::floor(0.5f * (min.y + max.y) / texel_size) * texel_size, max.z};
  // The transpose equals the inverse only for a pure rotation, which is why the caller drops the
  // light's scale and translation.
  const Mat4 t = world_from_light.transpose();
  const Mat4 cascade_from_world{t.x_axis, t.y_axis, t.z_axis, Vec4{-centre.x, -centre.y, -centre.z, 1.0f}};
  const float r = 1.0f / (max.z - min.z);
  // Depth comes out as r * z + 1: 1 at the corner nearest the light, 0 at the farthest.
  const Mat4 clip_from_cascade{{2.0f / diameter, 0, 0, 0}, {0, 2.0f / diameter, 0, 0}, {0, 0, r, 0}, {0, 0, 1, 1}};
  Cascade out;
  out.world_from_cascade = cascade_from_world.inverse();
  out.clip_from_cascade = clip_from_cascade;
  out.clip_from_world = clip_from_cascade * cascade_from_world;
  out.texel_size = texel_size;
  return out;
}

void clear_directional_light_cascades(ClearCascadesLights lights) {
  for (auto [light, cascades] : lights) {
    if (!light.shadows_enabled) continue;
    cascades->cascades.clear();
  }
}

namespace detail {
void build_cascades_for(const std::vector<Mat4>& view_transforms, const std::vector<quorvel_ecs::Entity>& views,
                        float size, CascadeLights& lights, std::array<Vec3, 8> (*corners)(const void*, float, float),
                        const std::vector<const void*>& projections) {
  for (auto [transform, light, config, cascades] : lights) {
    if (!light.shadows_enabled) continue;
    if (views.empty()) continue;
    const Mat4 world_from_light = Mat4::from_quat(transform.to_scale_rotation_translation().rotation);
    const Mat4 light_from_world = world_from_light.inverse();
    for (std::size_t v = 0; v < views.size(); ++v) {
      const Mat4 light_from_camera = light_from_world * view_transforms[v];
      std::vector<Cascade> list;
      list.reserve(config.bounds.size());
      for (std::size_t i = 0; i < config.bounds.size(); ++i) {
        const float z_far = -config.bounds[i];
        // Distances become negative because the camera looks along -Z. With a first bound of 5 and
        // an overlap of 0.2, the second slice starts at -(0.8 * 5) = -4 and shares the range 4 to
        // 5 with the first.
        const float z_near =
            i == 0 ? -config.minimum_distance : -((1.0f - config.overlap_proportion) * config.bounds[i - 1]);
        list.push_back(fit_cascade(corners(projections[v], z_near, z_far), size, world_from_light, light_from_camera));
      }
      // Replaces this view's entry alone, leaving those written for cameras of other projection
      // types.
      cascades->cascades.insert_or_assign(views[v], std::move(list));
    }
  }
}
}  // namespace detail

}  // namespace quorvel_pbr::light
