/*
 * Rebuilds the map of pointer rays from scratch on each run, trying every active camera with every
 * located pointer. A pair gets an entry only if make_ray() finds the pointer on that camera's
 * target and inside its viewport.
 */
#include "quorvel_picking/backend.hpp"

#include <cmath>

namespace quorvel_picking::backend::ray {

std::size_t RayIdHash::operator()(const RayId& id) const {
  std::size_t h = std::hash<std::uint64_t>{}(id.camera.to_bits());
  // The shifts and constant make the mix asymmetric; a plain xor would give 0 whenever both hashes
  // were equal.
  return h ^ (id.pointer.hash() + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

std::optional<quorvel_render::camera::camera::WorldRay> make_ray(
    Entity primary_window, const quorvel_render::camera::Camera& camera,
    const quorvel_transform::components::global_transform::GlobalTransform& camera_transform,
    const pointer::Location& location) {
  const auto target = camera.target.normalize(primary_window);
  if (!target || !(*target == location.target)) return std::nullopt;
  const auto& info = camera.computed.target_info;
  if (!info) return std::nullopt;
  const float scale = info->scale_factor;
  quorvel_math::UVec2 origin{0, 0};
  quorvel_math::UVec2 size = info->physical_size;
  if (camera.viewport) {
    origin = camera.viewport->physical_position;
    size = camera.viewport->physical_size;
  }
  // Bounds go from physical to logical units to match the pointer position: at scale 2, a viewport
  // at x 200 and 400 wide spans 100 to 300.
  const quorvel_math::Vec2 min{float(origin.x) / scale, float(origin.y) / scale};
  const quorvel_math::Vec2 max{float(origin.x + size.x) / scale, float(origin.y + size.y) / scale};
  const quorvel_math::Vec2 p = location.position;
  // fmin and fmax drop a NaN difference unless both are NaN, which then fails the test.
  const float below = std::fmin(p.x - min.x, p.y - min.y);
  const float above = std::fmax(p.x - max.x, p.y - max.y);
  // Both edges count as inside, so 100 and 300 pass.
  if (!(below >= 0.0f) || !(above <= 0.0f)) return std::nullopt;
  quorvel_math::Vec2 in_viewport = p;
  // The ray needs a viewport-relative position: 150 becomes 50.
  if (camera.viewport) in_viewport = {p.x - min.x, p.y - min.y};
  auto ray = quorvel_render::camera::camera::viewport_to_world_ray(camera, camera_transform, in_viewport);
  if (!ray) return std::nullopt;
  return ray.value();
}

void RayMap::repopulate(quorvel_ecs::ResMut<RayMap> ray_map, RayPrimaryWindows primary_window, RayCameras cameras,
                        RayPointers pointers) {
  RayMap& rays = *ray_map;
  // Clearing first drops rays of cameras or pointers that have since gone or become inactive.
  rays.map.clear();
  for (auto [camera_entity, camera, transform] : cameras) {
    if (!camera.is_active) continue;
    for (auto [id, location] : pointers) {
      if (!location.location) continue;
      auto window = primary_window.single();
      // If single() fails, no ray is made, whatever the camera targets.
      if (!window) continue;
      const Entity primary = window.value().get();
      if (auto ray = make_ray(primary, camera, transform, *location.location)) {
        rays.map.insert_or_assign(RayId{camera_entity, id}, *ray);
      }
    }
  }
}

}  // namespace quorvel_picking::backend::ray
