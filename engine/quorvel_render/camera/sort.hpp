#pragma once
// Puts the extracted cameras in drawing order (order, then target), numbers the cameras of
// each target and HDR setting, and warns about cameras that share an order and a target.
#include <tuple>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"

namespace quorvel_render::camera::sort {

using namespace camera;

void sort_cameras(
    quorvel_ecs::ResMut<SortedCameras> sorted,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, quorvel_ecs::change_detection::Mut<ExtractedCamera>>> cameras);

// Absent targets first, then by the targets' own order.
std::strong_ordering compare_targets(const std::optional<NormalizedRenderTarget>& a,
                                     const std::optional<NormalizedRenderTarget>& b);

}  // namespace quorvel_render::camera::sort

namespace quorvel_render::camera {
using sort::compare_targets;
using sort::sort_cameras;
}  // namespace quorvel_render::camera

// Named under the camera module, where the system names it.
QUORVEL_SYSTEM_AS(quorvel_render::camera::sort::sort_cameras, "quorvel_render::camera::camera::sort_cameras");
