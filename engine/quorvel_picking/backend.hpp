#pragma once
// What picking back ends report (hits per pointer with their layer order), the per-entity
// hover and blocking switches, and one world-space ray per active camera and pointer.
#include <cstddef>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_picking/pointer.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_picking {

// An entity without it behaves as the default: hovered when hit, and hiding what lies below.
struct PickingBehavior {
  bool should_block_lower = true;
  bool is_hoverable = true;
  static constexpr PickingBehavior ignore() { return {false, false}; }
  bool operator==(const PickingBehavior&) const = default;
};

}  // namespace quorvel_picking

namespace quorvel_picking::backend {

using quorvel_ecs::Entity;
using pointer::PointerId;

struct PointerHits {
  PointerId pointer;
  std::vector<std::pair<Entity, HitData>> hits;
  // Hits of a higher order lie above those of a lower one, whatever their depths.
  float order = 0.0f;
};

}  // namespace quorvel_picking::backend

namespace quorvel_picking::backend::ray {

struct RayId {
  Entity camera;
  PointerId pointer;
  bool operator==(const RayId&) const = default;
};

struct RayIdHash {
  std::size_t operator()(const RayId& id) const;
};

using RayPointers = quorvel_ecs::Query<std::tuple<const PointerId&, const pointer::PointerLocation&>>;
using RayCameras = quorvel_ecs::Query<std::tuple<Entity, const quorvel_render::camera::Camera&,
                                                 const quorvel_transform::components::global_transform::GlobalTransform&>>;
using RayPrimaryWindows =
    quorvel_ecs::Query<Entity, quorvel_ecs::query::filter::With<quorvel_window::window::PrimaryWindow>>;

struct RayMap {
  std::unordered_map<RayId, quorvel_render::camera::camera::WorldRay, RayIdHash> map;

  static void repopulate(quorvel_ecs::ResMut<RayMap> ray_map, RayPrimaryWindows primary_window, RayCameras cameras,
                         RayPointers pointers);
};

// The world-space ray for a pointer at `location` through `camera`, or nothing when the pointer
// is on another target or outside the camera's viewport.
std::optional<quorvel_render::camera::camera::WorldRay> make_ray(
    Entity primary_window, const quorvel_render::camera::Camera& camera,
    const quorvel_transform::components::global_transform::GlobalTransform& camera_transform,
    const pointer::Location& location);

}  // namespace quorvel_picking::backend::ray

QUORVEL_REFLECT(quorvel_picking::PickingBehavior, should_block_lower, is_hoverable);
QUORVEL_REFLECT_DEFAULT(quorvel_picking::PickingBehavior);
QUORVEL_TYPE(quorvel_picking::backend::PointerHits);
QUORVEL_REFLECT(quorvel_picking::backend::ray::RayId, camera, pointer);
QUORVEL_TYPE(quorvel_picking::backend::ray::RayMap);
QUORVEL_SYSTEM_AS(quorvel_picking::backend::ray::RayMap::repopulate, "quorvel_picking::backend::ray::RayMap::repopulate");
